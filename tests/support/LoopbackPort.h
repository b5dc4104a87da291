// LoopbackPort.h - a TCP port of 127.0.0.1 that is free now, for a test's
// server to listen on.
//
//   const int port = testsupport::freeLoopbackPort();   // -1: none found
//
// The port is found by binding port 0 and closing the socket again, so
// another process may take it before the server does; tests start their
// server at once and fail on a busy port.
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
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(fd);
    return bound ? ntohs(a.sin_port) : -1;
}
}  // namespace testsupport
