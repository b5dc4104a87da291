// detail/Text.h - small text helpers shared by the CIM library's sources.
#pragma once

#include <string>
#include <string_view>

#include "base/AsciiText.h"
#include "base/String.h"
#include "wbem/MOFString.h"

namespace wbem::detail
{

// The base library's helpers (base/AsciiText.h) under the names this
// library's sources use.
inline std::string lower(std::string_view s) { return base::toLowerAscii(s); }
inline bool iequals(std::string_view a, std::string_view b) noexcept
{
    return base::equalsIgnoreCase(a, b);
}
inline int icompare(std::string_view a, std::string_view b) noexcept
{
    return base::compareIgnoreCase(a, b);
}
using base::trimView;

// Quoted MOF string literal (every control character escaped).
inline std::string quoteMOF(std::string_view s)
{
    return "\"" + escapeMOFString(s, E_EVERY_CONTROL) + "\"";
}

}  // namespace wbem::detail
