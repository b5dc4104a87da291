/*
 * Turns state messages into one XML report, numbers them and posts the report to the management
 * point. All forms of sendStateMessage end in the one that takes an array and keys; it builds the
 * report under a process-wide lock, releases the lock, posts, and joins the texts of the reply.
 * Building reads and advances the serial in the state store once per message, and this shared
 * counter is why the lock exists. Two further functions convert a message to and from its CIM
 * instance and take no part in sending.
 */
#include "client-common/SMSStateMessage.h"

#include <mutex>
#include <utility>

#include "base/BaseExceptions.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "client-common/KovoStateData.h"
#include "client-common/OrvaneMPOperations.h"
#include "client-common/detail/Now.h"
#include "text/CIMPropertyHelpers.h"
#include "text/OrvaneTextOperations.h"
#include "text/TextConversions.h"
#include "tovikcommon/HostInfo.h"
#include "wbem/CIMDateTime.h"
#include "wbem/XMLEscape.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;

namespace
{
const base::Logger& logger()
{
    static const base::Logger log("wex.common.state");
    return log;
}
const String PREFIX = "StateMessage: ";
const char* const SERIAL = "StateMessageSerial";

// A function-local static is created on first use, and by one thread only, so the lock is ready
// whenever the first report is built.
std::mutex& reportMutex()
{
    static std::mutex m;
    return m;
}

String cimTime(const base::DateTime& t) { return wbem::CIMDateTime(t).toString(); }

// cdata: the text in CDATA sections; an end marker inside it is split across
// two sections so that it cannot close the first one early.
String cdata(const String& text)
{
    String out = "<![CDATA[";
    std::size_t from = 0;
    // The cut falls two characters into the end marker: both brackets stay in the current section
    // and the closing angle bracket opens the next. If the marker starts at position 1, the first
    // section takes three characters and the search resumes at 3. Because from moves past the
    // brackets, the same marker is not found again.
    for (std::size_t at; (at = text.indexOf("]]>", from)) != String::npos; from = at + 2)
        out += text.substring(from, at + 2 - from) + "]]><![CDATA[";
    return out + text.substring(from) + "]]>";
}
}  // namespace

StateMessageData::StateMessageData() : MessageTime(detail::currentTime()) {}

// The property names must match those in getDataFromStateInstance, because a name changed on one
// side only would quietly read back as its default.
wbem::CIMInstance createInstanceFromStateData(const StateMessageData& d)
{
    wbem::CIMInstance inst(STATE_MESSAGE_CLASS);
    TOVIKNS2::setProperty(inst, "TopicID", d.TopicID);
    TOVIKNS2::setProperty(inst, "TopicType", d.TopicType);
    TOVIKNS2::setProperty(inst, "TopicIDType", d.TopicIDType);
    TOVIKNS2::setProperty(inst, "StateID", d.StateID);
    TOVIKNS2::setProperty(inst, "Criticality", d.Criticality);
    TOVIKNS2::setProperty(inst, "UserFlags", d.UserFlags);
    TOVIKNS2::setProperty(inst, "UserParameters", d.UserParameters);
    TOVIKNS2::setProperty(inst, "MessageTime", d.MessageTime);
    TOVIKNS2::setProperty(inst, "StateDetails", d.StateDetails);
    TOVIKNS2::setProperty(inst, "StateDetailsType", d.StateDetailsType);
    return inst;
}

StateMessageData getDataFromStateInstance(const wbem::CIMInstance& inst)
{
    StateMessageData d;
    d.TopicID = TOVIKNS2::getProperty(inst, "TopicID", String());
    d.TopicType = TOVIKNS2::getProperty(inst, "TopicType", base::UInt32(0));
    d.TopicIDType = TOVIKNS2::getProperty(inst, "TopicIDType", base::UInt32(0));
    d.StateID = TOVIKNS2::getProperty(inst, "StateID", base::UInt32(0));
    d.Criticality = TOVIKNS2::getProperty(inst, "Criticality", base::UInt32(0));
    d.UserFlags = TOVIKNS2::getProperty(inst, "UserFlags", base::UInt32(0));
    d.UserParameters = TOVIKNS2::getProperty(inst, "UserParameters", base::StringArray());
    // The constructor has already set the current time; this default replaces it, so an instance
    // without a time does not look like a message made just now.
    d.MessageTime = TOVIKNS2::getProperty(inst, "MessageTime", base::DateTime());
    d.StateDetails = TOVIKNS2::getProperty(inst, "StateDetails", String());
    d.StateDetailsType = TOVIKNS2::getProperty(inst, "StateDetailsType", base::UInt32(1));
    return d;
}

// Reads, adds one and writes back without taking a lock itself; sendStateMessage holds the lock
// around it. With nothing stored it returns and stores 1; with "41" stored it returns and stores
// 42.
String getNextStateMessageSerial(const wbem::CIMOMHandleIFCRef& cimom)
{
    String serial = "1";
    String stored;
    if (getStateData(cimom, SERIAL, stored))
    {
        try
        {
            // If the conversion throws, serial keeps its initial 1, which is then stored over the
            // unreadable value.
            serial = String(TOVIKNS2::string_to_number<unsigned long>(stored, 10) + 1);
        }
        catch (const base::StringConversionException& e)
        {
            // Kept, it would stop every later report; numbering starts again.
            BASE_LOG_ERROR(logger(),
                           PREFIX + Format("The stored state message serial \"%1\" is not "
                                           "a number (%2); numbering starts again at 1.",
                                           stored, e.getMessage()));
        }
    }
    // Written before the serial is handed out, so a number is used up even when a later step
    // fails. If the write itself throws, no serial is returned.
    setStateData(cimom, SERIAL, serial);
    return serial;
}

String buildStateMessageReport(const wbem::CIMOMHandleIFCRef& cimom,
                               const StateMessageDataArray& messages)
{
    String netbios = TOVIKNS2::getMyHostname();
    const std::size_t dot = netbios.indexOf('.');
    // Only the part before the first dot is reported: "host1.example" becomes "host1", and a name
    // without a dot stays whole.
    if (dot != String::npos) netbios = netbios.substring(0, dot);
    const String date = cimTime(detail::currentTime());
    const String clientID = getClientID(cimom, E_CURRENT_CLIENT_ID);

    String report =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
        "<Report><ReportHeader><Identification><Machine><ClientInstalled>1</"
        "ClientInstalled><ClientType>1</ClientType><ClientID>";
    report += wbem::XMLEscape(clientID) + "</ClientID><ClientVersion>" +
              wbem::XMLEscape(getProductVersion()) + "</ClientVersion><NetBIOSName>" +
              wbem::XMLEscape(netbios) +
              "</NetBIOSName><CodePage>437</CodePage><SystemDefaultLCID>1033</SystemDefaultLCID></"
              "Machine></Identification><ReportDetails><ReportContent>State Message "
              "Data</ReportContent><ReportType>Full</ReportType><Date>" +
              date +
              "</Date><Version>1.0</Version><Format>1.0</Format></ReportDetails></"
              "ReportHeader><ReportBody>";
    // An empty array leaves the body empty and uses no serial. The serials follow the order of the
    // array.
    for (const StateMessageData& m : messages)
    {
        const String serial = getNextStateMessageSerial(cimom);
        report += Format("<StateMessage MessageTime=\"%1\" SerialNumber=\"%2\">",
                         cimTime(m.MessageTime), serial);
        // The two types are written as signed numbers, so 4294967295 appears as -1, while the
        // state and flag values below stay unsigned.
        report +=
            Format("<Topic ID=\"%1\" Type=\"%2\" IDType=\"%3\"/>", wbem::XMLEscape(m.TopicID),
                   static_cast<base::Int32>(m.TopicType), static_cast<base::Int32>(m.TopicIDType));
        report += Format("<State ID=\"%1\" Criticality=\"%2\"/>", m.StateID, m.Criticality);
        report += Format("<UserParameters Flags=\"%1\" Count=\"%2\">", m.UserFlags,
                         m.UserParameters.size());
        for (const String& p : m.UserParameters)
            report += "<Param>" + wbem::XMLEscape(p) + "</Param>";
        report += "</UserParameters>";
        // Without details the whole element is left out, and StateDetailsType is then not sent
        // either.
        if (!m.StateDetails.empty())
        {
            report += Format("<StateDetails Type=\"%1\">", m.StateDetailsType) +
                      cdata(m.StateDetails) + "</StateDetails>";
        }
        report += "</StateMessage>";
    }
    return report + "</ReportBody></Report>";
}

String sendStateMessage(const wbem::CIMOMHandleIFCRef& cimom, const MPParametersRef& params,
                        const StateMessageDataArray& messages, MessageKeys& keys)
{
    String report;
    {
        // The lock covers the numbering and building only. Posting may wait on the network and
        // would otherwise hold up every other sender; in return, reports from different threads
        // may arrive in another order than their serials.
        const std::lock_guard<std::mutex> lock(reportMutex());
        report = buildStateMessageReport(cimom, messages);
    }
    // The full report, with parameters and details, goes into the debug log.
    BASE_LOG_DEBUG(logger(), PREFIX + Format("State message contains:\n%1", report));
    ParamArray parts;
    parts.push_back(std::make_pair(String("request"), report));
    BASE_LOG_DEBUG(logger(), PREFIX + "Posting data to MP");
    TOVIKNS2::HTTP::Response response = postDataToMP(cimom, StateMessage, parts, params, keys);
    BASE_LOG_DEBUG(logger(), PREFIX + "Extracting response");
    return TOVIKNS2::untokenize(extractHTTPResponseText(response), "\n");
}

// Wraps the message in an array of one, so that single messages take the same path and locking as
// several.
String sendStateMessage(const wbem::CIMOMHandleIFCRef& cimom, const MPParametersRef& params,
                        const StateMessageData& message, MessageKeys& keys)
{
    return sendStateMessage(cimom, params, StateMessageDataArray{message}, keys);
}

String sendStateMessage(const wbem::CIMOMHandleIFCRef& cimom, const MPParametersRef& params,
                        const StateMessageDataArray& messages)
{
    // The keys object is local and has to live until the post has returned, since it is passed on
    // by reference.
    RepositoryMessageKeys keys(cimom);
    return sendStateMessage(cimom, params, messages, keys);
}

String sendStateMessage(const wbem::CIMOMHandleIFCRef& cimom, const MPParametersRef& params,
                        const StateMessageData& message)
{
    return sendStateMessage(cimom, params, StateMessageDataArray{message});
}

}  // namespace OrvaneKovo
