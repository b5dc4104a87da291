// IndicationListener.h - the daemon's indication listener: a CIM-XML export
// server on the unix socket LISTENER_SOCKET (under the system's root), which
// hands every indication and its listener path to a callback.
//
//   IndicationListener listener(CIMListenerCallbackRef(new PolicyChangedIndicationCallback(s)));
//   ...                                  // serving from construction on
//   listener.shutdown();                 // or the destructor
//
// No TCP port is opened (neither HTTP nor HTTPS); at most 10 connections at
// once; no compression, digest or local authentication. Requests need no
// credentials, but the socket is created with mode 0600 and the listener
// serves only peers that run as root or as the daemon's own user (checked
// with the peer's credentials), so no other local process can trigger
// re-scheduling. The folder of the socket is made when missing.
// The subscriptions that send indications here are installed with the
// system (schema/daemon-listener.mof), not made by the daemon.
// Errors: the constructor throws wbem::CIMException (FAILED) when the server
// cannot be started; shutdown does not throw.
// Thread-safety: construct and shut down on one thread; the callback runs on
// the listener's connection threads. Once shutdown returns the callback is
// never called again.
// Logging: component "wexcmd".
#pragma once

#include "base/String.h"
#include "wbem/CIMListenerCallback.h"
#include "wbem/CIMXMLListener.h"

namespace OrvaneKovo
{

// The listener socket (before the path seam).
inline constexpr const char* LISTENER_SOCKET = "/var/opt/brindle/wexcm/wexcmd/listenersocket";

class IndicationListener
{
public:
    explicit IndicationListener(const wbem::CIMListenerCallbackRef& callback);
    ~IndicationListener();
    IndicationListener(const IndicationListener&) = delete;
    IndicationListener& operator=(const IndicationListener&) = delete;

    // shutdown: stops the server and releases the callback; idempotent.
    void shutdown();
    // socketPath: the socket as it meets the system (placed).
    static base::String socketPath();

private:
    wbem::CIMXMLListenerRef m_listener;
};

}  // namespace OrvaneKovo
