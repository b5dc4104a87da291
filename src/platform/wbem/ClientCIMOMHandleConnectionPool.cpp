// ClientCIMOMHandleConnectionPool.cpp - see ClientCIMOMHandleConnectionPool.h.
#include "wbem/ClientCIMOMHandleConnectionPool.h"

namespace wbem
{

ClientCIMOMHandleConnectionPool::ClientCIMOMHandleConnectionPool(UInt32 maxConnections)
    : m_maxConnections(maxConnections)
{
}

// Touches no member of the pool, so concurrent calls need no lock here, and a returned handle may
// outlive the pool.
ClientCIMOMHandleRef ClientCIMOMHandleConnectionPool::getConnection(const String& url)
{
    return ClientCIMOMHandleRef(new ClientCIMOMHandle(url));
}

}  // namespace wbem
