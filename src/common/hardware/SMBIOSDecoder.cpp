// SMBIOSDecoder.cpp - structure walk and structure decoding.
#include "hardware/SMBIOSDecoder.h"

#include <cstdio>

#include "base/Format.h"

namespace TOVIKNS2
{
namespace DMI
{
namespace
{
// Field access bounded by the formatted area: each getter is false when the
// field lies outside it.
class Fields
{
public:
    // Splits a raw SMBIOS table into structures and turns each into a map of named text
    // properties. walkStructureTable copies the formatted bytes and strings of each structure into
    // a TableEntry; decodeStructure then picks a decoder by the type byte. The decoders read
    // through Fields, where has must be asked before byte, word or string, as these do not test
    // the offset. A field beyond the formatted area, as in tables of older versions, leaves its
    // property out of the map. Fields holds a reference, so the TableEntry must outlive it.
    explicit Fields(const TableEntry& s) : m_s(s) {}

    // The whole field must fit: eight bytes at offset 8 need a formatted area of at least 16.
    bool has(std::size_t offset, std::size_t size) const
    {
        return offset + size <= m_s.formatted.size();
    }
    base::UInt8 byte(std::size_t offset) const { return m_s.formatted[offset]; }
    // Little-endian: bytes 0x34 0x12 give 0x1234.
    base::UInt16 word(std::size_t offset) const
    {
        return static_cast<base::UInt16>(m_s.formatted[offset] | (m_s.formatted[offset + 1] << 8));
    }
    // string: the string whose number is at offset ("" for 0 or a number
    // beyond the set).
    // Firmware pads strings with blanks ("SABR1.86J.0012.P12.0103051047   ",
    // an asset tag of 31 blanks): they are cut, so an all-blank string is
    // empty.
    base::String string(std::size_t offset) const
    {
        // String numbers start at 1. walkStructureTable puts an empty string at index 0, so number
        // 0 needs no case of its own.
        const std::size_t n = m_s.formatted[offset];
        base::String text = n < m_s.strings.size() ? m_s.strings.at(n) : base::String();
        std::size_t end = text.length();
        while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
        return end == text.length() ? text : text.substring(0, end);
    }

private:
    const TableEntry& m_s;
};

using Properties = base::Map<base::String, base::String>;

// A field that is present but holds number 0 sets an empty property; a field outside the area sets
// none.
void setString(Properties& p, const Fields& f, const char* name, std::size_t offset)
{
    if (f.has(offset, 1)) p[name] = f.string(offset);
}

void setNamed(Properties& p, const Fields& f, const char* name, std::size_t offset,
              const string_enumeration_data* table)
{
    if (f.has(offset, 1)) p[name] = safe_locate_value(f.byte(offset), table);
}

void setWord(Properties& p, const Fields& f, const char* name, std::size_t offset)
{
    if (f.has(offset, 2)) p[name] = base::Format("%1", f.word(offset));
}

void decodeBIOS(Properties& p, const Fields& f)
{
    setString(p, f, "Vendor", 4);
    setString(p, f, "Version", 5);
    setString(p, f, "Date", 8);
    // The byte counts 64 KB blocks less one: 15 gives 1024 KBytes. The sum is done in int, so 255
    // gives 16384 and does not wrap.
    if (f.has(9, 1)) p["ROM Size"] = base::Format("%1 KBytes", (f.byte(9) + 1) * 64);
    if (f.has(6, 2))
    {
        char text[16] = {};
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(f.word(6)));
        p["Start Address"] = text;
    }
}

void decodeSystem(Properties& p, const Fields& f, base::UInt8 major, base::UInt8 minor)
{
    setString(p, f, "Manufacturer", 4);
    setString(p, f, "Product", 5);
    setString(p, f, "Version", 6);
    setString(p, f, "Serial Number", 7);
    // Version 2.0 structures end before the UUID. The major test lets 3.0 through although its
    // minor is 0.
    const bool from21 = major > 2 || (major == 2 && minor != 0);
    if (!from21) return;
    if (f.has(8, 16))
    {
        // From 2.6 on the first three fields are little-endian (the order
        // dmidecode prints them in); before, every byte is in table order.
        const bool from26 = major > 2 || (major == 2 && minor >= 6);
        // Entry i is the table byte printed at place i: the first four bytes are reversed, then
        // two pairs, and the last eight keep their order. Table bytes 33 22 11 00 print as
        // "00112233" from 2.6 on.
        static const std::size_t SWAPPED[16] = {3, 2, 1,  0,  5,  4,  7,  6,
                                                8, 9, 10, 11, 12, 13, 14, 15};
        bool allEqual = true;
        base::String uuid;
        for (std::size_t i = 0; i < 16; ++i)
        {
            const std::size_t at = 8 + (from26 ? SWAPPED[i] : i);
            // Sixteen equal bytes, such as all 00 or all FF, mean that no UUID was set, and the
            // property is left out. The test covers every byte whatever the print order.
            allEqual = allEqual && f.byte(8 + i) == f.byte(8);
            char hex[3] = {};
            std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(f.byte(at)));
            uuid += hex;
        }
        if (!allEqual) p["UUID"] = uuid;
    }
    setNamed(p, f, "Wake Up", 24, dmi_wake_up_type);
}

void decodeBaseBoard(Properties& p, const Fields& f)
{
    setString(p, f, "Manufacturer", 4);
    setString(p, f, "Product", 5);
    setString(p, f, "Version", 6);
    setString(p, f, "Serial Number", 7);
}

void decodeEnclosure(Properties& p, const Fields& f, std::size_t length)
{
    setString(p, f, "Manufacturer", 4);
    setString(p, f, "Version", 6);
    setString(p, f, "Serial Number", 7);
    setString(p, f, "Asset Tag Number", 8);
    if (f.has(5, 1))
    {
        // Bit 7 is not part of the type: 0x83 gives type 3.
        const base::UInt8 type = f.byte(5) & 0x7F;
        p["Type"] = safe_locate_value(type, dmi_enclosure_type);
        p["TypeNumber"] = base::Format("%1", static_cast<unsigned>(type));
    }
    // An area of nine bytes or fewer ends before the state fields, which start at offset 9.
    if (length <= 9) return;
    setNamed(p, f, "Bootup State", 9, dmi_enclosure_state);
    setNamed(p, f, "Power Supply State", 10, dmi_enclosure_state);
    setNamed(p, f, "Thermal State", 11, dmi_enclosure_state);
    setNamed(p, f, "Security Status", 12, dmi_enclosure_security_status);
}

void decodeProcessor(Properties& p, const Fields& f)
{
    setString(p, f, "Socket Designation", 4);
    setNamed(p, f, "Processor Type", 5, dmi_processor_type);
    setNamed(p, f, "Processor Family", 6, dmi_processor_family);
    setString(p, f, "Processor Manufacturer", 7);
    if (f.has(8, 8))
    {
        char text[20] = {};
        // Four little-endian words in table order: bytes 29 06 00 00 begin the text as "06290000".
        // Sixteen digits and the NUL fit the buffer.
        std::snprintf(text, sizeof text, "%04x%04x%04x%04x", static_cast<unsigned>(f.word(8)),
                      static_cast<unsigned>(f.word(10)), static_cast<unsigned>(f.word(12)),
                      static_cast<unsigned>(f.word(14)));
        p["Processor ID"] = text;
    }
    setString(p, f, "Processor Version", 16);
    if (f.has(17, 1))
    {
        // With bit 7 set, the low seven bits are the voltage in tenths: 0x8D holds 13, which is
        // 1.3.
        const base::UInt8 v = f.byte(17);
        p["Voltage"] =
            (v & 0x80) != 0
                ? base::String(base::Format("%1", static_cast<base::Real32>(v & 0x7F) / 10.0F))
                : base::String("FIXME!");
    }
    setWord(p, f, "External Clock (MHz)", 18);
    setWord(p, f, "Max Speed (MHz)", 20);
    setWord(p, f, "Current Speed (MHz)", 22);
    if (f.has(24, 1))
    {
        // One byte carries two values, bit 6 for the socket and the low three bits for the status:
        // 0x41 is a populated socket with status 1.
        p["Socket Populated"] = (f.byte(24) & 0x40) != 0 ? "True" : "False";
        p["Status"] = safe_locate_value(f.byte(24) & 0x07, dmi_processor_cpu_status);
    }
}
}  // namespace

// count is only an upper limit. The walk stops at the first structure that does not fit in the
// table and returns those before it, so the result may be shorter.
std::vector<TableEntry> walkStructureTable(std::string_view table, base::UInt32 count)
{
    std::vector<TableEntry> result;
    std::size_t offset = 0;
    for (base::UInt32 i = 0; i < count; ++i)
    {
        // Four bytes are the header: type, length and a two-byte handle.
        if (offset + 4 > table.size()) break;
        const std::size_t length = static_cast<unsigned char>(table[offset + 1]);
        // The length includes the header, so less than 4 is malformed; a larger one must not run
        // past the table.
        if (length < 4 || offset + length > table.size()) break;
        TableEntry entry;
        entry.formatted.assign(table.begin() + static_cast<std::ptrdiff_t>(offset),
                               table.begin() + static_cast<std::ptrdiff_t>(offset + length));
        // Takes index 0, so that the strings keep their numbers from 1.
        entry.strings.push_back(base::String());
        // The string set runs to the first two NULs in a row (two NULs alone
        // when it has no strings); its strings are the NUL-separated pieces.
        const std::size_t area = offset + length;
        // The explicit length 2 matters: from the bare literal the view would be empty and match
        // at once.
        const std::size_t end = table.find(std::string_view("\0\0", 2), area);
        // Without its end mark the extent of the set is unknown, so this structure is dropped too.
        if (end == std::string_view::npos) break;
        // For "A", NUL, "BC", NUL, NUL the end is at 4 and the pieces are "A" and "BC". Without
        // strings, end equals area and the loop does not run.
        for (std::size_t start = area; start < end;)
        {
            std::size_t nul = table.find('\0', start);
            if (nul > end) nul = end;
            entry.strings.push_back(base::String(table.substr(start, nul - start)));
            start = nul + 1;
        }
        result.push_back(std::move(entry));
        // Steps over both NULs to the next structure's type byte.
        offset = end + 2;
    }
    return result;
}

// The version matters only for the system structure, whose UUID depends on it.
DMIEntry decodeStructure(const TableEntry& structure, base::UInt8 major, base::UInt8 minor)
{
    const Fields f(structure);
    // Entries from walkStructureTable have at least four bytes; the fallbacks here serve an entry
    // built otherwise.
    const base::UInt8 type = f.has(0, 1) ? f.byte(0) : 0;
    const base::UInt16 handle = f.has(2, 2) ? f.word(2) : 0;
    DMIEntry entry(static_cast<DMIClass>(type), handle);
    // A reference into the entry, so the decoders fill the record that is returned.
    Properties& p = entry.properties;
    switch (type)
    {
        case DMI_BIOS:
            decodeBIOS(p, f);
            break;
        case DMI_SYSTEM:
            decodeSystem(p, f, major, minor);
            break;
        case DMI_BASE_BOARD:
            decodeBaseBoard(p, f);
            break;
        case DMI_SYSTEM_ENCLOSURE:
            decodeEnclosure(p, f, structure.formatted.size());
            break;
        case DMI_PROCESSOR:
            decodeProcessor(p, f);
            break;
        default:
            // Other types give their strings by number, from "string_value_0001" on. Starting at 1
            // skips the empty placeholder, and trailing blanks stay, since Fields::string is not
            // used.
            for (std::size_t n = 1; n < structure.strings.size(); ++n)
            {
                char name[48] = {};
                std::snprintf(name, sizeof name, "string_value_%04zu", n);
                p[name] = structure.strings.at(n);
            }
            break;
    }
    return entry;
}
}  // namespace DMI
}  // namespace TOVIKNS2
