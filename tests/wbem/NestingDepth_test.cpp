// Every reader of outside input takes text nested far deeper than it reads
// (100,000 levels) and answers with its own error instead of overflowing the
// stack; nesting that real input uses still reads. The trees built by hand
// are copied, written and freed at any depth.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "wbem/CIMException.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMValue.h"
#include "wbem/CIMXML.h"
#include "wbem/MOF.h"
#include "wbem/WQLSelectStatement.h"
#include "wbem/XMLParserDOM.h"

using namespace wbem;

namespace
{

constexpr int kHostile = 100000;

// A count of 0 gives an empty string. The count must not be negative: the cast would turn -1 into
// a huge size and reserve would throw.
std::string repeat(const std::string& s, int n)
{
    std::string out;
    out.reserve(s.size() * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Leaves MESSAGE and CIM open for kTail to close, so a builder puts its whole body between the
// two. The ID 7 comes back in the expected parameter refusals as "message 7".
const std::string kHead =
    "<?xml version=\"1.0\"?><CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\"><MESSAGE ID=\"7\" "
    "PROTOCOLVERSION=\"1.0\">";
const std::string kTail = "</MESSAGE></CIM>";

// An instance name whose key is a reference, levels deep.
std::string nestedInstanceName(int levels)
{
    // Each level opens three elements, INSTANCENAME, KEYBINDING and VALUE.REFERENCE, and the
    // innermost name has the plain key N instead of R. So levels = 2 gives three names: two with a
    // key R and one with N = x.
    return repeat("<INSTANCENAME CLASSNAME=\"C\"><KEYBINDING NAME=\"R\"><VALUE.REFERENCE>",
                  levels) +
           "<INSTANCENAME CLASSNAME=\"C\"><KEYBINDING NAME=\"N\"><KEYVALUE>x</KEYVALUE>"
           "</KEYBINDING></INSTANCENAME>" +
           repeat("</VALUE.REFERENCE></KEYBINDING></INSTANCENAME>", levels);
}

std::string getInstanceRequest(int levels)
{
    // Five elements surround the name (CIM, MESSAGE, SIMPLEREQ, IMETHODCALL, IPARAMVALUE) and the
    // innermost name adds three, down to KEYVALUE. With 60 levels the deepest element is number 5
    // + 180 + 3 = 188, within the bound of 256.
    return kHead +
           "<SIMPLEREQ><IMETHODCALL NAME=\"GetInstance\"><LOCALNAMESPACEPATH><NAMESPACE "
           "NAME=\"root\"/></LOCALNAMESPACEPATH><IPARAMVALUE NAME=\"InstanceName\">" +
           nestedInstanceName(levels) + "</IPARAMVALUE></IMETHODCALL></SIMPLEREQ>" + kTail;
}

std::string invokeMethodRequest(int levels)
{
    return kHead +
           "<SIMPLEREQ><METHODCALL NAME=\"M\"><LOCALCLASSPATH><LOCALNAMESPACEPATH><NAMESPACE "
           "NAME=\"root\"/></LOCALNAMESPACEPATH><CLASSNAME NAME=\"C\"/></LOCALCLASSPATH>"
           "<PARAMVALUE NAME=\"Target\" PARAMTYPE=\"reference\"><VALUE.REFERENCE>" +
           nestedInstanceName(levels) + "</VALUE.REFERENCE></PARAMVALUE></METHODCALL></SIMPLEREQ>" +
           kTail;
}

std::string instanceNamesResponse(int levels)
{
    return kHead + "<SIMPLERSP><IMETHODRESPONSE NAME=\"EnumerateInstanceNames\"><IRETURNVALUE>" +
           nestedInstanceName(levels) + "</IRETURNVALUE></IMETHODRESPONSE></SIMPLERSP>" + kTail;
}

std::string nestedElements(int levels) { return repeat("<a>", levels) + repeat("</a>", levels); }

std::string wql(const std::string& condition)
{
    return "select * from CCM_Policy where " + condition;
}

// One instance surrounds the nested ones, and each opening is 20 characters on a single line. The
// seventeenth nested value is one past the bound of 16 and starts after 17 openings, at column 17
// * 20 + 1 = 341, the column in the expected error. A change to this text moves that number.
std::string nestedInstanceMOF(int levels)
{
    return "instance of X { P = " + repeat("instance of X { P = ", levels) + "1;" +
           repeat(" };", levels) + " };";
}

// What the reader makes of the text: "ok", or the error it gave.
using Reader = std::function<std::string(const std::string&)>;

// Only a CIMException is turned into text; anything else leaves the function and fails the calling
// test. The other readers do the same with their own exception types.
std::string readWQL(const std::string& q)
{
    try
    {
        (void)WQLSelectStatement::parse(String(q));
        return "ok";
    }
    catch (const CIMException& e)
    {
        return "CIM error " + std::to_string(e.getErrNo()) + ": " + e.getMessage();
    }
}

std::string readMOF(const std::string& mof)
{
    try
    {
        CIMInstanceArray insts;
        CIMClassArray classes;
        CIMQualifierTypeArray quals;
        MOF::compileMOF(String(mof), CIMOMHandleIFCRef(), "root", insts, classes, quals);
        return "ok";
    }
    catch (const MOFCompilerException& e)
    {
        return std::string("MOF error: ") + e.getMessage();
    }
}

// A request can be refused in two ways, and both must become text here. XML that is malformed as a
// whole throws, while a parameter nested too deep lets parse return normally with invalidParameter
// filled in.
std::string readRequest(const std::string& xml)
{
    try
    {
        const CIMXMLRequest r = CIMXMLRequest::parse(std::string_view(xml));
        if (!r.invalidParameter.empty())
            return "CIM error 4 to come: " + r.invalidParameter.toStdString() + " (message " +
                   r.messageId.toStdString() + ")";
        return "ok";
    }
    catch (const CIMXMLException& e)
    {
        return std::string(e.getCIMErrorHeader()) + ": " + e.getMessage();
    }
}

std::string readResponse(const std::string& xml)
{
    try
    {
        (void)CIMXMLResponse::parse(std::string_view(xml));
        return "ok";
    }
    catch (const CIMXMLException& e)
    {
        return std::string(e.getCIMErrorHeader()) + ": " + e.getMessage();
    }
}

std::string readDOM(const std::string& xml)
{
    try
    {
        (void)XMLParserDOM::parse(String(xml));
        return "ok";
    }
    catch (const DOMException& e)
    {
        return std::string("DOM error: ") + e.getMessage();
    }
}

// How an embedded object is held by the <VALUE> of its property.
enum class Held
{
    cdata,    // as a CDATA section
    escaped,  // as escaped text
    element   // as a child element
};

std::string holdEmbedded(const std::string& xml, Held how)
{
    std::string out;
    switch (how)
    {
        case Held::element:
            return xml;
        case Held::cdata:
            out = "<![CDATA[";
            for (std::size_t at = 0;;)
            {
                // A CDATA section ends at the first "]]>", so one inside the text is split over
                // two sections: a]]>b becomes <![CDATA[a]]]]><![CDATA[>b]]>, which reads back as
                // a]]>b. The replacement again contains a single "]]>", so repeated wrapping
                // lengthens the text without doubling it.
                const std::size_t end = xml.find("]]>", at);
                if (end == std::string::npos)
                {
                    out.append(xml, at);
                    break;
                }
                out.append(xml, at, end - at).append("]]]]><![CDATA[>");
                at = end + 3;
            }
            return out + "]]>";
        case Held::escaped:
            // The & of an earlier escape is escaped again, so < becomes &lt; in one text and
            // &amp;lt; in the text around it. Reading a text then takes off exactly one layer.
            for (char ch : xml)
            {
                if (ch == '&')
                    out += "&amp;";
                else if (ch == '<')
                    out += "&lt;";
                else if (ch == '>')
                    out += "&gt;";
                else
                    out += ch;
            }
            return out;
    }
    return out;
}

// Instances embedded in one another: texts texts, each of perText instances
// held as elements, the innermost holding the next text held as HOW.
std::string embeddedChain(int texts, int perText, Held how)
{
    auto property = [](const std::string& value)
    {
        return "<PROPERTY NAME=\"E\" TYPE=\"string\" EmbeddedObject=\"instance\"><VALUE>" + value +
               "</VALUE></PROPERTY>";
    };
    // Built from the inside out: each pass wraps the text of the pass before, and the very first
    // instance stays empty because it has nothing to hold. With texts = 2 and perText = 9 there
    // are 18 instances; the outermost is the object itself, which leaves 17 embedded ones.
    std::string text;
    for (int t = 0; t < texts; ++t)
    {
        std::string instance = "<INSTANCE CLASSNAME=\"C\">" +
                               (t == 0 ? std::string() : property(holdEmbedded(text, how))) +
                               "</INSTANCE>";
        // Within one text the instances hold each other as elements whatever how says. It applies
        // from the second text on, so it has no effect when texts is 1.
        for (int k = 1; k < perText; ++k)
            instance = "<INSTANCE CLASSNAME=\"C\">" + property(instance) + "</INSTANCE>";
        text = instance;
    }
    return text;
}

}  // namespace

TEST(NestingDepth, ReadersRefuseHostileNestingWithTheirOwnErrorAndReadRealNesting)
{
    // The WQL rows share the bound of 512, which a flat AND chain meets too, though it has no
    // parentheses. Too much depth inside a request parameter is reported under that parameter's
    // name; elsewhere in a request, or in a response, it makes the whole text malformed.
    struct Case
    {
        const char* what;
        std::function<std::string(int)> text;  // the input nested n levels
        Reader read;
        int realDepth;           // reads
        const char* refusalHas;  // in the error at kHostile levels
    } cases[] = {
        {"WQL NOTs", [](int n) { return wql(repeat("NOT ", n) + "PolicyID = 'x'"); }, readWQL, 500,
         "CIM error 15: Invalid WQL query: condition nested deeper than 512 levels"},
        {"WQL parentheses",
         [](int n) { return wql(repeat("(", n) + "PolicyID = 'x'" + repeat(")", n)); }, readWQL,
         500, "CIM error 15: Invalid WQL query: condition nested deeper than 512 levels"},
        {"WQL AND chain", [](int n) { return wql("A = 1" + repeat(" AND A = 1", n)); }, readWQL,
         500, "CIM error 15: Invalid WQL query: condition nested deeper than 512 levels"},
        {"MOF instance values", nestedInstanceMOF, readMOF, 16,
         "MOF error: line 1, column 341: instance values nested deeper than 16 levels"},
        {"CIM-XML request parameter", getInstanceRequest, readRequest, 60,
         "CIM error 4 to come: The parameter InstanceName of GetInstance is nested deeper than "
         "256 XML elements (message 7)"},
        {"CIM-XML method parameter", invokeMethodRequest, readRequest, 60,
         "CIM error 4 to come: The parameter Target of M is nested deeper than 256 XML elements "
         "(message 7)"},
        {"CIM-XML request elsewhere",
         [](int n)
         {
             return kHead + "<SIMPLEREQ><IMETHODCALL NAME=\"EnumerateClassNames\">" +
                    "<LOCALNAMESPACEPATH><NAMESPACE NAME=\"root\">" + nestedElements(n) +
                    "</NAMESPACE></LOCALNAMESPACEPATH></IMETHODCALL></SIMPLEREQ>" + kTail;
         },
         readRequest, 200,
         "request-not-well-formed: XML parse error at line 1: elements nested "
         "deeper than 256 levels"},
        {"CIM-XML response", instanceNamesResponse, readResponse, 60,
         "request-not-well-formed: XML parse error at line 1: elements nested deeper than 256 "
         "levels"},
        {"XML DOM", nestedElements, readDOM, 250, "DOM error: XML parse error at line 1:"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.read(c.text(c.realDepth)), "ok");
        const std::string refused = c.read(c.text(kHostile));
        // With position 0, rfind can match at the start alone, so this is a prefix test. The DOM
        // row needs it, since its expected text stops after the line number.
        EXPECT_EQ(refused.rfind(c.refusalHas, 0), 0u) << refused;
    }
}

// A reference key as deep as the reader takes comes back whole.
TEST(NestingDepth, DeepestReadableReferenceKeyIsDecodedWhole)
{
    const CIMXMLRequest r = CIMXMLRequest::parse(String(getInstanceRequest(60)));
    // Too deep a parameter is recorded rather than thrown, so that case is ruled out before
    // instanceName is used.
    ASSERT_TRUE(r.invalidParameter.empty()) << r.invalidParameter;
    CIMObjectPath p = r.instanceName;
    int levels = 0;
    // Each step replaces p with the path held in its key R. The innermost name has no R, which
    // reads as null and ends the walk, so 61 names make 60 steps and p is left on the name with
    // key N.
    for (CIMValue k = p.getKeyValue("R"); !k.isNull(); k = p.getKeyValue("R"))
    {
        k.get(p);
        ++levels;
    }
    EXPECT_EQ(levels, 60);
    EXPECT_EQ(p.getKeyValue("N").toString(), "x");
}

TEST(NestingDepth, TreesBuiltByHandAreCopiedWrittenAndFreedAtAnyDepth)
{
    std::string text;
    {
        // The inner block destroys the deep tree and its copy before the final check, so freeing
        // them is part of the test.
        XMLNode root("r");
        XMLNode at = root;
        for (int i = 0; i < kHostile; ++i)
        {
            XMLNode child("a");
            // Here at refers to the same node as the last handle, not to a copy of it. That is how
            // the chain grows under root while the loop moves down.
            at.addChild(child);
            at = child;
        }
        at.setText("leaf");
        XMLNode holder("h");
        holder.addChild(root.getChild());  // already a child: copied whole
        text = holder.toString().toStdString();
    }
    EXPECT_EQ(text, "<h>" + repeat("<a>", kHostile) + "leaf" + repeat("</a>", kHostile) + "</h>");
}

// An embedded object read from the text of a <VALUE> (escaped or in CDATA)
// is read at the depth and embedding level of that element: objects nest at
// most 16 deep, whichever way they are held, in requests and in answers,
// and no nesting of texts (each well within the bounds on its own) exhausts
// the stack.
TEST(NestingDepth, EmbeddedObjectsCountTheirDepthAcrossTheirTexts)
{
    const std::string embedded = "Embedded objects nested deeper than 16 levels";
    // The bound counts embedded objects, so the outermost instance is not included: 17 nested
    // instances read and 18 are refused. Two texts of 9 are refused as well, although neither
    // reaches the bound alone.
    struct Case
    {
        Held how;
        int texts;
        int perText;
        const std::string* refusal;  // null: read
        const char* why;
    } cases[] = {
        {Held::element, 1, 17, nullptr, "16 objects held as elements read"},
        {Held::cdata, 17, 1, nullptr, "16 objects held as CDATA read"},
        {Held::escaped, 17, 1, nullptr, "16 objects held as escaped text read"},
        {Held::element, 1, 18, &embedded, "a 17th as an element is refused"},
        {Held::cdata, 18, 1, &embedded, "a 17th in CDATA is refused"},
        {Held::escaped, 18, 1, &embedded, "a 17th escaped is refused"},
        {Held::cdata, 2, 9, &embedded, "a text's objects count with those around the text"},
        {Held::cdata, 70, 20, &embedded, "5,600 levels in 70 texts of 80 levels each"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        const std::string instance = embeddedChain(c.texts, c.perText, c.how);
        const std::string request =
            kHead +
            "<SIMPLEREQ><IMETHODCALL NAME=\"CreateInstance\"><LOCALNAMESPACEPATH><NAMESPACE "
            "NAME=\"root\"/></LOCALNAMESPACEPATH><IPARAMVALUE NAME=\"NewInstance\">" +
            instance + "</IPARAMVALUE></IMETHODCALL></SIMPLEREQ>" + kTail;
        const std::string response =
            kHead + "<SIMPLERSP><IMETHODRESPONSE NAME=\"GetInstance\"><IRETURNVALUE>" + instance +
            "</IRETURNVALUE></IMETHODRESPONSE></SIMPLERSP>" + kTail;
        const std::string asRequest = readRequest(request);
        const std::string asResponse = readResponse(response);
        if (c.refusal == nullptr)
        {
            EXPECT_EQ(asRequest, "ok");
            EXPECT_EQ(asResponse, "ok");
            continue;
        }
        EXPECT_EQ(asRequest, "request-not-valid: " + *c.refusal);
        // The request's error is compared in full, with its header. For the response the header is
        // left open and the message just has to follow it.
        EXPECT_NE(asResponse.find(": " + *c.refusal), std::string::npos) << asResponse;
    }
}
