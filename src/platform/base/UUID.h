// UUID.h - UUID, a 128-bit universally unique identifier.
//
//   base::UUID id;                       // a new random (version 4) UUID
//   id.toString();                       // "1b4e28ba-2fa1-11d2-883f-0016d3cca427"
//   base::UUID same(id.toString());      // parse; throws UUIDException
//
// Text form: 36 characters, lower-case hex in 8-4-4-4-12 groups, no braces.
// The text constructor accepts upper or lower case, without braces, and
// throws UUIDException for anything else. Generation uses libuuid's random
// generator (the kernel's random source). Thread-safety: a value type;
// generation is thread-safe.
#pragma once

#include <array>
#include <iosfwd>

#include "base/Export.h"
#include "base/String.h"
#include "base/Types.h"

namespace base
{
class BASE_API UUID
{
public:
    UUID();
    explicit UUID(const String& text);

    String toString() const;
    const std::array<UInt8, 16>& bytes() const noexcept { return m_bytes; }

    friend bool operator==(const UUID& a, const UUID& b) noexcept { return a.m_bytes == b.m_bytes; }
    friend bool operator!=(const UUID& a, const UUID& b) noexcept { return a.m_bytes != b.m_bytes; }
    friend bool operator<(const UUID& a, const UUID& b) noexcept { return a.m_bytes < b.m_bytes; }

private:
    std::array<UInt8, 16> m_bytes;
};

BASE_API std::ostream& operator<<(std::ostream& os, const UUID& u);

}  // namespace base
