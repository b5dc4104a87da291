#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "TestSupport.h"

namespace tovik_test
{
RootScope::RootScope(const char* root)
{
    const char* previous = std::getenv("WEXCM_ROOT");
    m_hadValue = previous != nullptr;
    m_previous = previous ? previous : "";
    if (root == nullptr)
    {
        ::unsetenv("WEXCM_ROOT");
    }
    else
    {
        ::setenv("WEXCM_ROOT", root, 1);
    }
}

RootScope::~RootScope()
{
    if (m_hadValue)
    {
        ::setenv("WEXCM_ROOT", m_previous.c_str(), 1);
    }
    else
    {
        ::unsetenv("WEXCM_ROOT");
    }
}

TempTree::TempTree()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tovikcommon-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
    {
        throw std::runtime_error("mkdtemp failed");
    }
    ::chmod(pattern.c_str(), 0755);
    m_path = pattern;
}

TempTree::~TempTree()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempTree::write(const std::string& relative, const std::string& content,
                            unsigned mode) const
{
    const std::filesystem::path p = std::filesystem::path(m_path) / relative;
    std::filesystem::create_directories(p.parent_path());
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << content;
    }
    ::chmod(p.c_str(), mode);
    return p.string();
}

std::string TempTree::mkdir(const std::string& relative) const
{
    const std::filesystem::path p = std::filesystem::path(m_path) / relative;
    std::filesystem::create_directories(p);
    return p.string();
}

std::string TempTree::symlink(const std::string& relative, const std::string& target) const
{
    const std::filesystem::path p = std::filesystem::path(m_path) / relative;
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::create_symlink(target, p);
    return p.string();
}

std::string fixtureCommand(const std::string& name)
{
    static const TempTree* commands = new TempTree;  // removed at exit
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
    const std::string source = std::string(WEXCM_FIXTURE_DIR) + "/tovikcommon/bin/" + name;
    std::ifstream in(source, std::ios::binary);
    if (!in)
    {
        throw std::runtime_error("missing fixture command " + source);
    }
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return copied[name] = commands->write("bin/" + name, content, 0755);
}

}  // namespace tovik_test
