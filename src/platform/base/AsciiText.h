// AsciiText.h - the small text helpers every library needs, on
// std::string_view: comparison without letter case, trimming, integer
// parsing, and the text of an exception caught as std::exception_ptr.
//
//   if (base::equalsIgnoreCase(header, "Content-Length")) ...
//   std::string_view value = base::trimView(line.substr(colon + 1));
//   base::Int128 n;
//   if (base::parseInteger(text, 0, 65535, n)) port = static_cast<UInt16>(n);
//   BASE_LOG_ERROR(logger, "provider failed: " + base::describe(std::current_exception()));
//
// Case: only the ASCII letters A-Z and a-z are folded; every other byte
// (UTF-8 included) compares as itself, so results never depend on the
// locale. base::String's equalsIgnoreCase / compareToIgnoreCase / trim are
// these same functions. White space is " \t\n\r\v\f".
// For numbers that must throw on bad text, use String::toInt32 and its
// siblings (String.h); parseInteger is the non-throwing form for parsers.
// Thread-safety: pure functions. Nothing here throws except describe
// (std::bad_alloc only).
#pragma once

#include <exception>
#include <string_view>

#include "base/Export.h"
#include "base/String.h"

namespace base
{
using Int128 = __int128;

// equalsIgnoreCase: a and b have the same length and the same bytes once
// ASCII letters are folded.
[[nodiscard]] BASE_API bool equalsIgnoreCase(std::string_view a, std::string_view b) noexcept;

// compareIgnoreCase: -1, 0 or 1 as a sorts before, with or after b, bytes
// compared as unsigned after folding ASCII letters to lower case; a prefix
// sorts first.
[[nodiscard]] BASE_API int compareIgnoreCase(std::string_view a, std::string_view b) noexcept;

// toLowerAscii: a copy with ASCII letters in lower case.
[[nodiscard]] BASE_API std::string toLowerAscii(std::string_view s);

// trimView: s without white space at either end (a view into s: keep s
// alive while it is used). All white space gives an empty view.
[[nodiscard]] BASE_API std::string_view trimView(std::string_view s) noexcept;

// parseInteger: the whole of text as an integer in [lo, hi]: an optional
// sign, then decimal digits or "0x"/"0X" and hexadecimal digits. No white
// space is allowed anywhere (trim first when the format allows it), nor an
// empty number. Returns false, leaving out unchanged, for any other text or
// a value outside [lo, hi] (however many digits it has).
[[nodiscard]] BASE_API bool parseInteger(std::string_view text, Int128 lo, Int128 hi,
                                         Int128& out) noexcept;

// describe: the text of the exception e holds: what() of a std::exception
// (base::Exception included: its message), "unknown exception" for any
// other type, "no exception" for a null e.
BASE_API String describe(const std::exception_ptr& e);

}  // namespace base
