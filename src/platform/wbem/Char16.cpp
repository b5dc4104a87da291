#include "wbem/Char16.h"

#include <ostream>

#include "wbem/detail/Text.h"

namespace wbem
{

base::String Char16::toString() const
{
    std::string s;
    detail::appendUTF8(s, m_value);
    return base::String(std::move(s));
}

std::ostream& operator<<(std::ostream& os, Char16 c) { return os << c.toString(); }

}  // namespace wbem
