// HTTPHeaders.h - one HTTP header (Header) and an ordered header list
// (Headers), for requests and responses.
//
//   TOVIKNS2::HTTP::Headers h;
//   h.addHeader("Content-Length", "64");
//   h.getHeaderValue("content-length");   // "64": first match, case ignored
//   os << h;                               // "Content-Length: 64\r\n"
//
// Names and values are kept as given: nothing is trimmed, folded or
// escaped. A name may occur several times; each addHeader appends. Copies
// share their elements until one of them changes (copy-on-write), so a
// change to a copy never shows in the original.
// Errors: none. Thread-safety: a value type.
#pragma once

#include <iosfwd>

#include "base/Array.h"
#include "base/String.h"
#include "http/Export.h"

namespace TOVIKNS2
{
namespace HTTP
{
struct HTTP_API Header
{
    base::String name;
    base::String value;
};

class HTTP_API Headers
{
public:
    using const_iterator = base::Array<Header>::const_iterator;

    // Appends (name, value), also when name is present already.
    void addHeader(const base::String& name, const base::String& value);
    // The value of the first header named name (ASCII case ignored); "" when
    // there is none (the same as a header with an empty value).
    base::String getHeaderValue(const base::String& name) const;
    const_iterator begin() const { return m_headers.begin(); }
    const_iterator end() const { return m_headers.end(); }
    std::size_t size() const { return m_headers.size(); }

private:
    base::Array<Header> m_headers;
};

// "name: value"
HTTP_API std::ostream& operator<<(std::ostream& os, const Header& header);
// Each header followed by CR LF.
HTTP_API std::ostream& operator<<(std::ostream& os, const Headers& headers);

}  // namespace HTTP
}  // namespace TOVIKNS2
