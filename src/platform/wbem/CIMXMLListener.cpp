// CIMXMLListener.cpp - the CIM-XML indication listener; see CIMXMLListener.h.
#include "wbem/CIMXMLListener.h"

#include <unistd.h>

#include "base/Logger.h"
#include "wbem/CIMException.h"
#include "wbem/CIMHTTPProtocol.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMXMLExport.h"
#include "wbem/ConfigOpts.h"
#include "wbem/HTTPServer.h"

namespace wbem
{

namespace
{

const char* COMPONENT = "wbem.CIMXMLListener";

std::string item(const ConfigFile::ConfigMap& map, const char* name, const char* dflt)
{
    return ConfigFile::getConfigItem(map, name, dflt).c_str();
}

// Surrounding blanks and case do not matter, so " TRUE " counts as true. Other text, such as "1"
// or "yes", counts as false.
bool isTrue(const std::string& v) { return String(v.c_str()).trim().equalsIgnoreCase("true"); }

// A failed conversion is rethrown as a CIMException that names the setting, so whoever constructs
// the listener learns which item to correct.
long number(const std::string& name, const std::string& v)
{
    try
    {
        return String(v.c_str()).toInt32();
    }
    catch (const std::exception&)
    {
        WBEM_THROWCIMMSG(CIMException::FAILED, String("listener setting ") + name.c_str() +
                                                   " is not a number: " + v.c_str());
    }
}

}  // namespace

AuthenticatorIFC::~AuthenticatorIFC() = default;

// The settings are checked and turned into HTTPServer options first, then the request handler is
// built, and the server starts last. A bad setting therefore throws before a socket is opened.
CIMXMLListener::CIMXMLListener(const ConfigFile::ConfigMap& configItems,
                               const CIMListenerCallbackRef& callback,
                               const AuthenticatorIFCRef& authenticator)
    : m_callback(callback), m_authenticator(authenticator)
{
    // The handler calls the callback without testing it, so a null one is refused here.
    if (!m_callback) WBEM_THROWCIMMSG(CIMException::FAILED, "CIMXMLListener needs a callback");
    HTTPServer::Options o;
    bool useUDS = isTrue(item(configItems, ConfigOpts::HTTP_SERVER_USE_UDS_opt, "true"));
    if (useUDS)
    {
        o.unixSocketPath = item(configItems, ConfigOpts::HTTP_SERVER_UDS_FILENAME_opt, "");
        if (o.unixSocketPath.empty())
            WBEM_THROWCIMMSG(CIMException::FAILED, "the listener's unix socket needs a file name");
    }
    o.socketMode = 0600;
    o.tcpPort =
        static_cast<int>(number(ConfigOpts::HTTP_SERVER_HTTP_PORT_opt,
                                item(configItems, ConfigOpts::HTTP_SERVER_HTTP_PORT_opt, "-1")));
    // -1 passes as "no TCP" and 0 as "any port"; 70000, for example, is refused.
    if (o.tcpPort < -1 || o.tcpPort > 65535)
        WBEM_THROWCIMMSG(CIMException::FAILED, "the listener's HTTP port is out of range");
    // A port of 0 is refused too, since it would ask for an HTTPS port chosen by the system.
    if (number(ConfigOpts::HTTP_SERVER_HTTPS_PORT_opt,
               item(configItems, ConfigOpts::HTTP_SERVER_HTTPS_PORT_opt, "-1")) >= 0)
        WBEM_THROWCIMMSG(CIMException::FAILED, "the listener serves no HTTPS port");
    // Zero or a negative number falls back to 10 and is not an error. A setting of 10 allows 10
    // connections on each transport, 20 together.
    long maxConnections =
        number(ConfigOpts::HTTP_SERVER_MAX_CONNECTIONS_opt,
               item(configItems, ConfigOpts::HTTP_SERVER_MAX_CONNECTIONS_opt, "10"));
    // The limit holds for the unix socket and the TCP port each, so that TCP
    // peers can never take the unix socket's places.
    o.maxUnixConnections = maxConnections > 0 ? static_cast<std::size_t>(maxConnections) : 10;
    o.maxTCPConnections = o.maxUnixConnections;
    o.unixWorkers = 2;
    o.tcpWorkers = 2;
    o.logComponent = COMPONENT;
    o.badRequestHeaders.set("CIMError", CIMERROR_NOT_VALID);
    bool anonymous = isTrue(item(configItems, ConfigOpts::ALLOW_ANONYMOUS_opt, "true"));
    // The user is read once and captured by value, so a later change of the process's effective
    // user does not alter who is served.
    uid_t self = ::geteuid();
    // TCP peers pass here because they have no uid to compare; the handler asks them for
    // credentials when anonymous access is off.
    o.acceptPeer = [self](const PeerInfo& peer)
    { return !peer.isUnix || peer.uid == 0 || peer.uid == self; };
    base::Logger logger(COMPONENT);
    // The handler captures these counted references and not the listener itself, so it holds what
    // it calls without reaching into the members.
    CIMListenerCallbackRef cb = m_callback;
    AuthenticatorIFCRef auth = m_authenticator;
    // Checks run in the order credentials, HTTP form, XML body, and each failure returns an HTTP
    // fault before the callback is reached. Once the callback has run, its errors travel inside a
    // CIM-XML answer instead.
    auto respond = [cb, auth, anonymous, logger](const HTTPRequest& rq,
                                                 const PeerInfo& peer) -> HTTPResponse
    {
        HTTPResponse fault;
        if (!peer.isUnix && !anonymous)
        {
            std::string user, password;
            const std::string* a = rq.headers.find("Authorization");
            // The order of the tests matters: the header is dereferenced after its null test, and
            // user and password are filled before authenticate sees them. Without an authenticator
            // each of these requests gets 401.
            if (!auth || a == nullptr || !parseBasicAuthorization(*a, user, password) ||
                !auth->authenticate(user.c_str(), password.c_str()))
            {
                fault = cimHTTPFault(401, "", "credentials required");
                fault.headers.set("WWW-Authenticate", "Basic realm=\"listener\"");
                return fault;
            }
        }
        CIMHTTPCall call;
        // On success call holds the method and prefix used below; on failure fault is the finished
        // answer.
        if (!checkCIMHTTPRequest(rq, CIMHTTPKind::exportRequest, call, fault))
        {
            logger.logError(String("export request refused: ") + fault.body.c_str());
            return fault;
        }
        CIMInstance indication(CIMNULL);
        CIMXMLFault xmlFault;
        if (!decodeExportIndication(rq.body, call.method, indication, xmlFault))
        {
            logger.logError(String("malformed export request: ") + xmlFault.text.c_str());
            return cimHTTPFault(xmlFault.status, xmlFault.cimError, xmlFault.text, call.prefix);
        }
        // A target of "/software?x=1" gives "/software". Without a '?' find returns npos and
        // substr keeps the whole target.
        std::string path = rq.target.substr(0, rq.target.find('?'));
        std::string answer;
        try
        {
            cb->indicationOccurred(indication, path.c_str());
            answer = encodeExportResponse(nullptr);
        }
        catch (const CIMException& e)
        {
            // The callback's CIMException goes back to the sender as it is, while other standard
            // exceptions are logged and sent as FAILED with their text.
            answer = encodeExportResponse(&e);
        }
        catch (const std::exception& e)
        {
            logger.logError(String("the listener callback failed: ") + e.what());
            CIMException failed(__FILE__, __LINE__, CIMException::FAILED, e.what());
            answer = encodeExportResponse(&failed);
        }
        return cimHTTPResponse(std::move(answer), CIMHTTPKind::exportRequest, call.prefix);
    };
    m_server = std::make_unique<HTTPServer>(
        o, [respond](const HTTPRequest& rq, const PeerInfo& peer, HTTPResponder& out)
        { out.send(respond(rq, peer)); });
    // When a constructor throws, the object's destructor does not run, so shutdownHttpServer would
    // not be called. The server is dropped here and the error becomes the CIMException promised to
    // callers.
    try
    {
        m_server->start();
    }
    catch (const HTTPServerException& e)
    {
        m_server.reset();
        WBEM_THROWCIMMSG(CIMException::FAILED,
                         String("cannot start the indication listener: ") + e.what());
    }
}

CIMXMLListener::~CIMXMLListener() { shutdownHttpServer(); }

// The lock is held while the server stops, so a second caller waits for the first to finish and
// then finds no server left.
void CIMXMLListener::shutdownHttpServer()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_server)
    {
        m_server->stop();
        m_server.reset();
    }
}

// After shutdown this gives -1 as well. With a configured port of 0 it is the way to learn which
// port was bound.
Int32 CIMXMLListener::getTCPPort() const { return m_server ? m_server->tcpPort() : -1; }

}  // namespace wbem
