// CIMXMLServer.cpp - HTTP side of the object manager's CIM-XML server:
// peers, credentials, protocol checks, fault answers and the streamed
// answer; see CIMXMLServer.h.
#include "cimom/server/CIMXMLServer.h"

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/Clock.h"
#include "base/FixedPath.h"
#include "base/Logger.h"
#include "base/Thread.h"
#include "base/ThreadCancelledException.h"
#include "base/ThreadImpl.h"
#include "cimom/AccessPolicy.h"
#include "cimom/server/detail/DecodingBudget.h"
#include "cimom/server/detail/HeaderRights.h"
#include "cimom/server/detail/HeldCalls.h"
#include "wbem/CIMHTTPProtocol.h"
#include "wbem/CIMXML.h"
#include "wbem/CallerIdentity.h"
#include "wbem/ConfigFile.h"
#include "wbem/HTTPServer.h"
#include "wbem/HTTPUtils.h"
#include "wbem/LogRateLimiter.h"

namespace wbem
{

using cimom_detail::BudgetHold;
using cimom_detail::callerOf;
using cimom_detail::callKind;
using cimom_detail::CallThread;
using cimom_detail::HeldCall;
using cimom_detail::refusedOnHeaders;
using cimom_detail::sharesByRole;

BASE_DEFINE_EXCEPTION(CIMXMLServer);

CIMXMLServer::Answer::~Answer() = default;

namespace
{

const char* COMPONENT = cimom_detail::CIMXML_SERVER_COMPONENT;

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

using Req = CIMXMLRequest;

// How long stop() waits for the method calls after their cancel.
constexpr std::chrono::milliseconds kCallStopGrace{5000};
// How often a worker waiting for a call looks whether its client has gone.
constexpr std::chrono::milliseconds kPeerCheck{250};

}  // namespace

// The decoding budget and the calls left running, shared with their threads.
struct CIMXMLServer::Shared
{
    explicit Shared(std::size_t budget) : decoding(budget) {}

    cimom_detail::DecodingBudget decoding;
    cimom_detail::CallsLeftRunning calls;
};

std::chrono::milliseconds CIMXMLServer::Options::clientFileSystemBound(std::string& warning)
{
    constexpr const char* KEY = "wexcm.folder_listing_timeout";
    constexpr long long DEFAULT_SECONDS = 60;
    constexpr long long MAX_SECONDS = 3600;
    warning.clear();
    const base::String file = base::fixedPath("/etc/opt/brindle/wexcm/wexcm.conf");
    ConfigFile::ConfigMap map;
    try
    {
        struct stat st
        {
        };
        if (::stat(file.c_str(), &st) != 0) return std::chrono::seconds(DEFAULT_SECONDS);
        // The client's file, read by the client's rule (a stray line refuses
        // it, as the plug-ins refuse it).
        ConfigFile::loadConfigFile(file, map);
    }
    catch (const base::Exception& e)
    {
        warning = std::string(KEY) + ": " + e.getMessage() + "; " +
                  std::to_string(DEFAULT_SECONDS) + " s is used";
        return std::chrono::seconds(DEFAULT_SECONDS);
    }
    const ConfigFile::ItemData* item = ConfigFile::findConfigItem(map, KEY);
    if (item == nullptr || item->value.empty()) return std::chrono::seconds(DEFAULT_SECONDS);
    const std::string text = item->value.c_str();
    long long seconds = 0;
    std::size_t used = 0;
    try
    {
        seconds = std::stoll(text, &used);
    }
    catch (const std::exception&)
    {
        used = 0;
    }
    if (used == 0 || used != text.size() || seconds < 1 || seconds > MAX_SECONDS)
    {
        warning = ConfigFile::describeItem(KEY, *item).toStdString() +
                  ": not a whole number from 1 to " + std::to_string(MAX_SECONDS) + "; " +
                  std::to_string(DEFAULT_SECONDS) + " s is used";
        return std::chrono::seconds(DEFAULT_SECONDS);
    }
    return std::chrono::seconds(seconds);
}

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
    m_shared->calls.maxPerKind = std::max<std::size_t>(1, m_options.maxAbandonedCallsPerMethod);
    m_shared->calls.maxTotal = std::max<std::size_t>(1, m_options.maxAbandonedCalls);
    m_shared->calls.maxToTheirEnd = std::max<std::size_t>(1, m_options.maxToTheirEndCalls);
    m_shared->calls.stuckAfter = m_options.stuckCallBound;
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
    // And places among the socket's connections: root's newcomer finds one
    // however many the others hold, and no other uid holds more than half
    // of the rest.
    o.reservedConnections = std::min<std::size_t>(4, m_options.maxConnections / 4);
    o.maxConnectionsPerUid =
        std::max<std::size_t>(1, (m_options.maxConnections - o.reservedConnections) / 2);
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
    if (m_options.tcpPort >= 0 && m_server->tcpPort() >= 0)
        BASE_LOG_INFO(logger,
                      "serving CIM-XML on 127.0.0.1:" + std::to_string(m_server->tcpPort()));
    else if (m_options.tcpPort >= 0)
        BASE_LOG_INFO(logger, "serving CIM-XML on 127.0.0.1:" + std::to_string(m_options.tcpPort) +
                                  " once the ending process that holds it is gone");
}

bool CIMXMLServer::stop()
{
    const auto deadline = base::systemClock().monotonic() + kCallStopGrace;
    // The calls first: cancelled, their workers answer at once and the
    // server's stop does not wait for them.
    m_shared->calls.cancelCalls();
    if (m_server)
    {
        m_server->stop();
        m_server.reset();
    }
    return m_shared->calls.cancelAndWaitForCalls(deadline);
}

std::size_t CIMXMLServer::runningCalls() const { return m_shared->calls.runningNow(); }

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
    const auto budget = std::make_shared<BudgetHold>(
        std::shared_ptr<cimom_detail::DecodingBudget>(shared, &shared->decoding),
        request.body.size(), AccessPolicy::roleOf(caller));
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
        held->caller = caller;
        if (const std::string why = shared->calls.startUnlessRefused(*held); !why.empty())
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
                shared->calls.callEnded(held.get());
            }));
        try
        {
            thread->start();
        }
        catch (...)
        {
            shared->calls.callEnded(held.get());
            throw;
        }
        shared->calls.keep(thread);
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
                    // left running until it ends. One that runs to its end
                    // is given up instead: while it only waits to begin (a
                    // lock, another run) it ends there, having done nothing.
                    lock.unlock();
                    const bool toItsEnd = held->toItsEnd;
                    const bool left = shared->calls.abandon(*held);
                    if (toItsEnd)
                        thread->giveUp();
                    else
                        thread->cooperativeCancel();
                    std::size_t dropped = 0;
                    if (left &&
                        shared->calls.abandonLog.admit(0, base::getClock().monotonic(), dropped))
                    {
                        if (dropped > 0)
                            BASE_LOG_ERROR(logger, std::to_string(dropped) +
                                                       " more calls whose client went not logged "
                                                       "(at most 5 lines a minute)");
                        BASE_LOG_ERROR(logger,
                                       "the client " + who + " closed its connection during " +
                                           call.method +
                                           (toItsEnd ? ": the call runs to its end once begun"
                                                     : ": the call is cancelled") +
                                           ", its result dropped (" +
                                           std::to_string(shared->calls.abandonedNow()) +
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
