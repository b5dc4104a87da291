// HTTPServer.h - the HTTP/1.1 server of the object manager and of the
// indication listener, on a unix socket and/or a loopback TCP port.
//
//   HTTPServer::Options o;
//   o.unixSocketPath = "/run/x.sock";
//   o.acceptPeer = [](const PeerInfo& p) { return p.uid == 0; };
//   HTTPServer server(o, [](const HTTPRequest& rq, const PeerInfo&, HTTPResponder& out) {
//     HTTPResponse r; r.body = "ok"; out.send(std::move(r)); });
//   server.start();
//   ...
//   server.stop();   // after it returns the handler runs no more
//
// Connections: one thread waits on every connection (base::SelectEngine) and
// reads the requests as their bytes arrive; a whole request goes to a
// bounded pool of workers (Options::unixWorkers / tcpWorkers), which runs
// the handler and writes the answer. A connection that waits between
// requests costs no worker. The unix socket and the TCP port have separate
// connection limits (maxUnixConnections, maxTCPConnections) and separate
// workers, so TCP peers can never take the places of the unix socket's; a
// connection beyond its limit gets "503 Service Unavailable" and is closed.
//
// Deadlines: a request's header block must arrive within headerTimeout of
// its first byte and the whole request within requestTimeout, however
// slowly its bytes trickle in; otherwise it gets "408 Request Timeout" and
// the connection is closed. A connection idle between requests is closed
// after keepAliveTimeout. Each write of an answer waits at most
// writeTimeout.
//
// Answers: the handler answers through its HTTPResponder, whole (send) or
// streamed (begin / write / finish): a streamed answer goes out with
// Content-Length when it stays below STREAM_CHUNK_BYTES, else in chunked
// transfer coding (HTTP/1.1) as it is written, with the trailers given to
// finish. A handler that throws before anything was sent, or answers
// nothing, gives "500 Internal Server Error"; once an answer has started the
// connection is closed instead. Malformed requests get the HTTPException
// status (with Options::badRequestHeaders when it is 400); none of this stops the
// server.
//
// Peers: a unix-socket peer is identified by SO_PEERCRED (uid, gid, pid); a
// TCP peer by its address. acceptPeer (when set) decides, before any byte is
// read, whether a connection is served; a refused one is closed and logged.
//
// Socket file: start() refuses a path held by a live server or by something
// that is not a socket, removes a stale socket file, binds with
// Options::socketMode and then gives the file Options::socketGroup.
//
// Logging: base::Logger with Options::logComponent. Errors: start() throws
// HTTPServerException. Thread-safety: start and stop from one owner thread;
// the handler is called concurrently from the workers.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "wbem/HTTPMessage.h"

namespace wbem
{

BASE_DECLARE_EXCEPTION(HTTPServer);

struct WBEM_API PeerInfo
{
    bool isUnix = false;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    pid_t pid = 0;
    std::string address;  // TCP: "a.b.c.d:port"; unix: the socket path
};

// The answer to one request. One of send or begin, once; after begin any
// number of write and then finish.
class WBEM_API HTTPResponder
{
public:
    static constexpr std::size_t STREAM_CHUNK_BYTES = std::size_t{64} * 1024;

    virtual ~HTTPResponder();
    // send: the whole answer.
    virtual void send(HTTPResponse response) = 0;
    // begin: the status and headers of a streamed answer (its body and
    // trailers are ignored).
    virtual void begin(HTTPResponse head) = 0;
    // write: more of the body; may send it at once (throws HTTPException(0)
    // when the peer is gone).
    virtual void write(std::string_view data) = 0;
    // finish: ends the body; TRAILERS go out when the answer was chunked.
    virtual void finish(const HTTPHeaders& trailers = HTTPHeaders()) = 0;
    // committed: bytes of the answer went out already (it can no longer be
    // replaced by another one).
    [[nodiscard]] virtual bool committed() const = 0;
    // discard: forgets a streamed answer not yet committed, so that send
    // can answer instead. Returns false when it was committed.
    [[nodiscard]] virtual bool discard() = 0;
};

class WBEM_API HTTPServer
{
public:
    struct Options
    {
        std::string unixSocketPath;  // empty: no unix socket
        mode_t socketMode = 0660;
        gid_t socketGroup = static_cast<gid_t>(-1);  // -1: leave as created
        int tcpPort = -1;                            // -1: no TCP; 0: any free port
        std::string tcpHost = "127.0.0.1";
        std::size_t maxUnixConnections = 32;
        std::size_t maxTCPConnections = 32;
        std::size_t unixWorkers = 4;
        std::size_t tcpWorkers = 2;
        HTTPLimits limits;
        std::chrono::milliseconds headerTimeout{10000};
        std::chrono::milliseconds requestTimeout{30000};
        std::chrono::milliseconds keepAliveTimeout{15000};
        std::chrono::milliseconds writeTimeout{30000};
        std::function<bool(const PeerInfo&)> acceptPeer;
        HTTPHeaders badRequestHeaders;  // added to the 400 answers of malformed requests
        std::string logComponent = "wbem.HTTPServer";
    };
    // The handler may take the request's body (it is its own).
    using Handler = std::function<void(HTTPRequest&, const PeerInfo&, HTTPResponder&)>;

    HTTPServer(Options options, Handler handler);
    ~HTTPServer();
    HTTPServer(const HTTPServer&) = delete;
    HTTPServer& operator=(const HTTPServer&) = delete;

    // start: binds and starts serving. Throws HTTPServerException.
    void start();
    // stop: closes the listening sockets and every connection, waits for the
    // running handlers to return. Idempotent. Removes the socket file.
    void stop();
    // tcpPort: the bound TCP port (after start), -1 without TCP.
    int tcpPort() const;
    bool running() const;
    // openConnections: connections open now on the unix socket (UNIXSOCKET true)
    // or the TCP port, including those waiting between requests.
    std::size_t openConnections(bool unixSocket) const;

    class Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace wbem
