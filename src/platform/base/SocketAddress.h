// SocketAddress.h - an IPv4 or IPv6 address with port, and its names.
//
//   base::SocketAddress a = base::SocketAddress::getByName("mp.example", 443);
//   a.getName();     // "mp.example" (as asked)
//   a.getAddress();  // "192.0.2.7" (numeric text)
//   a.toString();    // "mp.example [192.0.2.7]:443"
//
// getByName resolves on every call (no cache) and takes the first address
// the resolver gives (IPv4 and IPv6 both accepted). getAnyLocalHost names
// this computer (gethostname) with the wildcard address.
// Errors: getByName throws UnknownHostException naming the host and the
// resolver's text. Thread-safety: a value; resolution is reentrant.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include "base/Export.h"
#include "base/SocketException.h"
#include "base/String.h"
#include "base/Types.h"

namespace base
{

class BASE_API SocketAddress
{
public:
    SocketAddress();
    static SocketAddress getByName(const String& host, UInt16 port = 0);
    static SocketAddress getAnyLocalHost(UInt16 port = 0);
    // fromSockaddr: wraps a raw address (name = the numeric text).
    static SocketAddress fromSockaddr(const sockaddr* sa, socklen_t len);

    const String& getName() const { return m_name; }
    String getAddress() const;
    UInt16 getPort() const;
    String toString() const;

    const sockaddr* getNativeForm() const { return reinterpret_cast<const sockaddr*>(&m_addr); }
    socklen_t getNativeFormSize() const { return m_len; }
    int family() const { return m_addr.ss_family; }

private:
    String m_name;
    sockaddr_storage m_addr;
    socklen_t m_len;
};

}  // namespace base
