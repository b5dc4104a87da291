// HTTPUtils.h - reading HTTP header blocks and URL escaping.
//
//   wbem::HTTPHeaderMap headers;
//   wbem::StringArray status;                // {"HTTP/1.1", "200", "OK"}
//   if (!wbem::HTTPUtils::parseHeader(headers, status, socketStream)) fail();
//   // the stream is now at the first byte of the body
//   wbem::HTTPUtils::getHeaderValue(headers, "content-length");   // case ignored
//   wbem::HTTPUtils::escapeAllButUnreserved("a b/c");  // "a%20b%2Fc"
//
// HTTPHeaderMap maps a header name, as the peer spelled it, to its value,
// sorted bytewise. A header given twice gets both values joined with ", ";
// a continuation line (starting with a blank) extends the previous value.
// Lines may end in CRLF or LF. Values are trimmed.
//
// Errors: parseHeader and buildMap return false for a stream that ends
// before the blank line, a line without ':' (or a status line with fewer
// than two tokens), or a header block over 64 KiB; the map then holds what
// was read. Nothing throws except allocation. Thread-safety: stateless.
#pragma once

#include <iosfwd>

#include "base/Array.h"
#include "base/SortedVectorMap.h"
#include "base/String.h"
#include "wbem/Export.h"

namespace wbem
{

using HTTPHeaderMap = base::SortedVectorMap<base::String, base::String>;

namespace HTTPUtils
{

// Reads the status (or request) line, split at blanks into statusLine, then
// the header block up to the blank line.
[[nodiscard]] WBEM_API bool parseHeader(HTTPHeaderMap& map, base::StringArray& statusLine,
                                        std::istream& in);
// Reads a header block up to its blank line (the headers of a multipart part).
[[nodiscard]] WBEM_API bool buildMap(HTTPHeaderMap& map, std::istream& in);
// The value of header name (ASCII case ignored); "" when absent.
WBEM_API base::String getHeaderValue(const HTTPHeaderMap& map, const base::String& name);
// True when header name is present (case ignored).
[[nodiscard]] WBEM_API bool headerHasValue(const HTTPHeaderMap& map, const base::String& name);

// Percent-escapes every byte other than ASCII letters, digits and "-._~"
// (the unreserved characters of a URL), with upper-case hexadecimal ("%2F").
// The management point's requests escape by their own rule instead
// (OrvaneKovo::escapeForURL, which keeps "%XX", "&", "=" and more).
WBEM_API base::String escapeAllButUnreserved(const base::String& text);
// Decodes "%XX" sequences (either case); a '%' not followed by two
// hexadecimal digits is kept as it is; '+' is kept.
WBEM_API base::String unescapeForURL(const base::String& text);

}  // namespace HTTPUtils
}  // namespace wbem
