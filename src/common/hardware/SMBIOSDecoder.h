// SMBIOSDecoder.h - the pure half of the SMBIOS reader: cutting a structure
// table into structures and decoding one structure into named properties.
//
//   std::vector<TOVIKNS2::DMI::TableEntry> s =
//       TOVIKNS2::DMI::walkStructureTable(tableBytes, structureCount);
//   TOVIKNS2::DMI::DMIEntry e = TOVIKNS2::DMI::decodeStructure(s[0], 2, 4);
//
// Neither function reads a file: they take the bytes the reader fetched
// (OrvaneCommonDMI.h). Both keep strictly inside what they are given:
//   - walkStructureTable takes at most count structures and stops early,
//     keeping those completed, at a structure whose header, formatted area
//     or string set would run past the end of the bytes, or whose length
//     byte is below 4. A count of 0 or no bytes gives no structures.
//   - decodeStructure reads each field at its fixed offset and leaves out a
//     property whose field lies beyond the formatted area; a string number
//     beyond the structure's strings gives the empty text (as number 0 does);
//     trailing blanks and tabs of a string are cut (an all-blank string is
//     empty).
//   - "UUID": 32 lowercase hex digits; from revision 2.6 on the first three
//     fields are taken as little-endian (the order dmidecode prints), before
//     it every byte in table order; left out when all 16 bytes are equal
//     (unset, 00 or FF).
//
// Decoded types: 0 BIOS, 1 System ("UUID" and "Wake Up" from revision 2.1
// on), 2 Base Board, 3 System Enclosure (the four states only when the
// length is above 9), 4 Processor; every other type gets only its strings,
// as "string_value_0001" onwards.
//
// Thread-safety: pure functions. Errors: none thrown but std::bad_alloc.
#pragma once

#include <string_view>
#include <vector>

#include "base/String.h"
#include "base/Types.h"
#include "hardware/DMIEntry.h"
#include "hardware/Export.h"

namespace TOVIKNS2
{
namespace DMI
{
// One structure as the walk found it: its formatted area (from the type byte
// on, as many bytes as its length byte says) and its strings, element 0 the
// empty text and element n string n.
struct HARDWARE_API TableEntry
{
    std::vector<base::UInt8> formatted;
    base::StringArray strings;
};

HARDWARE_API std::vector<TableEntry> walkStructureTable(std::string_view table, base::UInt32 count);

// decodeStructure: the entry of one structure at the structure revision
// major.minor (the BCD revision byte of the entry point's DMI part).
HARDWARE_API DMIEntry decodeStructure(const TableEntry& structure, base::UInt8 major,
                                      base::UInt8 minor);
}  // namespace DMI
}  // namespace TOVIKNS2
