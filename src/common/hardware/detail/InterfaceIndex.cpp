/*
 * Lists the class folder, reads one small number file per entry and returns the pairs sorted; an
 * entry without a usable number is skipped on its own.
 */
#include "hardware/detail/InterfaceIndex.h"

#include <algorithm>
#include <fstream>

#include "base/FileSystem.h"
#include "base/FixedPath.h"

namespace TOVIKNS2
{
namespace Platform
{
std::vector<std::pair<base::UInt32, base::String>> sysfsInterfaceIndex()
{
    std::vector<std::pair<base::UInt32, base::String>> entries;
    base::StringArray names;
    if (!base::FileSystem::getDirectoryContents(base::fixedPath("/sys/class/net"), names))
        return entries;
    for (const base::String& name : names)
    {
        if (name == "." || name == "..") continue;
        std::ifstream in(base::fixedPath("/sys/class/net/" + name + "/ifindex").c_str());
        unsigned long index = 0;
        // The range test must come before the cast: 4294967297 would otherwise become 1. A file
        // that did not open fails the extraction too.
        if (!(in >> index) || index == 0 || index > 0xffffffffUL) continue;
        entries.emplace_back(static_cast<base::UInt32>(index), name);
    }
    // Pairs compare by index first, as numbers, so 2 comes before 10.
    std::sort(entries.begin(), entries.end());
    return entries;
}
}  // namespace Platform
}  // namespace TOVIKNS2
