// CIMXMLServer.cpp - HTTP side of the object manager's CIM-XML server:
// peers, credentials, protocol checks, fault answers and the streamed
// answer; see CIMXMLServer.h.
#include "cimom/server/CIMXMLServer.h"

#include <malloc.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/Clock.h"
#include "base/Logger.h"
#include "base/Thread.h"
#include "base/ThreadCancelledException.h"
#include "base/ThreadImpl.h"
#include "cimom/AccessPolicy.h"
#include "cimom/NameSpaceName.h"
#include "wbem/ByteBudget.h"
#include "wbem/CIMHTTPProtocol.h"
#include "wbem/CIMXML.h"
#include "wbem/CallerIdentity.h"
#include "wbem/HTTPServer.h"
#include "wbem/HTTPUtils.h"
#include "wbem/LogRateLimiter.h"

namespace wbem
{

BASE_DEFINE_EXCEPTION(CIMXMLServer);

CIMXMLServer::Answer::~Answer() = default;

namespace
{

const char* COMPONENT = "cimom.CIMXMLServer";

// The answer of one request, on the HTTP server's responder.
class StreamedAnswer : public CIMXMLServer::Answer
{
public:
    StreamedAnswer(HTTPResponder& out, const std::string& prefix, const base::Logger& logger,
                   const std::string& who, const CallerIdentity& caller)
        : out_(out), prefix_(prefix), logger_(logger), who_(who), caller_(caller)
    {
    }

    void fault(int status, const std::string& cimError, const std::string& text) override
    {
        if (begun_ && !restart()) return;
        // A line a peer causes: within the refusals' rate.
        logAccessRefusal(caller_,
                         String(("request from " + who_ + " refused (" + std::to_string(status) +
                                 "): " + text.substr(0, text.find('\n')))
                                    .c_str()));
        out_.send(cimHTTPFault(status, cimError, text, prefix_));
        done_ = true;
    }
    void write(std::string_view xml) override
    {
        if (done_) return;
        if (!begun_)
        {
            HTTPResponse head = cimHTTPResponse(std::string(), CIMHTTPKind::operation, prefix_);
            head.headers.set("Trailer", std::string(CIM_STATUS_CODE_TRAILER) + ", " +
                                            CIM_STATUS_DESCRIPTION_TRAILER);
            out_.begin(std::move(head));
            begun_ = true;
        }
        out_.write(xml);
    }
    bool restart() override
    {
        if (!begun_) return true;
        if (!out_.discard()) return false;
        begun_ = false;
        return true;
    }
    void abort(CIMException::ErrNoType code, const std::string& description) override
    {
        if (!begun_ || done_) return;
        BASE_LOG_ERROR(logger_, "request from " + who_ +
                                    " failed after its answer had started: " + description);
        HTTPHeaders trailers;
        trailers.set(CIM_STATUS_CODE_TRAILER, std::to_string(static_cast<int>(code)));
        trailers.set(CIM_STATUS_DESCRIPTION_TRAILER, escapeCIMHeaderValue(description));
        done_ = true;
        out_.finish(trailers);
    }
    void finish()
    {
        if (begun_ && !done_) out_.finish();
        done_ = true;
    }
    bool answered() const { return begun_ || done_; }

private:
    HTTPResponder& out_;
    const std::string& prefix_;
    const base::Logger& logger_;
    const std::string& who_;
    const CallerIdentity& caller_;
    bool begun_ = false;
    bool done_ = false;
};

// The caller a request of PEER is made by.
CallerIdentity callerOf(const PeerInfo& peer, const std::string& tcpUser)
{
    CallerIdentity caller;
    if (peer.isUnix)
    {
        caller.channel = CallerIdentity::Channel::unixSocket;
        caller.uid = static_cast<Int64>(peer.uid);
    }
    else
    {
        caller.channel = CallerIdentity::Channel::tcp;
        caller.userName = tcpUser;  // the one user checkBasicCredentials admits
    }
    return caller;
}

using Req = CIMXMLRequest;

// The classes of caller the server's two byte budgets (the bodies being read
// and those being decoded) hold to their shares are the access roles: root
// on the socket (the full role), the client users and the TCP user. The
// shares of a budget, in the roles' order.
std::vector<ByteBudget::Share> sharesByRole(ByteBudget::Share full, ByteBudget::Share clientUser,
                                            ByteBudget::Share tcpUser)
{
    std::vector<ByteBudget::Share> shares(3);
    shares[static_cast<std::size_t>(AccessPolicy::Role::full)] = full;
    shares[static_cast<std::size_t>(AccessPolicy::Role::clientUser)] = clientUser;
    shares[static_cast<std::size_t>(AccessPolicy::Role::tcpUser)] = tcpUser;
    return shares;
}

// True, with REFUSAL set to the CIM-XML answer CIM_ERR_ACCESS_DENIED, when
// the headers of HEAD alone settle that CALLER may not make the request.
// A request whose headers are not a CIM operation's passes (its fault is
// answered once it is read).
bool refusedOnHeaders(const AccessPolicy& access, const CallerIdentity& caller,
                      const HTTPRequest& head, HTTPResponse& refusal)
{
    if (AccessPolicy::roleOf(caller) == AccessPolicy::Role::full) return false;
    HTTPResponse fault;
    CIMHTTPCall call;
    if (!checkCIMHTTPRequest(head, CIMHTTPKind::operation, call, fault)) return false;
    const String object = HTTPUtils::unescapeForURL(call.object.c_str());
    const String method(call.method.c_str());
    Req req;
    String why;
    if (Req::operationFromName(method, req.operation))
    {
        const std::optional<AccessRight> right = requiredRight(req.operation);
        if (!right) return false;  // not served: answered so once read
        const String ns = normalizeNameSpace(object);
        if (access.allowsSomeClass(caller, *right, ns) ||
            (req.operation == Req::EXEC_QUERY &&
             access.allowsSomeClass(caller, AccessRight::write, ns)))
            return false;
        why = String("access denied: ") + caller.toString() + " may not " + method + " in " + ns +
              " (no " + accessRightName(*right) + " right there)";
    }
    else
    {
        // An extrinsic method: CIMObject names its class (and instance).
        CIMObjectPath path;
        try
        {
            path = CIMObjectPath::parse(object);
        }
        catch (const std::exception&)
        {
            return false;  // header-mismatch, once the body is read
        }
        const String ns = normalizeNameSpace(path.getNameSpace());
        if (access.allows(caller, AccessRight::invoke, ns, path.getClassName(), method))
            return false;
        req.operation = Req::INVOKE_METHOD;
        req.methodName = method;
        why = String("access denied: ") + caller.toString() + " may not invoke " + ns + ":" +
              path.getClassName() + "." + method;
    }
    logAccessRefusal(caller, why);
    CIMXMLResponse rsp = CIMXMLResponse::forRequest(req);
    rsp.setError(CIMException::ACCESS_DENIED, why);
    refusal = cimHTTPResponse(rsp.encode().toStdString(), CIMHTTPKind::operation, call.prefix);
    refusal.closeConnection = true;
    return true;
}

// The answer of a call run on a thread of its own, held until the request's
// worker replays it (or forgets it, when the client has gone).
class HeldAnswer : public CIMXMLServer::Answer
{
public:
    void fault(int status, const std::string& cimError, const std::string& text) override
    {
        faulted_ = true;
        status_ = status;
        cimError_ = cimError;
        text_ = text;
        xml_.clear();
    }
    void write(std::string_view xml) override
    {
        if (!faulted_) xml_.append(xml);
    }
    bool restart() override
    {
        xml_.clear();
        return true;
    }
    void abort(CIMException::ErrNoType, const std::string&) override {}  // restart never fails
    void replay(CIMXMLServer::Answer& out) const
    {
        if (faulted_)
            out.fault(status_, cimError_, text_);
        else if (!xml_.empty())
            out.write(xml_);
    }

private:
    bool faulted_ = false;
    int status_ = 0;
    std::string cimError_;
    std::string text_;
    std::string xml_;
};

// The thread of one extrinsic call: a base thread, so that a stop of the
// object manager reaches the provider's cancellation points.
class CallThread : public base::Thread
{
public:
    explicit CallThread(std::function<void()> body) : m_body(std::move(body)) {}
    ~CallThread() override { (void)join(); }
    CallThread(const CallThread&) = delete;
    CallThread& operator=(const CallThread&) = delete;

protected:
    base::Int32 run() override
    {
        m_body();
        return 0;
    }

private:
    std::function<void()> m_body;
};

// One extrinsic call on its own thread.
struct HeldCall
{
    CIMXMLServer::Call call;
    CallerIdentity caller;
    std::string kind;  // "class.method", lower case: what the bound on calls left counts
    std::string by;    // the caller's text: whose share of that bound it counts in
    // A call that runs to its end (runToTheirEnd) is bounded where it runs
    // (a program's distribution: one run and a few calls joining it, the rest
    // refused there), so it takes no share of its caller's bound: a daemon
    // restarted while its programs run is not refused for the calls of the
    // daemon it replaced.
    bool toItsEnd = false;
    HeldAnswer answer;
    std::exception_ptr failure;
    std::mutex mutex;  // guards done
    std::condition_variable ended;
    bool done = false;
    // Guarded by Shared::mutex: its client went while it ran / its thread's
    // body has ended.
    bool abandoned = false;
    bool over = false;
};

// The kind of a method call, for the bound on calls left running: its class
// (from CIMObject) and method, in lower case.
std::string callKind(const std::string& cimObject, const std::string& method)
{
    std::string cls;
    try
    {
        cls = CIMObjectPath::parse(String(cimObject.c_str())).getClassName().toStdString();
    }
    catch (const std::exception&)
    {
        cls = cimObject;  // the dispatcher answers its fault
    }
    std::string kind = cls + "." + method;
    for (char& ch : kind) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return kind;
}

// How long stop() waits for the method calls after their cancel.
constexpr std::chrono::milliseconds kCallStopGrace{5000};
// How often a worker waiting for a call looks whether its client has gone.
constexpr std::chrono::milliseconds kPeerCheck{250};
// A request body at least this large gives its memory back when it is done.
constexpr std::size_t kTrimAfterBytes = std::size_t{1} * 1024 * 1024;
constexpr std::size_t kTrimWhenFreeBytes = std::size_t{16} * 1024 * 1024;

}  // namespace

// The decoding budget and the calls left running, shared with their threads.
// The TCP user takes at most half of the budget, so that the socket's
// callers (root and the client users, each up to all of it) always find room
// for a request of the largest size.
struct CIMXMLServer::Shared
{
    explicit Shared(std::size_t budget)
        : decoding(budget, sharesByRole(ByteBudget::Share{budget, 0}, ByteBudget::Share{budget, 0},
                                        ByteBudget::Share{std::max<std::size_t>(budget / 2, 1), 0}))
    {
    }

    // Waits until N bytes (at most WHO's share) are free within WHO's share
    // and takes them; returns what it took.
    std::size_t take(std::size_t n, AccessPolicy::Role who)
    {
        return decoding.take(n, static_cast<std::size_t>(who));
    }
    void give(std::size_t n, AccessPolicy::Role who)
    {
        decoding.give(n, static_cast<std::size_t>(who));
        if (n >= kTrimAfterBytes) (void)::malloc_trim(0);
    }
    void callStarted()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++running;
    }
    // callEnded: the body of CALL's thread is over (null: it never started).
    void callEnded(HeldCall* call)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            --running;
            if (call != nullptr)
            {
                call->over = true;
                if (call->abandoned) forget(*call);
            }
        }
        room.notify_all();
        // A method call (an action) may have built and freed a large report:
        // that memory goes back. Only when much is free: a trim costs a
        // madvise per free chunk, too much after every small call.
        if (::mallinfo2().fordblks >= kTrimWhenFreeBytes) (void)::malloc_trim(0);
    }
    // refusal: why a new call of KIND by the caller BY is not started now
    // (empty: it is). The calls left running by their clients are counted
    // for each caller: a call of a kind of which maxPerKind calls of the
    // same caller are left running, or any call of a caller with maxTotal
    // left, is refused until one of them ends, so calls that do not take
    // their cancel cannot pile up threads and the provider workers they
    // hold. What one caller left never refuses another's calls, and root's
    // (the daemon's) are never refused.
    std::string refusal(const CallerIdentity& caller, const std::string& by,
                        const std::string& kind) const
    {
        if (caller.isRoot()) return std::string();
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = abandonedOf.find({by, kind});
        const std::size_t mine = it == abandonedOf.end() ? 0 : it->second;
        if (mine >= maxPerKind)
            return std::to_string(mine) + " calls of " + kind + " by " + by +
                   " are still running after their clients went (at most " +
                   std::to_string(maxPerKind) + " of one method for one caller); try again later";
        const auto all = abandonedBy.find(by);
        const std::size_t theirs = all == abandonedBy.end() ? 0 : all->second;
        if (theirs >= maxTotal)
            return std::to_string(theirs) + " method calls by " + by +
                   " are still running after their clients went (at most " +
                   std::to_string(maxTotal) + " for one caller); try again later";
        return std::string();
    }
    // abandon: CALL's client went. True (and counted among the calls left
    // running) when it still runs.
    bool abandon(HeldCall& call)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (call.over || call.abandoned) return false;
        call.abandoned = true;
        ++abandoned;
        if (call.toItsEnd) return true;
        ++abandonedBy[call.by];
        ++abandonedOf[{call.by, call.kind}];
        return true;
    }
    std::size_t abandonedNow() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return abandoned;
    }
    // Keeps the thread of a call, and lets go of those that have ended.
    void keep(const base::ThreadRef& thread)
    {
        std::vector<base::ThreadRef> ended;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto it = threads.begin(); it != threads.end();)
            {
                if ((*it)->isRunning())
                {
                    ++it;
                    continue;
                }
                ended.push_back(*it);
                it = threads.erase(it);
            }
            threads.push_back(thread);
        }
        // joined here, outside the lock: they have ended
    }
    // Asks every running call to stop.
    void cancelCalls()
    {
        std::vector<base::ThreadRef> all;
        {
            std::lock_guard<std::mutex> lock(mutex);
            all = threads;
        }
        for (const base::ThreadRef& t : all) t->cooperativeCancel();
    }
    std::size_t runningNow() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return running;
    }
    // Asks every running call to stop and waits for them until DEADLINE;
    // joins them when they all ended. False when some still run: they are
    // kept (not joined) and left to end on their own.
    bool cancelAndWaitForCalls(std::chrono::steady_clock::time_point deadline)
    {
        std::vector<base::ThreadRef> all;
        {
            std::lock_guard<std::mutex> lock(mutex);
            all.swap(threads);
        }
        for (const base::ThreadRef& t : all) t->cooperativeCancel();
        std::unique_lock<std::mutex> lock(mutex);
        if (!room.wait_until(lock, deadline, [&] { return running == 0; }))
        {
            BASE_LOG_ERROR(base::Logger(COMPONENT),
                           std::to_string(running) +
                               " method call(s) still running after their cancel; left to end "
                               "on their own");
            threads.insert(threads.end(), all.begin(), all.end());
            return false;
        }
        lock.unlock();
        all.clear();  // joins
        return true;
    }

    void forget(const HeldCall& call)  // under mutex
    {
        --abandoned;
        if (call.toItsEnd) return;
        const auto it = abandonedOf.find({call.by, call.kind});
        if (it != abandonedOf.end() && --it->second == 0) abandonedOf.erase(it);
        const auto all = abandonedBy.find(call.by);
        if (all != abandonedBy.end() && --all->second == 0) abandonedBy.erase(all);
    }

    std::size_t maxPerKind = 2;
    std::size_t maxTotal = 4;
    ByteBudget decoding;       // the bodies being decoded, by role
    mutable std::mutex mutex;  // guards running and the calls left running
    std::condition_variable room;
    std::size_t running = 0;
    std::vector<base::ThreadRef> threads;            // of the calls started, guarded by mutex
    std::size_t abandoned = 0;                       // calls running whose client went
    std::map<std::string, std::size_t> abandonedBy;  // the same, by caller
    std::map<std::pair<std::string, std::string>, std::size_t> abandonedOf;  // by caller, kind
    // The lines of calls whose client went: the daemon hangs up at each
    // action's deadline, a hostile caller at will.
    LogRateLimiter abandonLog{1, 5, std::chrono::seconds(60)};
};

namespace
{

// Bytes of the decoding budget a request holds: given back once, when its
// body is decoded or, at the latest, when the last holder lets go.
class BudgetHold
{
public:
    BudgetHold(std::shared_ptr<CIMXMLServer::Shared> shared, std::size_t bytes,
               AccessPolicy::Role who)
        : m_shared(std::move(shared)), m_who(who), m_bytes(m_shared->take(bytes, who))
    {
    }
    ~BudgetHold() { release(); }
    BudgetHold(const BudgetHold&) = delete;
    BudgetHold& operator=(const BudgetHold&) = delete;
    void release()
    {
        if (!m_given.exchange(true)) m_shared->give(m_bytes, m_who);
    }

private:
    std::shared_ptr<CIMXMLServer::Shared> m_shared;
    AccessPolicy::Role m_who;
    std::size_t m_bytes;
    std::atomic<bool> m_given{false};
};

}  // namespace

std::size_t readBudgetRequestBytes(std::size_t maxRequestBytes)
{
    const HTTPLimits limits;
    return maxRequestBytes + limits.maxHeaderBytes + std::size_t{64} * 1024;
}

CIMXMLServer::CIMXMLServer(Options options, Dispatcher dispatcher)
    : m_options(std::move(options)),
      m_dispatcher(std::move(dispatcher)),
      m_shared(std::make_shared<Shared>(m_options.decodeBudgetBytes))
{
    m_shared->maxPerKind = std::max<std::size_t>(1, m_options.maxAbandonedCallsPerMethod);
    m_shared->maxTotal = std::max<std::size_t>(1, m_options.maxAbandonedCalls);
}

CIMXMLServer::~CIMXMLServer() { stop(); }

void CIMXMLServer::start()
{
    if (m_server) return;
    if (m_options.tcpPort >= 0 && (m_options.tcpUser.empty() || m_options.tcpPassword.empty()))
        BASE_THROW(CIMXMLServerException, "the TCP listener needs a user and a password");
    HTTPServer::Options o;
    o.unixSocketPath = m_options.socketPath;
    o.socketMode = m_options.socketMode;
    o.socketGroup = m_options.socketGroup;
    o.tcpPort = m_options.tcpPort;
    o.tcpHost = "127.0.0.1";  // never reachable from another host
    o.maxUnixConnections = m_options.maxConnections;
    o.maxTCPConnections = m_options.maxTCPConnections;
    o.unixWorkers = m_options.workers;
    // Root's calls (the daemon's actions) find a worker however long the
    // other callers' calls run.
    o.reservedWorkers = m_options.rootWorkers;
    o.reservedFor = [](const PeerInfo& peer) { return peer.isUnix && peer.uid == 0; };
    o.tcpWorkers = m_options.tcpWorkers;
    o.limits.maxBodyBytes = m_options.maxRequestBytes;
    // The bodies being read: three of the largest request (with its head and
    // one read) at once; the client users hold at most two of them and the
    // TCP user one, and neither takes the last one, which is root's: the
    // daemon's own calls always find room for a request of any size.
    const std::size_t one = readBudgetRequestBytes(m_options.maxRequestBytes);
    o.readBudget = std::make_shared<ByteBudget>(
        3 * one, sharesByRole(ByteBudget::Share{3 * one, 0},    // root on the socket
                              ByteBudget::Share{2 * one, one},  // the client users
                              ByteBudget::Share{one, one}));    // the TCP user
    o.readBudgetClass = [](const PeerInfo& peer) -> std::size_t
    { return static_cast<std::size_t>(AccessPolicy::roleOf(callerOf(peer, std::string()))); };
    o.headerTimeout = std::min(m_options.headerTimeout, m_options.readTimeout);
    o.requestTimeout = m_options.readTimeout;
    o.bindWait = m_options.bindWait;
    o.logComponent = COMPONENT;
    o.badRequestHeaders.set("CIMError", CIMERROR_NOT_VALID);
    std::set<uid_t> allowed = m_options.allowedUids;
    allowed.insert(0);
    o.acceptPeer = [allowed](const PeerInfo& peer)
    {
        if (!peer.isUnix) return true;  // TCP: credentials on every request
        return allowed.count(peer.uid) > 0;
    };
    // TCP: the Basic credentials of every request, from its header block,
    // before its body is read; a refused one gets 401 and its connection is
    // closed (and logged at a bounded rate by the HTTP server).
    // Then, on both sides, the rights its headers alone decide.
    o.admitRequest =
        [user = m_options.tcpUser, password = m_options.tcpPassword, access = m_options.access](
            const HTTPRequest& head, const PeerInfo& peer, HTTPResponse& refusal)
    {
        if (!peer.isUnix && !checkBasicCredentials(head, user, password, refusal)) return false;
        return !access || !refusedOnHeaders(*access, callerOf(peer, user), head, refusal);
    };
    auto server = std::make_unique<HTTPServer>(
        o, [this](HTTPRequest& rq, const PeerInfo& peer, HTTPResponder& out)
        { handleRequest(rq, peer, out); });
    try
    {
        server->start();
    }
    catch (const HTTPServerException& e)
    {
        BASE_THROW(CIMXMLServerException, e.what());
    }
    m_server = std::move(server);
    base::Logger logger(COMPONENT);
    if (!m_options.socketPath.empty())
        BASE_LOG_INFO(logger, "serving CIM-XML on " + m_options.socketPath);
    if (m_options.tcpPort >= 0)
        BASE_LOG_INFO(logger,
                      "serving CIM-XML on 127.0.0.1:" + std::to_string(m_server->tcpPort()));
}

bool CIMXMLServer::stop()
{
    const auto deadline = base::systemClock().monotonic() + kCallStopGrace;
    // The calls first: cancelled, their workers answer at once and the
    // server's stop does not wait for them.
    m_shared->cancelCalls();
    if (m_server)
    {
        m_server->stop();
        m_server.reset();
    }
    return m_shared->cancelAndWaitForCalls(deadline);
}

std::size_t CIMXMLServer::runningCalls() const { return m_shared->runningNow(); }

int CIMXMLServer::tcpPort() const { return m_server ? m_server->tcpPort() : -1; }

std::size_t CIMXMLServer::openConnections(bool unixSocket) const
{
    return m_server ? m_server->openConnections(unixSocket) : 0;
}

void CIMXMLServer::handleRequest(HTTPRequest& request, const PeerInfo& peer, HTTPResponder& out)
{
    const base::Logger logger(COMPONENT);
    const std::string who = peer.isUnix ? "uid " + std::to_string(peer.uid) : peer.address;
    const CallerIdentity caller = callerOf(peer, m_options.tcpUser);
    auto refused = [&](const HTTPResponse& fault)
    {
        // The body of a fault is our own text; credentials never appear in it.
        logAccessRefusal(
            caller, String(("request from " + who + " refused (" + std::to_string(fault.status) +
                            "): " + fault.body.substr(0, fault.body.find('\n')))
                               .c_str()));
        out.send(fault);
    };
    // A TCP request reaches this point only when admitRequest found its
    // credentials good (see start).
    HTTPResponse fault;
    CIMHTTPCall call;
    if (!checkCIMHTTPRequest(request, CIMHTTPKind::operation, call, fault)) return refused(fault);
    BASE_LOG_DEBUG(logger, "CIM request " + call.method + " from " + who);
    const std::shared_ptr<Shared> shared = m_shared;
    const auto budget =
        std::make_shared<BudgetHold>(shared, request.body.size(), AccessPolicy::roleOf(caller));
    out.bodyTaken();  // counted here now, no more among the bodies being read
    Call c{std::move(request.body), call.method,
           HTTPUtils::unescapeForURL(call.object.c_str()).toStdString(),
           [budget] { budget->release(); }};
    StreamedAnswer answer(out, call.prefix, logger, who, caller);
    Req::EOperation op = Req::GET_CLASS;
    const bool extrinsic = !Req::operationFromName(String(call.method.c_str()), op);
    try
    {
        if (!extrinsic)
        {
            const CallerScope scope(caller);
            m_dispatcher(c, answer);
            answer.finish();
            return;
        }
        // A method call runs on a thread of its own while this worker
        // watches the connection: a client that gives up frees the worker,
        // and its call is cancelled.
        auto held = std::make_shared<HeldCall>();
        held->kind = callKind(c.cimObject, call.method);
        held->by = caller.toString().toStdString();
        held->toItsEnd = m_options.runToTheirEnd.count(held->kind) > 0;
        if (const std::string why =
                held->toItsEnd ? std::string() : shared->refusal(caller, held->by, held->kind);
            !why.empty())
        {
            logAccessRefusal(caller,
                             String(("method call from " + who + " refused: " + why).c_str()));
            Req req;
            req.operation = Req::INVOKE_METHOD;
            req.methodName = String(call.method.c_str());
            CIMXMLResponse rsp = CIMXMLResponse::forRequest(req);
            rsp.setError(CIMException::FAILED, String(why.c_str()));
            out.send(
                cimHTTPResponse(rsp.encode().toStdString(), CIMHTTPKind::operation, call.prefix));
            return;
        }
        held->call = std::move(c);
        held->caller = caller;
        shared->callStarted();
        const base::ThreadRef thread(new CallThread(
            [held, shared, dispatcher = m_dispatcher]
            {
                try
                {
                    const CallerScope scope(held->caller);
                    dispatcher(held->call, held->answer);
                }
                catch (...)
                {
                    held->failure = std::current_exception();
                }
                if (held->call.decoded) held->call.decoded();
                {
                    std::lock_guard<std::mutex> lock(held->mutex);
                    held->done = true;
                }
                held->ended.notify_all();
                shared->callEnded(held.get());
            }));
        try
        {
            thread->start();
        }
        catch (...)
        {
            shared->callEnded(nullptr);
            throw;
        }
        shared->keep(thread);
        {
            std::unique_lock<std::mutex> lock(held->mutex);
            while (!held->ended.wait_for(lock, kPeerCheck, [&] { return held->done; }))
            {
                // A stop of the server cancels this worker: the call is
                // asked to stop too, and the worker ends.
                try
                {
                    base::ThreadImpl::testCancel();
                }
                catch (const base::ThreadCancelledException&)
                {
                    thread->cooperativeCancel();
                    throw;
                }
                if (out.peerGone())
                {
                    // Its work is cancelled where it waits (the provider's
                    // cancellation points, a child process it runs); one
                    // that does not take the cancel, and one that runs to
                    // its end, counts against its caller's bound on calls
                    // left running until it ends.
                    lock.unlock();
                    const bool toItsEnd = held->toItsEnd;
                    const bool left = shared->abandon(*held);
                    if (!toItsEnd) thread->cooperativeCancel();
                    std::size_t dropped = 0;
                    if (left && shared->abandonLog.admit(0, base::getClock().monotonic(), dropped))
                    {
                        if (dropped > 0)
                            BASE_LOG_ERROR(logger, std::to_string(dropped) +
                                                       " more calls whose client went not logged "
                                                       "(at most 5 lines a minute)");
                        BASE_LOG_ERROR(logger, "the client " + who +
                                                   " closed its connection during " + call.method +
                                                   (toItsEnd ? ": the call runs to its end"
                                                             : ": the call is cancelled") +
                                                   ", its result dropped (" +
                                                   std::to_string(shared->abandonedNow()) +
                                                   " calls left running by their clients)");
                    }
                    return;
                }
            }
        }
        if (held->failure) std::rethrow_exception(held->failure);
        held->answer.replay(answer);
        answer.finish();
    }
    catch (const std::exception& e)
    {
        BASE_LOG_ERROR(logger, std::string("CIM request failed: ") + e.what());
        if (answer.restart() && !out.committed())
            out.send(cimHTTPFault(500, "", "internal error", call.prefix));
        else
            answer.abort(CIMException::FAILED, "internal error");
    }
}

}  // namespace wbem
