// HTTPClient.h - one HTTP/1.1 client connection to a unix socket or a TCP
// host, kept alive between requests, on the base library's sockets.
//
//   HTTPClientConnection c(HTTPTarget::unixSocket("/run/cimom.sock"));
//   c.setTimeout(std::chrono::milliseconds(-1));   // wait forever
//   HTTPResponse r = c.roundTrip(request);
//
// URLs: parseHTTPTarget accepts "http://[user[:password]@]host[:port][/path]"
// and "unix:<socket path>[:<listener path>]" (the form of a unix-socket
// indication destination; the listener path starts with "/"; the socket path
// is placed through base::fixedPath). Credentials in the
// URL become a Basic Authorization header; they are never logged
// (HTTPTarget::display leaves them out).
//
// Errors: roundTrip throws HTTPException(0) when the peer cannot be reached,
// closes the connection, sends a malformed answer or exceeds the time-out.
// A request sent on a kept-alive connection that the server had already
// closed (no byte of an answer received) is sent once more on a new one.
//
// Thread-safety: one thread at a time per connection.
#pragma once

#include <chrono>
#include <iosfwd>
#include <memory>
#include <string>

#include "wbem/HTTPMessage.h"

namespace base
{
class IOIFC;
class Socket;
class UnixSocket;
class IOIFCStreamBuffer;
}  // namespace base

namespace wbem
{

struct WBEM_API HTTPTarget
{
    bool isUnix = false;
    std::string socketPath;  // unix
    std::string host;        // TCP
    int port = 80;
    std::string path = "/";
    std::string user;
    std::string password;

    static HTTPTarget unixSocket(const std::string& socketPath, const std::string& path = "/");
    // display: the target without credentials, for logs and messages.
    std::string display() const;
};

// parseHTTPTarget: throws HTTPException(0) on a URL of another scheme or form.
WBEM_API HTTPTarget parseHTTPTarget(const std::string& url);

class WBEM_API HTTPClientConnection
{
public:
    explicit HTTPClientConnection(HTTPTarget target);
    // A connection on CONNECTED, a unix socket the caller connected to
    // TARGET's socket (and checked): once it is closed it is never opened
    // again by the target's path (roundTrip then throws).
    HTTPClientConnection(HTTPTarget target, std::unique_ptr<base::UnixSocket> connected);
    ~HTTPClientConnection();
    HTTPClientConnection(const HTTPClientConnection&) = delete;
    HTTPClientConnection& operator=(const HTTPClientConnection&) = delete;

    // setTimeout: longest wait for connecting, each read and each write;
    // negative: infinite.
    void setTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds timeout() const { return timeout_; }
    const HTTPTarget& target() const { return target_; }
    HTTPLimits& limits() { return limits_; }

    // roundTrip: sends REQUEST (an empty target becomes the target's path;
    // Host and Authorization from the target are added when missing) and
    // returns the response.
    HTTPResponse roundTrip(HTTPRequest request);
    void close();

private:
    void connect();
    void attach(base::IOIFC* device);
    void applyTimeout();

    HTTPTarget target_;
    bool given_ = false;  // the caller's socket: not connected again by path
    std::chrono::milliseconds timeout_{-1};
    HTTPLimits limits_;
    std::unique_ptr<base::UnixSocket> unix_;
    std::unique_ptr<base::Socket> tcp_;
    std::unique_ptr<base::IOIFCStreamBuffer> buffer_;
    std::unique_ptr<std::iostream> stream_;
};

}  // namespace wbem
