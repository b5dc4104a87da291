/*
 * Sets both root variables for a simulated machine, and hands out executable copies of fixture
 * commands. A command is copied on first request and its path remembered, so later calls for the
 * same name return without touching the source file.
 */
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "TestSupport.h"
#include "base/FixedPath.h"
#include "support/TestPaths.h"

namespace tovik_test
{
RootScope::RootScope(const char* root)
    : m_system(base::SYSTEM_ROOT_VARIABLE, root), m_host(base::HOST_ROOT_VARIABLE, root)
{
}

std::string fixtureCommand(const std::string& name)
{
    static const TempTree* commands = new TempTree;  // removed at exit
    // The initialiser of a function-local static runs once, so the exit handler is registered once
    // and the folder is deleted once, however often the function is called.
    static const bool cleanup = []
    {
        std::atexit([] { delete commands; });
        return true;
    }();
    (void)cleanup;
    static std::map<std::string, std::string> copied;
    const auto known = copied.find(name);
    if (known != copied.end())
    {
        return known->second;
    }
    const std::string source =
        testsupport::testPath("WEXCM_FIXTURE_DIR") + "/tovikcommon/bin/" + name;
    std::ifstream in(source, std::ios::binary);
    if (!in)
    {
        throw std::runtime_error("missing fixture command " + source);
    }
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return copied[name] = commands->write("bin/" + name, content, 0755);
}

}  // namespace tovik_test
