// ProcessorFunctions.h - processor family codes from names and from CPUID.
//
//   TOVIKNS2::get_processor_family("80486");                     // 6
//   base::String maker;
//   TOVIKNS2::ProcessorFunctions::Family(6, 8, "GenuineIntel", maker);  // 17, "Intel"
//
// The codes are the CIM processor family codes (K5 at 24, Duron at 29).
// get_processor_family compares the name exactly (case-sensitive); an
// unknown or empty name gives 0.
// Family: a CPUID family of 3 or less gives 2 with the maker unchanged.
// Otherwise every model row whose vendor text equals the given one (case
// ignored) sets the maker; the row of the given family gives the code of
// the model (0 where it knows none) when the model is at most 15. No row
// answering gives 2. ProcessorType is always 3 (a central processor).
//
// Thread-safety: constant tables; any thread. Errors: none.
#pragma once

#include "base/String.h"
#include "base/Types.h"
#include "hardware/Export.h"

namespace TOVIKNS2
{
HARDWARE_API base::UInt16 get_processor_family(const base::String& name);

namespace ProcessorFunctions
{
HARDWARE_API base::UInt16 ProcessorType(unsigned int family, unsigned int model,
                                        const base::String& vendor);
HARDWARE_API base::UInt16 Family(unsigned int family, unsigned int model,
                                 const base::String& vendor, base::String& manufacturer);
}  // namespace ProcessorFunctions
}  // namespace TOVIKNS2
