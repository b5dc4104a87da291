// The scan that bounds the shape of an XML text before libxml2 reads it
// (start tags in attributes and bytes, the elements of a tree) reads what
// comes before the document element as the parser does, so nothing there
// hides an element from it: for the DOM and the CIM-XML readers, in UTF-8
// and UTF-16.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "support/TestPaths.h"
#include "support/ThreadCpu.h"
#include "wbem/CIMXML.h"
#include "wbem/HostileXMLPrefixes.h"
#include "wbem/XMLParserDOM.h"

using base::String;

namespace
{

struct Reader
{
    const char* name;
    std::function<void(const std::string&)> read;
    bool countsElements;  // the DOM bounds the elements of its tree
};

const Reader kReaders[] = {
    {"XMLParserDOM::parse",
     [](const std::string& t) { (void)wbem::XMLParserDOM::parse(String(t)); }, true},
    {"CIMXMLRequest::parse",
     [](const std::string& t) { (void)wbem::CIMXMLRequest::parse(std::string_view(t)); }, false},
    {"CIMXMLResponse::parse",
     [](const std::string& t) { (void)wbem::CIMXMLResponse::parse(std::string_view(t)); }, false},
};

// The message of what read throws; "" when it reads the text.
std::string errorOf(const Reader& r, const std::string& text)
{
    try
    {
        r.read(text);
        return "";
    }
    catch (const base::Exception& e)
    {
        return e.getMessage();
    }
}

}  // namespace

// Each prefix before a shape past one bound is refused by that bound, at
// once; before a small document it is read as it was (the parser takes it).
TEST(XMLShapeScan, EveryBoundHoldsWhateverComesBeforeTheDocument)
{
    const wbem::XMLLimits limits;
    const struct
    {
        std::string body;
        const char* error;
        bool elements;  // a bound of the DOM only
        const char* why;
    } shapes[] = {
        {"<r><e/><e" + testsupport::xmlAttributes(limits.maxAttributes + 1) + "/></r>",
         "more than 256 attributes", false, "a tag of one attribute too many"},
        {"<r><e a=\"" + std::string(limits.maxStartTagBytes, 'x') + "\"/></r>",
         "more than 1048576 bytes", false, "a tag of more than its bytes"},
        {[&]
         {
             std::string s = "<r>";
             for (std::size_t i = 0; i < limits.maxElements; ++i) s += "<e/>";
             return s + "</r>";
         }(),
         "more than 1048576 elements", true, "one element too many"},
    };
    for (const auto& prefix : testsupport::hostileXMLPrefixes())
    {
        SCOPED_TRACE(prefix.why);
        for (const bool wide : {false, true})
        {
            SCOPED_TRACE(wide ? "UTF-16" : "UTF-8");
            const auto encode = [&](const std::string& s)
            { return wide ? testsupport::utf16le(s) : s; };
            EXPECT_EQ(errorOf(kReaders[0], encode(prefix.text + "<r><e/></r>")), "")
                << "a prefix the parser takes";
            for (const auto& shape : shapes)
            {
                SCOPED_TRACE(shape.why);
                const std::string text = encode(prefix.text + shape.body);
                for (const Reader& reader : kReaders)
                {
                    if (shape.elements && !reader.countsElements) continue;
                    SCOPED_TRACE(reader.name);
                    const auto started = testsupport::threadCpu();
                    const std::string error = errorOf(reader, text);
                    EXPECT_NE(error.find(shape.error), std::string::npos) << error;
                    EXPECT_LT(testsupport::threadCpu() - started, std::chrono::seconds(1));
                }
            }
        }
    }
}

// Documents that carry a plain document type declaration read as before:
// the property lists of the package receipts.
TEST(XMLShapeScan, PlainDocumentTypeDeclarationsStillRead)
{
    for (const char* name : {"macos/pkgutil/com.example.tools.pkg.plist",
                             "macos/Applications/Editor.app/Contents/Info.plist"})
    {
        SCOPED_TRACE(name);
        std::ifstream in(testsupport::testPath("WEXCM_FIXTURE_DIR") + "/" + name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        ASSERT_NE(text.str().find("<!DOCTYPE plist PUBLIC"), std::string::npos);
        EXPECT_EQ(wbem::XMLParserDOM::parse(String(text.str())).getName(), "plist");
    }
}

// What the scan cannot read as the parser does is refused before the parse
// (the parser refuses each of these texts too, or would read past the scan).
TEST(XMLShapeScan, RefusesWhatItCannotReadAsTheParserDoes)
{
    const std::string many = "<r" + testsupport::xmlAttributes(300) + "/>";
    const struct
    {
        std::string text;
        const char* error;
        const char* why;
    } cases[] = {
        {"<!DOCTYPE r [<!ATTLIST r a CDATA \"x\">]><r/>", "attribute defaults",
         "a default the parser would add to every element r"},
        {"<!DOCTYPE r [<!ATTLIST r a CDATA #FIXED 'x'>]><r/>", "attribute defaults",
         "a fixed default"},
        {testsupport::utf16le("<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>"),
         "entity declarations are not accepted", "an entity declared in UTF-16"},
        {testsupport::utf16le("<!-- <!ENTITY --><r/>"), "entity declarations are not accepted",
         "the same rule in UTF-16 as in UTF-8"},
        {"<r><!ELEMENT e ANY></r>", "a declaration where none may be", "a declaration in content"},
        {"<!DOCTYPE r><!DOCTYPE s><r/>", "a declaration where none may be", "two of them"},
        {"<r/><!DOCTYPE r>", "a declaration where none may be", "one after the document"},
        {"<!DOCTYPE r SYSTEM \"x>" + many, "does not end", "a literal that does not end"},
        {"<!DOCTYPE r [<!-- ]> --> %pe; ", "does not end", "a subset that does not end"},
        {"<!DOCTYPE r [<!ELEMENT r ANY>] x>" + many, "after its internal subset",
         "something between the subset and its '>'"},
        {"<!DOCTYPE r [<r a='1'>]>" + many, "none", "a start tag in the subset"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        const auto started = testsupport::threadCpu();
        const std::string error = errorOf(kReaders[0], c.text);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_LT(testsupport::threadCpu() - started, std::chrono::seconds(1));
    }
}
