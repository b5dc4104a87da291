/*
 * Exercises searching a parsed XML document by query, and checking whether a text is valid XML. A
 * query is a dotted path whose steps may carry attribute requirements. XMLNodeSearch starts from a
 * given node, and its result serves as a node that is null when nothing matched. Most search
 * results go through describe, which turns a node into one comparable string. validateXML has one
 * form that returns false and fills a message, and one that throws.
 */
#include "text/OrvaneXMLOperations.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/TestPaths.h"
#include "text/OrvaneTextOperations.h"
#include "text_log_helper.h"
#include "wbem/XMLParserDOM.h"

namespace
{
using base::String;
using TOVIKNS2::XMLNodeSearch;
using wbem::XMLNode;

// A fixture that cannot be opened gives an empty String here, so the trouble shows only when the
// text is parsed or searched.
String readFixture(const char* name)
{
    std::ifstream in(std::string(testsupport::testPath("WEXCM_FIXTURE_DIR") + "/text/") + name,
                     std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return String(out.str());
}

// A node's name and its attribute of that name, for comparing results.
String describe(const XMLNode& node, const char* attribute = "Name")
{
    // The text for a null node contains no slash, so it cannot be confused with a node that was
    // found. A found node without the attribute ends in the slash, as in "Payload/".
    if (!node)
    {
        return "<none>";
    }
    return node.getName() + "/" + node.getAttribute(attribute);
}

TEST(XMLNodeSearch, ManagementPointReply)
{
    XMLNode root = wbem::XMLParserDOM::parse(readFixture("mp_reply.xml"));
    // The first step is matched against the start node and its siblings, and each further step
    // against the children of the node matched before. When a branch fails the search goes back:
    // with Hook.Property[Name=Signature] a Hook lacking that Property is given up and the next
    // Hook is tried.
    struct Case
    {
        const char* query;
        const char* expected;
        const char* why;
    } cases[] = {
        {"Msg.Payload", "Payload/", "two steps"},
        {"msg.PAYLOAD", "Payload/", "names ignore case"},
        {"Payload", "<none>", "the first step is tried on the root and its siblings only"},
        {"", "Msg/", "no steps: the start node"},
        {"   ", "Msg/", "blanks only"},
        {"...", "Msg/", "dots only"},
        {" Msg . Hooks ", "Hooks/", "blanks around steps"},
        {"Msg.Hooks.Hook[Name=Authenticate]", "Hook/Authenticate", "attribute value"},
        {"Msg.Hooks.Hook[Name=authenticate]", "Hook/Authenticate", "value ignores case"},
        {"Msg.Hooks.Hook[Name]", "Hook/Authenticate", "presence only: the first"},
        {"Msg.Hooks.Hook[Name=]", "Hook/Authenticate", "empty value is presence"},
        {"Msg.Hooks.Hook[Name=Sign,Kind=x509]", "Hook/Sign", "two requirements"},
        {"Msg.Hooks.Hook[Name=Sign][Kind=x509]", "Hook/Sign", "brackets are separators"},
        {"Msg.Hooks.Hook[Name=Sign]Kind=x509", "Hook/Sign", "brackets need not balance"},
        {"Msg.Hooks.Hook[Name=a][Name=b]", "<none>", "two values of one attribute never match"},
        {"Msg.Hooks.Hook[Name=Sign][Name=Sign]", "Hook/Sign",
         "a repeated requirement matches once"},
        {"Msg.Hooks.Hook[Missing]", "<none>", "a required attribute that is absent"},
        {"Msg.Hooks.\"\"[Name=Sign]", "Hook/Sign", "empty quoted name is any element"},
        {"Msg.Files.File[Path=\"a.b\"]", "File/", "quoted value with a dot"},
        {"Msg.Files.File[Path=a.b]", "<none>", "unquoted dot splits the step"},
        {"Msg.Hooks [Name=Sign]", "<none>", "a blank before the bracket is part of the name"},
        {"Msg.Hooks.Hook.Property[Name=Signature]", "Property/Signature",
         "backtracks past a Hook without it"},
        {"Msg.Sites.Site.URL", "URL/first", "the first complete path wins"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.why) + ": " + c.query);
        EXPECT_EQ(describe(XMLNodeSearch(root, c.query)), c.expected);
    }
    XMLNode file = XMLNodeSearch(root, "Msg.Files.File[Path=\"a.b\"]");
    // File has no Name to show in the table, so its Path is checked here to prove that the right
    // element was found.
    EXPECT_EQ(file.getAttribute("Path"), "a.b");

    // The capture starts after the searches of the table, so the counts below belong to the one
    // failing search.
    test::CapturedLog log;
    EXPECT_FALSE(XMLNodeSearch(root, "Msg.Nothing"));
    EXPECT_EQ(log.messages("tovik.common", "XMLNodeSearch: XML query"),
              (base::StringArray{"XMLNodeSearch: XML query found no results."}));
    EXPECT_EQ(log.messages("tovik.common", "XMLQueryParser: Parsing the").size(), 1u);

    // The query continues from a node found before, as the callers do.
    XMLNode hook = XMLNodeSearch(root, "Msg.Hooks.Hook[Name=Sign]");
    // The query has to name Hook again, because the first step is tried on the start node itself.
    EXPECT_EQ(describe(XMLNodeSearch(hook, "Hook.Property[Name=Signature]")), "Property/Signature");
}

TEST(XMLNodeSearch, SiblingsOfTheStartNode)
{
    // A start node A without a B child, followed by an A with one.
    XMLNode root = wbem::XMLParserDOM::parse(
        "<R><A id=\"1\"><C/></A><A id=\"2\"><B id=\"b1\"/><B id=\"b2\"/></A></R>");
    XMLNode firstA = root.getChild();
    // The first A matches the first step but has only a C, so the search moves on to the second A
    // and takes the first of its two B children.
    EXPECT_EQ(describe(XMLNodeSearch(firstA, "A.B"), "id"), "B/b1");
    EXPECT_EQ(describe(XMLNodeSearch(firstA.getNext(), "A"), "id"), "A/2");
    EXPECT_EQ(describe(XMLNodeSearch(firstA.getNext(), "A[id=1]"), "id"), "<none>")
        << "never a preceding sibling";
}

TEST(XMLNodeSearch, FoundNodesDumpAsXML)
{
    XMLNode root = wbem::XMLParserDOM::parse("<R><A id=\"1\"/><B>t</B></R>");
    base::Logger logger("text.test.xml");
    test::CapturedLog log;
    TOVIKNS2::dump_to_log(root.getChildren(), logger, "node: ", true);
    // The prefix stands before every line, and a heading with the count comes first, so two nodes
    // make three lines.
    EXPECT_EQ(log.messages("text.test.xml", ""),
              (base::StringArray{"node:  [2 elements]:", "node: <A id=\"1\"/>", "node: <B>t</B>"}));
}

TEST(XMLNodeSearch, MalformedSpecifierThrows)
{
    XMLNode root = wbem::XMLParserDOM::parse("<A x=\"1\"/>");
    try
    {
        XMLNodeSearch(root, "A[x=1=2]");
        FAIL() << "no exception";
    }
    catch (const TOVIKNS2::OrvaneXMLException& e)
    {
        // "x=1=2" splits at the equals signs into x, 1 and 2. A specifier may have a name and one
        // value, so three parts are refused, and the number in the message counts the parts.
        EXPECT_STREQ(e.getMessage(), "Too many attribute values in attribute specifier (3): x=1=2");
        EXPECT_STREQ(e.type(), "OrvaneXMLException");
        EXPECT_EQ(e.getErrorCode(), -1);
    }
    // Empty parts are dropped: x== is x, =1 asks for an attribute named 1.
    EXPECT_EQ(describe(XMLNodeSearch(root, "A[x==1]"), "x"), "A/1");
    EXPECT_EQ(describe(XMLNodeSearch(root, "A[x=]"), "x"), "A/1");
    EXPECT_EQ(describe(XMLNodeSearch(root, "A[=1]"), "x"), "<none>");
    EXPECT_EQ(describe(XMLNodeSearch(root, "A[\"x=1\"]"), "x"), "<none>")
        << "a quoted = is part of the name";
}

TEST(ValidateXML, ReportsParserDescription)
{
    String message = "unchanged";
    EXPECT_TRUE(TOVIKNS2::validateXML("<a><b/></a>", message));
    // Success leaves the caller's message as it was.
    EXPECT_EQ(message, "unchanged");
    EXPECT_NO_THROW(TOVIKNS2::validateXML(String("<a/>")));

    EXPECT_FALSE(TOVIKNS2::validateXML("<a><b></a>", message));
    EXPECT_NE(message, "unchanged");
    EXPECT_FALSE(message.empty());
    try
    {
        TOVIKNS2::validateXML(String("<a>"));
        FAIL() << "no exception";
    }
    catch (const TOVIKNS2::OrvaneXMLException& e)
    {
        EXPECT_TRUE(String(e.getMessage()).startsWith("Invalid XML: ")) << e.getMessage();
        // "Invalid XML: " is 13 characters long, so a larger size means that a description follows
        // the prefix.
        EXPECT_GT(std::string(e.getMessage()).size(), 13u);
    }
    // Regression: an empty body (or one with only a declaration) parsed to the
    // null node and was reported as valid XML, so an empty message part would
    // have been posted as if it were a well-formed report.
    for (const char* text : {"", "  \n", "<?xml version=\"1.0\"?>", "<!-- c -->"})
    {
        SCOPED_TRACE(text);
        // Reset in each round, so that a message left by the previous text cannot satisfy the
        // check.
        message = "unchanged";
        EXPECT_FALSE(TOVIKNS2::validateXML(text, message));
        EXPECT_EQ(message, "no document element");
    }
    // Caught as the common library's base too.
    EXPECT_THROW(TOVIKNS2::validateXML(String("<a></b>")), TOVIKNS2::KovoLibraryException);
}

}  // namespace
