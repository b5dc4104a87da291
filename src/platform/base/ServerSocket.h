// ServerSocket.h - a listening TCP socket that hands out accepted
// connections as plain Sockets.
//
//   base::ServerSocket server(base::SocketAddress::getByName("127.0.0.1", 0));
//   server.getLocalAddress().getPort();          // the port bound
//   std::unique_ptr<base::Socket> c = server.accept(base::Timeout::relative(5));
//   if (c) { c->read(buf, sizeof buf); ... }      // null: time-out or closed
//
// Binding sets SO_REUSEADDR, so a restart does not wait for old connections
// to time out. accept never blocks longer than its time-out (relative(0)
// takes only a connection already waiting); the connection it returns has
// the Socket's default read and write time-outs, the peer's address and
// TCP_NODELAY (a server writes its answers in whole pieces).
// Errors: the constructor throws SocketException naming the address when it
// cannot bind or listen; accept throws SocketException for a failure other
// than "nothing waiting". Descriptors are close-on-exec.
// Thread-safety: one thread accepts; close may be called from another.
#pragma once

#include <atomic>
#include <memory>

#include "base/Socket.h"
#include "base/SocketAddress.h"
#include "base/Timeout.h"

namespace base
{

class BASE_API ServerSocket
{
public:
    explicit ServerSocket(const SocketAddress& address, int backlog = 64);
    ~ServerSocket();
    ServerSocket(const ServerSocket&) = delete;
    ServerSocket& operator=(const ServerSocket&) = delete;

    std::unique_ptr<Socket> accept(const Timeout& timeout);
    // close: stops listening (idempotent).
    void close();
    // getLocalAddress: the address bound, with the port the system chose for 0.
    const SocketAddress& getLocalAddress() const { return m_local; }
    int getfd() const { return m_fd.load(); }

private:
    std::atomic<int> m_fd;
    SocketAddress m_local;
};

}  // namespace base
