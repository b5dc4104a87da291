/*
 * Checks how XML text becomes a tree of XMLNode handles and how such a tree becomes text again.
 * The parse tests walk the tree from the root through children and siblings, and expect a null
 * node for an empty document and a DOMException for a malformed one. The tree tests build nodes by
 * hand, write them whole or in pieces, and compare the text, which one of them also parses back.
 * The last test passes XMLLimits along with the text and checks which bound the error names. The
 * tests share no state, so each can run alone.
 */
#include "wbem/XMLParserDOM.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "support/ThreadCpu.h"
#include "wbem/XMLEscape.h"
#include "wbem/XMLNode.h"
#include "wbem/XMLPrettyPrint.h"

using namespace wbem;
using base::String;

TEST(XMLParserDOM, WalksElementsAttributesAndText)
{
    const XMLNode root = XMLParserDOM::parse(
        "<?xml version=\"1.0\"?>\n<!-- c -->\n<Policy PolicyID=\"{1}\" PolicyVersion=\"2\">\n"
        "  <PolicyRule PolicyRuleID=\"r1\"><PolicyAction "
        "PolicyActionType=\"WMI-MOF\"><![CDATA[a<b]]> &amp; c&#65;"
        "</PolicyAction></PolicyRule>\n  <Other/>\n  <PolicyRule PolicyRuleID=\"r2\"/>\n</Policy>");
    ASSERT_FALSE(root.isNull());
    EXPECT_EQ(root.getName(), "Policy");
    const XMLAttributeArray attrs = root.getAttrs();
    ASSERT_EQ(attrs.size(), 2u);
    EXPECT_EQ(attrs[0].getName(), "PolicyID");  // document order
    EXPECT_EQ(attrs[1].getValue(), "2");
    EXPECT_EQ(root.getAttribute("Absent"), "");
    EXPECT_EQ(root.getText(), "");  // blanks between children are dropped
    const XMLNode rule = root.getChild();
    EXPECT_EQ(rule.getAttribute("PolicyRuleID"), "r1");
    // Four parts of the content join into one text: the CDATA "a<b" taken literally, the reference
    // &amp; as "&", the plain " c", and the character reference &#65; as "A", with the blanks
    // around them kept because the element holds real text.
    EXPECT_EQ(rule.getChild().getText(), "a<b & cA");
    EXPECT_EQ(rule.getNext().getName(), "Other");
    // The search starts at Other, which has no children, and goes on through its later siblings,
    // so it gives r2 and not the earlier r1.
    EXPECT_EQ(rule.getNext().findElement("PolicyRule").getAttribute("PolicyRuleID"), "r2");
    EXPECT_TRUE(rule.getNext().getNext().getNext().isNull());
    EXPECT_EQ(root.mustChildFindElement("Other").getName(), "Other");
    EXPECT_THROW(root.mustChildFindElement("dict"), DOMException);
    // Other is empty: getChild would hand back a null node there, while the "must" form throws, so
    // a caller can chain calls without testing each step.
    EXPECT_THROW(root.getChild().getNext().mustGetChild(), DOMException);
    EXPECT_THROW(root.mustElement("RequestAssignments"), DOMException);
}

TEST(XMLParserDOM, EncodingsAndEmptyDocuments)
{
    // A UTF-8 text with a byte order mark and a UTF-16 declaration.
    const XMLNode r = XMLParserDOM::parse(
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-16\"?><Report>\xC3\xA9</Report>");
    // The byte order mark wins over the declared UTF-16: the bytes C3 A9 come back unchanged as
    // one UTF-8 character.
    EXPECT_EQ(r.getName(), "Report");
    EXPECT_EQ(r.getText(), "\xC3\xA9");
    EXPECT_TRUE(XMLParserDOM::parse("").isNull());
    EXPECT_TRUE(XMLParserDOM::parse("  \n").isNull());
    // A declaration without an element counts as empty and gives a null node, whereas text without
    // markup, such as "just text", throws.
    EXPECT_TRUE(XMLParserDOM::parse("<?xml version=\"1.0\"?>").isNull());
}

TEST(XMLParserDOM, RejectsMalformedAndEntityDocuments)
{
    const char* bad[] = {
        "<a><b></a>",                                  // mismatched tags
        "<a>",                                         // unclosed
        "<a x='1' x='2'/>",                            // duplicate attribute
        "<a>&nosuch;</a>",                             // undefined entity
        "<a/><b/>",                                    // two roots
        "just text",                                   // no markup
        "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",  // internal entity
        "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>",  // external entity
    };
    for (const char* t : bad)
    {
        SCOPED_TRACE(t);
        EXPECT_THROW(XMLParserDOM::parse(t), DOMException);
    }
    try
    {
        XMLParserDOM::parse("<a>\n<b></a>");
    }
    catch (const DOMException& e)
    {
        EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
    }
}

TEST(XMLNode, BuildShareAndSerialize)
{
    XMLNodeArray none;
    XMLNode root("Report", {XMLAttribute("Version", "1"), XMLAttribute("Q", "a\"<b")});
    XMLNode child("Param");
    child.setText("x & y");
    root.addChild(child);
    root.addChild(XMLNode("Empty"));
    XMLNode alias = child;
    // The text changes after child was added to root, yet the "!" appears in root's output:
    // addChild keeps a handle to the same element, not a copy of it.
    alias.appendText("!");  // handles share one element
    EXPECT_EQ(
        root.toString(),
        "<Report Version=\"1\" Q=\"a&quot;&lt;b\"><Param>x &amp; y!</Param><Empty/></Report>");
    EXPECT_EQ(XMLParserDOM::parse(root.toString()).getChild().getText(), "x & y!");
    EXPECT_TRUE(XMLNode().getChild().isNull());
    EXPECT_EQ(XMLNode().toString(), "");
}

// The pieces of a large tree join to its text, and each is cut where a tag
// or a text ends (every piece after the first begins with '<'), at the
// asked size or later, so that a reader of one piece never meets half a
// character or half an escape.
TEST(XMLNode, WritePiecesJoinsToTheText)
{
    XMLNode root("Report");
    for (int i = 0; i < 500; ++i)
    {
        XMLNode item("Item", {{"n", String(std::to_string(i))}});
        // Every fiftieth item holds over 3000 bytes, about three times the step, so a single text
        // outgrows a piece; its two-byte character and its "&" would show a cut in the wrong
        // place.
        item.setText(i % 50 == 0 ? String(std::string(3000, 'x') + "\xC3\xA9&") : String("a<b"));
        root.addChild(item);
        root.addChild(XMLNode("Empty"));
    }
    const std::size_t step = 1024;
    std::vector<std::string> pieces;
    root.writePieces(step, [&](std::string_view p) { pieces.emplace_back(p); });
    ASSERT_GT(pieces.size(), 10u);
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i)
    {
        SCOPED_TRACE(i);
        if (i > 0)
        {
            // Escaped text never contains a bare '<', since it is written as &lt;, so a piece that
            // begins with one can only begin at a tag.
            EXPECT_EQ(pieces[i].front(), '<');
        }
        // The last piece is whatever remains and may be shorter than the step.
        if (i + 1 < pieces.size())
        {
            EXPECT_GE(pieces[i].size(), step);
        }
        joined += pieces[i];
    }
    EXPECT_EQ(joined, root.toString().toStdString());

    std::size_t calls = 0;
    // A null node makes no call at all, and a tree smaller than the step still makes one, hence
    // the total of 1 below.
    XMLNode().writePieces(step, [&](std::string_view) { ++calls; });
    XMLNode("a").writePieces(step,
                             [&](std::string_view p)
                             {
                                 EXPECT_EQ(p, "<a/>");
                                 ++calls;
                             });
    EXPECT_EQ(calls, 1u);
}

TEST(XMLEscape, EscapesMarkupAndCarriageReturn)
{
    EXPECT_EQ(XMLEscape("a<b>&\"c'\r\n"), "a&lt;b&gt;&amp;&quot;c&apos;&#13;&#10;");
    // A parser turns a literal carriage return and line feed into one line feed; written as &#13;
    // the carriage return survives the round trip.
    EXPECT_EQ(XMLParserDOM::parse("<v>" + XMLEscape("1\r\n2 <&>") + "</v>").getText(),
              "1\r\n2 <&>");
}

TEST(XMLPrettyPrint, IndentsAndLeavesBadTextAlone)
{
    EXPECT_EQ(XMLPrettyPrint("<a x=\"1\"><b>t</b><c/></a>"),
              "<a x=\"1\">\n  <b>t</b>\n  <c/>\n</a>\n");
    // Text that does not parse comes back byte for byte, without even the final line feed that
    // indented output gets.
    EXPECT_EQ(XMLPrettyPrint("<a><b></a>"), "<a><b></a>");
}

// Start tags and elements are bounded by a scan before any tree is built:
// a tag of many attributes (the tree builder's check costs their square),
// a long tag, more elements than the caller allows; in UTF-16 too.
TEST(XMLParserDOM, StartTagsAndElementsAreBoundedBeforeAnyTree)
{
    // The names a0, a1 and so on all differ, so a refusal cannot come from a duplicate attribute.
    auto attrs = [](int n)
    {
        std::string s;
        for (int i = 0; i < n; ++i) s += " a" + std::to_string(i) + "=\"\"";
        return s;
    };
    std::string wide = "\xFF\xFE";
    // The braces make a string of two characters, the ASCII byte and a zero, which is one UTF-16
    // little-endian unit; parentheses would mean c copies of the zero byte.
    for (char c : "<r" + attrs(300) + "/>") wide += std::string{c, '\0'};
    wbem::XMLLimits few;
    // The root counts too: r with nine children makes ten and is read, r with ten makes eleven and
    // is refused.
    few.maxElements = 10;
    const struct
    {
        std::string text;
        wbem::XMLLimits limits;
        const char* error;  // nullptr: parses
        const char* why;
    } cases[] = {
        {"<r" + attrs(256) + "/>", {}, nullptr, "256 attributes"},
        {"<r" + attrs(257) + "/>", {}, "more than 256 attributes", "257 attributes"},
        {"<r a=\"x=y>z\" b='=>'/>", {}, nullptr, "'=' and '>' inside values"},
        {"<r a=\"" + std::string(1 << 20, 'x') + "\"/>",
         {},
         "more than 1048576 bytes",
         "a tag of 1 MiB"},
        {"<r>" + std::string(9 * 4, ' ') + "<e/><e/><e/><e/><e/><e/><e/><e/><e/></r>", few, nullptr,
         "ten elements of ten"},
        {"<r><!-- <e/> --><![CDATA[<e/>]]><e/><e/><e/><e/><e/><e/><e/><e/><e/><e/></r>", few,
         "more than 10 elements", "eleven elements of ten; comments and CDATA are no elements"},
        {wide, {}, "more than 256 attributes", "UTF-16"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        try
        {
            (void)wbem::XMLParserDOM::parse(String(c.text), c.limits);
            EXPECT_EQ(c.error, nullptr) << "accepted";
        }
        catch (const wbem::DOMException& e)
        {
            // This must stop the test when an accepted case throws, because the search below
            // cannot take a null pointer.
            ASSERT_NE(c.error, nullptr) << e.getMessage();
            EXPECT_NE(std::string(e.getMessage()).find(c.error), std::string::npos)
                << e.getMessage();
        }
    }
    // 100,000 attributes (minutes in the tree builder) are refused at once.
    const auto started = testsupport::threadCpu();
    EXPECT_THROW((void)wbem::XMLParserDOM::parse(String("<r" + attrs(100000) + "/>")),
                 wbem::DOMException);
    // The time includes building the text itself. Comparing each of 100,000 attributes with the
    // others would take billions of steps, so a refusal that came only after that check would
    // overrun the bound.
    EXPECT_LT(testsupport::threadCpu() - started, std::chrono::seconds(5));
}
