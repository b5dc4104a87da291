// SoftwareMeteringCollector.cpp - libwexsms_kovo_software_metering_collector:
// the export handler of class Orvane_SoftwareMeteringCollector, which turns
// the start and end of metered processes into metering history.
//
// The metering subscriptions (client-common/SoftwareMeteringSubscriptions.h)
// send it the CIM_InstCreation and CIM_InstDeletion indications of the
// metered TOVIK_Process instances of root/cimv2. A creation records a new
// run (SoftwareMetering::saveStartTime under a fresh UUID) and remembers the
// run's id under the process id (the process's Handle); a deletion completes
// that run (saveStopTime) and forgets the process. The indication's
// IndicationTime is the start or end time. Delivery is at least once (a
// listener that answered too late gets the indication again): a creation of
// a pid whose run started at the same IndicationTime is that run's event
// again and records nothing; a later start of the pid is a new process. The history is always
// written before the map changes: a failed start leaves no entry, a failed end leaves the entry for
// a later try.
//
// Bad input is logged and dropped, leaving the map as it was: an indication
// without SourceInstance, a Handle that is not a decimal process id, the end
// of a process whose start was not seen. A CIM error writing the history
// sends SWMtr_Status_WMIFailure (DataType CCM_HistoricalMeteredData,
// ErrorCode the error's text, escaped for MOF) to the management point and
// is thrown on to the object manager.
//
// Threads: one mutex serialises the map and the history writes of all
// calls, so two indications never see the map half changed. The map lives
// in memory only; the first indication after loading rebuilds it from the
// stored runs still marked running (SoftwareMetering::reconcileRunningRuns):
// a run whose process outlived an object manager restart is adopted and
// ends with its own deletion, one whose process ended unwatched is closed
// with the time that became known. A process that started while no
// collector was loaded is not metered.
#include <map>
#include <mutex>
#include <optional>

#include "base/Exception.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/UUID.h"
#include "client-common/MPParameters.h"
#include "client-common/OrvaneSMSStatusMessage.h"
#include "client-common/SoftwareMeteringHistory.h"
#include "text/CIMPropertyHelpers.h"
#include "text/TextConversions.h"
#include "wbem/CIMException.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMName.h"
#include "wbem/CppIndicationExportProviderIFC.h"
#include "wbem/ProviderRegistration.h"

namespace OrvaneKovo
{
BASE_DECLARE_EXCEPTION(SoftwareMeteringCollector);
BASE_DEFINE_EXCEPTION(SoftwareMeteringCollector);

namespace
{
using base::Format;
using base::String;

const char* const HANDLER_CLASS = "Orvane_SoftwareMeteringCollector";
const char* const CATEGORY = "wex.SoftwareMeteringCollector";
const char* const LABEL = "SoftwareMetering: ";

String line(const String& text) { return String(LABEL) + text; }

// The process id of a TOVIK_Process: its Handle as a decimal number; -1 when
// it has none or it is not one.
base::Int64 processId(const wbem::CIMInstance& process)
{
    const String handle = TOVIKNS2::getProperty(process, "Handle", String());
    const base::Int64 pid = TOVIKNS2::string_to_number_nothrow<base::Int64>(handle, -1, 10);
    return pid < 0 ? -1 : pid;
}
}  // namespace

class SoftwareMeteringCollector : public wbem::CppIndicationExportProviderIFC
{
public:
    base::StringArray getHandlerClassNames() override { return {HANDLER_CLASS}; }

    void exportIndication(const wbem::ProviderEnvironmentIFCRef& env, const String& /*ns*/,
                          const wbem::CIMInstance& handler,
                          const wbem::CIMInstance& indication) override
    {
        const base::Logger log(CATEGORY);
        BASE_LOG_DEBUG(log, line(Format("SoftwareMeteringCollector::exportIndication Handler "
                                        "%1, Indication %2",
                                        handler.toString(), indication.toString())));
        const wbem::CIMOMHandleIFCRef cimom = env->getCIMOMHandle();
        const wbem::CIMName eventClass(indication.getClassName());
        const bool creation = eventClass == wbem::CIMName("CIM_InstCreation");
        if (!creation && eventClass != wbem::CIMName("CIM_InstDeletion"))
        {
            return;
        }
        const wbem::CIMInstance process =
            TOVIKNS2::getProperty(indication, "SourceInstance", wbem::CIMInstance(wbem::CIMNULL));
        if (process.isNull())
        {
            BASE_LOG_ERROR(log, line(Format("Dropped a %1 indication without SourceInstance",
                                            indication.getClassName())));
            return;
        }
        const String modulePath = TOVIKNS2::getProperty(process, "ModulePath", String());

        std::lock_guard<std::mutex> lock(m_mutex);
        try
        {
            const base::Int64 pid = processId(process);
            if (pid < 0)
            {
                BASE_LOG_ERROR(log, line(Format("Dropped a %1 indication of a process whose "
                                                "Handle is not a process id: \"%2\" %3",
                                                indication.getClassName(),
                                                TOVIKNS2::getProperty(process, "Handle", String()),
                                                modulePath)));
                return;
            }
            const base::DateTime when =
                TOVIKNS2::getProperty(indication, "IndicationTime", base::DateTime());
            if (!m_reconciled)
            {
                reconcile(cimom, log, creation ? wbem::CIMInstance(wbem::CIMNULL) : process);
            }
            if (creation)
            {
                started(cimom, log, pid, modulePath, when, process);
            }
            else
            {
                ended(cimom, log, pid, modulePath, when, process);
            }
        }
        catch (const wbem::CIMException& e)
        {
            // The site learns of the lost record; the MOF text escapes the
            // error's text, which often quotes key values.
            const MPParametersRef mp = getMPParameters(cimom);
            sendSMSStatusMessageFromMOF(
                "INSTANCE OF SWMtr_Status_WMIFailure{DataType="
                "\"CCM_HistoricalMeteredData\";ErrorCode=\"" +
                    escapeTextForMof(e) + "\";};",
                cimom, "kovo/status", mp, base::StringArray());
            throw;
        }
    }

private:
    // Once after loading: adopt the stored runs whose process still runs (or
    // is the one ending now), close those that ended unwatched.
    void reconcile(const wbem::CIMOMHandleIFCRef& cimom, const base::Logger& log,
                   const wbem::CIMInstance& ending)
    {
        const std::map<base::Int64, String> adopted =
            SoftwareMetering::reconcileRunningRuns(cimom, base::DateTime::getCurrent(), ending);
        for (const auto& [pid, id] : adopted)
        {
            m_processes.emplace(pid, Run{id, std::nullopt});
        }
        m_reconciled = true;
        BASE_LOG_INFO(log, line(Format("Took over %1 metered runs still running", adopted.size())));
    }

    void started(const wbem::CIMOMHandleIFCRef& cimom, const base::Logger& log, base::Int64 pid,
                 const String& modulePath, const base::DateTime& when,
                 const wbem::CIMInstance& process)
    {
        BASE_LOG_INFO(log,
                      line(Format("Creation event received for process: %1 %2", pid, modulePath)));
        const auto known = m_processes.find(pid);
        if (known != m_processes.end() && known->second.start == when)
        {
            BASE_LOG_DEBUG(log, line(Format("The creation event of pid %1 came again (its run "
                                            "%2 started at that time): nothing recorded",
                                            pid, known->second.id)));
            return;
        }
        const String id = base::UUID().toString();
        SoftwareMetering::saveStartTime(cimom, id, when, process);
        auto [entry, inserted] = m_processes.emplace(pid, Run{id, when});
        if (!inserted)
        {
            BASE_LOG_INFO(log, line(Format("Already have an entry for pid %1! Previous entry "
                                           "being overwritten.",
                                           pid)));
            entry->second = Run{id, when};
        }
    }

    void ended(const wbem::CIMOMHandleIFCRef& cimom, const base::Logger& log, base::Int64 pid,
               const String& modulePath, const base::DateTime& when,
               const wbem::CIMInstance& process)
    {
        BASE_LOG_INFO(
            log, line(Format("Termination event received for process: %1 %2", pid, modulePath)));
        const auto entry = m_processes.find(pid);
        if (entry == m_processes.end())
        {
            BASE_LOG_DEBUG(
                log, line(Format("We didn't record the starting of pid %1! Ignoring it...", pid)));
            return;
        }
        SoftwareMetering::saveStopTime(cimom, entry->second.id, when, process);
        m_processes.erase(entry);
    }

    std::mutex m_mutex;
    // A run being metered: its metered-data id and its start (unknown for a
    // run taken over from the stored history).
    struct Run
    {
        String id;
        std::optional<base::DateTime> start;
    };
    std::map<base::Int64, Run> m_processes;  // by pid; guarded by m_mutex
    bool m_reconciled = false;               // guarded by m_mutex
};

}  // namespace OrvaneKovo

WBEM_PROVIDER_FACTORY(OrvaneKovo::SoftwareMeteringCollector,
                      wexsms_kovo_software_metering_collector)
