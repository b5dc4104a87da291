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
// workers, so TCP peers can never take the places of the unix socket's. On
// the unix socket, Options::reservedWorkers more workers are kept for the
// peers Options::reservedFor admits (root): the requests of other peers run
// on at most unixWorkers at once, and a reserved peer's request is taken
// before any other waiting one, on any free worker; so however long the
// others' requests run, a reserved peer's waits only for its own. A
// connection beyond its limit gets "503 Service Unavailable" and is closed.
// The unix socket also keeps Options::reservedConnections of its places for
// the reserved peers: the others hold at most maxUnixConnections minus
// those, and one uid of them at most Options::maxConnectionsPerUid; a
// newcomer past its own bound takes the place of one of its own kind (of
// its uid, at the uid's bound) as below, else gets 503. A reserved newcomer
// at the socket's limit takes the place of another peer's connection first.
// A connection whose peer has closed it is not served when a worker takes
// its request, so it gives back its worker and its place at once.
// With admitRequest set, a TCP connection is "proven" once one of its
// requests was admitted. When the TCP limit is reached, a new connection
// takes the place of a refused one that is still closing (see Deadlines),
// else of the oldest one that is not proven (which is told 503 and
// closed); only when every place is held by a proven connection does the
// newcomer get 503. So peers without valid credentials cannot keep out one
// that has them. When the unix socket is full, a new connection takes the
// place of one still closing, else of the one that has waited longest
// between requests (closed, as at its keep-alive deadline), else of the one
// whose request has been arriving longest, a connection without a request
// yet counting from its accept (told 503 and closed): its peers
// passed acceptPeer, but none can keep a caller who sends its request at
// once out by trickling its bytes.
//
// Admission: admitRequest (when set) sees the request line and headers of
// every request (the body empty) as soon as its header block is complete,
// before any more of the request is read and before "100 Continue" is sent.
// Until then a request is read only as far as the header limit allows
// (HTTPLimits::maxHeaderBytes + 1 bytes), so a request that is refused costs
// at most that much memory. A refused request gets the answer admitRequest
// gave, with "Connection: close", and nothing more on its connection is
// read as a request; the handler only ever sees admitted requests.
// A refusal may be a whole answer of status 200 (an answer the headers
// alone decide); any other status below 400 is answered 403.
// admitRequest runs on the server's loop (or on a worker, for a request
// that follows an answered one at once), never concurrently for one
// connection; it must return at once (it holds up every connection).
//
// Deadlines: a request's header block must arrive within headerTimeout of
// its first byte and the whole request within requestTimeout, however
// slowly its bytes trickle in; otherwise it gets "408 Request Timeout" and
// the connection is closed. A connection idle between requests is closed
// after keepAliveTimeout. Each write of an answer waits at most
// writeTimeout. Closing after a fault or a refusal (400, 401, 403, 408, 413,
// 431, ...), on either side: the answer goes out, the server's sending side
// is shut, and what the peer still sends is read and thrown away for at most
// lingerTimeout (and 2 MiB), so that the peer reads the answer instead of a
// reset or a broken pipe (a refused body within that bound always reaches
// its answer); a connection in that state holds its place and is the first
// to be evicted.
//
// Memory: with Options::readBudget set, the bytes of the requests being
// read (what the readers hold, and a whole request until its handler takes
// its body, HTTPResponder::bodyTaken, or returns) are held to that budget,
// every connection's in the class Options::readBudgetClass gives its peer.
// A read is made only when its bytes fit (a body of known length takes
// its whole length once its head is admitted, before "100 Continue");
// otherwise the connection is not read from (its bytes wait in the kernel)
// until room frees, its deadlines still running; a request that could not
// fit even alone in its class's share is answered 413. The header blocks
// being read are bounded by the connection limits times
// HTTPLimits::maxHeaderBytes as well.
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
// Options::socketMode and then gives the file Options::socketGroup. The TCP
// port is tried first: a port held otherwise than below fails start() at
// once, before the socket file is touched, so that no caller ever connects
// to a start that fails. A TCP port in use only by processes that are
// ending (base::Platform::processIsEnding: an earlier server killed or
// ended while the kernel holds one of its threads keeps its sockets until
// that ends, which may be never; found through /proc) is said in the log,
// and the socket is taken over and served at once: a thread of the
// server's binds the port once it is free, tried every 250 ms until then
// or the stop (/proc is not read again: a reader of an ending process's
// files may wait as long as its held thread), and the binding is logged.
// Without a unix socket start() waits for the port itself, at most
// Options::bindWait (also while, once an ending holder was seen, the port
// is held by no process /proc shows: the kernel still closing its
// sockets). With bindWait 0 a port in use fails start() at once.
//
// Logging: base::Logger with Options::logComponent. The lines peers cause
// (refused peers, 503 at the limit, evictions, 408, malformed requests,
// requests admitRequest refused) are error lines of at most 300 characters,
// at most Options::refusalLogLines per second of each of those kinds, on
// the unix socket and on the TCP port each; then one line says how many of
// that kind were not written (log windows follow base::getClock(), so a
// test clock steps them; the connections' time-outs run on
// base::systemClock() instead, as they bound the select engine's real
// waits, which a stepped clock cannot wake). No line carries the
// Authorization header or any credential: a fault's text names at most the
// framing (request line, Content-Length, Transfer-Encoding), and a refusal's
// line is the first line of the body admitRequest gave. Errors: start() throws
// HTTPServerException. Thread-safety: start and stop from one owner thread;
// the handler (and admitRequest) are called concurrently from the workers.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "wbem/ByteBudget.h"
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
    // peerGone: the peer closed the connection (or shut its sending side)
    // while its request is being served; looked at without waiting.
    [[nodiscard]] virtual bool peerGone() const { return false; }
    // bodyTaken: the handler counts the request's body in a budget of its
    // own from now on; the server's read budget gets its bytes back (at the
    // latest when the handler returns).
    virtual void bodyTaken() {}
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
        // Unix socket workers kept for the peers reservedFor admits (see
        // Connections); 0 or reservedFor unset: none.
        std::size_t reservedWorkers = 0;
        std::function<bool(const PeerInfo&)> reservedFor;
        // Places among maxUnixConnections kept for the peers reservedFor
        // admits, and the most one uid of the others may hold (0: no bound
        // of its own); see Connections.
        std::size_t reservedConnections = 0;
        std::size_t maxConnectionsPerUid = 0;
        HTTPLimits limits;
        std::chrono::milliseconds headerTimeout{10000};
        std::chrono::milliseconds requestTimeout{30000};
        std::chrono::milliseconds keepAliveTimeout{15000};
        std::chrono::milliseconds writeTimeout{30000};
        std::chrono::milliseconds lingerTimeout{2000};  // after a fault answer
        // How long start() tries again to bind a TCP port that is in use
        // when there is no unix socket to serve meanwhile (see Socket
        // file); 0: a port in use fails start() at once.
        std::chrono::milliseconds bindWait{0};
        std::function<bool(const PeerInfo&)> acceptPeer;
        // admitRequest: true to read the request's body and serve it; false
        // with REFUSAL set to the answer (sent with Connection: close).
        // HEAD has the request line and headers, its body is empty. A
        // refusal of 200 is sent as it is, another below 400 is answered
        // 403, a check that throws 500. Unset:
        // every request is admitted and no TCP connection is evicted.
        std::function<bool(const HTTPRequest& head, const PeerInfo&, HTTPResponse& refusal)>
            admitRequest;
        // The bytes of requests being read at once (see Memory); null: bound
        // by the connection limits and HTTPLimits alone.
        std::shared_ptr<ByteBudget> readBudget;
        // The class of readBudget a peer's requests count in (unset: 0).
        std::function<std::size_t(const PeerInfo&)> readBudgetClass;
        HTTPHeaders badRequestHeaders;  // added to the 400 answers of malformed requests
        std::string logComponent = "wbem.HTTPServer";
        std::size_t refusalLogLines = 5;  // per kind and second; see Logging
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
    // running handlers to return (after 2 s they are cancelled: their
    // cancellation points, base::ThreadImpl::testCancel, throw). Idempotent.
    // Removes the socket file.
    void stop();
    // tcpPort: the bound TCP port (after start), -1 without TCP or while
    // the port waits for an ending holder (see Socket file).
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
