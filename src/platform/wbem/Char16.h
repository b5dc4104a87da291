// Char16.h - the CIM char16 value: one UTF-16 code unit.
//
// A distinct type (not an integer) so that a CIMValue made from a Char16 is a
// char16 and one made from a UInt16 is a uint16.
//
//   wbem::Char16 c('A');
//   c.toString();    // "A" (UTF-8 of the code unit)
//
// Thread-safety: a value type. Nothing throws except allocation.
#pragma once

#include <iosfwd>

#include "base/String.h"
#include "base/Types.h"
#include "wbem/Export.h"

namespace wbem
{

class WBEM_API Char16
{
public:
    Char16() = default;
    explicit Char16(base::UInt16 value) : m_value(value) {}
    explicit Char16(char c) : m_value(static_cast<unsigned char>(c)) {}
    base::UInt16 getValue() const { return m_value; }
    // The UTF-8 form of the code unit (a lone surrogate gives U+FFFD).
    base::String toString() const;
    friend bool operator==(Char16 a, Char16 b) { return a.m_value == b.m_value; }
    friend bool operator!=(Char16 a, Char16 b) { return a.m_value != b.m_value; }
    friend bool operator<(Char16 a, Char16 b) { return a.m_value < b.m_value; }

private:
    base::UInt16 m_value = 0;
};

WBEM_API std::ostream& operator<<(std::ostream& os, Char16 c);

}  // namespace wbem
