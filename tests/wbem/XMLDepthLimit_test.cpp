// The readers of XML text take elements nested exactly as deep as their
// bound (256 levels, the document element counting as the first) and refuse
// one level more with their own error.
#include <gtest/gtest.h>

#include <string>

#include "wbem/CIMXML.h"
#include "wbem/XMLParserDOM.h"

using namespace wbem;

namespace xml_depth_limit
{
std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

std::string nested(int levels) { return repeat("<a>", levels) + repeat("</a>", levels); }

std::string readDOM(const std::string& xml)
{
    try
    {
        (void)XMLParserDOM::parse(String(xml));
        return "ok";
    }
    catch (const DOMException& e)
    {
        return e.getMessage();
    }
}

// A request whose NAMESPACE element (the sixth level) holds elements
// nested `levels` deep.
std::string readRequest(int levels)
{
    const std::string xml =
        "<?xml version=\"1.0\"?><CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\"><MESSAGE ID=\"7\" "
        "PROTOCOLVERSION=\"1.0\"><SIMPLEREQ><IMETHODCALL NAME=\"EnumerateClassNames\">"
        "<LOCALNAMESPACEPATH><NAMESPACE NAME=\"root\">" +
        nested(levels) +
        "</NAMESPACE></LOCALNAMESPACEPATH></IMETHODCALL></SIMPLEREQ></MESSAGE></CIM>";
    try
    {
        (void)CIMXMLRequest::parse(std::string_view(xml));
        return "ok";
    }
    catch (const CIMXMLException& e)
    {
        return e.getMessage();
    }
}
}  // namespace xml_depth_limit

TEST(XMLDepthLimit, TheDeepestAllowedElementReadsAndOneDeeperIsRefused)
{
    struct Case
    {
        int total;  // levels counting the document element
        bool reads;
    } cases[] = {{255, true}, {256, true}, {257, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.total);
        const std::string dom = xml_depth_limit::readDOM(xml_depth_limit::nested(c.total));
        const std::string request = xml_depth_limit::readRequest(c.total - 6);
        if (c.reads)
        {
            EXPECT_EQ(dom, "ok");
            EXPECT_EQ(request, "ok");
        }
        else
        {
            EXPECT_EQ(dom, "XML parse error at line 1: elements nested deeper than 256 levels");
            EXPECT_EQ(request, "XML parse error at line 1: elements nested deeper than 256 levels");
        }
    }
}
