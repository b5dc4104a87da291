/*
 * Carries byte streams over unix-domain sockets, as client and as listener. Both connect functions
 * end in connectTo, which hands its descriptor to m_fd as its last step; read and write then pass
 * m_fd to detail::plainRead and detail::plainWrite with a deadline worked out afresh for the call.
 * The listener binds in its constructor, hands an accepted descriptor to a new UnixSocket, and
 * shares its atomic m_fd between accept and close, where -1 means closed. Sockets are
 * non-blocking, so that waiting happens in detail::waitFor, which a deadline can bound, and not
 * inside the system call.
 */
#include "base/UnixSocket.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "base/Clock.h"
#include "base/Platform.h"
#include "base/Socket.h"
#include "base/detail/SocketIO.h"

namespace base
{
namespace
{
sockaddr_un makeAddress(const String& path)
{
    sockaddr_un sa;
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    // The length must stay below sizeof(sun_path), so that the zeroed array keeps a null byte
    // after the copied path. With Linux's 108 bytes, a path of 107 is accepted and one of 108 is
    // refused.
    if (path.length() == 0 || path.length() >= sizeof(sa.sun_path))
    {
        BASE_THROW(SocketException,
                   "Unix socket path too long or empty: \"" + path.toStdString() + "\"");
    }
    memcpy(sa.sun_path, path.c_str(), path.length());
    return sa;
}

std::mutex g_umaskMutex;  // umask is process-wide
}  // namespace

UnixSocket::UnixSocket()
    : m_readTimeout(Timeout::relative(Socket::DEFAULT_READ_WRITE_TIMEOUT_SECONDS)),
      m_writeTimeout(Timeout::relative(Socket::DEFAULT_READ_WRITE_TIMEOUT_SECONDS))
{
}

UnixSocket::UnixSocket(int connectedFd) : UnixSocket()
{
    m_fd.reset(connectedFd);
    // plainRead and plainWrite call recv and send before they wait; on a blocking descriptor those
    // calls could sleep past the deadline.
    detail::setNonBlocking(connectedFd);
}

UnixSocket::UnixSocket(UnixSocket&&) noexcept = default;
UnixSocket& UnixSocket::operator=(UnixSocket&&) noexcept = default;
UnixSocket::~UnixSocket() = default;

void UnixSocket::connect(const String& path, const Timeout& timeout)
{
    connectTo(path, path, timeout);
}

struct stat UnixSocket::connectNoFollow(
    const String& path, const Timeout& timeout,
    const std::function<void(const struct stat&)>& beforeConnect)
{
    const std::string& whole = path.toStdString();
    const std::string::size_type slash = whole.rfind('/');
    // A bare name such as "x.sock" has no folder to open and "/run/" has no file name, so both are
    // refused. "/run/x.sock" splits into "/run" and "x.sock"; "/x.sock" has its slash at 0 and
    // gets "/", since the text before it is empty.
    if (slash == std::string::npos || slash + 1 == whole.size())
    {
        BASE_THROW(SocketException, "Not the path of a socket file: \"" + whole + "\"");
    }
    const std::string folder = slash == 0 ? std::string("/") : whole.substr(0, slash);
    const std::string name = whole.substr(slash + 1);
    // The descriptor pins the folder: openat below looks the name up in this very folder, even if
    // its path is renamed or replaced meanwhile.
    AutoDescriptor dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir)
    {
        if (errno == ELOOP || errno == ENOTDIR)
        {
            BASE_THROW_ERR(SocketException,
                           "The folder of \"" + whole + "\" is a link or no folder (not followed)",
                           ENOTSOCK);
        }
        BASE_THROW_ERRNO_MSG(SocketException, "Cannot open the folder of \"" + whole + "\"");
    }
    // A plain open of a socket file fails, one with O_PATH does not. O_NOFOLLOW together with
    // O_PATH opens a link itself instead of failing, which is how the S_ISLNK case can turn up in
    // the type check below.
    AutoDescriptor file(::openat(dir.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!file)
    {
        BASE_THROW_ERRNO_MSG(SocketException, "Cannot open \"" + whole + "\"");
    }
    struct stat st
    {
    };
    if (::fstat(file.get(), &st) != 0)
    {
        BASE_THROW_ERRNO_MSG(SocketException, "Cannot look at \"" + whole + "\"");
    }
    if (!S_ISSOCK(st.st_mode))
    {
        BASE_THROW_ERR(SocketException,
                       "No socket at \"" + whole + "\"" +
                           (S_ISLNK(st.st_mode) ? " (a link is not followed)" : ""),
                       ENOTSOCK);
    }
    // Nothing is connected yet, so an exception from beforeConnect only closes the two local
    // descriptors and leaves m_fd as it was.
    if (beforeConnect) beforeConnect(st);
    // The descriptor names the file itself: connecting through it resolves
    // nothing by name again.
    connectTo(String("/proc/self/fd/" + std::to_string(file.get())), path, timeout);
    return st;
}

// The kernel is given address, while shown serves the messages, as a /proc/self/fd path would tell
// their reader nothing. Only address has to fit makeAddress's limit, so connectNoFollow also takes
// paths that are too long for connect.
void UnixSocket::connectTo(const String& address, const String& shown, const Timeout& timeout)
{
    const sockaddr_un sa = makeAddress(address);
    const auto deadline = detail::deadlineOf(timeout);
    AutoDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
    {
        BASE_THROW_ERRNO_MSG(SocketException, "Cannot create a unix socket");
    }
    const std::string where = " to \"" + shown.toStdString() + "\"";
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0)
    {
        if (errno != EINPROGRESS && errno != EAGAIN && errno != EINTR)
        {
            BASE_THROW_ERRNO_MSG(SocketException, "Cannot connect" + where);
        }
        if (!detail::waitFor(fd.get(), POLLOUT, deadline))
        {
            BASE_THROW(SocketTimeoutException, "Connect timed out" + where);
        }
        int err = 0;
        socklen_t len = sizeof(err);
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0)
        {
            errno = err;
            BASE_THROW_ERRNO_MSG(SocketException, "Cannot connect" + where);
        }
    }
    // The member changes only here, so a connect that throws leaves an earlier connection in
    // place.
    m_fd = std::move(fd);
}

int UnixSocket::read(void* buf, size_t count)
{
    if (!m_fd)
    {
        BASE_THROW(SocketException, "Unix socket read: not connected");
    }
    return detail::plainRead(m_fd.get(), buf, count, detail::deadlineOf(m_readTimeout));
}

int UnixSocket::write(const void* buf, size_t count)
{
    if (!m_fd)
    {
        BASE_THROW(SocketException, "Unix socket write: not connected");
    }
    // One deadline covers the whole count, however many sends it takes. When it passes, part of
    // the data may already be sent, and the exception does not say how much.
    return detail::plainWrite(m_fd.get(), buf, count, detail::deadlineOf(m_writeTimeout));
}

bool UnixSocket::waitForInput(const Timeout& timeout)
{
    // Also true when poll reports a hang-up or an error, so the read that follows may return 0 or
    // throw. Without a connection the answer is false at once.
    return m_fd && detail::waitFor(m_fd.get(), POLLIN, detail::deadlineOf(timeout));
}

UnixSocket::PeerCredentials UnixSocket::getPeerCredentials() const
{
    ucred cred;
    socklen_t len = sizeof(cred);
    if (!m_fd || ::getsockopt(m_fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    {
        BASE_THROW_ERRNO_MSG(SocketException, "Cannot read the peer credentials");
    }
    PeerCredentials c;
    c.pid = cred.pid;
    c.uid = cred.uid;
    c.gid = cred.gid;
    return c;
}

// The descriptor stays in a local AutoDescriptor until the last line, because no destructor runs
// for an object whose constructor throws. For the same reason a failure after bind has to remove
// the new socket file here.
UnixServerSocket::UnixServerSocket(const String& path, mode_t mode, int backlog)
    : m_path(path), m_fd(-1), m_dev(0), m_ino(0)
{
    const sockaddr_un sa = makeAddress(path);
    struct stat st;
    // lstat looks at a link itself, so even a link to a socket is refused as not being one.
    if (::lstat(path.c_str(), &st) == 0)
    {
        if (!S_ISSOCK(st.st_mode))
        {
            BASE_THROW(SocketException, "Refusing to replace \"" + path.toStdString() +
                                            "\": it exists and is not a socket");
        }
        // A socket file nobody listens on any more is stale, and so is one
        // whose listener is ending (its socket is still open, never served).
        UnixSocket probe;
        bool live = true;
        try
        {
            probe.connect(path, Timeout::relative(1));
        }
        catch (const SocketException&)
        {
            live = false;
        }
        try
        {
            // The && keeps getPeerCredentials from being asked about a probe that did not connect.
            live = live && !Platform::processIsEnding(probe.getPeerCredentials().pid);
        }
        catch (const SocketException&)
        {
            // its listener unknown: taken as live
        }
        if (live)
        {
            BASE_THROW(SocketException,
                       "Another listener is active on \"" + path.toStdString() + "\"");
        }
        ::unlink(path.c_str());
    }
    AutoDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
    {
        BASE_THROW_ERRNO_MSG(SocketException, "Cannot create a unix socket");
    }
    int rc;
    {
        std::lock_guard<std::mutex> lock(g_umaskMutex);
        // bind creates the file with 0777 less the umask, so 0177 leaves 0600: only the owner has
        // access until chmod sets the wanted mode.
        mode_t old = ::umask(0177);
        rc = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
        // The throw below reports errno, so bind's value is kept across the umask call.
        int err = errno;
        ::umask(old);
        errno = err;
    }
    if (rc != 0)
    {
        BASE_THROW_ERRNO_MSG(SocketException, "Cannot bind \"" + path.toStdString() + "\"");
    }
    // Clients are refused until listen runs, so the mode is in force before the first connection.
    // lstat has to follow bind, as close() later compares the file at the path with the device and
    // inode noted here.
    if (::chmod(path.c_str(), mode) != 0 || ::lstat(path.c_str(), &st) != 0 ||
        ::listen(fd.get(), backlog) != 0)
    {
        int err = errno;
        ::unlink(path.c_str());
        errno = err;
        BASE_THROW_ERRNO_MSG(SocketException, "Cannot listen on \"" + path.toStdString() + "\"");
    }
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    m_fd = fd.release();
}

UnixServerSocket::~UnixServerSocket() { close(); }

void UnixServerSocket::close()
{
    // exchange gives the descriptor to one caller only; a second close, or the destructor after a
    // close, finds -1 and returns.
    int fd = m_fd.exchange(-1);
    if (fd < 0)
    {
        return;
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    struct stat st;
    // If another listener has replaced the file since, device or inode differ and its file stays.
    if (::lstat(m_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == m_dev &&
        st.st_ino == m_ino)
    {
        ::unlink(m_path.c_str());
    }
}

UnixSocket UnixServerSocket::accept(const Timeout& timeout)
{
    const auto deadline = detail::deadlineOf(timeout);
    for (;;)
    {
        int fd = m_fd.load();
        if (fd < 0)
        {
            return UnixSocket();
        }
        int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c >= 0)
        {
            return UnixSocket(c);
        }
        // ECONNABORTED concerns one client that left before it was accepted; the listener goes on
        // with the next.
        if (errno == EINTR || errno == ECONNABORTED)
        {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK)
        {
            // The shutdown in close() makes accept4 fail as well; the -1 in m_fd tells that from a
            // real error.
            if (m_fd.load() < 0)
            {
                return UnixSocket();
            }
            BASE_THROW_ERRNO_MSG(SocketException, "accept on \"" + m_path.toStdString() + "\"");
        }
        // Wake up now and then so that a close() from another thread is seen.
        auto slice = base::systemClock().monotonic() + std::chrono::milliseconds(200);
        // The end of a 200 ms slice alone just starts another round, which looks at m_fd again.
        // Only the caller's own deadline ends the loop here; for an infinite one millisecondsUntil
        // gives -1, so it goes on.
        if (!detail::waitFor(fd, POLLIN, deadline < slice ? deadline : slice) &&
            detail::millisecondsUntil(deadline) == 0)
        {
            return UnixSocket();
        }
    }
}

}  // namespace base
