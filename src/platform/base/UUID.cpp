/*
 * Creates, parses and prints 16-byte identifiers through libuuid, copying between its uuid_t and
 * m_bytes in each direction.
 */
#include "base/UUID.h"

#include <uuid/uuid.h>

#include <cctype>
#include <ostream>

#include "base/BaseExceptions.h"

namespace base
{
UUID::UUID()
{
    uuid_t u;
    uuid_generate_random(u);
    for (std::size_t i = 0; i < 16; ++i) m_bytes[i] = u[i];
}

UUID::UUID(const String& text)
{
    const std::string& s = text.toStdString();
    // The length is tested first because the loop reads s up to index 35. The loop then stops at
    // the first character that does not fit the pattern.
    bool ok = s.size() == 36;
    for (std::size_t i = 0; ok && i < 36; ++i)
    {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        ok = dash ? s[i] == '-' : std::isxdigit(static_cast<unsigned char>(s[i])) != 0;
    }
    uuid_t u;
    if (!ok || uuid_parse(s.c_str(), u) != 0)
        BASE_THROW(UUIDException, "Invalid UUID text \"" + text + "\"");
    for (std::size_t i = 0; i < 16; ++i) m_bytes[i] = u[i];
}

String UUID::toString() const
{
    uuid_t u;
    for (std::size_t i = 0; i < 16; ++i) u[i] = m_bytes[i];
    // Room for the 36 characters and the terminating NUL that uuid_unparse_lower writes.
    char buf[37];
    uuid_unparse_lower(u, buf);
    return String(buf);
}

std::ostream& operator<<(std::ostream& os, const UUID& u) { return os << u.toString(); }

}  // namespace base
