// The request decoder on damaged input: every request wbemcli sent, mutated
// many times over with a fixed seed (so a failure replays), must give either
// a request or a CIMXMLException, never another exception, a crash or a hang.
// A request that is accepted must also survive being written and read again,
// and the decoder must judge a text well-formed exactly when the DOM parser
// does (both follow one set of XML rules).
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/TestPaths.h"
#include "wbem/CIMXML.h"
#include "wbem/XMLParserDOM.h"

using namespace wbem;

namespace
{

std::string fixture(const std::string& name)
{
    std::ifstream in(testsupport::testPath("WEXCM_FIXTURE_DIR") + "/wbemcli/" + name,
                     std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Pieces a damaged CIM-XML text is made of: markup, names of the format,
// values at the edges of their types.
const std::string_view kPieces[] = {
    "<",
    ">",
    "/>",
    "&",
    "&amp;",
    "&#0;",
    "&#x110000;",
    "&e;",
    "\"",
    "'",
    "]]>",
    "<![CDATA[x]]>",
    "<!--",
    "-->",
    "<?pi x?>",
    "\xFF\xFE",
    "\xC3",
    std::string_view("\0", 1),
    "VALUE",
    "VALUE.ARRAY",
    "VALUE.REFERENCE",
    "INSTANCE",
    "INSTANCENAME",
    "KEYBINDING",
    "KEYVALUE",
    "IPARAMVALUE",
    "PARAMVALUE",
    "CLASSNAME",
    "NAMESPACE",
    "PROPERTY.ARRAY",
    "EmbeddedObject=\"instance\"",
    "TYPE=\"uint8\"",
    "TYPE=\"datetime\"",
    "TYPE=\"nosuch\"",
    "VALUETYPE=\"numeric\"",
    "TRUE",
    "-1",
    "18446744073709551616",
    "1e999",
    "2.0",
    "3.0",
    "",
    "<VALUE.NULL/>",
    "<INSTANCE CLASSNAME=\"X\">",
    "</INSTANCE>",
    "<VALUE>&lt;INSTANCE&gt;</VALUE>",
};

class Mutator
{
public:
    explicit Mutator(std::uint32_t seed) : m_rng(seed) {}

    std::string mutate(std::string s)
    {
        const int steps = 1 + static_cast<int>(pick(3));
        for (int i = 0; i < steps; ++i) step(s);
        return s;
    }

private:
    std::size_t pick(std::size_t n) { return n == 0 ? 0 : m_rng() % n; }

    void step(std::string& s)
    {
        const std::size_t at = pick(s.size() + 1);
        const std::size_t len = 1 + pick(16);
        switch (pick(7))
        {
            case 0:  // flip a byte
                if (!s.empty())
                {
                    char& c = s[pick(s.size())];
                    c = static_cast<char>(static_cast<unsigned char>(c) ^ (1 + pick(255)));
                }
                break;
            case 1:  // cut a run
                s.erase(at, len);
                break;
            case 2:  // repeat a run
                s.insert(at, s.substr(at, len));
                break;
            case 3:  // drop in a piece
                s.insert(at, std::string(kPieces[pick(std::size(kPieces))]));
                break;
            case 4:  // truncate
                s.resize(at);
                break;
            case 5:  // replace an attribute value or a text with a piece
            {
                const std::size_t q = s.find_first_of("\">", at);
                if (q == std::string::npos) break;
                const std::size_t end = s.find_first_of("\"<", q + 1);
                if (end == std::string::npos) break;
                s.replace(q + 1, end - q - 1, std::string(kPieces[pick(std::size(kPieces))]));
                break;
            }
            default:  // move a run elsewhere
            {
                const std::string run = s.substr(at, len);
                s.erase(at, len);
                s.insert(pick(s.size() + 1), run);
                break;
            }
        }
    }

    std::mt19937 m_rng;
};

}  // namespace

TEST(CIMXMLMutation, DamagedRequestsGiveARequestOrACIMXMLError)
{
    const char* const files[] = {
        "GetInstance.xml",    "EnumerateInstances.xml", "EnumerateClassNames.xml", "GetClass.xml",
        "CreateInstance.xml", "DeleteInstance.xml",     "InvokeMethod.xml"};
    std::vector<std::string> seeds;
    for (const char* f : files) seeds.push_back(fixture(f));
    CIMXMLRequest exp;
    exp.operation = CIMXMLRequest::EXPORT_INDICATION;
    exp.instance = CIMInstance("CIM_AlertIndication");
    exp.instance.setProperty("SourceInstance", CIMValue(CIMInstance("X")));
    exp.instance.setProperty("Codes", CIMValue(UInt16Array{1, 2}));
    seeds.push_back(exp.encode().toStdString());

    Mutator m(20261215);
    int accepted = 0;
    for (const std::string& seed : seeds)
    {
        ASSERT_FALSE(seed.empty());
        for (int i = 0; i < 1000; ++i)
        {
            const std::string text = m.mutate(seed);
            SCOPED_TRACE(text);
            bool wellFormed = true;
            bool hasElement = true;
            try
            {
                hasElement = !XMLParserDOM::parse(String(text)).isNull();
            }
            catch (const DOMException&)
            {
                wellFormed = false;
            }
            try
            {
                const CIMXMLRequest r = CIMXMLRequest::parse(String(text));
                ++accepted;
                ASSERT_TRUE(wellFormed);
                const CIMXMLRequest again = CIMXMLRequest::parse(r.encode());
                ASSERT_EQ(again.operation, r.operation);
                ASSERT_EQ(again.operationName(), r.operationName());
            }
            catch (const CIMXMLException& e)
            {
                // refused with a CIMError kind: what the server answers
                // (A text without an element is refused either way.)
                if (hasElement)
                {
                    ASSERT_EQ(e.getKind() == CIMXMLException::NOT_WELL_FORMED, !wellFormed)
                        << e.getMessage();
                }
            }
            catch (const std::exception& e)
            {
                FAIL() << "not a CIM-XML error: " << e.what();
            }
        }
    }
    // The mutations leave some requests whole; a loop that refused them all
    // would test only the parser's front door.
    EXPECT_GT(accepted, 100);
}
