// The one XML escape: whatever bytes a provider, a file name or a script
// hands it, every writer built on it produces well-formed XML 1.0 that
// libxml2 reads back as the escape's mapping.
#include "wbem/XMLEscape.h"

#include <gtest/gtest.h>

#include "wbem/CIMXML.h"
#include "wbem/CIMXMLExport.h"
#include "wbem/XMLNode.h"
#include "wbem/XMLParserDOM.h"

using namespace wbem;

namespace
{

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct Case
{
    std::string input;
    std::string escaped;
    const char* why;
};

// Without the rule, each of these inputs made the whole reply unreadable for
// a conforming parser (a file name 0xFF 0xFE, a script line with \x01).
const Case kCases[] = {
    {"a<b>&\"c'\r\n\t", "a&lt;b&gt;&amp;&quot;c&apos;&#13;&#10;&#9;",
     "markup; carriage return, line feed and tab as references (an attribute keeps them)"},
    {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
     "well-formed UTF-8 is copied, outside the BMP too"},
    {"\xFF\xFE"
     "name.txt",
     R + R + "name.txt", "bytes that are no UTF-8, one U+FFFD each"},
    {"a\x01"
     "b\x1F"
     "c\x0B\x0C",
     "a" + R + "b" + R + "c" + R + R, "control characters XML 1.0 forbids"},
    {std::string("x\0y", 3), "x" + R + "y", "NUL"},
    {"\xC3", R, "a sequence cut at the end"},
    {"\xC0\xAF", R + R, "an overlong form"},
    {"\xED\xA0\x80", R + R + R, "an encoded surrogate"},
    {"\xEF\xBF\xBE|\xEF\xBF\xBF", R + "|" + R, "U+FFFE and U+FFFF, each one U+FFFD"},
    {"\xC3\xA9\x80<", "\xC3\xA9" + R + "&lt;", "a stray continuation byte after a character"},
    {"\x7F\xC2\x85", "\x7F\xC2\x85", "DEL and C1 controls are XML 1.0 characters"},
};

}  // namespace

TEST(XMLEscape, WritesWellFormedXMLWhateverTheBytes)
{
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(XMLEscape(String(c.input)).toStdString(), c.escaped);
        // Read back by libxml2 (the attribute must be well-formed too).
        const String doc =
            "<v a=\"" + XMLEscape(String(c.input)) + "\">" + XMLEscape(String(c.input)) + "</v>";
        XMLNode n = XMLParserDOM::parse(doc);
        std::string expected = c.escaped;
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"&lt;", "<"},
                                       {"&gt;", ">"},
                                       {"&quot;", "\""},
                                       {"&apos;", "'"},
                                       {"&#13;", "\r"},
                                       {"&#10;", "\n"},
                                       {"&#9;", "\t"},
                                       {"&amp;", "&"}})
        {
            for (std::size_t at; (at = expected.find(from)) != std::string::npos;)
                expected.replace(at, from.size(), to);
        }
        EXPECT_EQ(n.getText().toStdString(), expected);
        EXPECT_EQ(n.getAttribute("a").toStdString(), expected);
    }
}

// Long runs of plain text are looked at many bytes at a time: every case
// above at every place in texts of every length around those blocks.
TEST(XMLEscape, EachCaseAnywhereInAText)
{
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.why);
        for (std::size_t size = 0; size <= 40; ++size)
        {
            for (std::size_t at = 0; at <= size; ++at)
            {
                const std::string before(at, 'a');
                const std::string after(size - at, 'b');
                EXPECT_EQ(XMLEscape(String(before + c.input + after)).toStdString(),
                          before + c.escaped + after)
                    << "at " << at << " of " << size;
            }
        }
    }
}

// The writers append where the string ends and make room ahead in steps:
// what the string held stays, the escaped text follows it exactly, and none
// of the room made shows, for texts whose escaped form ends on either side of
// a step (the cases, many times over, after prefixes of several lengths).
TEST(XMLEscape, AppendsAfterWhatTheStringHolds)
{
    std::string input;
    std::string escaped;
    for (const Case& c : kCases)
    {
        input += c.input;
        escaped += c.escaped;
    }
    for (const std::size_t prefix : {std::size_t{0}, std::size_t{7}, std::size_t{1500}})
    {
        for (int times = 0; times <= 40; ++times)
        {
            std::string out(prefix, 'p');
            std::string text;
            std::string expected = out;
            for (int i = 0; i < times; ++i)
            {
                text += input;
                expected += escaped;
            }
            detail::appendXMLEscaped(out, text);
            detail::appendXMLEscaped(out, "&");
            ASSERT_EQ(out, expected + "&amp;") << times << " times after " << prefix;
        }
    }
}

// Requests and indications go through the same escape as replies.
TEST(XMLEscape, RequestsAndIndicationsCarryTheSameMapping)
{
    const String bad("dir/\xFF\xFE\x01.log");
    const String mapped("dir/" + R + R + R + ".log");

    CIMInstance inst{CIMName("Test_File")};
    inst.setProperty("Name", CIMValue(bad));
    CIMXMLRequest req;
    req.operation = CIMXMLRequest::CREATE_INSTANCE;
    req.nameSpace = "root/test";
    req.instance = inst;
    const CIMXMLRequest back = CIMXMLRequest::parse(req.encode());
    EXPECT_EQ(back.instance.getPropertyValue("Name").toString(), mapped);

    CIMInstance indication{CIMName("Test_Indication")};
    indication.setProperty("Text", CIMValue(bad));
    CIMInstance got(CIMNULL);
    CIMXMLFault fault;
    ASSERT_TRUE(
        decodeExportIndication(encodeExportRequest(indication), "ExportIndication", got, fault))
        << fault.text;
    EXPECT_EQ(got.getPropertyValue("Text").toString(), mapped);
}
