// detail/Text.h - small text helpers shared by the CIM library's sources.
#pragma once

#include <string>
#include <string_view>

#include "base/AsciiText.h"
#include "base/String.h"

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

// The text as a MOF string literal body: '"', '\\' and control characters
// escaped (\n, \r, \t, \b, \f, \xHHHH for the rest).
std::string escapeMOF(std::string_view s);
// Quoted MOF string literal.
inline std::string quoteMOF(std::string_view s) { return "\"" + escapeMOF(s) + "\""; }

}  // namespace wbem::detail
