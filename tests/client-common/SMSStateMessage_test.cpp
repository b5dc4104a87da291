// State messages: the record and its instance form, the serials, and the
// report as the test management point receives it, its signature checked
// there with the MP's own code.
#include "client-common/SMSStateMessage.h"

#include <gtest/gtest.h>

#include "MPTestSite.h"
#include "client-common/CertificateOperations.h"
#include "client-common/KovoStateData.h"
#include "client-common/MPParameters.h"
#include "text/OrvaneXMLOperations.h"
#include "tovikcommon/HostInfo.h"
#include "wbem/CIMDateTime.h"
#include "wbem/XMLNode.h"
#include "wbem/XMLParserDOM.h"

using base::String;
using namespace OrvaneKovo;

namespace
{
// Adds readers for the stored serial and for the recorded payload to the test site, which supplies
// the handle, the log and the test MP used below.
class StateMessages : public clienttest::MPTestSite
{
protected:
    String serial()
    {
        // Reads the stored serial without taking a new one, unlike getNextStateMessageSerial(), so
        // a test can look at it between calls.
        String v = "<none>";
        static_cast<void>(getStateData(handle, "StateMessageSerial", v));
        return v;
    }
    // The UTF-16LE payload (with its final NUL) as UTF-8 text.
    static std::string utf8(const std::string& utf16)
    {
        std::string out;
        // Works on two bytes at a time; the bound i + 1 keeps a lone last byte from being read as
        // half a unit.
        for (std::size_t i = 0; i + 1 < utf16.size(); i += 2)
        {
            // The low byte comes first. The casts to unsigned char stop a byte from 0x80 up being
            // sign-extended into the high bits: E9 00 gives 0x00E9, which the two-byte branch
            // below writes as C3 A9.
            const unsigned c = static_cast<unsigned char>(utf16[i]) |
                               static_cast<unsigned char>(utf16[i + 1]) << 8;
            if (c == 0) break;
            if (c < 0x80)
            {
                out += static_cast<char>(c);
            }
            else if (c < 0x800)
            {
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
            else
            {
                // Three bytes carry the 16 bits as 4 + 6 + 6: 0x20AC becomes E2 82 AC.
                out += static_cast<char>(0xE0 | (c >> 12));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return out;
    }
    static std::string fromHex(const std::string& hex)
    {
        std::string out;
        // Two digits make one byte, so "7B" gives an opening brace. Values above 7F may be
        // negative as char, which utf8() undoes with its casts.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return out;
    }
};

// The element at a dotted path below node (the path starts with its name).
wbem::XMLNode at(const wbem::XMLNode& node, const char* path)
{
    // A missing element gives a node that tests as false, and the checks for absent elements rely
    // on this.
    return TOVIKNS2::XMLNodeSearch(node, path);
}

StateMessageData message(const char* topic, base::UInt32 state)
{
    // Fields not set here keep the defaults of the constructor, such as details type 1, which the
    // tests below count on.
    StateMessageData m;
    m.TopicID = topic;
    m.TopicType = 501;
    m.StateID = state;
    return m;
}
}  // namespace

TEST_F(StateMessages, InstanceFormRoundTripAndDefaults)
{
    // The largest 32-bit value would come back changed if the state passed through a signed or
    // narrower property.
    StateMessageData m = message("{T}", 4294967295U);
    m.UserParameters = {"a", "b"};
    m.StateDetails = "d";
    m.StateDetailsType = 2;
    m.Criticality = 3;
    const wbem::CIMInstance inst = createInstanceFromStateData(m);
    // The instance goes through the repository, not straight back into the reader, so the property
    // types must also agree with the stored class.
    handle->createInstance(STATE_MESSAGE_NS, inst);
    const StateMessageData back =
        getDataFromStateInstance(handle->enumInstancesA(STATE_MESSAGE_NS, STATE_MESSAGE_CLASS)[0]);
    EXPECT_EQ(back.TopicID, m.TopicID);
    EXPECT_EQ(back.StateID, 4294967295U);
    EXPECT_EQ(back.UserParameters, m.UserParameters);
    EXPECT_EQ(back.StateDetailsType, 2u);
    EXPECT_EQ(back.Criticality, 3u);
    EXPECT_EQ(back.MessageTime.get(), m.MessageTime.get());

    // An instance with no properties set stands for a record with missing fields: the details type
    // falls back to 1 and the time to the epoch, so an absent time can't pass for a fresh message.
    const StateMessageData empty = getDataFromStateInstance(wbem::CIMInstance(STATE_MESSAGE_CLASS));
    EXPECT_EQ(empty.StateDetailsType, 1u);
    EXPECT_EQ(empty.MessageTime.get(), base::DateTime().get()) << "the epoch, not now";
}

TEST_F(StateMessages, SerialsGrowByOneAndSurviveADamagedValue)
{
    EXPECT_EQ(getNextStateMessageSerial(handle), "1");
    EXPECT_EQ(serial(), "1");
    // One serial is used up before, so these messages take 2, 3 and 4. The store keeps the last
    // serial given out, not the next one, hence "4" afterwards.
    const String report =
        buildStateMessageReport(handle, {message("a", 1), message("b", 2), message("c", 3)});
    EXPECT_NE(report.indexOf("SerialNumber=\"2\""), String::npos);
    EXPECT_NE(report.indexOf("SerialNumber=\"4\""), String::npos);
    EXPECT_EQ(serial(), "4");
    // The leading digits are not used: "12x" doesn't continue at 13 but starts again at 1, and an
    // error is logged.
    setStateData(handle, "StateMessageSerial", "12x");
    EXPECT_EQ(getNextStateMessageSerial(handle), "1");
    EXPECT_TRUE(log->hasMessage("is not a number", base::E_ERROR_LEVEL));
    EXPECT_EQ(
        buildStateMessageReport(handle, {}).indexOf("<ReportBody></ReportBody>") != String::npos,
        true);
    EXPECT_EQ(serial(), "1") << "an empty report takes no serial";
}

// Texts of a message never change the report's structure.
TEST_F(StateMessages, ValuesAreEscapedAndDetailsStayInCData)
{
    // Unescaped, this text would close the attribute and the element and then open another
    // element. The parsed ID must equal it to the letter.
    StateMessageData m = message("a\"/><Evil x=\"", 0xFFFFFFFFu);
    // Topic type and state ID hold the same 32 bits but are written differently: the type as -1,
    // the state as 4294967295.
    m.TopicType = 0xFFFFFFFFu;
    m.UserParameters = {"x < y & z"};
    // The sequence ]]> ends a CDATA section, so it can't be written into one as it stands. The
    // parsed text must still contain it.
    m.StateDetails = "keep ]]> this <b>";
    const String report = buildStateMessageReport(handle, {m, message("plain", 1)});
    const wbem::XMLNode doc = wbem::XMLParserDOM::parse(report);
    const wbem::XMLNode first = at(doc, "Report.ReportBody.StateMessage");
    ASSERT_TRUE(first);
    const wbem::XMLNode topic = at(first, "StateMessage.Topic");
    EXPECT_EQ(topic.getAttribute("ID"), m.TopicID);
    EXPECT_EQ(topic.getAttribute("Type"), "-1") << "the topic type as a signed number";
    EXPECT_EQ(at(first, "StateMessage.State").getAttribute("ID"), "4294967295");
    const wbem::XMLNode params = at(first, "StateMessage.UserParameters");
    EXPECT_EQ(params.getAttribute("Count"), "1");
    EXPECT_EQ(params.getChild().getText(), "x < y & z");
    EXPECT_EQ(at(first, "StateMessage.StateDetails").getText(), m.StateDetails);
    EXPECT_EQ(at(first, "StateMessage.StateDetails").getAttribute("Type"), "1");
    // Reaching a next sibling proves that the values of the first message did not swallow the
    // second one.
    ASSERT_TRUE(first.getNext()) << "the second message is still its own element";
    EXPECT_FALSE(at(first.getNext(), "StateMessage.StateDetails")) << "no details, no element";
    // The search finds the first line break, and adding 2 steps over the two characters that close
    // the XML declaration.
    EXPECT_EQ(report.indexOf("\n"), report.indexOf("?>") + 2) << "the one line break";
}

// The whole road: the report posted to the test MP, signed with the
// client's key; the MP checks the signatures with its own code.
TEST_F(StateMessages, TheMPReceivesASignedReportItVerifies)
{
    const MPParametersRef params = getMPParameters(handle);
    // The expectations below describe a direct connection, so the test stops here in any other
    // mode.
    ASSERT_EQ(params->m_commMode, E_MP_DIRECT);
    StateMessageData m = message("{DIST-1}", 7);
    m.UserParameters = {"p1"};
    // The client's stored identity signs (made on this first use).
    sendStateMessage(handle, params, {m, message("{DIST-2}", 8)});

    // The site may have recorded earlier requests as well; the report is the last one because
    // nothing is sent after it.
    const auto requests = mp.requests();
    ASSERT_FALSE(requests.empty());
    const testsupport::RecordedRequest& r = requests.back();
    EXPECT_EQ(r.method + " " + r.path, "CCM_POST /ccm_system/request");
    // The notes were written by the test MP while it handled the request, so these lines compare
    // its findings and not what the client believes it sent.
    EXPECT_EQ(r.notes.at("framing"), "ok");
    EXPECT_EQ(r.notes.at("endpoint"), "MP_RelayEndpoint");
    EXPECT_EQ(r.notes.at("file_type"), "SMX");
    EXPECT_EQ(r.notes.at("hook"), "clientauth");
    EXPECT_EQ(r.notes.at("public_key"), "ok");
    EXPECT_EQ(r.notes.at("payload_signature"), "ok");
    EXPECT_EQ(r.notes.at("clientid_signature"), "ok");

    // The payload is recorded as hex digits: they are turned into bytes first, then from UTF-16LE
    // into the UTF-8 text that the parser takes.
    const std::string report = utf8(fromHex(r.notes.at("payload_hex")));
    const wbem::XMLNode doc = wbem::XMLParserDOM::parse(String(report.c_str()));
    EXPECT_EQ(at(doc, "Report.ReportHeader.Identification.Machine.ClientID").getText(),
              getClientID(handle, E_CURRENT_CLIENT_ID));
    String host = TOVIKNS2::getMyHostname();
    // The report carries the host name only up to the first dot: "pc1.lab.test" is expected as
    // "pc1".
    if (host.indexOf('.') != String::npos) host = host.substring(0, host.indexOf('.'));
    EXPECT_NE(report.find("<NetBIOSName>" + host.toStdString() + "</NetBIOSName>"),
              std::string::npos);
    const wbem::XMLNode first = at(doc, "Report.ReportBody.StateMessage");
    ASSERT_TRUE(first);
    // The store holds no serial at the start of the test, so numbering begins at 1 and follows the
    // order of the messages in the list.
    EXPECT_EQ(first.getAttribute("SerialNumber"), "1");
    EXPECT_EQ(first.getAttribute("MessageTime"), wbem::CIMDateTime(m.MessageTime).toString());
    EXPECT_EQ(first.getNext().getAttribute("SerialNumber"), "2");
    EXPECT_EQ(at(first, "StateMessage.Topic").getAttribute("ID"), "{DIST-1}");
}
