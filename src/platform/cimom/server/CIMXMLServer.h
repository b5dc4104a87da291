// CIMXMLServer.h - the object manager's CIM-XML server: CIM operations over
// HTTP on a unix socket and, when configured, on a loopback TCP port.
//
//   CIMXMLServer::Options o;
//   o.socketPath = "/var/opt/brindle/wexcm/cimomd/cimomd.socket";
//   o.allowedUids = {uidOf("wexsms")};
//   CIMXMLServer server(o, makeCIMOperationDispatcher(engineHandle), logFunction);
//   server.start();            // throws CIMXMLServerError
//   ...
//   server.stop();             // no request reaches the handle afterwards
//
// Protocol: POST and M-POST (with the mapping's Man header and its "NN-"
// header prefix), Content-Type application/xml or text/xml, the headers
// CIMOperation: MethodCall, CIMMethod and CIMObject; one SIMPLEREQ per
// message. Plain and chunked bodies up to Options::maxRequestBytes.
// Answers: a CIM-XML response (the operation's result, or an ERROR element
// carrying the CIMException's code and text) with "200 OK"; framing and
// protocol faults get an HTTP status and, where the protocol names one, a
// CIMError header:
//   400 request-not-well-formed   the body is not XML
//   400 request-not-valid         XML, but not a CIM-XML method call
//   400 header-mismatch           CIMOperation/CIMMethod missing or not
//                                 matching the body
//   401                           TCP without valid Basic credentials
//   405                           another HTTP method
//   413 / 411 / 408 / 431         size, length and time-out limits
//   415                           another content type
//   501 unsupported-protocol-version / multiple-requests-unsupported
//   501 unsupported-operation     an intrinsic method the server lacks
// (the dispatcher decides the body's faults; see CIMOperationDispatcher.h).
// A request that fails never stops the server.
//
// Peers: on the unix socket only root and Options::allowedUids (checked with
// SO_PEERCRED at accept); on TCP (bound to 127.0.0.1 only) every request
// needs Options::tcpUser / tcpPassword as HTTP Basic credentials. Passwords
// are never logged.
//
// Thread-safety: requests run concurrently on connection threads; the handle
// must be safe for that (the engine's is). start/stop from one thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "cimom/Export.h"

namespace wbem
{

namespace detail
{
struct HTTPRequest;
struct HTTPResponse;
struct PeerInfo;
class HTTPServer;
}  // namespace detail

class CIMOM_API CIMXMLServerError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class CIMOM_API CIMXMLServer
{
public:
    enum class LogLevel
    {
        error,
        info,
        debug
    };
    using LogFunction = std::function<void(LogLevel, const std::string&)>;

    // One checked CIM operation request, handed to the dispatcher.
    struct Call
    {
        std::string body;       // the CIM-XML message
        std::string cimMethod;  // CIMMethod header
        std::string cimObject;  // CIMObject header
    };
    // What the dispatcher answers: the CIM-XML response (a CIM error is an
    // ERROR element in it, status 200), or an HTTP fault for a body that is
    // not XML (400 request-not-well-formed) or not a method call (400
    // request-not-valid, header-mismatch).
    struct Answer
    {
        int status = 200;
        std::string cimError;
        std::string body;
    };
    using Dispatcher = std::function<Answer(const Call&)>;

    struct Options
    {
        std::string socketPath;  // empty: no unix socket
        mode_t socketMode = 0660;
        gid_t socketGroup = static_cast<gid_t>(-1);  // -1: root's group
        std::set<uid_t> allowedUids;                 // besides root
        int tcpPort = -1;                            // -1: off; 0: any free port
        std::string tcpUser;                         // TCP needs both
        std::string tcpPassword;
        std::size_t maxRequestBytes = 16 * 1024 * 1024;
        std::chrono::milliseconds readTimeout{30000};
        std::size_t maxConnections = 64;
    };

    CIMXMLServer(Options options, Dispatcher dispatcher, LogFunction log = {});
    ~CIMXMLServer();
    CIMXMLServer(const CIMXMLServer&) = delete;
    CIMXMLServer& operator=(const CIMXMLServer&) = delete;

    // start: binds the unix socket and the TCP port. Throws CIMXMLServerError
    // (bind failure, TCP without credentials).
    void start();
    // stop: idempotent; waits for running requests; nothing reaches the
    // dispatcher afterwards.
    void stop();
    // tcpPort: the bound port, -1 without TCP.
    int tcpPort() const;

private:
    detail::HTTPResponse handleRequest(const detail::HTTPRequest& request,
                                       const detail::PeerInfo& peer);
    void log(LogLevel level, const std::string& text) const;

    Options m_options;
    Dispatcher m_dispatcher;
    LogFunction m_log;
    std::unique_ptr<detail::HTTPServer> m_server;
};

}  // namespace wbem
