/*
 * Checks the path from raw bytes to UTF-8: detecting the byte order, regrouping bytes into 16-bit
 * units, joining surrogate pairs and encoding the result. It then covers the opposite direction,
 * where UTF-8 becomes UTF-16 that is fit for XML, both as an array of units and through a writer
 * that fills a buffer sized beforehand. The last tests compare Unicode lower-casing with a fixed
 * table and, where Python is installed, with Python's own result over large ranges of code points.
 * Bad input has a defined outcome in each step: an exception, a replacement character, or bytes
 * kept as they are.
 */
#include "text/TextEncodings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/StringBuffer.h"
#include "base/UTF8Utils.h"
#include "support/ChildProcess.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"
#include "text/OrvaneTextOperations.h"
#include "text_log_helper.h"
#include "tovikcommon/KovoLibraryException.h"

namespace
{
using base::Array;
using base::String;
using base::UInt16;
using base::UInt32;
using namespace TOVIKNS2;

// Takes ints so that values such as 0xFF can be written in braces; as signed chars they would be
// narrowing conversions, which braces reject.
Array<char> bytes(std::initializer_list<int> values)
{
    Array<char> out;
    for (int v : values)
    {
        out.push_back(char(v));
    }
    return out;
}

// A literal passed here goes through std::string and ends at its first zero byte, so inputs
// containing zeros use the list form above.
Array<char> bytes(const std::string& s) { return Array<char>(s.begin(), s.end()); }

// std::string compares by length, so zero bytes inside a result take part in the comparison.
std::string text(const String& s) { return s.toStdString(); }

TEST(TextEncodings, ByteOrderDetection)
{
    // Without a mark the order is guessed from where the zero bytes lie. In the 12-byte "A" to "F"
    // text the six zeros are at odd offsets, so the high byte comes second, which is
    // little-endian. Zeros at one even and one odd offset cancel out and leave the order unknown.
    struct Case
    {
        Array<char> input;
        BOMTypes expected;
        const char* why;
    } cases[] = {
        {bytes({0xFF, 0xFE}), E_BOM_LITTLE_ENDIAN, "little-endian mark"},
        {bytes({0xFE, 0xFF, 0x00}), E_BOM_BIG_ENDIAN, "big-endian mark"},
        {bytes({'A', 0, 'B', 0, 'C', 0, 'D', 0, 'E', 0, 'F', 0}), E_BOM_LITTLE_ENDIAN,
         "12 bytes LE"},
        {bytes({0, 'A', 0, 'B', 0, 'C', 0, 'D', 0, 'E', 0, 'F'}), E_BOM_BIG_ENDIAN, "12 bytes BE"},
        {bytes({'A', 0, 'B', 0, 'C', 0, 'D', 0, 'E', 0}), E_BOM_UNKNOWN, "10 bytes are too few"},
        {bytes({0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'}), E_BOM_UNKNOWN,
         "equal zero counts"},
        {bytes("plain 8-bit text of some length"), E_BOM_UNKNOWN, "no zeros"},
        {bytes(""), E_BOM_UNKNOWN, "empty"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(autodetectByteOrder(c.input), c.expected);
    }
}

TEST(TextEncodings, Regrouping)
{
    EXPECT_EQ(regroupUTF16(bytes({0x41, 0x00, 0x42, 0x00}), E_BOM_LITTLE_ENDIAN),
              (Array<UInt16>{0x41, 0x42}));
    // Big-endian puts the high byte first, so 0x00 0x41 is the unit 0x0041.
    EXPECT_EQ(regroupUTF16(bytes({0x00, 0x41}), E_BOM_BIG_ENDIAN), (Array<UInt16>{0x41}));
    EXPECT_TRUE(regroupUTF16(bytes({0xFF, 0xFE}), E_BOM_LITTLE_ENDIAN).empty())
        << "the mark alone is removed";
    // Read as little-endian, 0xFE 0xFF becomes 0xFE + 0xFF * 256 = 0xFFFE, which is not the mark
    // 0xFEFF and so stays as data.
    EXPECT_EQ(regroupUTF16(bytes({0xFE, 0xFF}), E_BOM_LITTLE_ENDIAN), (Array<UInt16>{0xFFFE}))
        << "a mark of the other order stays";
    // Empty input is fine when the order is given. With an unknown order it throws, as the last
    // failure case shows, because there is nothing to detect from.
    EXPECT_TRUE(regroupUTF16(bytes(""), E_BOM_BIG_ENDIAN).empty());

    // The leftover byte is widened as a signed char before it is printed: 0x42 shows as
    // 0x00000042, while 0xC3 has its top bit set and shows as 0xffffffc3.
    struct Case
    {
        Array<char> input;
        BOMTypes order;
        const char* message;
    } failures[] = {
        {bytes({0x41, 0x00, 0x42}), E_BOM_LITTLE_ENDIAN,
         "An odd character (0x00000042) was left after regrouping UTF16 bytes."},
        {bytes({0x41, 0x00, 0xC3}), E_BOM_LITTLE_ENDIAN,
         "An odd character (0xffffffc3) was left after regrouping UTF16 bytes."},
        {bytes(""), E_BOM_UNKNOWN, "Cannot autodetect bom type for given data."},
    };
    for (const Case& c : failures)
    {
        SCOPED_TRACE(c.message);
        try
        {
            regroupUTF16(c.input, c.order);
            // Non-fatal, so the loop carries on with the remaining cases.
            ADD_FAILURE() << "no exception";
        }
        catch (const KovoLibraryException& e)
        {
            EXPECT_STREQ(e.getMessage(), c.message);
            EXPECT_EQ(e.getErrorCode(), -1);
            EXPECT_EQ(e.getSubClassId(), -1);
        }
    }
}

TEST(TextEncodings, SurrogateDecoding)
{
    // A pair is 0x10000 + (high - 0xD800) * 0x400 + (low - 0xDC00). For 0xD83D, 0xDE00 that is
    // 0x10000 + 0xF400 + 0x200 = 0x1F600. A surrogate without its partner becomes one 0xFFFD and
    // uses up one unit only, so decoding resumes at the very next unit.
    struct Case
    {
        Array<UInt16> units;
        Array<UInt32> expected;
        const char* why;
    } cases[] = {
        {{0xD83D, 0xDE00}, {0x1F600}, "a pair"},
        {{0xDBFF, 0xDFFF}, {0x10FFFF}, "the highest pair"},
        // A stray high surrogate must not swallow the next character.
        {{0xD800, 0x0041}, {0xFFFD, 0x41}, "stray high surrogate keeps the A"},
        {{0xD800, 0xD83D, 0xDE00}, {0xFFFD, 0x1F600}, "the next unit may start a pair"},
        {{0xDC00}, {0xFFFD}, "lone low surrogate"},
        {{0x41, 0xD800}, {0x41, 0xFFFD}, "high surrogate at the end"},
        {{0x0000, 0xFFFE, 0xFFFF}, {0, 0xFFFE, 0xFFFF}, "non-characters pass"},
        {{}, {}, "empty"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(UTF16ToUTF32(c.units), c.expected);
    }
}

TEST(TextEncodings, ToUTF8)
{
    // convertToUTF8() must first decide whether the bytes are UTF-16 at all. If no order is
    // detected they come back unchanged, zeros included, as the ten-byte case shows. When UTF-16
    // is found, its mark is dropped; a UTF-8 mark is ordinary text and is kept.
    struct Case
    {
        String result;
        // A std::string built with an explicit length, where needed, because a plain literal would
        // end at the first zero byte.
        std::string expected;
        const char* why;
    } cases[] = {
        {convertToUTF8(bytes({0xFF, 0xFE, 0x41, 0x00})), "A", "LE with mark"},
        {convertToUTF8(bytes({0xFE, 0xFF, 0x00, 0x41})), "A", "BE with mark"},
        {convertToUTF8(bytes({'<', 0, 'a', 0, '/', 0, '>', 0, 0xE9, 0, 0xAC, 0x20})),
         "<a/>\xC3\xA9\xE2\x82\xAC", "LE without mark, two- and three-byte characters"},
        {convertToUTF8(bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE})), "\xF0\x9F\x98\x80",
         "four bytes"},
        {convertToUTF8(bytes({'A', 0, 'B', 0, 'C', 0, 'D', 0, 'E', 0})),
         std::string("A\0B\0C\0D\0E\0", 10), "ten bytes come back unchanged"},
        {convertToUTF8(bytes("d\xC3\xA9j\xC3\xA0 vu, plain UTF-8")),
         "d\xC3\xA9j\xC3\xA0 vu, plain UTF-8", "8-bit text byte for byte"},
        {convertToUTF8(bytes("\xEF\xBB\xBF<x/>")), "\xEF\xBB\xBF<x/>", "UTF-8 mark stays"},
        {convertToUTF8(bytes("")), "", "empty"},
        {UTF16ToUTF8(Array<unsigned char>{}), "", "unsigned form, empty"},
        {UTF16ToUTF8(Array<unsigned char>{0xFF, 0xFE, 'A', 0, 0, 0}), std::string("A\0", 2),
         "zero unit kept"},
        {UTF16ToUTF8(bytes({0x00, 0x41}), E_BOM_BIG_ENDIAN), "A", "explicit order"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(text(c.result), c.expected);
    }
    Array<unsigned char> tenBytes{'A', 0, 'B', 0, 'C', 0, 'D', 0, 'E', 0};
    // The same ten bytes that convertToUTF8() returns unchanged are an error here: this function
    // is told that the data is UTF-16, so an undetectable order leaves it no meaningful result.
    EXPECT_THROW(UTF16ToUTF8(tenBytes), KovoLibraryException);
    // The mark settles the order, and the single byte after it has no partner.
    EXPECT_THROW(convertToUTF8(bytes({0xFF, 0xFE, 0x41})), KovoLibraryException)
        << "odd count of detected UTF-16";
}

TEST(TextEncodings, XMLCharacterCleanUp)
{
    // Judges one unit at a time, so both ends of the surrogate range are refused here, although
    // the conversion below keeps a proper pair.
    for (UInt16 unit :
         {0x0000, 0x0008, 0x000B, 0x000C, 0x000E, 0x001F, 0xD800, 0xDFFF, 0xFFFE, 0xFFFF})
    {
        EXPECT_FALSE(isValidXMLCharacter(unit)) << unit;
    }
    // Tab, line feed and carriage return are the control characters that pass; the other values
    // sit on the edges of the permitted ranges.
    for (UInt16 unit : {0x0009, 0x000A, 0x000D, 0x0020, 0xD7FF, 0xE000, 0xFFFD})
    {
        EXPECT_TRUE(isValidXMLCharacter(unit)) << unit;
    }

    // Each input as UTF-8 against the units the two steps it replaced gave
    // (StringToUCS2ReplaceInvalid, then the clean-up of the units).
    const struct
    {
        // An std::string, so that the case with an embedded NUL can carry its full length of 6.
        std::string in;
        // A byte that is not part of valid UTF-8 gives one 0xFFFD of its own. For E2 82 3C 80 that
        // means two for the cut sequence, then "<" unharmed, then one for the stray byte.
        std::vector<UInt16> out;
        const char* why;
    } cases[] = {
        {"", {}, "nothing"},
        {"A<\t\n\r\x7F", {0x41, 0x3C, 0x09, 0x0A, 0x0D, 0x7F}, "ASCII and the allowed controls"},
        {std::string("\x01\x0B\x0C\x1F\0x", 6),
         {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0x78},
         "control characters and a NUL byte"},
        {"\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBD", {0xE9, 0x20AC, 0xFFFD}, "two and three bytes"},
        {"\xED\x9F\xBF\xEE\x80\x80", {0xD7FF, 0xE000}, "the edges of the surrogate block"},
        {"\xEF\xBF\xBE\xEF\xBF\xBF", {0xFFFD, 0xFFFD}, "U+FFFE and U+FFFF"},
        {"\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
         {0xD83D, 0xDE00, 0xDBFF, 0xDFFF},
         "outside the BMP: a pair each, kept"},
        {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}, "an encoded surrogate: one per byte"},
        {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}, "above U+10FFFF"},
        {"\xC0\xAF", {0xFFFD, 0xFFFD}, "an overlong form"},
        {"\xE2\x82<\x80",
         {0xFFFD, 0xFFFD, 0x3C, 0xFFFD},
         "a cut sequence and a stray continuation; the byte after them kept"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(toXMLSafeUTF16(String(c.in), "P:").toVector(), c.out);
        // The byte writer gives the same units, low byte first, in the
        // size it counts.
        const std::string_view in(c.in);
        // The writer takes no capacity, so the buffer must have the size xmlSafeUTF16LESize()
        // returns for the same text. If the two disagreed, the writer could run past the end.
        std::vector<base::UInt8> bytes(xmlSafeUTF16LESize(in));
        // The return value points one past the last byte written, so this checks that the size was
        // neither too large nor too small.
        EXPECT_EQ(writeXMLSafeUTF16LE(in, bytes.data(), "P:"), bytes.data() + bytes.size());
        std::vector<base::UInt16> units;
        // Puts the units back together, low byte first: 0xAC then 0x20 is 0x20AC. The bound i + 1
        // keeps an odd size from reading past the end.
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            units.push_back(static_cast<base::UInt16>(bytes[i] | (bytes[i + 1] << 8)));
        EXPECT_EQ(units, c.out);
    }

    // Each character XML refuses is logged; a broken byte is not.
    test::CapturedLog log;
    (void)toXMLSafeUTF16(String("\x01<\xEF\xBF\xBF\xED\xA0\x80\x0C"), "P:");
    // The input has three characters that XML refuses, plus three bytes of an encoded surrogate.
    // The bytes are replaced without a message, so three lines are expected, in text order and
    // with the caller's prefix "P:".
    base::StringArray lines = log.messages("tovik.common.TextOperations", "XML Fixup: ");
    EXPECT_EQ(lines,
              (base::StringArray{"XML Fixup: P:Replaced invalid XML character 0x1 with 0xfffd",
                                 "XML Fixup: P:Replaced invalid XML character 0xffff with 0xfffd",
                                 "XML Fixup: P:Replaced invalid XML character 0xc with 0xfffd"}));
}

// Long texts are taken many bytes at a time: a byte that is not printable
// ASCII must end the run wherever it falls, and every unit keep its place.
TEST(TextEncodings, XMLCharacterCleanUpOfLongRuns)
{
    const struct
    {
        std::string bytes;
        // What the inserted bytes must turn into: one unit, or two for a character outside the
        // BMP.
        std::vector<UInt16> units;
    } breaks[] = {
        {"\x7F", {0x7F}},      // the last printable ASCII byte: part of a run
        {"\x1F", {0xFFFD}},    // the last control byte
        {"\t", {0x09}},        // an allowed control
        {"\x80", {0xFFFD}},    // a stray continuation byte
        {"\xC3\xA9", {0xE9}},  // two bytes
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
    };
    for (const auto& b : breaks)
    {
        // Moves the break through each position of a 40-letter text, so it falls at the start,
        // inside and at the end of any block the code reads at once. At 40 the inner loop never
        // reaches the position, which leaves a pass with letters only.
        for (std::size_t at = 0; at <= 40; ++at)
        {
            SCOPED_TRACE(testing::Message() << "unit " << b.units[0] << " at " << at);
            std::string in;
            std::vector<UInt16> want;
            for (std::size_t i = 0; i < 40; ++i)
            {
                if (i == at)
                {
                    in += b.bytes;
                    want.insert(want.end(), b.units.begin(), b.units.end());
                }
                // Neighbouring letters differ, so a unit that is lost, doubled or shifted shows up
                // in the comparison.
                const char c = static_cast<char>('A' + i % 26);
                in += c;
                want.push_back(static_cast<UInt16>(c));
            }
            std::vector<base::UInt8> bytes(xmlSafeUTF16LESize(in));
            // Must be fatal: with a size that is too small the writer below would overrun the
            // buffer. Each expected unit takes two bytes, so 40 letters and one two-byte character
            // need 82.
            ASSERT_EQ(bytes.size(), 2 * want.size());
            EXPECT_EQ(writeXMLSafeUTF16LE(in, bytes.data(), "P:"), bytes.data() + bytes.size());
            std::vector<UInt16> units;
            for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
                units.push_back(static_cast<UInt16>(bytes[i] | (bytes[i + 1] << 8)));
            EXPECT_EQ(units, want);
            // The array form has to agree with the byte writer at each position too.
            EXPECT_EQ(toXMLSafeUTF16(String(in), "P:").toVector(), want);
        }
    }
}
}  // namespace

namespace
{
// Lower case as the site's package hash rule (Python's str.lower()) has it;
// each expected text is what Python prints for the input. The old rule
// (ASCII only) left "Ä", "İ" and the Greek letters as they were.
TEST(TextEncodings, UnicodeLowerCase)
{
    // Capital sigma has two lower-case forms: CF 82 at the end of a word and CF 83 elsewhere.
    // Which one applies depends on the nearest characters on both sides that are not
    // case-ignorable. In the ".txt" case the period is skipped and the cased "t" behind it means
    // that the word goes on, so CF 83 is right. The result can also be longer than the input: C4
    // B0 is two bytes and becomes three, so lowering in place would not work.
    const struct
    {
        // The literal with \xFF is split before "B" because a hex escape takes in all hex digits
        // that follow, and B is one of them.
        const char* in;
        const char* out;
        const char* why;
    } cases[] = {
        {"\\PKG\\\xC3\x84rger.TXT", "\\pkg\\\xC3\xA4rger.txt", "Latin-1 letter"},
        {"\xF0\x9F\x98\x80.TXT", "\xF0\x9F\x98\x80.txt", "outside the BMP, no case"},
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", "Deseret capital outside the BMP"},
        {"\xC4\xB0stanbul", "i\xCC\x87stanbul", "capital I with dot: two characters"},
        {"\xE1\xBA\x9E", "\xC3\x9F", "capital sharp s"},
        {"\xC7\x85", "\xC7\x86", "title-case digraph"},
        {"\xCE\x91\xCE\xA3", "\xCE\xB1\xCF\x82", "sigma at a word's end: final"},
        {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1", "sigma at a word's start"},
        {"\xCE\xA3", "\xCF\x83", "sigma alone"},
        {"\xCE\x91\xCE\xA3'", "\xCE\xB1\xCF\x82'", "an apostrophe after it is skipped"},
        {"\xCE\x91\xCE\xA3.txt", "\xCE\xB1\xCF\x83.txt", "a letter after the period"},
        {"\xCE\x91\xCE\xA3\xCC\x81", "\xCE\xB1\xCF\x82\xCC\x81", "a combining mark after it"},
        {"\xCE\x91\xCE\xA3\xE1\xB4\xAC", "\xCE\xB1\xCF\x82\xE1\xB4\xAC",
         "a modifier letter after it (cased, but case-ignorable first)"},
        {"a\xD8\x80\xCE\xA3", "a\xD8\x80\xCF\x82", "a format character between it and the letter"},
        {"\xE1\xB4\xAC\xCE\xA3", "\xE1\xB4\xAC\xCF\x83",
         "only a case-ignorable character before it"},
        {"a\xFF"
         "B",
         "a\xFF"
         "b",
         "a byte that is no UTF-8 is kept"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(String(c.out), unicodeLowerCase(String(c.in)));
    }
}

// Every code point of the planes Unicode assigns, lowered by the Python the
// rule is checked with: the code point alone in three words, "A" c SIGMA,
// " " c SIGMA and "A" SIGMA c "a", so that its mapping, whether it is cased
// and whether it is case-ignorable all show. Skipped without that Python.
TEST(TextEncodings, UnicodeLowerCaseIsPythonsForEveryCodePoint)
{
    const char* const PYTHON = "/usr/bin/python3";
    // A machine without this interpreter skips the test instead of failing it.
    if (::access(PYTHON, X_OK) != 0) GTEST_SKIP() << "no " << PYTHON;
    testsupport::TempDir dir("lower-case", 0700);
    const std::string script = dir.write("lower.py",
                                         "import sys\n"
                                         "out = []\n"
                                         "for c in [*range(1, 0xD800), *range(0xE000, 0x32000),"
                                         " *range(0xE0000, 0xE1000)]:\n"
                                         "    c = chr(c)\n"
                                         "    for w in ('A' + c + '\\u03a3', ' ' + c + '\\u03a3',"
                                         " 'A\\u03a3' + c + 'a'):\n"
                                         "        out.append(w.lower())\n"
                                         "sys.stdout.buffer.write('\\0'.join(out).encode())\n");
    // A single run lowers all words, with the output going to a file through the shell. The single
    // quotes protect the paths as long as these contain no single quote themselves.
    const testsupport::CommandResult r = testsupport::runCommand(
        std::string(PYTHON) + " '" + script + "' > '" + dir.path() + "/lowered'",
        std::chrono::seconds(120));
    ASSERT_TRUE(r.ok()) << r.errorOutput;
    const std::string lowered = testsupport::readFile(dir.path() + "/lowered");
    // The read position in Python's output, shared by all calls of check(). The words carry no
    // label, so the code points have to be checked in exactly the order the script wrote them.
    std::size_t at = 0;
    std::size_t differ = 0;
    const auto check = [&](UInt32 cp)
    {
        std::string c;
        {
            base::StringBuffer one;
            base::UTF8Utils::UCS4toUTF8(cp, one);
            c = one.releaseString().toStdString();
        }
        const std::string sigma = "\xCE\xA3";
        // The same three words in the same order as in the script. For a period, which is
        // case-ignorable, the sigma is final in the first word, since "A" is seen through it, but
        // not in the second or third. For a blank it is final only in the third.
        for (const std::string& word : {"A" + c + sigma, " " + c + sigma, "A" + sigma + c + "a"})
        {
            std::size_t end = lowered.find('\0', at);
            // The last word has no separator behind it and runs to the end of the output.
            if (end == std::string::npos) end = lowered.size();
            const std::string python = lowered.substr(at, end - at);
            at = end + 1;
            // The counter goes up only on a mismatch. It counts each one, but just the first ten
            // are reported, so a broad error does not flood the output.
            if (text(unicodeLowerCase(String(word))) != python && ++differ <= 10)
            {
                ADD_FAILURE() << "U+" << std::hex << cp << ": Python gives " << python;
            }
        }
    };
    // These three ranges must mirror those in the script, in value and in order; otherwise words
    // would be compared with the results of other code points.
    for (UInt32 cp = 1; cp < 0xD800; ++cp) check(cp);
    for (UInt32 cp = 0xE000; cp < 0x32000; ++cp) check(cp);
    for (UInt32 cp = 0xE0000; cp < 0xE1000; ++cp) check(cp);
    EXPECT_EQ(0U, differ);
    // After the last word the position is one past the end of the output. A smaller value would
    // mean that Python wrote more words than were compared.
    EXPECT_GE(at, lowered.size()) << "every word compared";
}
}  // namespace
