// XNames.h - the lookups of the X readers: the chipset family of an X video
// driver, the manufacturer and model of an EDID code pair, and the guesses
// that name a pointing device from its configuration. Private to the X
// readers (OrvaneCommonX.h) and their tests.
//
//   String manufacturer, model;
//   if (TOVIKNS2::edid_name_translation("DEL", 8720, manufacturer, model)) { ... }
//
// Every function but pnp_vendor_name is a pure lookup over constant tables: no logging, no
// exceptions but std::bad_alloc, safe on any thread. Texts are compared as
// whole strings; the comparisons that ignore letter case say so.
#pragma once

#include "base/String.h"
#include "base/Types.h"
#include "hardware/Export.h"

namespace TOVIKNS2
{
// x11_driver_name_translation: the chipset family of an X video driver module
// ("nv" -> "NVIDIA"), the driver name compared ignoring case; "Unknown" for a
// name the table does not hold, the empty one included.
HARDWARE_API base::String x11_driver_name_translation(const base::String& driver);

// edid_name_translation: the manufacturer name of a three-letter EDID code
// (compared ignoring case, no trimming) and, when its model table has the
// product number, the model name (the first equal row; else empty). False,
// both outputs untouched, for a code the table does not hold. code may be the
// same string as manufacturer: the code is compared before anything is written.
[[nodiscard]] HARDWARE_API bool edid_name_translation(const base::String& code,
                                                      base::UInt32 product,
                                                      base::String& manufacturer,
                                                      base::String& model);

// pnp_vendor_name: the maker of a three-letter EDID (PNP) code from the
// system's PNP id table, "/usr/share/hwdata/pnp.ids" ("ACR<tab>Acer
// Technologies" lines, read through the root seam; code compared ignoring
// case); empty when the table is missing or has no such code. The table is
// read once for the queries of a while (PassCache.h, one hour), per root.
// Thread-safety: any thread.
HARDWARE_API base::String pnp_vendor_name(const base::String& code);

// guess_hardware_type: "PS/2" for a device file beginning "/dev/psaux", "USB"
// for one beginning "/dev/input" (letter case counts), else "Unknown".
HARDWARE_API base::String guess_hardware_type(const base::String& deviceFile);

// guess_num_buttons: 2 for the protocol "ps/2", 3 for "imps/2" (ignoring case,
// whole text, no trimming), else 0.
HARDWARE_API base::UInt8 guess_num_buttons(const base::String& protocol);

// guess_device_name: "Generic <type> Mouse" for "ps/2", "Generic <type> Wheel
// Mouse" for "imps/2", "Unknown <type> Pointing Device" otherwise; with an
// empty hardware type "PS/2" stands in for the "ps/2" forms and nothing for
// the unknown one ("Unknown Pointing Device").
HARDWARE_API base::String guess_device_name(const base::String& protocol,
                                            const base::String& hardwareType);
}  // namespace TOVIKNS2
