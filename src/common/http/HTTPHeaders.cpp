/*
 * Keeps headers in the order they were added, finds them by a linear search and writes them in
 * wire form.
 */
#include "http/HTTPHeaders.h"

#include <ostream>

namespace TOVIKNS2
{
namespace HTTP
{
void Headers::addHeader(const base::String& name, const base::String& value)
{
    m_headers.push_back(Header{name, value});
}

base::String Headers::getHeaderValue(const base::String& name) const
{
    for (const Header& h : m_headers)
    {
        if (h.name.equalsIgnoreCase(name))
        {
            return h.value;
        }
    }
    return base::String();
}

std::ostream& operator<<(std::ostream& os, const Header& header)
{
    return os << header.name << ": " << header.value;
}

std::ostream& operator<<(std::ostream& os, const Headers& headers)
{
    for (const Header& h : headers)
    {
        // The empty line that ends a header block is not written here, so whoever writes the
        // message has to add it.
        os << h << "\r\n";
    }
    return os;
}

}  // namespace HTTP
}  // namespace TOVIKNS2
