/*
 * Finds this computer's domain-qualified name by trying sources in order: the host name itself,
 * the resolver's canonical name, then reverse look-ups. The first one containing a dot wins.
 */
#include "base/SocketUtils.h"

#include <netdb.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace base
{
namespace SocketUtils
{

String getFullyQualifiedHostName()
{
    char name[256] = {0};
    if (::gethostname(name, sizeof(name) - 1) != 0)
    {
        BASE_THROW_ERRNO_MSG(SocketException, "gethostname");
    }
    std::string host(name);
    if (host.find('.') != std::string::npos)
    {
        return String(host);
    }
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The canonical name is delivered in the first list entry only, which is why just res is
    // checked for it below.
    hints.ai_flags = AI_CANONNAME;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || !res)
    {
        BASE_THROW(SocketException,
                   "Cannot resolve the host name \"" + host + "\": " + ::gai_strerror(rc));
    }
    std::string found;
    if (res->ai_canonname && strchr(res->ai_canonname, '.'))
    {
        found = res->ai_canonname;
    }
    for (addrinfo* a = res; a && found.empty(); a = a->ai_next)
    {
        char reverse[NI_MAXHOST];
        if (::getnameinfo(a->ai_addr, a->ai_addrlen, reverse, sizeof(reverse), nullptr, 0,
                          NI_NAMEREQD) == 0 &&
            strchr(reverse, '.'))
        {
            found = reverse;
        }
    }
    ::freeaddrinfo(res);
    // Tested after the list is freed, so throwing does not leak it.
    if (found.empty())
    {
        BASE_THROW(SocketException,
                   "Cannot find a fully qualified name for the host \"" + host + "\"");
    }
    return String(found);
}

}  // namespace SocketUtils
}  // namespace base
