// CIMXMLServer.cpp - HTTP side of the object manager's CIM-XML server:
// peers, credentials, protocol checks, fault answers and the streamed
// answer; see CIMXMLServer.h.
#include "cimom/server/CIMXMLServer.h"

#include "base/Logger.h"
#include "wbem/CIMHTTPProtocol.h"
#include "wbem/CallerIdentity.h"
#include "wbem/HTTPServer.h"
#include "wbem/HTTPUtils.h"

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
                   const std::string& who)
        : out_(out), prefix_(prefix), logger_(logger), who_(who)
    {
    }

    void fault(int status, const std::string& cimError, const std::string& text) override
    {
        if (begun_ && !restart()) return;
        BASE_LOG_ERROR(logger_, "request from " + who_ + " refused (" + std::to_string(status) +
                                    "): " + text.substr(0, text.find('\n')));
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
    bool begun_ = false;
    bool done_ = false;
};

}  // namespace

CIMXMLServer::CIMXMLServer(Options options, Dispatcher dispatcher)
    : m_options(std::move(options)), m_dispatcher(std::move(dispatcher))
{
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
    o.tcpWorkers = m_options.tcpWorkers;
    o.limits.maxBodyBytes = m_options.maxRequestBytes;
    o.headerTimeout = std::min(m_options.headerTimeout, m_options.readTimeout);
    o.requestTimeout = m_options.readTimeout;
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
    o.admitRequest = [user = m_options.tcpUser, password = m_options.tcpPassword](
                         const HTTPRequest& head, const PeerInfo& peer, HTTPResponse& refusal)
    { return peer.isUnix || checkBasicCredentials(head, user, password, refusal); };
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

void CIMXMLServer::stop()
{
    if (m_server)
    {
        m_server->stop();
        m_server.reset();
    }
}

int CIMXMLServer::tcpPort() const { return m_server ? m_server->tcpPort() : -1; }

std::size_t CIMXMLServer::openConnections(bool unixSocket) const
{
    return m_server ? m_server->openConnections(unixSocket) : 0;
}

void CIMXMLServer::handleRequest(HTTPRequest& request, const PeerInfo& peer, HTTPResponder& out)
{
    const base::Logger logger(COMPONENT);
    const std::string who = peer.isUnix ? "uid " + std::to_string(peer.uid) : peer.address;
    auto refused = [&](const HTTPResponse& fault)
    {
        // The body of a fault is our own text; credentials never appear in it.
        BASE_LOG_ERROR(logger, "request from " + who + " refused (" + std::to_string(fault.status) +
                                   "): " + fault.body.substr(0, fault.body.find('\n')));
        out.send(fault);
    };
    // A TCP request reaches this point only when admitRequest found its
    // credentials good (see start).
    HTTPResponse fault;
    CIMHTTPCall call;
    if (!checkCIMHTTPRequest(request, CIMHTTPKind::operation, call, fault)) return refused(fault);
    BASE_LOG_DEBUG(logger, "CIM request " + call.method + " from " + who);
    Call c{std::move(request.body), call.method,
           HTTPUtils::unescapeForURL(call.object.c_str()).toStdString()};
    StreamedAnswer answer(out, call.prefix, logger, who);
    CallerIdentity caller;
    if (peer.isUnix)
    {
        caller.channel = CallerIdentity::Channel::unixSocket;
        caller.uid = static_cast<Int64>(peer.uid);
    }
    else
    {
        caller.channel = CallerIdentity::Channel::tcp;
        caller.userName = m_options.tcpUser;  // the one user checkBasicCredentials admits
    }
    const CallerScope scope(caller);
    try
    {
        m_dispatcher(c, answer);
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
