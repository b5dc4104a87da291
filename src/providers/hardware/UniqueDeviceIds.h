// UniqueDeviceIds.h - device ids that are unique within one enumeration, for
// classes whose sources can name two devices alike (two "Power Button"
// keyboards of the X configuration, a "<default monitor>" on each screen).
//
//   UniqueDeviceIds ids;
//   ids("Power Button");   // "Power Button"
//   ids("Power Button");   // "Power Button #2"
//   ids("Power Button");   // "Power Button #3"
//
// The first device of an id keeps it unchanged, so the object path a site
// has already stored for it stays the same; each repeat gets " #<n>", n
// counting the devices of that id so far, raised past an id that the source
// itself gave. The empty id stays empty (the frame drops such an instance).
// Thread-safety: one object per enumeration; not shared.
#pragma once

#include <set>
#include <string>

#include "base/Format.h"
#include "base/String.h"

namespace TOVIKNS2
{
class UniqueDeviceIds
{
public:
    base::String operator()(const base::String& id)
    {
        if (id.empty() || m_given.insert(id.toStdString()).second) return id;
        for (unsigned n = 2;; ++n)
        {
            base::String candidate = base::Format("%1 #%2", id, n);
            if (m_given.insert(candidate.toStdString()).second) return candidate;
        }
    }

private:
    std::set<std::string> m_given;
};
}  // namespace TOVIKNS2
