// SMBIOSDump: builds SMBIOS dumps in the layout dmidecode --dump-bin writes
// (the entry point at offset 0 pointing at the table at offset 0x20), so
// that the reader and dmidecode --from-dump can read the same bytes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace hardware_test
{
// One structure: its formatted area (type, length and handle are filled in)
// and its strings.
struct Structure
{
    std::uint8_t type;
    std::uint16_t handle;
    std::vector<std::uint8_t> fields;  // the bytes after the 4-byte header
    std::vector<std::string> strings;
};

// table: the structures laid out one after another.
std::string table(const std::vector<Structure>& structures);

// smbiosDump: an "_SM_" entry point of version major.minor and the BCD
// revision bcd, then the table. Counts and checksums are right unless told:
// badSmbiosSum breaks the 31-byte sum, countOverride replaces the count.
std::string smbiosDump(const std::string& tableBytes, std::uint16_t count, std::uint8_t major,
                       std::uint8_t minor, std::uint8_t bcd, bool badSmbiosSum = false);

// smbios3Dump: a 64-bit "_SM3_" entry point (24 bytes) of version
// major.minor whose table size is the table's, then the table; badSum breaks
// its checksum.
std::string smbios3Dump(const std::string& tableBytes, std::uint8_t major, std::uint8_t minor,
                        bool badSum = false);

// legacyDump: a "_DMI_" entry point alone, then the table.
std::string legacyDump(const std::string& tableBytes, std::uint16_t count, std::uint8_t bcd);

// The structures of a small desktop: BIOS, System, Base Board, Enclosure,
// Processor, one OEM Strings structure and the end of table.
std::vector<Structure> desktop();
}  // namespace hardware_test
