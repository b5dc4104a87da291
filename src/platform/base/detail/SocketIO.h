// SocketIO.h (private) - waiting and plain I/O on non-blocking sockets,
// shared by Socket and UnixSocket.
#pragma once

#include <poll.h>
#include <signal.h>

#include <cstddef>

#include "base/detail/Deadline.h"

namespace base
{
namespace detail
{

// waitFor: waits until fd has one of events (POLLIN/POLLOUT) or deadline;
// true when ready. Throws SocketException when poll fails.
bool waitFor(int fd, short events, SteadyClock::time_point deadline);

// plainRead: one read of up to count bytes, waiting up to deadline for data;
// 0 at the end. Throws SocketTimeoutException / SocketException.
// why ends the time-out's message ("Socket read" + why).
int plainRead(int fd, void* buf, size_t count, SteadyClock::time_point deadline,
              const char* why = " timed out");

// plainWrite: all count bytes, each wait bounded by deadline. Throws as above.
int plainWrite(int fd, const void* buf, size_t count, SteadyClock::time_point deadline,
               const char* why = " timed out");

void setNonBlocking(int fd);

// NoSigPipe: while it lives, a write to a closed peer by this thread (OpenSSL
// writes with write(2)) raises no SIGPIPE; one generated meanwhile is taken
// off the thread's pending set.
class NoSigPipe
{
public:
    NoSigPipe();
    ~NoSigPipe();
    NoSigPipe(const NoSigPipe&) = delete;
    NoSigPipe& operator=(const NoSigPipe&) = delete;

private:
    sigset_t m_old;
    bool m_wasPending;
};

}  // namespace detail
}  // namespace base
