/*
 * Builds socket address values and formats them as text. The static factories start from the
 * zeroed default object and fill in the raw address, its length and a display name; the getters
 * then use the stored family to pick the IPv4 or IPv6 layout of the same bytes. Formatting works
 * on stored data only and resolves nothing again.
 */
#include "base/SocketAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace base
{

BASE_DEFINE_EXCEPTION(Socket);
BASE_DEFINE_EXCEPTION2(SocketTimeout, SocketException);
BASE_DEFINE_EXCEPTION2(UnknownHost, SocketException);
BASE_DEFINE_EXCEPTION2(SSL, SocketException);

// The zeroed family matches neither IPv4 nor IPv6, so a default object has empty address text,
// port 0 and prints as ":0".
SocketAddress::SocketAddress() : m_len(0) { memset(&m_addr, 0, sizeof(m_addr)); }

SocketAddress SocketAddress::getByName(const String& host, UInt16 port)
{
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    // Fixing one socket type keeps the resolver from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || !res)
    {
        std::string msg = "Unknown host \"" + host.toStdString() + "\": " + ::gai_strerror(rc);
        BASE_THROW(UnknownHostException, msg);
    }
    SocketAddress a;
    // The bytes must be copied before freeaddrinfo releases the list they sit in.
    memcpy(&a.m_addr, res->ai_addr, res->ai_addrlen);
    a.m_len = res->ai_addrlen;
    ::freeaddrinfo(res);
    if (a.m_addr.ss_family == AF_INET)
    {
        // The look-up was given no service, so the port is set here, in network byte order.
        reinterpret_cast<sockaddr_in*>(&a.m_addr)->sin_port = htons(port);
    }
    else
    {
        reinterpret_cast<sockaddr_in6*>(&a.m_addr)->sin6_port = htons(port);
    }
    a.m_name = host;
    return a;
}

SocketAddress SocketAddress::getAnyLocalHost(UInt16 port)
{
    SocketAddress a;
    sockaddr_in* in = reinterpret_cast<sockaddr_in*>(&a.m_addr);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_ANY);
    in->sin_port = htons(port);
    a.m_len = sizeof(sockaddr_in);
    char name[256] = {0};
    // Passing one byte less keeps the final zero, so a cut name still ends. On failure the name
    // just stays empty.
    if (::gethostname(name, sizeof(name) - 1) == 0)
    {
        a.m_name = String(name);
    }
    return a;
}

SocketAddress SocketAddress::fromSockaddr(const sockaddr* sa, socklen_t len)
{
    SocketAddress a;
    // The length is clamped so that the copy cannot run past m_addr.
    if (len > sizeof(a.m_addr))
    {
        len = sizeof(a.m_addr);
    }
    memcpy(&a.m_addr, sa, len);
    a.m_len = len;
    a.m_name = a.getAddress();
    return a;
}

String SocketAddress::getAddress() const
{
    char buf[INET6_ADDRSTRLEN] = {0};
    if (m_addr.ss_family == AF_INET)
    {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&m_addr)->sin_addr, buf,
                    sizeof(buf));
    }
    else if (m_addr.ss_family == AF_INET6)
    {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&m_addr)->sin6_addr, buf,
                    sizeof(buf));
    }
    return String(buf);
}

UInt16 SocketAddress::getPort() const
{
    if (m_addr.ss_family == AF_INET)
    {
        return ntohs(reinterpret_cast<const sockaddr_in*>(&m_addr)->sin_port);
    }
    if (m_addr.ss_family == AF_INET6)
    {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&m_addr)->sin6_port);
    }
    return 0;
}

String SocketAddress::toString() const
{
    std::string addr = getAddress().toStdString();
    if (m_addr.ss_family == AF_INET6)
    {
        // Brackets separate the colons of an IPv6 address from the port, as in "[::1]:443".
        addr = "[" + addr + "]";
    }
    std::string text = addr + ":" + std::to_string(getPort());
    if (!m_name.empty() && m_name.toStdString() != getAddress().toStdString())
    {
        text = m_name.toStdString() + " " + (m_addr.ss_family == AF_INET6 ? "" : "[") + addr +
               (m_addr.ss_family == AF_INET6 ? "" : "]") + ":" + std::to_string(getPort());
    }
    return String(text);
}

}  // namespace base
