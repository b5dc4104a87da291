// KovoStatusIndicationExporter.cpp - libwexsms_kovo_status_indication_exporter:
// the export handler of class Orvane_IndicationHandlerSMS, which sends the
// status events exported in "kovo/status" to the management point.
//
// The subscription installed with the system (schema/client-providers.mof)
// sends it every exported indication of "kovo/status" that ISA
// SMS_StatusEvent. The event is the status message: its class and properties
// become the status XML (convertStatusInstanceToSMSXML), without the
// indication's IndicationTime; the sender has set everything else. The
// exporter adds nothing and keeps nothing.
//
// Only status events are sent: an event whose class is not defined in
// "kovo/status" as a subclass of SMS_StatusEvent, or which carries a property
// that its class does not declare or a value of another type than declared,
// is refused with an error line and nothing is sent. The check reads the
// class definition from the object manager at each call.
//
// Errors: a failure of the conversion, of getMPParameters or of the post
// (sendStatusToMP has logged "Error sending post to MPE: ...") leaves the
// call for the object manager; the event is not kept. Threads: no state.
#include "base/Exception.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "client-common/MPParameters.h"
#include "client-common/OrvaneSMSStatusMessage.h"
#include "wbem/CIMClass.h"
#include "wbem/CIMException.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMName.h"
#include "wbem/CIMProperty.h"
#include "wbem/CppIndicationExportProviderIFC.h"
#include "wbem/ProviderRegistration.h"

namespace OrvaneKovo
{
BASE_DECLARE_EXCEPTION(KovoStatusIndicationExportProvider);
BASE_DEFINE_EXCEPTION(KovoStatusIndicationExportProvider);

namespace
{
using base::Format;
using base::String;

const char* const HANDLER_CLASS = "Orvane_IndicationHandlerSMS";
const char* const CATEGORY = "wex.status";
const char* const LABEL = "StatusIndicationExport: ";
const char* const STATUS_NS = "kovo/status";
const char* const STATUS_ROOT = "SMS_StatusEvent";

String line(const String& text) { return String(LABEL) + text; }

// "" when event is a status event its class describes, else why not.
String whyNotAStatusEvent(const wbem::CIMOMHandleIFCRef& cimom, const wbem::CIMInstance& event)
{
    wbem::CIMClass cls(wbem::CIMNULL);
    try
    {
        cls = cimom->getClass(STATUS_NS, event.getClassName());
    }
    catch (const wbem::CIMException& e)
    {
        return Format("its class is not defined in %1: %2", STATUS_NS, e.getMessage());
    }
    for (String name = cls.getName(); !wbem::CIMName(name).equals(STATUS_ROOT);)
    {
        name = cimom->getClass(STATUS_NS, name).getSuperClass();
        if (name.empty())
        {
            return Format("its class is not a subclass of %1", STATUS_ROOT);
        }
    }
    for (const wbem::CIMProperty& p : event.getProperties())
    {
        const wbem::CIMProperty declared = cls.getProperty(p.getName());
        if (declared.isNull())
        {
            return Format("its class does not declare the property %1", p.getName().toString());
        }
        const wbem::CIMValue& v = p.getValue();
        if (!v.isNull() && (v.getType() != declared.getDataType().getType() ||
                            v.isArray() != declared.getDataType().isArray()))
        {
            return Format("the value of %1 is not of its declared type %2", p.getName().toString(),
                          declared.getDataType().toString());
        }
    }
    return String();
}
}  // namespace

class KovoStatusIndicationExportProvider : public wbem::CppIndicationExportProviderIFC
{
public:
    base::StringArray getHandlerClassNames() override { return {HANDLER_CLASS}; }

    void exportIndication(const wbem::ProviderEnvironmentIFCRef& env, const String& /*ns*/,
                          const wbem::CIMInstance& handler,
                          const wbem::CIMInstance& indication) override
    {
        const base::Logger log(CATEGORY);
        wbem::CIMInstance event = indication;  // copied on change
        event.removeProperty("IndicationTime");
        BASE_LOG_DEBUG(log, line(Format("KovoStatusIndicationExportProvider::exportIndication "
                                        "Handler %1, Indication %2",
                                        handler.toString(), event.toString())));
        const wbem::CIMOMHandleIFCRef cimom = env->getCIMOMHandle();
        const String refused = whyNotAStatusEvent(cimom, event);
        if (!refused.empty())
        {
            BASE_LOG_ERROR(log, line(Format("Refused to send an indication of class %1 as a "
                                            "status message: %2",
                                            event.getClassName(), refused)));
            return;
        }
        const wbem::XMLNode xml = convertStatusInstanceToSMSXML(event);
        const MPParametersRef mp = getMPParameters(cimom);
        sendStatusToMP(xml, cimom, mp);
    }
};

}  // namespace OrvaneKovo

WBEM_PROVIDER_FACTORY(OrvaneKovo::KovoStatusIndicationExportProvider,
                      wexsms_kovo_status_indication_exporter)
