// HardwareRecords.cpp - the one behaviour of the records: splitting a PCI
// address.
#include "hardware/HardwareRecords.h"

#include <exception>

#include "base/Format.h"
#include "base/Logger.h"

namespace TOVIKNS2
{
// Locates the separators of the address first, then cuts out the three parts and converts them in
// the order bus, device, function, so a text of the wrong shape is rejected before an output is
// touched.
bool pci_information::extract_address(base::UInt32& bus, base::UInt32& device,
                                      base::UInt32& function) const
{
    const base::Logger logger("tovik.common");
    BASE_LOG_DEBUG(logger, base::Format("PCI extract: Extract called for \"%1\"", address));
    // A domain ("0001:00:02.0") comes before the bus.
    std::size_t colon = address.empty() ? base::String::npos : address.indexOf(':');
    std::size_t busStart = 0;
    const std::size_t second =
        colon == base::String::npos ? colon : address.indexOf(':', colon + 1);
    // With two colons the first one ends the domain. In "0001:00:02.0" they stand at 4 and 7, so
    // the bus starts at 5 and the parts are "00", "02" and "0".
    if (second != base::String::npos)
    {
        busStart = colon + 1;
        colon = second;
    }
    // Searching from the colon ignores a dot in front of it, and keeps the length dot - colon - 1
    // below from going negative.
    const std::size_t dot = colon == base::String::npos ? colon : address.indexOf('.', colon);
    if (dot == base::String::npos)
    {
        BASE_LOG_DEBUG(logger, "PCI extract: extract_address failed.");
        return false;
    }
    const base::String busText = address.substring(busStart, colon - busStart);
    const base::String deviceText = address.substring(colon + 1, dot - colon - 1);
    const base::String functionText = address.substring(dot + 1);
    BASE_LOG_DEBUG(logger, base::Format("PCI extract: bus=\"%1\", device=\"%2\", function=\"%3\"\n",
                                        busText, deviceText, functionText));
    try
    {
        bus = busText.toUInt32(16);
        device = deviceText.toUInt32(16);
        function = functionText.toUInt32(16);
    }
    catch (const std::exception&)
    {
        BASE_LOG_DEBUG(logger, "PCI extract: extract_address failed.");
        return false;
    }
    BASE_LOG_DEBUG(logger, base::Format("PCI extract: extract succeeded: bus=%1, device=%2, "
                                        "function=%3\n",
                                        bus, device, function));
    return true;
}
}  // namespace TOVIKNS2
