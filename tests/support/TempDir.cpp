#include "support/TempDir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testsupport
{
namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix, unsigned mode)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder " + pattern + ": " +
                                 std::strerror(errno));
    m_path = pattern;
    if (::chmod(m_path.c_str(), mode) != 0)
    {
        const int e = errno;
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
        throw std::runtime_error("cannot set the mode of " + m_path + ": " + std::strerror(e));
    }
}

TempDir::~TempDir()
{
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

std::string TempDir::file(const std::string& relative) const { return m_path + "/" + relative; }

std::string TempDir::write(const std::string& relative, const std::string& content,
                           unsigned mode) const
{
    const fs::path p = fs::path(m_path) / relative;
    fs::create_directories(p.parent_path());
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out.flush()) throw std::runtime_error("cannot write " + p.string());
    }
    if (::chmod(p.c_str(), mode) != 0)
        throw std::runtime_error("cannot set the mode of " + p.string() + ": " +
                                 std::strerror(errno));
    return p.string();
}

std::string TempDir::mkdir(const std::string& relative) const
{
    const fs::path p = fs::path(m_path) / relative;
    fs::create_directories(p);
    return p.string();
}

std::string TempDir::symlink(const std::string& relative, const std::string& target) const
{
    const fs::path p = fs::path(m_path) / relative;
    fs::create_directories(p.parent_path());
    fs::create_symlink(target, p);
    return p.string();
}

}  // namespace testsupport
