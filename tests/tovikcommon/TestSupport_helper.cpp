#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>

#include "TestSupport.h"
#include "base/FixedPath.h"

namespace tovik_test
{
RootScope::RootScope(const char* root)
{
    for (const char* name : {base::SYSTEM_ROOT_VARIABLE, base::HOST_ROOT_VARIABLE})
    {
        const char* previous = std::getenv(name);
        m_previous.emplace_back(
            name, previous ? std::optional<std::string>(previous) : std::optional<std::string>());
        if (root == nullptr)
        {
            ::unsetenv(name);
        }
        else
        {
            ::setenv(name, root, 1);
        }
    }
}

RootScope::~RootScope()
{
    for (const auto& [name, previous] : m_previous)
    {
        if (previous)
        {
            ::setenv(name.c_str(), previous->c_str(), 1);
        }
        else
        {
            ::unsetenv(name.c_str());
        }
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
