/*
 * Turns a status event into the XML the management point takes and posts it. An event comes in as
 * MOF text, XML text or an XML node; the XML text is parsed and handed to the node overload, and
 * both the MOF and the node path end in completeConvertSend. That helper fills in the sender's
 * details, converts the instance and posts the result, in this order, because the conversion
 * writes just what the instance holds at that moment. Nothing is kept between calls, and failures
 * reach the caller as exceptions.
 */
#include "client-common/OrvaneSMSStatusMessage.h"

#include <unistd.h>

#include "base/DateTime.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "client-common/KovoConfig.h"
#include "client-common/KovoStateData.h"
#include "client-common/OrvaneMPOperations.h"
#include "client-common/detail/Now.h"
#include "text/TextConversions.h"
#include "tovikcommon/HostInfo.h"
#include "tovikcommon/KovoLibraryException.h"
#include "wbem/CIMDateTime.h"
#include "wbem/CIMProperty.h"
#include "wbem/CIMValue.h"
#include "wbem/MOF.h"
#include "wbem/MOFString.h"
#include "wbem/XMLParserDOM.h"
#include "wbem/XMLPrettyPrint.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;

namespace
{
base::Logger statusLogger() { return base::Logger("wex.sms.statusmessage"); }

String line(const String& text) { return "StatusMessaging: " + text; }

// Status messages are never signed or encrypted: their post asks no keys.
class NoMessageKeys : public MessageKeys
{
public:
    // Throwing, rather than handing back an empty reference, makes a post that does ask for a
    // certificate fail instead of going on without one.
    CertificateRef clientCertificate() override
    {
        BASE_THROW(KovoMPException, "Status messages are not signed");
    }
    MPCerts mpCertificates() override
    {
        BASE_THROW(KovoMPException, "Status messages are not encrypted");
    }
};

// Keeps a value the caller's event already carries. The default is built before this check runs,
// even when it is then dropped, which is fine for constants.
void setIfNoValue(wbem::CIMInstance& instance, const char* name, const wbem::CIMValue& value)
{
    if (!instance.propertyHasValue(name))
    {
        instance.setProperty(name, value);
    }
}

// Shared tail of the MOF and XML paths. It changes the caller's instance in place, so afterwards
// that instance holds the completed properties.
void completeConvertSend(wbem::CIMInstance& instance, const wbem::CIMOMHandleIFCRef& handle,
                         const MPParametersRef& mp, const base::StringArray& excluded)
{
    BASE_LOG_DEBUG(statusLogger(),
                   line(Format("Completing and sending status message:\n%1", instance.toString())));
    completeStatusMessage(instance, handle, excluded);
    sendStatusToMP(convertStatusInstanceToSMSXML(instance), handle, mp);
}
}  // namespace

// Meant for text placed between the quotes of a MOF string: unescaped, a quote in the text would
// end the string early and the rest would be compiled as MOF.
String escapeTextForMof(const String& text)
{
    return String(wbem::escapeMOFString(text.view(), wbem::E_LINES_AND_QUOTES));
}

void completeStatusMessage(wbem::CIMInstance& instance, const wbem::CIMOMHandleIFCRef& handle,
                           const base::StringArray& excluded)
{
    const base::Logger log = statusLogger();
    String host = TOVIKNS2::getMyHostname();
    // Cuts a full host name to its first label: for "node7.lab" the dot is at index 5 and "node7"
    // remains. A name without a dot is used whole.
    const std::size_t dot = host.indexOf('.');
    if (dot != String::npos)
    {
        host = host.substring(0, dot);
    }
    // These five are set without a check, so they replace whatever the event brought under the
    // same names. The cast is needed because pid_t is signed while the property is an unsigned
    // 32-bit value.
    instance.setProperty("ProcessID", wbem::CIMValue(static_cast<base::UInt32>(::getpid())));
    instance.setProperty("MachineName", wbem::CIMValue(host));
    instance.setProperty("ClientID", wbem::CIMValue(getClientID(handle, E_CURRENT_CLIENT_ID)));
    // An exception from this lookup is not caught here, so it leaves the instance partly completed
    // and nothing is posted.
    instance.setProperty("SiteCode", wbem::CIMValue(getConfigItem("wexcm.site_code")));
    instance.setProperty("ThreadID", wbem::CIMValue(TOVIKNS2::ThreadUtils::getThreadID()));
    // An event that came with Severity 1 keeps it; one without a severity gets 0.
    setIfNoValue(instance, "Severity", wbem::CIMValue(base::UInt32(0)));
    setIfNoValue(instance, "EventID", wbem::CIMValue(base::UInt64(0)));
    setIfNoValue(instance, "Win32ErrorCode", wbem::CIMValue(base::UInt32(0)));
    // Tested inline instead of through setIfNoValue, so the clock is read just when the event has
    // no time of its own.
    if (!instance.propertyHasValue("DateTime"))
    {
        instance.setProperty("DateTime",
                             wbem::CIMValue(wbem::CIMDateTime(OrvaneKovo::detail::currentTime())));
    }
    BASE_LOG_DEBUG(log, line(Format("Added properties to an instance:\n%1", instance.toString())));
    if (excluded.empty())
    {
        return;
    }
    BASE_LOG_DEBUG(log, line(Format("Excluding %1 properties from list.", excluded.size())));
    // Removal has to come after completion, otherwise a removed MachineName, for example, would be
    // set again. It also applies to properties the event itself supplied.
    for (const String& name : excluded)
    {
        BASE_LOG_DEBUG(log, line(Format("  Excluding property \"%1\"", name)));
        instance.removeProperty(name);
    }
    BASE_LOG_DEBUG(log, line(Format("Final status instance:\n%1", instance.toString())));
}

wbem::XMLNode convertStatusInstanceToSMSXML(const wbem::CIMInstance& instance)
{
    const base::Logger log = statusLogger();
    wbem::XMLNode properties("Properties");
    for (const wbem::CIMProperty& p : instance.getProperties())
    {
        const String name = p.getName().toString();
        // A null property is left out altogether, so the receiver sees no Property element for it
        // rather than an empty one.
        if (p.getValue().isNull())
        {
            BASE_LOG_DEBUG(log, line(Format("Status property is NULL: %1", name)));
            continue;
        }
        wbem::XMLNode property("Property", {wbem::XMLAttribute("Name", name)});
        property.setText(p.getValue().toString());
        properties.addChild(property);
    }
    wbem::XMLNode type("Type");
    type.setText(instance.getClassName());
    wbem::XMLNode root(
        "Status", {wbem::XMLAttribute("SchemaVersion", "1.0"),
                   wbem::XMLAttribute("CodePage", "437"), wbem::XMLAttribute("LocaleID", "1033")});
    // Both children are filled before they are attached, so the result does not depend on whether
    // addChild copies them. Type goes in ahead of Properties.
    root.addChild(type);
    root.addChild(properties);
    // The pretty-printed text is for the log alone; the returned node is not reformatted.
    if (log.isDebugEnabled())
    {
        BASE_LOG_DEBUG(log, line(Format("XML:\n%1", wbem::XMLPrettyPrint(root.toString()))));
    }
    return root;
}

void sendStatusToMP(const wbem::XMLNode& xml, const wbem::CIMOMHandleIFCRef& handle,
                    const MPParametersRef& mp)
{
    base::Logger log = statusLogger();
    try
    {
        // Stands in for the key source the post call requires, and lives until the call has
        // returned.
        NoMessageKeys keys;
        TOVIKNS2::HTTP::Response reply =
            postDataToMP(handle, status, {{"request", xml.toString()}}, mp, keys);
        // The reply's text is logged but not interpreted: nothing in it changes the outcome for
        // the caller.
        const base::StringArray texts = extractHTTPResponseText(reply);
        BASE_LOG_DEBUG(log, line(Format("Response contains %1 parts:", texts.size())));
        TOVIKNS2::dump_to_log(texts, log, "\"status\" response: ", true);
    }
    catch (const TOVIKNS2::KovoLibraryException& e)
    {
        BASE_LOG_ERROR(log, line(Format("Error sending post to MPE: %1", e)));
        // Rethrows the same exception object, so callers can still catch its more specific type.
        throw;
    }
}

void sendSMSStatusMessageFromMOF(const String& mof, const wbem::CIMOMHandleIFCRef& handle,
                                 const String& ns, const MPParametersRef& mp,
                                 const base::StringArray& excluded)
{
    BASE_LOG_DEBUG(statusLogger(), line("Compiling instance from mof: " + mof));
    wbem::CIMInstanceArray instances;
    wbem::CIMClassArray classes;
    wbem::CIMQualifierTypeArray qualifierTypes;
    // The whole text is compiled before the first send, so a compile error in the last instance
    // means none is posted. Classes and qualifier types found in the text are not used afterwards.
    wbem::MOF::compileMOF(mof, handle, ns, instances, classes, qualifierTypes);
    if (instances.empty())
    {
        BASE_THROW(wbem::MOFCompilerException, "MOF did not contain at least one instance");
    }
    // The reference is not const because completion edits each instance.
    for (wbem::CIMInstance& instance : instances)
    {
        completeConvertSend(instance, handle, mp, excluded);
    }
}

void sendSMSStatusMessage(const wbem::XMLNode& xml, const wbem::CIMOMHandleIFCRef& handle,
                          const MPParametersRef& mp, const base::StringArray& excluded)
{
    const base::Logger log = statusLogger();
    // The root element's name becomes the class name and each child element becomes a property. No
    // class definition is fetched, so the property types come from the "type" attributes alone.
    wbem::CIMInstance instance(xml.getName());
    for (const wbem::XMLNode& child : xml.getChildren())
    {
        const String name = child.getName();
        const String text = child.getText();
        const String type = child.getAttribute("type");
        BASE_LOG_DEBUG(log, line(Format("Found property \"%1\" with value \"%2\", and type \"%3\"",
                                        name, text, type)));
        for (const wbem::XMLAttribute& a : child.getAttrs())
        {
            BASE_LOG_DEBUG(log, line(Format("Node %1 has attribute \"%2\" with value \"%3\"", name,
                                            a.getName(), a.getValue())));
        }
        // The attribute picks the value's type: text "1" with type "uint32" goes through
        // createSimpleValue, while "1" without a type is stored as a string. Datetime has its own
        // branch because the text is first parsed by base::DateTime.
        if (type.empty())
        {
            instance.setProperty(name, wbem::CIMValue(text));
        }
        else if (type == "datetime")
        {
            instance.setProperty(name, wbem::CIMValue(wbem::CIMDateTime(base::DateTime(text))));
        }
        else
        {
            instance.setProperty(name, wbem::CIMValue::createSimpleValue(type, text));
        }
    }
    completeConvertSend(instance, handle, mp, excluded);
}

void sendSMSStatusMessage(const String& xml, const wbem::CIMOMHandleIFCRef& handle,
                          const MPParametersRef& mp, const base::StringArray& excluded)
{
    BASE_LOG_DEBUG(statusLogger(), line(Format("Attempting to parse XML from \"%1\"", xml)));
    try
    {
        const wbem::XMLNode root = wbem::XMLParserDOM::parse(xml);
        if (root.isNull())
        {
            // Thrown inside the try so that text without a root element is logged and passed on
            // just like a parse error.
            BASE_THROW(wbem::DOMException, "The status message XML holds no element");
        }
        // root is an XMLNode, so this picks the node overload above and does not call itself.
        sendSMSStatusMessage(root, handle, mp, excluded);
    }
    catch (const wbem::DOMException& e)
    {
        BASE_LOG_DEBUG(statusLogger(), line(Format("Caught parsing exception: %1", e)));
        throw;
    }
}
}  // namespace OrvaneKovo
