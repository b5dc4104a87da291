#include "text/detail/FileRewrite.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "base/BaseExceptions.h"
#include "base/Exception.h"

namespace TOVIKNS2::detail
{
namespace
{
[[noreturn]] void fail(const char* what, const base::String& path)
{
    BASE_THROW_ERRNO_MSG(base::FileSystemException, base::String(what) + " " + path);
}
}  // namespace

FileRewrite::FileRewrite(const base::String& path) : m_path(path), m_target(path)
{
    m_statOk = ::stat(path.c_str(), &m_info) == 0;
    char resolved[PATH_MAX];
    if (m_statOk && ::realpath(path.c_str(), resolved))
    {
        m_target = resolved;
    }
}

bool FileRewrite::canWrite() const { return ::access(m_target.c_str(), W_OK) == 0; }

base::String FileRewrite::readAll() const
{
    int fd = ::open(m_target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        fail("Cannot open file for reading:", m_path);
    }
    std::string contents;
    char buffer[8192];
    while (true)
    {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n < 0)
        {
            int saved = errno;
            ::close(fd);
            errno = saved;
            fail("Cannot read file:", m_path);
        }
        if (n == 0)
        {
            break;
        }
        contents.append(buffer, size_t(n));
    }
    ::close(fd);
    return base::String(std::move(contents));
}

void FileRewrite::replaceContents(const base::String& contents) const
{
    std::string temp = m_target.toStdString() + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
    {
        fail("Cannot create a temporary file beside", m_path);
    }
    const char* step = nullptr;
    const char* data = contents.c_str();
    size_t left = contents.length();
    while (left > 0 && !step)
    {
        ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            step = "Cannot write the new contents of";
            break;
        }
        data += n;
        left -= size_t(n);
    }
    if (!step && ::fchmod(fd, m_info.st_mode & 07777) != 0)
    {
        step = "Cannot set the mode of the new contents of";
    }
    if (!step && (m_info.st_uid != ::geteuid() || m_info.st_gid != ::getegid()))
    {
        // Keeps the owner where the process may; a process that could write
        // the file but not give it away leaves the new file its own.
        (void)!::fchown(fd, m_info.st_uid, m_info.st_gid);
    }
    if (!step && ::fsync(fd) != 0)
    {
        step = "Cannot flush the new contents of";
    }
    if (::close(fd) != 0 && !step)
    {
        step = "Cannot close the new contents of";
    }
    if (!step && ::rename(temp.c_str(), m_target.c_str()) != 0)
    {
        step = "Cannot replace";
    }
    if (step)
    {
        int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        fail(step, m_path);
    }
}
}  // namespace TOVIKNS2::detail
