// CIMXMLServer.h - the object manager's CIM-XML server: CIM operations over
// HTTP on a unix socket and, when configured, on a loopback TCP port.
//
//   CIMXMLServer::Options o;
//   o.socketPath = "/var/opt/brindle/wexcm/cimomd/cimomd.socket";
//   o.allowedUids = {uidOf("wexsms")};
//   CIMXMLServer server(o, makeCIMOperationDispatcher(engineHandle));
//   server.start();            // throws CIMXMLServerException
//   ...
//   server.stop();             // no request reaches the handle afterwards
//
// Protocol: POST and M-POST (with the mapping's Man header and its "NN-"
// header prefix), Content-Type application/xml or text/xml, the headers
// CIMOperation: MethodCall, CIMMethod and CIMObject; one SIMPLEREQ per
// message. Plain and chunked bodies up to Options::maxRequestBytes.
// Answers: a CIM-XML response (the operation's result, or an ERROR element
// carrying the CIMException's code and text) with "200 OK", sent as the
// dispatcher writes it (chunked when it is large; an operation that fails
// after its answer has started ends it with the CIMStatusCode and
// CIMStatusCodeDescription trailers and a truncated body); framing and
// protocol faults get an HTTP status and, where the protocol names one, a
// CIMError header:
//   400 request-not-well-formed   the body is not XML
//   400 request-not-valid         XML, but not a CIM-XML method call
//   400 header-mismatch           CIMOperation/CIMMethod missing, or they
//                                 or CIMObject not matching the body
//   400 request-not-valid         malformed HTTP (two differing
//                                 Content-Length headers, HTTP/1.1 without
//                                 Host, ...)
//   401                           TCP without valid Basic credentials
//                                 (from the header block, before the body
//                                 is read; the connection is then closed)
//   405                           another HTTP method
//   413 / 411 / 408 / 431         size, length and time-out limits
//   415                           another content type
//   501 unsupported-protocol-version / multiple-requests-unsupported
//   501 unsupported-cim-version / unsupported-dtd-version   the body's
//                                 versions (the codec's verdict)
//   501 unsupported-operation     a name that is no intrinsic method
// (the dispatcher decides the body's faults; see CIMOperationDispatcher.h).
// A request that fails never stops the server.
//
// Peers: on the unix socket only root and Options::allowedUids (checked with
// SO_PEERCRED at accept); on TCP (bound to 127.0.0.1 only) every request
// needs Options::tcpUser / tcpPassword as HTTP Basic credentials, checked
// on its header block (HTTPServer::Options::admitRequest) before any of its
// body is read or "100 Continue" is sent: a peer without them costs at most
// its header block, and its connection is closed after the 401. Passwords
// are never logged. Each request is dispatched inside a CallerScope naming
// its peer (the socket's uid, or the TCP Basic user), which the engine hands
// on to the providers (ProviderEnvironmentIFC::getCaller).
//
// Rights on the headers (Options::access): once a request's header block is
// complete and before any of its body is read, a request its caller may not
// make whatever the body says is answered at once with CIM_ERR_ACCESS_DENIED
// (a whole CIM-XML answer, "200 OK", the connection then closed): an
// intrinsic method in a namespace where the caller holds no grant of the
// right it needs (a query: neither read nor write), an extrinsic method the
// caller may not invoke on the class CIMObject names. The refusal is logged
// through logAccessRefusal (a bounded rate).
// Memory: the requests being read hold at most three times
// readBudgetRequestBytes(maxRequestBytes) (48.4 MiB for the 16 MiB bound)
// at once: the client users at most two thirds, the TCP user one third, and
// neither the last third, so that root (the daemon) always finds room for a
// request of any size; a connection whose request does not fit waits, not
// read from, until it does (HTTPServer.h, Memory). The bodies being decoded
// hold at most Options::decodeBudgetBytes at once (a request waits for
// room); the TCP user holds at most half of it, so that the socket's callers
// always find room. Both are wbem::ByteBudget. A body is decoded only as
// far as it agrees with its CIMMethod and CIMObject headers (the first
// element that contradicts them ends it). After a large request, and after
// an extrinsic method call that left 16 MiB or more free, the freed memory is
// given back to the system (malloc_trim).
// Abandoned calls: an extrinsic method call runs on a thread of its own
// while the request's worker watches its connection (polled for hang-up a
// few times a second); when the client closes it (a caller that gave up, or
// the daemon at an action's deadline), the worker is free for the next
// request at once, the call is cancelled cooperatively (the thread's cancel
// reaches the provider worker running it: its cancellation points throw
// ThreadCancelledException, a child process it runs through base::Exec is
// ended) and its result is dropped. The line saying so is an error line of
// at most 5 a minute. A call that does not take its cancel (one held in the
// kernel by a file system that stopped answering), is counted as left
// running by its caller until it ends. A call of Options::runToTheirEnd
// is never cancelled (its work, a program's run, must reach its end): when
// its client goes it is given up instead (base::Thread::giveUp, passed on
// to the provider worker that runs it like a cancel), so that a call that
// still only waits to begin (for a lock, another run of its program) ends
// there having done nothing, while one whose work has begun runs to its
// end. It counts from its start to its end, its client there or not, in a
// bound of its own: while
// Options::maxToTheirEndCalls such calls of one caller run (across all
// programs), its next one is refused at once, so that a caller's
// distributions hold a bounded number of threads and provider workers
// and never take the places of its other calls. A call whose client went
// that has not ended Options::stuckCallBound after its cancel is stuck
// (held where no cancel reaches, such as a file system that does not
// answer): until it ends, every new call of its class and method, root's
// too, is answered at once with CIM_ERR_FAILED naming the method, the
// caller of the stuck call and for how long it has been stuck, instead of
// waiting there as well. The counts are kept
// for each caller (a uid on the socket, the TCP user): while
// Options::maxAbandonedCallsPerMethod calls of one class and method, or
// Options::maxAbandonedCalls calls in all, of one caller are left running,
// a new call of that method (or, at the second bound, any method call) by
// that caller is answered at once with CIM_ERR_FAILED saying so, and logged
// at the refusals' rate. What one caller left never refuses another's
// calls, and root's calls (the daemon's) are never refused: they are
// counted, not bounded. Intrinsic operations are never refused for it. So
// the calls of a caller other than root hold at most that many threads and
// provider workers (plus those whose clients went at the same moment the
// bound was reached, at most one a worker), and the engine keeps provider
// workers for root besides (CIMOMEngineOptions::reservedWorkers); a
// provider call stuck past its cancel has its worker replaced, and at the
// engine's bound on stuck calls the calls of callers other than root and
// the daemon are refused (CIMOMEngineOptions::stuckCallBound). stop()
// cancels every call and waits for them, for a grace.
//
// Connections and deadlines are HTTPServer's (see HTTPServer.h): the unix
// socket's requests of callers other than root run on at most
// Options::workers at once, and Options::rootWorkers more are kept for
// root's, which are taken first; the unix
// socket admits Options::maxConnections at once and the TCP port
// Options::maxTCPConnections, each on its own; when the TCP port is full, a
// new connection takes the place of the oldest one that has not had a
// request admitted yet, so unauthenticated peers cannot keep a correct
// login out; when the unix socket is full, a new connection takes the place
// of the one that waited longest between requests, else of the one whose
// request has been arriving longest, so slow peers cannot keep a caller who
// sends its request at once out. Of the socket's places, min(4, a quarter)
// are kept for root (a root newcomer at the limit takes another caller's
// place first), and one other uid holds at most half of the rest, a
// newcomer past that taking the place of one of its own between requests,
// else answered 503. A request must deliver
// its header block within headerTimeout and all of it within readTimeout.
// Logging: base::Logger, component "cimom.CIMXMLServer"; the refusals that
// peers cause before they are admitted (401, 408, 503, evictions, malformed
// requests) are logged at a bounded rate (HTTPServer.h, Logging).
//
// Thread-safety: requests run concurrently on the server's workers; the
// handle must be safe for that (the engine's is). start/stop from one thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/Exception.h"
#include "cimom/Export.h"
#include "wbem/CIMException.h"

namespace wbem
{

class AccessPolicy;
struct HTTPRequest;
struct PeerInfo;
class HTTPResponder;
class HTTPServer;

BASE_DECLARE_EXCEPTION(CIMXMLServer);

class CIMOM_API CIMXMLServer
{
public:
    // One checked CIM operation request, handed to the dispatcher.
    struct Call
    {
        std::string body;       // the CIM-XML message (the dispatcher may take it)
        std::string cimMethod;  // CIMMethod header
        std::string cimObject;  // CIMObject header, percent-escapes decoded
        // Called by the dispatcher once the body is decoded (or refused):
        // the server then gives its bytes back to the decoding budget.
        std::function<void()> decoded;
    };
    // Where the dispatcher answers: either a fault (before anything was
    // written) or the CIM-XML response in pieces.
    class CIMOM_API Answer
    {
    public:
        virtual ~Answer();
        // fault: an HTTP fault for a body that is not XML (400
        // request-not-well-formed), not a method call (400 request-not-valid,
        // header-mismatch) or in a version we do not speak (501).
        virtual void fault(int status, const std::string& cimError, const std::string& text) = 0;
        // write: the next piece of the CIM-XML response ("200 OK").
        virtual void write(std::string_view xml) = 0;
        // restart: forgets what was written when none of it has been sent, so
        // that another response can be written; false when it is too late.
        [[nodiscard]] virtual bool restart() = 0;
        // abort: the operation failed after its answer had been sent in part:
        // ends it with the CIM error in the trailers.
        virtual void abort(CIMException::ErrNoType code, const std::string& description) = 0;
    };
    using Dispatcher = std::function<void(Call&, Answer&)>;

    struct Options
    {
        std::string socketPath;  // empty: no unix socket
        mode_t socketMode = 0660;
        gid_t socketGroup = static_cast<gid_t>(-1);  // -1: root's group
        std::set<uid_t> allowedUids;                 // besides root
        int tcpPort = -1;                            // -1: off; 0: any free port
        std::string tcpUser;                         // TCP needs both
        std::string tcpPassword;
        std::size_t maxRequestBytes = std::size_t{16} * 1024 * 1024;
        std::chrono::milliseconds headerTimeout{10000};
        std::chrono::milliseconds readTimeout{30000};  // the whole request
        std::size_t maxConnections = 64;               // unix socket
        std::size_t maxTCPConnections = 32;
        std::size_t workers = 4;      // unix socket
        std::size_t rootWorkers = 2;  // unix socket workers kept for root, besides
        std::size_t tcpWorkers = 4;   // TCP
        // Who may do what: a request its caller's rights refuse on its
        // headers alone is answered before its body is read. Null: no such
        // check (the engine still checks every operation).
        std::shared_ptr<const AccessPolicy> access;
        // The bytes of request bodies being decoded at once, on both sides
        // together; a request waits for room (a larger one runs alone, or
        // with the others of its caller's share; see Memory).
        std::size_t decodeBudgetBytes = std::size_t{48} * 1024 * 1024;
        // The bounds on method calls left running after their clients went,
        // for each caller but root (see Abandoned calls); the total stays
        // below the engine's provider workers, so that other calls always
        // find some.
        std::size_t maxAbandonedCallsPerMethod = 2;
        std::size_t maxAbandonedCalls = 4;
        // The calls of runToTheirEnd one caller other than root may have
        // running at once (see Abandoned calls): the daemon's account runs
        // its programs one after the other, and a daemon restarted during a
        // run adds one call for each daemon it replaced. Below workers: a
        // call whose client waits holds its worker, and the caller's other
        // calls still find one.
        std::size_t maxToTheirEndCalls = 3;
        // A call whose client went that has not ended this long after its
        // cancel is stuck: further calls of its method, root's too, are
        // answered at once saying so until it ends (see Abandoned calls).
        // The bound of one read of a file system (wexcm.folder_listing_timeout
        // of the client's settings, which cimomd sets here).
        std::chrono::milliseconds stuckCallBound{60000};
        // Methods ("class.method", lower case) whose calls are not cancelled
        // when their client goes: their work must reach its end (a program's
        // distribution, which the next call of the same program waits for);
        // they are given up instead, which ends only a wait before the work.
        // They count in maxToTheirEndCalls from their start (see Abandoned
        // calls); the distribution also joins a call of a running program to
        // its run.
        std::set<std::string> runToTheirEnd{"orvane_kovosmsinterface.dosoftwaredistribution"};
        // How long start() waits for a TCP port still held by an earlier
        // object manager that is ending (HTTPServer::Options::bindWait).
        std::chrono::milliseconds bindWait{30000};

        // The client's bound of one read of a file system, for
        // stuckCallBound: wexcm.folder_listing_timeout (seconds, 1 to 3600)
        // of the client's settings file, /etc/opt/brindle/wexcm/wexcm.conf
        // under the system's root, which the plug-ins read as well; 60 s
        // when it is not set. A value that cannot be used, or a file that
        // cannot be read, gives 60 s and says why in warning (else empty).
        static std::chrono::milliseconds clientFileSystemBound(std::string& warning);
    };

    CIMXMLServer(Options options, Dispatcher dispatcher);
    ~CIMXMLServer();
    CIMXMLServer(const CIMXMLServer&) = delete;
    CIMXMLServer& operator=(const CIMXMLServer&) = delete;

    // start: binds the unix socket and the TCP port. Throws
    // CIMXMLServerException (bind failure, TCP without credentials).
    void start();
    // stop: idempotent; waits for running requests; nothing reaches the
    // dispatcher afterwards. Running method calls are cancelled first and
    // waited for during a grace (5 s from the start of the stop); false when
    // some still run after it (logged; they are left to end on their own,
    // and the process should end without waiting for them).
    bool stop();
    // runningCalls: the method calls running now (also those left by their
    // clients or by a stop).
    std::size_t runningCalls() const;
    // tcpPort: the bound port, -1 without TCP.
    int tcpPort() const;
    // openConnections: connections open now on the unix socket (UNIXSOCKET
    // true) or the TCP port.
    std::size_t openConnections(bool unixSocket) const;

    struct Shared;

private:
    void handleRequest(HTTPRequest& request, const PeerInfo& peer, HTTPResponder& out);

    Options m_options;
    Dispatcher m_dispatcher;
    std::shared_ptr<Shared> m_shared;  // the decoding budget, the calls left running
    std::unique_ptr<HTTPServer> m_server;
};

// readBudgetRequestBytes: what one request of at most MAXREQUESTBYTES of
// body may hold while it is read (its head and one read besides).
CIMOM_API std::size_t readBudgetRequestBytes(std::size_t maxRequestBytes);

}  // namespace wbem
