/*
 * Makes a uniquely named folder, fills it with files, folders and links, and removes the tree with
 * the object. Files go through writeFile, which keeps the mode narrow until the content is
 * complete. Failed system calls become exceptions that carry the errno text.
 */
#include "support/TempDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // mkdtemp replaces the six X characters inside pattern itself, so pattern holds the real path
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder " + pattern + ": " +
                                 std::strerror(errno));
    m_path = pattern;
    // mkdtemp makes the folder with mode 0700; chmod sets the wanted mode without the umask taking
    // part.
    if (::chmod(m_path.c_str(), mode) != 0)
    {
        // Kept before the removal, whose own system calls may change errno.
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

void writeFile(const std::string& path, const std::string& content, unsigned mode)
{
    // The mode holds from the first byte on (a file of credentials is never
    // readable by others, not even for a moment); a link is not followed.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(mode & 0600));
    if (fd < 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    std::size_t done = 0;
    // The mode given to open counts only for a new file; this narrows one that already existed. A
    // mode of 0644 becomes 0600 here and 0644 again after the close.
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode & 0600)) == 0;
    while (ok && done < content.size())
    {
        // write may take fewer bytes than asked, so the loop goes on from done.
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    const int e = errno;
    if (::close(fd) != 0 || !ok)
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(e));
    if (::chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("cannot set the mode of " + path + ": " + std::strerror(errno));
}

std::string TempDir::write(const std::string& relative, const std::string& content,
                           unsigned mode) const
{
    // relative must not begin with a slash: the path operator would then drop m_path and lead
    // outside the folder.
    const fs::path p = fs::path(m_path) / relative;
    fs::create_directories(p.parent_path());
    writeFile(p.string(), content, mode);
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
    // The target is stored as given and need not exist.
    fs::create_symlink(target, p);
    return p.string();
}

}  // namespace testsupport
