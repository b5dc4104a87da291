// DMIEntry.h - one decoded SMBIOS structure and the names of its codes.
//
//   TOVIKNS2::DMI::DMIEntry e(TOVIKNS2::DMI::DMI_SYSTEM, 0x0100);
//   e.properties["Serial Number"] = "CZ1234";
//   TOVIKNS2::DMI::toString(e.dmiClass);   // "System"
//   std::cout << e;   // type=System, handle=256, Properties={ { "Serial Number"="CZ1234" } }
//
// A DMIEntry holds the structure's class (its SMBIOS type, or one of the two
// values of the system's own: DMI_SMBIOS for the reader's version entry,
// DMI_UNINITIALIZED for an entry never filled), its handle and its
// properties by name (byte-wise name order). The decoder (SMBIOSReader.h)
// fills them; the property names it uses are those of the SMBIOS fields
// ("Vendor", "Serial Number", "TypeNumber", ...).
//
// The name tables list the SMBIOS values of the decoded fields; a table ends
// with a row whose name is null. locate_value gives null for a value the
// table lacks, safe_locate_value the empty text.
//
// Thread-safety: values and constant tables. Errors: none.
#pragma once

#include <ostream>

#include "base/Map.h"
#include "base/String.h"
#include "base/Types.h"
#include "hardware/Export.h"

namespace TOVIKNS2
{
namespace DMI
{
// The SMBIOS structure type numbers 0 to 255 and the two values above.
enum DMIClass : base::UInt16
{
    DMI_BIOS = 0,
    DMI_SYSTEM = 1,
    DMI_BASE_BOARD = 2,
    DMI_SYSTEM_ENCLOSURE = 3,
    DMI_PROCESSOR = 4,
    DMI_END_OF_TABLE = 127,
    DMI_SMBIOS = 256,
    DMI_UNINITIALIZED = 257
};

// toString: the class name ("BIOS", "System Enclosure", ...), or
// "Unknown(<value>)" for a value without a name.
HARDWARE_API base::String toString(DMIClass c);
HARDWARE_API std::ostream& operator<<(std::ostream& out, DMIClass c);

struct HARDWARE_API DMIEntry
{
    explicit DMIEntry(DMIClass c = DMI_UNINITIALIZED, base::UInt16 h = 0xFFFF)
        : handle(h), dmiClass(c)
    {
    }

    base::UInt16 handle;
    DMIClass dmiClass;
    base::Map<base::String, base::String> properties;

    bool operator==(const DMIEntry&) const = default;
};

// The text form: type=<name>, handle=<decimal>, Properties={ { "n"="v" }... }
HARDWARE_API std::ostream& operator<<(std::ostream& out, const DMIEntry& e);

// One row of a name table.
struct string_enumeration_data
{
    base::UInt8 value;
    const char* name;
};

HARDWARE_API extern const string_enumeration_data dmi_wake_up_type[];
HARDWARE_API extern const string_enumeration_data dmi_enclosure_type[];
HARDWARE_API extern const string_enumeration_data dmi_enclosure_state[];
HARDWARE_API extern const string_enumeration_data dmi_enclosure_security_status[];
HARDWARE_API extern const string_enumeration_data dmi_processor_type[];
HARDWARE_API extern const string_enumeration_data dmi_processor_cpu_status[];
HARDWARE_API extern const string_enumeration_data dmi_processor_family[];

// locate_value: the name of the first row with value; null when none.
HARDWARE_API const char* locate_value(base::UInt8 value, const string_enumeration_data* table);
// safe_locate_value: the same, the empty text instead of null.
HARDWARE_API base::String safe_locate_value(base::UInt8 value,
                                            const string_enumeration_data* table);
}  // namespace DMI
}  // namespace TOVIKNS2
