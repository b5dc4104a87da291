#include "tovikcommon/detail/FileOpen.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/AutoDescriptor.h"
#include "tovikcommon/detail/Identity.h"
#include "tovikcommon/detail/Log.h"
#include "tovikcommon/detail/PathWalk.h"

namespace TOVIKNS2
{
namespace detail
{
namespace
{
// How long a child may take to open a file (a FIFO without a writer would
// block it for ever).
constexpr int CHILD_OPEN_TIMEOUT_MS = 10000;

int openWalked(const std::string& path, int flags, mode_t mode, bool checkLinkOwner)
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
    if (fd >= 0 && (flags & O_ACCMODE) == O_RDONLY && (flags & O_NONBLOCK) && ::isatty(fd))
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

bool sendDescriptor(int socket, int fd, int error)
{
    char data = static_cast<char>(error == 0 ? 0 : 1);
    int payload = error;
    struct iovec iov[2] = {{&data, 1}, {&payload, sizeof(payload)}};
    struct msghdr msg = {};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0)
    {
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        struct cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(cmsg), &fd, sizeof(int));
    }
    return ::sendmsg(socket, &msg, MSG_NOSIGNAL) >= 0;
}

// Receives the descriptor (or the child's errno); -1 with errno on failure.
int receiveDescriptor(int socket)
{
    struct pollfd p = {socket, POLLIN, 0};
    int ready;
    do
    {
        ready = ::poll(&p, 1, CHILD_OPEN_TIMEOUT_MS);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0)
    {
        errno = ready == 0 ? ETIMEDOUT : errno;
        return -1;
    }
    char data = 1;
    int payload = EIO;
    struct iovec iov[2] = {{&data, 1}, {&payload, sizeof(payload)}};
    struct msghdr msg = {};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    const ssize_t n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
    if (n <= 0)
    {
        errno = EIO;
        return -1;
    }
    int fd = -1;
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
    {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
        {
            std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
        }
    }
    if (data != 0 || fd < 0)
    {
        if (fd >= 0)
        {
            ::close(fd);
        }
        errno = payload != 0 ? payload : EIO;
        return -1;
    }
    return fd;
}
}  // namespace

int openPrivileged(const std::string& path, int flags, mode_t mode)
{
    return openWalked(path, flags, mode, true);
}

int openUnprivileged(const std::string& path, int flags)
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
        return openWalked(path, flags & ~O_CREAT, 0, false);
    }
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sockets) != 0)
    {
        return -1;
    }
    base::AutoDescriptor mine(sockets[0]);
    base::AutoDescriptor theirs(sockets[1]);
    const pid_t child = ::fork();
    if (child < 0)
    {
        return -1;
    }
    if (child == 0)
    {
        int fd = -1;
        int error = 0;
        if (!switchIdentity(*runAs.identity))
        {
            error = errno != 0 ? errno : EPERM;
        }
        else
        {
            fd = openWalked(path, flags & ~O_CREAT, 0, false);
            error = fd < 0 ? (errno != 0 ? errno : EIO) : 0;
        }
        _exit(sendDescriptor(theirs.get(), fd, error) ? 0 : 1);
    }
    theirs.reset();
    const int fd = receiveDescriptor(mine.get());
    const int saved = errno;
    if (fd < 0)
    {
        ::kill(child, SIGKILL);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    errno = saved;
    return fd;
}

bool readAll(int fd, std::string& text)
{
    char buf[65536];
    for (;;)
    {
        const ssize_t n = ::read(fd, buf, sizeof(buf));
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
}

base::StringArray splitLines(const std::string& text)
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
