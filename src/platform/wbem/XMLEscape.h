// XMLEscape.h - escaping text for XML content and attribute values.
//
//   wbem::XMLEscape("a<b & \"c\"")   // "a&lt;b &amp; &quot;c&quot;"
//
// '&', '<', '>', '"' and '\'' become entity references; a carriage return,
// a tab and a line feed become "&#13;", "&#9;" and "&#10;", so that they
// survive a parse also in an attribute value (whose literal tab and line
// feed a parser reads as blanks). The result is well-formed XML 1.0
// text whatever the input holds:
//   - a byte that does not start a well-formed UTF-8 sequence becomes U+FFFD,
//     one for each such byte (base::UTF8Utils::replaceInvalid's rule);
//   - a character XML 1.0 does not allow (U+0000 to U+001F other than tab,
//     line feed and carriage return; U+FFFE; U+FFFF) becomes U+FFFD (no
//     character reference can stand for one).
// Every other character is copied, those outside the Basic Multilingual
// Plane too. This is the one escape of every XML writer of the system (the
// CIM-XML requests, replies and indications, XMLNode, the management point
// messages), so a text reads the same through each of them.
// Nothing throws except allocation.
// Thread-safety: a pure function.
#pragma once

#include <string>
#include <string_view>

#include "base/String.h"
#include "wbem/Export.h"

namespace wbem
{

WBEM_API base::String XMLEscape(const base::String& text);
WBEM_API base::String XMLEscape(const char* text, std::size_t len);

namespace detail
{
// Appends the escaped form of text to out.
WBEM_API void appendXMLEscaped(std::string& out, std::string_view text);
}  // namespace detail

}  // namespace wbem
