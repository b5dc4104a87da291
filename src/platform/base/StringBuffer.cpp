/*
 * Writes exactly length() bytes, so embedded NULs survive and field width is ignored.
 */
#include "base/StringBuffer.h"

#include <ostream>

namespace base
{
std::ostream& operator<<(std::ostream& os, const StringBuffer& b)
{
    return os.write(b.c_str(), static_cast<std::streamsize>(b.length()));
}
}  // namespace base
