// LinuxNetworkEnumerator.cpp - interfaces from the kernel's name index.
#include "hardware/LinuxNetworkEnumerator.h"

#include <net/if.h>

#include <utility>
#include <vector>

#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "hardware/detail/InterfaceIndex.h"

namespace TOVIKNS2
{
namespace Platform
{
namespace
{
// Lists the machine's network interfaces and creates interface objects for them. The queries share
// one walk, forEachIndexEntry, and differ only in the function they hand to it: collecting names,
// collecting objects, or stopping at the first matching name. The walk takes its pairs of name and
// index from sysfs, or from if_nameindex when sysfs yields none. No list is kept between calls, so
// two queries in a row can see different interfaces.
base::String withPrefix(const base::String& text)
{
    return base::String("linux_network_enumerator: ") + text;
}

// forEachIndexEntry: f(name, index) for each interface in index order until
// f returns false: those of sysfs, else the kernel's list; false when
// neither can be had (logged).
template <class F>
bool forEachIndexEntry(const base::Logger& logger, F f)
{
    const std::vector<std::pair<base::UInt32, base::String>> fromSysfs = sysfsInterfaceIndex();
    // The two sources are never mixed: a single sysfs entry is enough to leave the kernel's list
    // unasked.
    if (!fromSysfs.empty())
    {
        for (const auto& [index, name] : fromSysfs)
        {
            if (!f(name, index)) break;
        }
        // True means that a list was available, even if f stopped early; it does not say that f
        // found anything.
        return true;
    }
    struct if_nameindex* list = ::if_nameindex();
    if (list == nullptr)
    {
        BASE_LOG_ERROR(logger, withPrefix("call to if_nameindex() failed!"));
        return false;
    }
    // The array has no count; an entry with index 0 and a null name marks its end.
    for (const struct if_nameindex* i = list; i->if_index != 0 && i->if_name != nullptr; ++i)
    {
        if (!f(base::String(i->if_name), static_cast<base::UInt32>(i->if_index))) break;
    }
    ::if_freenameindex(list);
    // Both the end of the list and an early stop arrive here, after the list has been released, so
    // f must not keep pointers into it.
    return true;
}
}  // namespace

base::StringArray linux_network_enumerator::getInterfaceNames() const
{
    const base::Logger logger("tovik.common");
    BASE_LOG_DEBUG(logger, withPrefix("getInterfaceNames() called"));
    base::StringArray names;
    (void)forEachIndexEntry(
        logger,
        [&](const base::String& name, base::UInt32)
        {
            names.push_back(name);
            BASE_LOG_DEBUG(logger, withPrefix(base::Format("  Adding interface %1", name)));
            return true;
        });
    BASE_LOG_DEBUG(logger, withPrefix(base::Format(
                               "getInterfaceNames() done -- found %1 interfaces", names.size())));
    return names;
}

// Returns a null reference when no interface has the name and also when no list could be had, so
// callers must test it before use.
network_interface_ref linux_network_enumerator::getInterface(const base::String& name) const
{
    const base::Logger logger("tovik.common");
    BASE_LOG_DEBUG(logger, withPrefix(base::Format("getInterface(%1) called", name)));
    network_interface_ref found;
    (void)forEachIndexEntry(logger,
                            [&](const base::String& entry, base::UInt32 index)
                            {
                                // Returning true moves on to the next entry; the false after a
                                // match ends the walk.
                                if (name.compareTo(entry) != 0) return true;
                                found =
                                    network_interface_ref(new linux_network_interface(name, index));
                                return false;
                            });
    if (!found.isNull())
    {
        BASE_LOG_DEBUG(logger, withPrefix("getInterface() done -- Found matching interface name"));
        return found;
    }
    BASE_LOG_ERROR(logger, withPrefix(base::Format("No matching interface for %1", name)));
    BASE_LOG_DEBUG(logger, withPrefix("getInterface() done"));
    return found;
}

// Creates a new object per interface on each call, in the order of the walk; the array is empty if
// no list could be had.
base::Array<network_interface_ref> linux_network_enumerator::getAllInterfaces() const
{
    const base::Logger logger("tovik.common");
    BASE_LOG_DEBUG(logger, withPrefix("getAllInterfaces() called"));
    base::Array<network_interface_ref> all;
    (void)forEachIndexEntry(
        logger,
        [&](const base::String& name, base::UInt32 index)
        {
            BASE_LOG_DEBUG(logger,
                           withPrefix(base::Format("  Adding interface %1 with interface index %2",
                                                   name, index)));
            all.push_back(network_interface_ref(new linux_network_interface(name, index)));
            return true;
        });
    BASE_LOG_DEBUG(logger, withPrefix(base::Format("Found %1 network interfaces", all.size())));
    BASE_LOG_DEBUG(logger, withPrefix("getAllInterfaces() done"));
    return all;
}

network_enumerator_ref linux_network_enumerator::create_network_enumerator()
{
    return network_enumerator_ref(new linux_network_enumerator());
}
}  // namespace Platform
}  // namespace TOVIKNS2
