// SMBIOSDump_helper.cpp - synthetic SMBIOS dumps for the reader's tests.
#include "SMBIOSDump.h"

namespace hardware_test
{
namespace
{
void put16(std::string& s, std::size_t at, std::uint16_t v)
{
    s[at] = static_cast<char>(v & 0xff);
    s[at + 1] = static_cast<char>(v >> 8);
}

void put32(std::string& s, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// fixSum: sets the byte at sumAt so that bytes [from, from + n) add up to 0.
void fixSum(std::string& s, std::size_t from, std::size_t n, std::size_t sumAt)
{
    s[sumAt] = 0;
    unsigned sum = 0;
    for (std::size_t i = from; i < from + n; ++i) sum += static_cast<unsigned char>(s[i]);
    s[sumAt] = static_cast<char>((256 - (sum & 0xff)) & 0xff);
}

// dmiPart: the 15-byte DMI entry point at offset at of s.
void dmiPart(std::string& s, std::size_t at, std::uint16_t length, std::uint16_t count,
             std::uint8_t bcd)
{
    s.replace(at, 5, "_DMI_");
    put16(s, at + 6, length);
    put32(s, at + 8, 0x20);
    put16(s, at + 12, count);
    s[at + 14] = static_cast<char>(bcd);
    fixSum(s, at, 15, at + 5);
}
}  // namespace

std::string table(const std::vector<Structure>& structures)
{
    std::string out;
    for (const Structure& s : structures)
    {
        out += static_cast<char>(s.type);
        out += static_cast<char>(4 + s.fields.size());
        out += static_cast<char>(s.handle & 0xff);
        out += static_cast<char>(s.handle >> 8);
        out.append(s.fields.begin(), s.fields.end());
        for (const std::string& text : s.strings) out += text + '\0';
        if (s.strings.empty()) out += '\0';
        out += '\0';
    }
    return out;
}

std::string smbiosDump(const std::string& tableBytes, std::uint16_t count, std::uint8_t major,
                       std::uint8_t minor, std::uint8_t bcd, bool badSmbiosSum)
{
    std::string s(0x20, '\0');
    s.replace(0, 4, "_SM_");
    s[5] = 0x1f;
    s[6] = static_cast<char>(major);
    s[7] = static_cast<char>(minor);
    put16(s, 8, 0x100);
    dmiPart(s, 16, static_cast<std::uint16_t>(tableBytes.size()), count, bcd);
    fixSum(s, 0, 31, 4);
    if (badSmbiosSum) s[4] = static_cast<char>(s[4] + 1);
    return s + tableBytes;
}

std::string smbios3Dump(const std::string& tableBytes, std::uint8_t major, std::uint8_t minor,
                        bool badSum)
{
    std::string s(0x20, '\0');
    s.replace(0, 5, "_SM3_");
    s[6] = 0x18;
    s[7] = static_cast<char>(major);
    s[8] = static_cast<char>(minor);
    s[10] = 0x01;
    put32(s, 12, static_cast<std::uint32_t>(tableBytes.size()));
    put32(s, 16, 0x20);  // the upper half of the 64-bit address stays 0
    fixSum(s, 0, 0x18, 5);
    if (badSum) s[5] = static_cast<char>(s[5] + 1);
    return s + tableBytes;
}

std::string legacyDump(const std::string& tableBytes, std::uint16_t count, std::uint8_t bcd)
{
    std::string s(0x20, '\0');
    dmiPart(s, 0, static_cast<std::uint16_t>(tableBytes.size()), count, bcd);
    return s + tableBytes;
}

std::vector<Structure> desktop()
{
    return {
        // BIOS: vendor 1, version 2, segment E800h, date 3, ROM size byte 7.
        {0,
         0x0000,
         {1, 2, 0x00, 0xE8, 3, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {"Acme BIOS Works", "V1.07", "03/14/2011"}},
        // System: strings 1-4, a UUID, wake-up type 6 (Power Switch).
        {1,
         0x0001,
         {1,    2,    3,    4,    0x44, 0x45, 0x4c, 0x4c, 0x36, 0x00, 0x10,
          0x31, 0x80, 0x52, 0xb4, 0xc0, 0x4f, 0x37, 0x51, 0x31, 6},
         {"Acme Computers", "Model 7", "Rev B", "CZ1234XYZ"}},
        {2, 0x0002, {1, 2, 3, 4}, {"Acme Boards", "MB-7", "1.0", "MB0042"}},
        // Enclosure: lock bit and desktop (83h), safe states, no security.
        {3,
         0x0003,
         {1, 0x83, 0, 2, 3, 3, 3, 3, 3, 0, 0, 0, 0},
         {"Acme Computers", "CHASSIS-77 ", "ASSET-1"}},
        // Processor: family 0xB2 (Pentium 4), 1.4 V, 133/3000/2800 MHz,
        // populated and enabled.
        {4,
         0x0004,
         {1,    3, 0xB2, 2,    0xA5, 0x06, 0x03, 0x00, 0xFF, 0xFB, 0xEB,
          0xBF, 3, 0x8E, 0x85, 0x00, 0xB8, 0x0B, 0xF0, 0x0A, 0x41, 0x04},
         {"CPU 1", "GenuineIntel", "Intel(R) Pentium(R) 4 CPU 2.80GHz"}},
        {11, 0x0005, {2}, {"oem one", "oem two"}},
        {127, 0x0006, {}, {}},
    };
}
}  // namespace hardware_test
