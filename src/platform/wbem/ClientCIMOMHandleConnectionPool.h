// ClientCIMOMHandleConnectionPool.h - hands out client handles to object
// managers by URL.
//
//   wbem::ClientCIMOMHandleConnectionPool pool(3);
//   wbem::ClientCIMOMHandleRef h = pool.getConnection("localhost:owipc");
//   h->getWBEMProtocolHandler()->setTimeouts(base::Timeout::infinite);
//   wbem::CIMOMHandleIFCRef handle = h;   // use as any CIM handle
//
// URLs (see ClientCIMOMHandle.h): "localhost:owipc" is the local object
// manager's unix socket (WEXCM_CIMOM_SOCKET, else
// /var/opt/brindle/wexcm/cimomd/cimomd.socket under WEXCM_ROOT); also
// "http://[user:password@]host:port[/path]" and "unix:<socket path>".
//
// Policy: every getConnection opens a new connection (lazily, at its first
// call); a handle is never given back and lives as long as a reference to
// it. The pool's size is the number of connections the caller means to hold
// at once (kept for its own accounting: getMaxConnections).
//
// Errors: getConnection throws CIMException(FAILED) for a URL it cannot
// parse; a peer that cannot be reached shows at the first call.
// Thread-safety: getConnection may be called from several threads.
#pragma once

#include "wbem/ClientCIMOMHandle.h"
#include "wbem/Export.h"

namespace wbem
{

class WBEM_API ClientCIMOMHandleConnectionPool
{
public:
    explicit ClientCIMOMHandleConnectionPool(UInt32 maxConnections);

    ClientCIMOMHandleRef getConnection(const String& url);
    UInt32 getMaxConnections() const { return m_maxConnections; }

private:
    UInt32 m_maxConnections;
};

}  // namespace wbem
