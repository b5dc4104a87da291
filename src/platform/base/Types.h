// Types.h - fixed-size integer and floating types of the base library.
//
// Provides Int8..Int64, UInt8..UInt64, Real32, Real64, UChar, Char16 (a UTF-16
// code unit) and Bool/IBool (a Boolean that starts false).
//
//   base::UInt16 port = 8080;
//   base::IBool seen;            // false until assigned
//
// Thread-safety: plain values. Error mode: none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "base/Export.h"

namespace base
{
using Int8 = std::int8_t;
using UInt8 = std::uint8_t;
using Int16 = std::int16_t;
using UInt16 = std::uint16_t;
using Int32 = std::int32_t;
using UInt32 = std::uint32_t;
using Int64 = std::int64_t;
using UInt64 = std::uint64_t;
using Real32 = float;
using Real64 = double;
using UChar = unsigned char;
using Char16 = std::uint16_t;

// Bool - a Boolean value that is false when default-constructed and prints as
// "true" / "false" through operator<< (and so through Format).
class Bool
{
public:
    constexpr Bool() noexcept = default;
    constexpr Bool(bool b) noexcept : m_value(b) {}
    constexpr operator bool() const noexcept { return m_value; }
    constexpr bool operator!() const noexcept { return !m_value; }
    const char* toString() const noexcept { return m_value ? "true" : "false"; }

private:
    bool m_value = false;
};

// IBool - the initialised Boolean used by records: same as Bool.
using IBool = Bool;

inline std::ostream& operator<<(std::ostream& os, Bool b) { return os << b.toString(); }

}  // namespace base
