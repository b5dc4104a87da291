// UnixSocket.h - unix-domain stream sockets: a listener and a connection
// with time-outs and the peer's credentials.
//
//   base::UnixServerSocket server("/run/x.sock", 0660);      // SocketException
//   base::UnixSocket conn = server.accept(base::Timeout::relative(5));
//   base::UnixSocket::PeerCredentials who = conn.getPeerCredentials();
//   if (who.uid != 0 && who.uid != allowedUid) { refuse }
//
//   base::UnixSocket client;
//   client.connect("/run/x.sock", base::Timeout::relative(5));
//   struct stat st = client.connectNoFollow("/run/x/listenersocket", timeout);
//   if (st.st_uid != expected) { close, refuse }   // the file connected to
//
// Listener: binding replaces a stale socket file at the path, but never any
// other kind of file (a regular file or a link there is an error); the
// socket file gets the given mode (set before anyone can connect: bound
// under a restrictive umask, then chmod) and is removed by the destructor
// when it is still the file this listener bound.
// connectNoFollow connects to the socket file at the path as it is when
// looked at, following no link in the last component of the path nor of
// its folder: the folder is opened as a path (O_PATH, O_NOFOLLOW), the file
// in it as a path (O_PATH, O_NOFOLLOW), and the connection is made to that
// very file through /proc/self/fd, so a file swapped in after the look is
// not the one connected to; beforeConnect, when given, sees that file's
// status (its owner) first and may refuse it by throwing; it returns it, and
// the kernel checks the folder and the socket with the calling thread's
// file-system identity as for connect. It throws SocketException when the
// folder or the file cannot be opened, or (error code ENOTSOCK) the file or
// the folder is a link, or the file is not a socket.
// Connection: read and write wait at most their time-outs (defaults
// Socket::DEFAULT_READ_WRITE_TIMEOUT_SECONDS); the credentials are the
// kernel's (SO_PEERCRED) for the process that connected (or accepted).
// Errors: SocketException, SocketTimeoutException on time-out; accept returns
// an unconnected UnixSocket when the time-out passes (isConnected() false).
// Descriptors are close-on-exec; writing to a closed peer never raises
// SIGPIPE. Thread-safety: one thread per object, except that accept may run
// while another thread calls close().
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <functional>

#include "base/AutoDescriptor.h"
#include "base/IOIFC.h"
#include "base/SocketException.h"
#include "base/String.h"
#include "base/Timeout.h"

namespace base
{

class BASE_API UnixSocket : public IOIFC
{
public:
    struct PeerCredentials
    {
        pid_t pid = 0;
        uid_t uid = 0;
        gid_t gid = 0;
    };

    UnixSocket();
    explicit UnixSocket(int connectedFd);
    UnixSocket(UnixSocket&&) noexcept;
    UnixSocket& operator=(UnixSocket&&) noexcept;
    ~UnixSocket() override;

    void connect(const String& path, const Timeout& timeout = Timeout::relative(60));
    struct stat connectNoFollow(const String& path, const Timeout& timeout,
                                const std::function<void(const struct stat&)>& beforeConnect = {});
    bool isConnected() const { return static_cast<bool>(m_fd); }
    void close() { m_fd.reset(); }

    void setReadTimeout(const Timeout& t) { m_readTimeout = t; }
    void setWriteTimeout(const Timeout& t) { m_writeTimeout = t; }
    int read(void* buf, size_t count) override;
    int write(const void* buf, size_t count) override;
    [[nodiscard]] bool waitForInput(const Timeout& timeout);

    // getPeerCredentials: throws SocketException when not connected.
    PeerCredentials getPeerCredentials() const;
    int getfd() const { return m_fd.get(); }

private:
    void connectTo(const String& address, const String& shown, const Timeout& timeout);

    AutoDescriptor m_fd;
    Timeout m_readTimeout;
    Timeout m_writeTimeout;
};

class BASE_API UnixServerSocket
{
public:
    UnixServerSocket(const String& path, mode_t mode, int backlog = 64);
    ~UnixServerSocket();
    UnixServerSocket(const UnixServerSocket&) = delete;
    UnixServerSocket& operator=(const UnixServerSocket&) = delete;

    // accept: the next connection, or an unconnected UnixSocket when timeout
    // passed or the listener was closed.
    UnixSocket accept(const Timeout& timeout);
    // close: stops listening and removes the socket file (idempotent).
    void close();
    const String& getPath() const { return m_path; }
    int getfd() const { return m_fd.load(); }

private:
    String m_path;
    std::atomic<int> m_fd;
    dev_t m_dev;
    ino_t m_ino;
};

}  // namespace base
