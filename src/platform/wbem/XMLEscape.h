// XMLEscape.h - escaping text for XML content and attribute values.
//
//   wbem::XMLEscape("a<b & \"c\"")   // "a&lt;b &amp; &quot;c&quot;"
//
// '&', '<', '>', '"' and '\'' become entity references and a carriage return
// becomes "&#13;" (so it survives a parse); every other byte is copied.
// Nothing throws except allocation.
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
