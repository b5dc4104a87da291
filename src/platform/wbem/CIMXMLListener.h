// CIMXMLListener.h - an indication listener: an HTTP server for CIM-XML
// export requests (ExportIndication) that hands each indication to a
// callback.
//
//   wbem::ConfigFile::ConfigMap items;
//   ConfigFile::setConfigItem(items, ConfigOpts::HTTP_SERVER_USE_UDS_opt, "true");
//   ConfigFile::setConfigItem(items, ConfigOpts::HTTP_SERVER_UDS_FILENAME_opt, path);
//   wbem::CIMXMLListener listener(items, callback, wbem::AuthenticatorIFCRef());
//   ...                          // serving from construction on
//   listener.shutdownHttpServer();
//
// Configuration items (ConfigOpts names; values as text; others ignored):
//   HTTP_SERVER_USE_UDS_opt          "true": serve the unix socket [true]
//   HTTP_SERVER_UDS_FILENAME_opt     its path (required with UDS)
//   HTTP_SERVER_HTTP_PORT_opt        loopback TCP port; -1 none, 0 any [-1]
//   HTTP_SERVER_HTTPS_PORT_opt       must be -1: TLS is not served [-1]
//   HTTP_SERVER_MAX_CONNECTIONS_opt  connections at once [10]
//   ALLOW_ANONYMOUS_opt              TCP without credentials [true]
//   HTTP_SERVER_ENABLE_DEFLATE_opt, HTTP_SERVER_ALLOW_LOCAL_AUTHENTICATION_opt,
//   HTTP_SERVER_USE_DIGEST_opt       accepted; compression, local and digest
//                                    authentication are not offered
// The unix socket is created with mode 0600 (its owner and root); peers
// are checked with SO_PEERCRED: only root and the listener's own user are
// served, others are closed unanswered. On TCP (127.0.0.1 only) without
// anonymous access each request needs Basic credentials that the
// authenticator accepts.
//
// Requests: POST or M-POST of an EXPMETHODCALL ExportIndication with the
// indication in its NewIndication parameter; the request path is the
// listener path given to the callback ("/software"). The callback runs on
// the connection's thread, several at once; its exception becomes a CIM
// error answer. A malformed request gets an HTTP error (400 not XML or not
// an export, 415 content type, 413 size, ...), never a crash.
//
// Lifetime: the constructor starts the server (throws CIMException(FAILED)
// when it cannot bind or a setting is invalid); shutdownHttpServer (and the
// destructor) stops it and waits for running callbacks: once it returns the
// callback is never called again.
#pragma once

#include <memory>
#include <mutex>

#include "base/IntrusiveCountableBase.h"
#include "base/IntrusiveReference.h"
#include "wbem/CIMListenerCallback.h"
#include "wbem/ConfigFile.h"
#include "wbem/Export.h"

namespace wbem
{

class HTTPServer;

// Checks Basic credentials of listener requests on TCP.
class WBEM_API AuthenticatorIFC : public base::IntrusiveCountableBase
{
public:
    ~AuthenticatorIFC() override;
    // authenticate: true when USER with PASSWORD may export indications.
    virtual bool authenticate(const String& user, const String& password) = 0;
};
using AuthenticatorIFCRef = base::IntrusiveReference<AuthenticatorIFC>;

class WBEM_API CIMXMLListener : public base::IntrusiveCountableBase
{
public:
    CIMXMLListener(const ConfigFile::ConfigMap& configItems, const CIMListenerCallbackRef& callback,
                   const AuthenticatorIFCRef& authenticator = AuthenticatorIFCRef());
    ~CIMXMLListener() override;
    CIMXMLListener(const CIMXMLListener&) = delete;
    CIMXMLListener& operator=(const CIMXMLListener&) = delete;

    // shutdownHttpServer: idempotent; see Lifetime above.
    void shutdownHttpServer();
    // getTCPPort: the bound TCP port, -1 without TCP.
    Int32 getTCPPort() const;

private:
    CIMListenerCallbackRef m_callback;
    AuthenticatorIFCRef m_authenticator;
    std::mutex m_mutex;  // guards m_server during shutdown
    std::unique_ptr<HTTPServer> m_server;
};
using CIMXMLListenerRef = base::IntrusiveReference<CIMXMLListener>;

}  // namespace wbem
