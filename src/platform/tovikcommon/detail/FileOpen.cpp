#include "tovikcommon/detail/FileOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "base/AutoDescriptor.h"
#include "base/ThreadFsIdentity.h"
#include "tovikcommon/detail/Identity.h"
#include "tovikcommon/detail/Log.h"
#include "tovikcommon/detail/PathWalk.h"

namespace TOVIKNS2
{
namespace detail
{
namespace
{
// openWalked: the walk and the open. With probeTerminal a terminal opened
// read-only and non-blocking is given both directions (the privileged
// probes); the unprivileged opens never ask for that.
int openWalked(const std::string& path, int flags, mode_t mode, bool checkLinkOwner,
               bool probeTerminal)
{
    if (flags & O_CREAT)
    {
        WalkResult parent;
        if (!resolveParent(path, checkLinkOwner, parent))
        {
            return -1;
        }
        return ::openat(parent.fd.get(), parent.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    }
    const bool follow = (flags & O_NOFOLLOW) == 0;
    WalkResult object;
    if (!resolveObject(path, follow, checkLinkOwner, object))
    {
        return -1;
    }
    struct stat st;
    if (::fstatat(object.fd.get(), "", &st, AT_EMPTY_PATH) != 0)
    {
        return -1;
    }
    if (S_ISLNK(st.st_mode))
    {
        errno = ELOOP;  // the caller asked not to follow a final link
        return -1;
    }
    const int fd = reopen(object.fd.get(), flags & ~O_NOFOLLOW);
    if (probeTerminal && fd >= 0 && (flags & O_ACCMODE) == O_RDONLY && (flags & O_NONBLOCK) &&
        ::isatty(fd))
    {
        // A terminal opened without access-mode bits is probed by writing
        // commands to it and reading replies: give it both directions when
        // the device allows.
        const int rw = reopen(object.fd.get(), (flags & ~(O_NOFOLLOW | O_ACCMODE)) | O_RDWR);
        if (rw >= 0)
        {
            ::close(fd);
            return rw;
        }
    }
    return fd;
}

// openReading: opens for reading without ever waiting in the open (a FIFO
// without a writer, a device that waits for a carrier); O_NONBLOCK stays on
// the descriptor only when flags ask for it.
int openReading(const std::string& path, int flags, bool checkLinkOwner)
{
    const int fd = openWalked(path, (flags & ~O_CREAT) | O_NONBLOCK, 0, checkLinkOwner, false);
    if (fd >= 0 && (flags & O_NONBLOCK) == 0)
    {
        const int current = ::fcntl(fd, F_GETFL);
        if (current < 0 || ::fcntl(fd, F_SETFL, current & ~O_NONBLOCK) != 0)
        {
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return -1;
        }
    }
    return fd;
}

// asUnprivileged: open() run with the unprivileged user's rights.
template <typename Open>
int asUnprivileged(Open open)
{
    RunAs runAs;
    std::string reason;
    if (!unprivilegedIdentity(runAs, reason))
    {
        log(2, "openFileUnprivileged: " + reason);
        errno = EPERM;
        return -1;
    }
    if (!runAs.identity)
    {
        return open();
    }
    const base::ThreadFsIdentity scope(*runAs.identity);
    if (!scope.ok())
    {
        log(2, "openFileUnprivileged: cannot take the rights of " + runAs.userName + ": " +
                   std::strerror(errno));
        errno = EPERM;
        return -1;
    }
    return open();
}
}  // namespace

int openPrivileged(const std::string& path, int flags, mode_t mode)
{
    return openWalked(path, flags, mode, true, true);
}

int openUnprivileged(const std::string& path, int flags)
{
    return asUnprivileged([&] { return openReading(path, flags, false); });
}

int openUserFileUnprivileged(const std::string& path, uid_t owner)
{
    const int fd =
        asUnprivileged([&] { return openReading(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, true); });
    if (fd < 0)
    {
        return -1;
    }
    struct stat st;
    int error = 0;
    if (::fstat(fd, &st) != 0)
    {
        error = errno;
    }
    else if (!S_ISREG(st.st_mode))
    {
        error = EINVAL;  // a FIFO, a device, a socket or a folder
    }
    else if (st.st_uid != 0 && st.st_uid != ::geteuid() && st.st_uid != owner)
    {
        error = EPERM;
    }
    if (error != 0)
    {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool readAtMost(int fd, std::size_t maxBytes, std::string& text, bool& truncated)
{
    truncated = false;
    // A regular file's size, known beforehand, spares the text its regrowth
    // (a copy and fresh pages at every doubling).
    struct stat st
    {
    };
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    {
        text.reserve(std::min(maxBytes, text.size() + static_cast<std::size_t>(st.st_size) + 1));
    }
    char buf[65536];
    while (text.size() < maxBytes)
    {
        const std::size_t want = std::min(sizeof(buf), maxBytes - text.size());
        const ssize_t n = ::read(fd, buf, want);
        if (n == 0)
        {
            return true;
        }
        if (n < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return false;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    char probe;
    ssize_t n;
    do
    {
        n = ::read(fd, &probe, 1);
    } while (n < 0 && errno == EINTR);
    truncated = n > 0;
    return n >= 0;
}

bool readAll(int fd, std::string& text)
{
    bool truncated = false;
    return readAtMost(fd, std::numeric_limits<std::size_t>::max(), text, truncated);
}

base::StringArray fileLines(const std::string& text)
{
    base::StringArray lines;
    std::size_t start = 0;
    while (start < text.size())
    {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
        {
            lines.push_back(base::String(text.substr(start)));
            break;
        }
        lines.push_back(base::String(text.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}
}  // namespace detail
}  // namespace TOVIKNS2
