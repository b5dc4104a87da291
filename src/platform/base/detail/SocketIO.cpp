/*
 * Does the waiting and the transfers for non-blocking sockets. plainRead and plainWrite try the
 * system call first, turn to waitFor only when it would block, and then try again. The deadline is
 * a fixed point in time, so retries do not lengthen the wait. NoSigPipe stands apart: it changes
 * the calling thread's signal mask and so must be destroyed in the thread that made it.
 */
#include "base/detail/SocketIO.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/SocketException.h"

namespace base
{
namespace detail
{

bool waitFor(int fd, short events, SteadyClock::time_point deadline)
{
    for (;;)
    {
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, millisecondsUntil(deadline));
        if (rc > 0)
        {
            // poll reports POLLERR and POLLHUP unasked, so ready may also mean broken; the next
            // recv or send tells.
            return true;
        }
        if (rc == 0)
        {
            // One poll waits at most INT_MAX milliseconds, about 24.8 days, so a zero need not
            // mean that a later deadline has passed.
            if (millisecondsUntil(deadline) == 0)
            {
                return false;
            }
            continue;
        }
        if (errno != EINTR)
        {
            BASE_THROW_ERRNO_MSG(SocketException, "poll");
        }
    }
}

int plainRead(int fd, void* buf, size_t count, SteadyClock::time_point deadline, const char* why)
{
    for (;;)
    {
        ssize_t n = ::recv(fd, buf, count, 0);
        if (n >= 0)
        {
            return static_cast<int>(n);
        }
        if (errno == EINTR)
        {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK)
        {
            BASE_THROW_ERRNO_MSG(SocketException, "Socket read failed");
        }
        if (!waitFor(fd, POLLIN, deadline))
        {
            BASE_THROW(SocketTimeoutException, std::string("Socket read") + why);
        }
    }
}

int plainWrite(int fd, const void* buf, size_t count, SteadyClock::time_point deadline,
               const char* why)
{
    const char* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < count)
    {
        ssize_t n = ::send(fd, p + done, count - done, MSG_NOSIGNAL);
        if (n >= 0)
        {
            done += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR)
        {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK)
        {
            BASE_THROW_ERRNO_MSG(SocketException, "Socket write failed");
        }
        if (!waitFor(fd, POLLOUT, deadline))
        {
            BASE_THROW(SocketTimeoutException, std::string("Socket write") + why);
        }
    }
    return static_cast<int>(done);
}

void setNonBlocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
    {
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
}

NoSigPipe::NoSigPipe()
{
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    // A SIGPIPE that was already pending cannot be told from a new one later, so the destructor
    // then takes none away.
    m_wasPending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &block, &m_old);
}

NoSigPipe::~NoSigPipe()
{
    if (!m_wasPending)
    {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        timespec zero{0, 0};
        // This must come before the old mask returns, or the pending SIGPIPE would be delivered
        // then. The zero time-out collects what is pending without waiting.
        while (::sigtimedwait(&pipe, nullptr, &zero) > 0)
        {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
}

}  // namespace detail
}  // namespace base
