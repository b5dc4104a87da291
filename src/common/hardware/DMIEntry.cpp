// DMIEntry.cpp - class names and the name tables of the decoded fields.
#include "hardware/DMIEntry.h"

#include "base/Format.h"

namespace TOVIKNS2
{
namespace DMI
{
namespace
{
// Turns numeric SMBIOS codes into text and prints decoded entries. Class numbers are looked up in
// a private table that toString searches; both stream operators go through toString, so a class
// reads the same alone and inside an entry. Field codes use the public tables below, which are
// passed as bare pointers and so carry an end row with a null name. The two lookup functions walk
// such a table and differ in their answer for a value without a row. Everything here is constant
// data and pure functions, with no call order to keep.
struct ClassName
{
    base::UInt16 value;
    const char* name;
};

// This table needs no end row, because toString loops over the array itself and knows its length.
// The numbers are not contiguous (33 is followed by 36, 127 by 256), so a row's position can't
// stand in for its value.
constexpr ClassName CLASS_NAMES[] = {
    {0, "BIOS"},
    {1, "System"},
    {2, "Base Board"},
    {3, "System Enclosure"},
    {4, "Processor"},
    {5, "Memory Controller"},
    {6, "Memory Module"},
    {7, "Cache"},
    {8, "Port Connector"},
    {9, "System Slots"},
    {10, "On-Board Devices"},
    {11, "OEM Strings"},
    {12, "System Configuration"},
    {13, "BIOS Language"},
    {14, "Group Associations"},
    {15, "System Event Log"},
    {16, "Physical Memory Array"},
    {17, "Memory Device"},
    {18, "32-Bit Memory Error"},
    {19, "Memory Array Mapped Address"},
    {20, "Memory Device Mapped Address"},
    {21, "Built-in Pointing Device"},
    {22, "Portable Battery"},
    {23, "System Reset"},
    {24, "Hardware Security"},
    {25, "System Power Controls"},
    {26, "Voltage Probe"},
    {27, "Cooling Device"},
    {28, "Temperature Probe"},
    {29, "Electrical Current Probe"},
    {30, "Out-of-band Remote Access"},
    {31, "Boot Integrity Services"},
    {32, "System Boot"},
    {33, "64-Bit Memory Error"},
    {36, "Management Device Threshold Data"},
    {126, "Inactive"},
    {127, "End of table"},
    {256, "SMBIOS"},
    {257, "UNINITIALIZED"},
};
}  // namespace

// A linear search: type 4 gives "Processor", while 34 has no row, leaves the loop and gives
// "Unknown(34)".
base::String toString(DMIClass c)
{
    for (const ClassName& row : CLASS_NAMES)
        if (row.value == c) return row.name;
    // The cast hands Format a plain number. DMIClass has its own stream operator, which calls
    // toString, so formatting the enum itself could lead back here.
    return base::Format("Unknown(%1)", static_cast<unsigned>(c));
}

std::ostream& operator<<(std::ostream& out, DMIClass c) { return out << toString(c); }

// Properties follow one another without a separator, in the map's order: two of them print as {
// "a"="1" }{ "b"="2" }. An entry without properties still prints both outer braces.
std::ostream& operator<<(std::ostream& out, const DMIEntry& e)
{
    out << "type=" << toString(e.dmiClass) << ", handle=" << e.handle << ", Properties={ ";
    for (const auto& p : e.properties) out << "{ \"" << p.first << "\"=\"" << p.second << "\" }";
    return out << " }";
}

// The table must not be null and must end with a null-name row, since nothing else stops the walk.
// With duplicate values the first row would win.
const char* locate_value(base::UInt8 value, const string_enumeration_data* table)
{
    // The end is recognised by the name, not the value, because 0 is a real code in some tables: 0
    // gives "Reserved" in dmi_wake_up_type. In dmi_enclosure_type, which has no row for 0, the
    // loop stops at the end row before comparing it, so 0 gives null.
    for (const string_enumeration_data* row = table; row->name != nullptr; ++row)
        if (row->value == value) return row->name;
    return nullptr;
}

// For callers that store the text directly and can't take a null pointer. A row whose name is
// itself empty gives the same result as a missing row; a caller that must tell them apart needs
// locate_value.
base::String safe_locate_value(base::UInt8 value, const string_enumeration_data* table)
{
    const char* name = locate_value(value, table);
    return name != nullptr ? base::String(name) : base::String();
}

// The value 0 occurs twice, as "Reserved" and in the end row; the lookup meets the real row first.
const string_enumeration_data dmi_wake_up_type[] = {
    {0, "Reserved"},          {1, "Other"},      {2, "Unknown"},      {3, "APM Timer"},
    {4, "Modem Ring"},        {5, "Lan Remote"}, {6, "Power Switch"}, {7, "PCI PME#"},
    {8, "AC Power Restored"}, {0, nullptr}};

// SMBIOS keeps a lock flag in bit 7 of the enclosure type byte, so the lookup needs the low seven
// bits alone: 0x03 gives "Desktop", 0x83 finds no row.
const string_enumeration_data dmi_enclosure_type[] = {{1, "Other"},
                                                      {2, "Unknown"},
                                                      {3, "Desktop"},
                                                      {4, "Low Profile Desktop"},
                                                      {5, "Pizza Box"},
                                                      {6, "Mini Tower"},
                                                      {7, "Tower"},
                                                      {8, "Portable"},
                                                      {9, "LapTop"},
                                                      {10, "Notebook"},
                                                      {11, "Hand Held"},
                                                      {12, "Docking Station"},
                                                      {13, "All in One"},
                                                      {14, "Sub Notebook"},
                                                      {15, "Space-saving"},
                                                      {16, "Lunch Box"},
                                                      {17, "Main Server Chassis"},
                                                      {18, "Expansion Chassis"},
                                                      {19, "SubChassis"},
                                                      {20, "Bus Expansion Chassis"},
                                                      {21, "Peripheral Chassis"},
                                                      {22, "RAID Chassis"},
                                                      {23, "Rack Mount Chassis"},
                                                      {24, "Sealed-case PC"},
                                                      {0, nullptr}};

// SMBIOS uses this one set of codes for the boot-up, power supply and thermal states of an
// enclosure.
const string_enumeration_data dmi_enclosure_state[] = {
    {1, "Other"},    {2, "Unknown"},         {3, "Safe"}, {4, "Warning"},
    {5, "Critical"}, {6, "Non-recoverable"}, {0, nullptr}};

const string_enumeration_data dmi_enclosure_security_status[] = {
    {1, "Other"},
    {2, "Unknown"},
    {3, "None"},
    {4, "External interface locked out"},
    {5, "External interface enabled"},
    {0, nullptr}};

const string_enumeration_data dmi_processor_type[] = {
    {1, "Other"},          {2, "Unknown"},       {3, "Central Processor"},
    {4, "Math Processor"}, {5, "DSP Processor"}, {6, "Video Processor"},
    {0, nullptr}};

// These are the values of the low three bits of the SMBIOS processor status byte; bit 6 there
// tells whether the socket is populated. A byte of 0x41 must therefore be masked to 1 before it
// finds "CPU Enabled". Codes 5 and 6 have rows with empty names, so locate_value gives a non-null
// pointer for them.
const string_enumeration_data dmi_processor_cpu_status[] = {
    {0, "Unknown"},
    {1, "CPU Enabled"},
    {2, "CPU Disabled by User (BIOS Setup)"},
    {3, "CPU Disabled by BIOS (POST Error)"},
    {4, "CPU Idle (Not Enabled)"},
    {5, ""},
    {6, ""},
    {7, "Other"},
    {0, nullptr}};

// The codes have gaps, such as 0x14 to 0x17, and a code in a gap is treated like any other missing
// value. New rows must go before the end row, or the walk won't reach them.
const string_enumeration_data dmi_processor_family[] = {
    {0x01, "Other"},
    {0x02, "Unknown"},
    {0x03, "8086"},
    {0x04, "80286"},
    {0x05, "80386"},
    {0x06, "80486"},
    {0x07, "8087"},
    {0x08, "80287"},
    {0x09, "80387"},
    {0x0A, "80487"},
    {0x0B, "Pentium brand"},
    {0x0C, "Pentium Pro"},
    {0x0D, "Pentium II"},
    {0x0E, "Pentium processor with MMX technology"},
    {0x0F, "Celeron"},
    {0x10, "Pentium II Xeon"},
    {0x11, "Pentium III"},
    {0x12, "M1 Family"},
    {0x13, "M2 Family"},
    {0x18, "K5 Family"},
    {0x19, "K6 Family"},
    {0x1A, "K6-2"},
    {0x1B, "K6-3"},
    {0x1C, "AMD Athlon Processor Family"},
    {0x1D, "AMD Duron Processor"},
    {0x1E, "AMD2900 Family"},
    {0x1F, "K6-2+"},
    {0x20, "Power PC Family"},
    {0x21, "Power PC 601"},
    {0x22, "Power PC 603"},
    {0x23, "Power PC 603+"},
    {0x24, "Power PC 604"},
    {0x25, "Power PC 620"},
    {0x26, "Power PC X704"},
    {0x27, "Power PC 750"},
    {0x30, "Alpha Family"},
    {0x31, "Alpha 21064"},
    {0x32, "Alpha 21066"},
    {0x33, "Alpha 21164"},
    {0x34, "Alpha 21164PC"},
    {0x35, "Alpha 21164a"},
    {0x36, "Alpha 21264"},
    {0x37, "Alpha 21364"},
    {0x40, "MIPS Family"},
    {0x41, "MIPS R4000"},
    {0x42, "MIPS R4200"},
    {0x43, "MIPS R4400"},
    {0x44, "MIPS R4600"},
    {0x45, "MIPS R10000"},
    {0x50, "SPARC Family"},
    {0x51, "SuperSPARC"},
    {0x52, "microSPARC II"},
    {0x53, "microSPARC IIep"},
    {0x54, "UltraSPARC"},
    {0x55, "UltraSPARC II"},
    {0x56, "UltraSPARC IIi"},
    {0x57, "UltraSPARC III"},
    {0x58, "UltraSPARC IIIi"},
    {0x60, "68040"},
    {0x61, "68xxx Family"},
    {0x62, "68000"},
    {0x63, "68010"},
    {0x64, "68020"},
    {0x65, "68030"},
    {0x70, "Hobbit Family"},
    {0x78, "Crusoe TM5000 Family"},
    {0x79, "Crusoe TM3000 Family"},
    {0x80, "Weitek"},
    {0x82, "Itanium Processor"},
    {0x90, "PA-RISC Family"},
    {0x91, "PA-RISC 8500"},
    {0x92, "PA-RISC 8000"},
    {0x93, "PA-RISC 7300LC"},
    {0x94, "PA-RISC 7200"},
    {0x95, "PA-RISC 7100LC"},
    {0x96, "PA-RISC 7100"},
    {0xA0, "V30 Family"},
    {0xB0, "Pentium III Xeon"},
    {0xB1, "Pentium III Processor with Intel SpeedStep Technology"},
    {0xB2, "Pentium 4"},
    {0xB3, "Intel Xeon"},
    {0xB4, "AS400 Family"},
    {0xB5, "Intel Xeon processor MP"},
    {0xB6, "AMD AthlonXP Family"},
    {0xB7, "AMD AthlonMP Family"},
    {0xB8, "Intel Itanium 2"},
    {0xB9, "AMD Opteron Family"},
    {0xBE, "K7"},
    {0xC8, "IBM390 Family"},
    {0xC9, "G4"},
    {0xCA, "G5"},
    {0xFA, "i860"},
    {0xFB, "i960"},
    {0, nullptr}};
}  // namespace DMI
}  // namespace TOVIKNS2
