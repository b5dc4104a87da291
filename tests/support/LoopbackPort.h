// LoopbackPort.h - a TCP port of 127.0.0.1 kept for this test process, for
// a test's server to listen on.
//
//   const int port = testsupport::freeLoopbackPort();   // -1: none found
//
// The port is the system's choice for a bind to port 0, and it stays bound
// by this process until it ends: its socket is never closed, never listens
// and has SO_REUSEADDR. No other process takes the port meanwhile (neither
// another bind, of port 0 or of that number, nor a connect's local port),
// however long the test takes to start its server (a port found free and
// given back is, now and then, another test's by the time the server
// binds it, and that server fails to start: cimomd does, on its
// http_port, with tests running side by side). The test's own
// server binds it with SO_REUSEADDR, as base::ServerSocket and every
// server started here do, and listens on it, also again after a restart;
// while nobody listens, a connection to it is refused. The descriptor is
// close-on-exec: a child started by the test holds no copy.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport
{
inline int freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool bound = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
                       ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    if (!bound)
    {
        ::close(fd);
        return -1;
    }
    return ntohs(a.sin_port);  // fd stays open: the port is kept (see above)
}
}  // namespace testsupport
