/*
 * Imitates the Solaris sysinfo call with texts held in a process-wide map. Binding and unbinding
 * change the map, and callSysinfo copies from it without ever asking the system.
 */
#include "software/TOVIK_MockSysinfo.h"

#include <algorithm>
#include <cstring>

#include "base/Format.h"
#include "base/Logger.h"
#include "base/Map.h"

namespace TOVIKNS2
{
namespace Sysinfo
{
namespace
{
const char* const COMPONENT = "tovik.common.software.sysinfo";

base::Map<int, base::String>& sysinfoMap()
{
    static base::Map<int, base::String> sysinfo_map;
    return sysinfo_map;
}
}  // namespace

void bindNameWithValue(int command, const base::String& value)
{
    sysinfoMap().insert({command, value});
}

void unbindName(int command) { sysinfoMap().erase(command); }

long callSysinfo(int command, char* buffer, long count)
{
    base::Logger logger(COMPONENT);
    const auto bound = sysinfoMap().find(command);
    if (bound == sysinfoMap().end())
    {
        BASE_LOG_DEBUG3(logger, "Sysinfo: sysinfo() doesn't really exist on this platform.");
        return 0;
    }
    const base::String& text = bound->second;
    BASE_LOG_DEBUG3(
        logger, base::Format("Sysinfo: For name code(%1) found mocked value %2", command, text));
    const long length = static_cast<long>(text.length());
    // Leaves room for the NUL: "sparc" with a count of 4 gives n = 3, so the buffer gets "spa" and
    // the result is 6. A result above count tells the caller that the text was cut. A count of 0
    // gives -1 and copies nothing.
    const long n = std::min(length, count - 1);
    if (n > 0 && buffer != nullptr)
    {
        std::memcpy(buffer, text.c_str(), static_cast<std::size_t>(n));
        buffer[n] = '\0';
    }
    return length + 1;
}
}  // namespace Sysinfo
}  // namespace TOVIKNS2
