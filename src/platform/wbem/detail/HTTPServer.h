// HTTPServer.h - a small threaded HTTP/1.1 server on a unix socket and/or a
// loopback TCP port, used by the object manager and the indication listener.
//
//   HTTPServer::Options o;
//   o.unixSocketPath = "/run/x.sock";
//   o.acceptPeer = [](const PeerInfo& p) { return p.uid == 0; };
//   HTTPServer server(o, [](const HTTPRequest& rq, const PeerInfo&) {
//     HTTPResponse r; r.body = "ok"; return r; });
//   server.start();
//   ...
//   server.stop();   // after it returns the handler runs no more
//
// Connections: one thread each, at most Options::maxConnections at once; a
// connection beyond that gets "503 Service Unavailable" and is closed. Each
// connection is bounded by the read time-out (while a request arrives) and
// the keep-alive time-out (between requests).
//
// Peers: a unix-socket peer is identified by SO_PEERCRED (uid, gid, pid); a
// TCP peer by its address. acceptPeer (when set) decides, before any byte is
// read, whether a connection is served; a refused one is closed and logged
// through Options::log.
//
// Socket file: start() refuses a path held by a live server or by something
// that is not a socket, removes a stale socket file, binds, and then sets
// Options::socketMode and Options::socketGroup.
//
// Errors: start() throws HTTPServerError. Handler exceptions become
// "500 Internal Server Error"; malformed requests get the HTTPError status;
// neither stops the server.
//
// Thread-safety: start and stop from one owner thread; the handler is
// called concurrently from connection threads.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "wbem/detail/HTTPMessage.h"

namespace wbem::detail
{

struct WBEM_HTTP_API PeerInfo
{
    bool isUnix = false;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    pid_t pid = 0;
    std::string address;  // TCP: "a.b.c.d:port"; unix: the socket path
};

class WBEM_HTTP_API HTTPServerError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class WBEM_HTTP_API HTTPServer
{
public:
    enum class LogLevel
    {
        error,
        info,
        debug
    };
    struct Options
    {
        std::string unixSocketPath;  // empty: no unix socket
        mode_t socketMode = 0660;
        gid_t socketGroup = static_cast<gid_t>(-1);  // -1: leave as created
        int tcpPort = -1;                            // -1: no TCP; 0: any free port
        std::string tcpHost = "127.0.0.1";
        std::size_t maxConnections = 32;
        HTTPLimits limits;
        std::chrono::milliseconds readTimeout{30000};
        std::chrono::milliseconds keepAliveTimeout{15000};
        std::function<bool(const PeerInfo&)> acceptPeer;
        std::function<void(LogLevel, const std::string&)> log;
    };
    using Handler = std::function<HTTPResponse(const HTTPRequest&, const PeerInfo&)>;

    HTTPServer(Options options, Handler handler);
    ~HTTPServer();
    HTTPServer(const HTTPServer&) = delete;
    HTTPServer& operator=(const HTTPServer&) = delete;

    // start: binds and starts accepting. Throws HTTPServerError.
    void start();
    // stop: closes the listening sockets and every connection, waits for the
    // running handlers to return. Idempotent. Removes the socket file.
    void stop();
    // tcpPort: the bound TCP port (after start), -1 without TCP.
    int tcpPort() const { return boundPort_; }
    bool running() const { return running_; }

private:
    struct Connection;
    void acceptLoop();
    void serve(Connection* c);
    void reap(bool all);
    void log(LogLevel level, const std::string& text) const;

    Options options_;
    Handler handler_;
    int unixFd_ = -1;
    int tcpFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    int boundPort_ = -1;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;  // guards connections_
    std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace wbem::detail
