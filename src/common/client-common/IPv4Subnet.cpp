// IPv4Subnet.cpp - see IPv4Subnet.h.
#include "client-common/IPv4Subnet.h"

#include <algorithm>

#include "text/TextConversions.h"

namespace OrvaneKovo
{

base::String ipv4SubnetOf(const base::String& address, const base::String& mask)
{
    const base::StringArray a = address.tokenize(".");
    const base::StringArray m = mask.tokenize(".");
    base::String entry;
    // Only positions present in both texts are combined, which keeps both indexes in range.
    const std::size_t parts = std::min(a.size(), m.size());
    for (std::size_t i = 0; i < parts; ++i)
    {
        unsigned int addressPart = 0;
        unsigned int maskPart = 0;
        if (!TOVIKNS2::extract_numbers(a[i], addressPart, "IP address number", "Discovery: ") ||
            !TOVIKNS2::extract_numbers(m[i], maskPart, "IP address mask", "Discovery: "))
        {
            // A failed read also discards the parts joined so far.
            return base::String();
        }
        // A part that was read adds at least "0", so entry is empty only before the first one.
        if (!entry.empty())
        {
            entry += ".";
        }
        // For example, 37 & 240 gives 32.
        entry += base::String(static_cast<base::UInt32>(addressPart & maskPart));
    }
    return entry;
}

}  // namespace OrvaneKovo
