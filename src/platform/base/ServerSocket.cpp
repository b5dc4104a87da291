/*
 * Opens a non-blocking listening socket and hands out its connections within a time-out. The
 * descriptor lives in the atomic m_fd, which accept and close share: close swaps in -1, and accept
 * reads it again on each pass and returns null once it is negative.
 */
#include "base/ServerSocket.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "base/AutoDescriptor.h"
#include "base/Clock.h"
#include "base/detail/SocketIO.h"

namespace base
{

ServerSocket::ServerSocket(const SocketAddress& address, int backlog) : m_fd(-1)
{
    const std::string where = " on " + address.toString().toStdString();
    AutoDescriptor fd(::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
    {
        BASE_THROW_ERRNO_MSG(SocketException, "Cannot create a socket" + where);
    }
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (::bind(fd.get(), address.getNativeForm(), address.getNativeFormSize()) != 0)
    {
        BASE_THROW_ERRNO_MSG(SocketException, "Cannot bind" + where);
    }
    if (::listen(fd.get(), backlog) != 0)
    {
        BASE_THROW_ERRNO_MSG(SocketException, "Cannot listen" + where);
    }
    // When port 0 was asked for, only the system knows the real port, so the address is read back
    // from the socket.
    sockaddr_storage local{};
    socklen_t len = sizeof(local);
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0)
    {
        BASE_THROW_ERRNO_MSG(SocketException, "Cannot read the address bound" + where);
    }
    m_local = SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&local), len);
    // Ownership moves last; until here a throw lets the AutoDescriptor clean up.
    m_fd = fd.release();
}

ServerSocket::~ServerSocket() { close(); }

void ServerSocket::close()
{
    // The exchange gives the descriptor to one caller only, so two calls cannot close the same
    // number twice, by which time it might belong to something else.
    int fd = m_fd.exchange(-1);
    if (fd >= 0)
    {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

std::unique_ptr<Socket> ServerSocket::accept(const Timeout& timeout)
{
    const auto deadline = detail::deadlineOf(timeout);
    for (;;)
    {
        int fd = m_fd.load();
        if (fd < 0)
        {
            return nullptr;
        }
        sockaddr_storage peer{};
        socklen_t len = sizeof(peer);
        int c =
            ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c >= 0)
        {
            // Answers go out in whole pieces; do not hold back their last bytes.
            int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            return std::make_unique<Socket>(
                c, SocketAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&peer), len));
        }
        // A signal, or a client that gave up while queued, says nothing about the next connection,
        // so accept tries again.
        if (errno == EINTR || errno == ECONNABORTED)
        {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK)
        {
            // A close() from another thread can make accept4 fail; that counts as closed, not as
            // an error.
            if (m_fd.load() < 0)
            {
                return nullptr;
            }
            BASE_THROW_ERRNO_MSG(SocketException, "accept on " + m_local.toString().toStdString());
        }
        // Wake up now and then so that a close() from another thread is seen.
        auto slice = base::systemClock().monotonic() + std::chrono::milliseconds(200);
        // A false result ends the call only when the whole time-out has passed. With 500 ms the
        // waits are about 200, 200 and 100 ms, with m_fd checked again between them.
        if (!detail::waitFor(fd, POLLIN, deadline < slice ? deadline : slice) &&
            detail::millisecondsUntil(deadline) == 0)
        {
            return nullptr;
        }
    }
}

}  // namespace base
