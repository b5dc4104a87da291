/*
 * Answers sysconf queries from a process-wide map of fixed values and asks the system for the
 * codes that are not in it.
 */
#include "software/TOVIK_MockSysconf.h"

#include <unistd.h>

#include "base/Format.h"
#include "base/Logger.h"
#include "base/Map.h"

namespace TOVIKNS2
{
namespace
{
const char* const COMPONENT = "tovik.common.software.sysconf";

// The map is built on first use, so a binding made during static initialization already finds it
// ready.
base::Map<int, long>& sysconfMap()
{
    static base::Map<int, long> sysconf_map;
    return sysconf_map;
}
}  // namespace

void bindNameWithValue(int name, long value) { sysconfMap().insert({name, value}); }

void unbindName(int name) { sysconfMap().erase(name); }

long callSysconf(int name)
{
    base::Logger logger(COMPONENT);
    const auto bound = sysconfMap().find(name);
    if (bound != sysconfMap().end())
    {
        BASE_LOG_DEBUG3(logger, base::Format("Sysconf: For name code(%1) found mocked value %2",
                                             name, bound->second));
        return bound->second;
    }
    BASE_LOG_DEBUG3(logger, "Sysconf: Calling system sysconf().");
    return ::sysconf(name);
}
}  // namespace TOVIKNS2
