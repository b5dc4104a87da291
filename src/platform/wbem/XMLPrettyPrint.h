// XMLPrettyPrint.h - an indented rendering of an XML text, for debug logs.
//
//   log(wbem::XMLPrettyPrint(body));
//
// Each element starts a line indented by two blanks per level; an element
// holding only text stays on one line. A text that does not parse is returned
// unchanged (never throws: a debug dump must not fail its caller).
// Thread-safety: a pure function.
#pragma once

#include "base/String.h"
#include "wbem/Export.h"

namespace wbem
{

WBEM_API base::String XMLPrettyPrint(const base::String& text);

}  // namespace wbem
