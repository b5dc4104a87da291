/*
 * Turns the code unit into UTF-8 through UCS4toUTF8; the stream operator prints that same text.
 */
#include "wbem/Char16.h"

#include <ostream>

#include "base/UTF8Utils.h"

namespace wbem
{

base::String Char16::toString() const
{
    std::string s;
    base::UTF8Utils::UCS4toUTF8(m_value, s);
    return base::String(std::move(s));
}

std::ostream& operator<<(std::ostream& os, Char16 c) { return os << c.toString(); }

}  // namespace wbem
