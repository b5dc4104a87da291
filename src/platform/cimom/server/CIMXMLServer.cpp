// CIMXMLServer.cpp - HTTP side of the object manager's CIM-XML server:
// peers, credentials, protocol checks and fault answers; see CIMXMLServer.h.
#include "cimom/server/CIMXMLServer.h"

#include "wbem/detail/CIMHTTPProtocol.h"
#include "wbem/detail/HTTPServer.h"

namespace wbem
{

using detail::HTTPRequest;
using detail::HTTPResponse;
using detail::PeerInfo;

CIMXMLServer::CIMXMLServer(Options options, Dispatcher dispatcher, LogFunction log)
    : m_options(std::move(options)), m_dispatcher(std::move(dispatcher)), m_log(std::move(log))
{
}

CIMXMLServer::~CIMXMLServer() { stop(); }

void CIMXMLServer::log(LogLevel level, const std::string& text) const
{
    if (m_log) m_log(level, text);
}

void CIMXMLServer::start()
{
    if (m_server) return;
    if (m_options.tcpPort >= 0 && (m_options.tcpUser.empty() || m_options.tcpPassword.empty()))
        throw CIMXMLServerError("the TCP listener needs a user and a password");
    detail::HTTPServer::Options o;
    o.unixSocketPath = m_options.socketPath;
    o.socketMode = m_options.socketMode;
    o.socketGroup = m_options.socketGroup;
    o.tcpPort = m_options.tcpPort;
    o.tcpHost = "127.0.0.1";  // never reachable from another host
    o.maxConnections = m_options.maxConnections;
    o.limits.maxBodyBytes = m_options.maxRequestBytes;
    o.readTimeout = m_options.readTimeout;
    std::set<uid_t> allowed = m_options.allowedUids;
    allowed.insert(0);
    o.acceptPeer = [allowed](const PeerInfo& peer)
    {
        if (!peer.isUnix) return true;  // TCP: credentials on every request
        return allowed.count(peer.uid) > 0;
    };
    o.log = [this](detail::HTTPServer::LogLevel level, const std::string& text)
    {
        log(level == detail::HTTPServer::LogLevel::error  ? LogLevel::error
            : level == detail::HTTPServer::LogLevel::info ? LogLevel::info
                                                          : LogLevel::debug,
            text);
    };
    auto server = std::make_unique<detail::HTTPServer>(
        o, [this](const HTTPRequest& rq, const PeerInfo& peer) { return handleRequest(rq, peer); });
    try
    {
        server->start();
    }
    catch (const detail::HTTPServerError& e)
    {
        throw CIMXMLServerError(e.what());
    }
    m_server = std::move(server);
    if (!m_options.socketPath.empty())
        log(LogLevel::info, "serving CIM-XML on " + m_options.socketPath);
    if (m_options.tcpPort >= 0)
        log(LogLevel::info, "serving CIM-XML on 127.0.0.1:" + std::to_string(m_server->tcpPort()));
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

HTTPResponse CIMXMLServer::handleRequest(const HTTPRequest& request, const PeerInfo& peer)
{
    std::string who = peer.isUnix ? "uid " + std::to_string(peer.uid) : peer.address;
    auto refused = [&](const HTTPResponse& fault)
    {
        // The body of a fault is our own text; credentials never appear in it.
        std::string text = fault.body.substr(0, fault.body.find('\n'));
        log(LogLevel::error,
            "request from " + who + " refused (" + std::to_string(fault.status) + "): " + text);
        return fault;
    };
    HTTPResponse fault;
    if (!peer.isUnix &&
        !detail::checkBasicCredentials(request, m_options.tcpUser, m_options.tcpPassword, fault))
        return refused(fault);
    detail::CIMHTTPCall call;
    if (!detail::checkCIMHTTPRequest(request, detail::CIMHTTPKind::operation, call, fault))
        return refused(fault);
    Answer answer;
    try
    {
        answer = m_dispatcher(Call{request.body, call.method, call.object});
    }
    catch (const std::exception& e)
    {
        log(LogLevel::error, std::string("CIM request failed: ") + e.what());
        return detail::cimHTTPFault(500, "", "internal error", call.prefix);
    }
    if (answer.status != 200)
        return refused(
            detail::cimHTTPFault(answer.status, answer.cimError, answer.body, call.prefix));
    log(LogLevel::debug, "CIM request " + call.method + " from " + who);
    return detail::cimHTTPResponse(std::move(answer.body), detail::CIMHTTPKind::operation,
                                   call.prefix);
}

}  // namespace wbem
