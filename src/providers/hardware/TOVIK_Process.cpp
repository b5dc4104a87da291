// TOVIK_Process.cpp - libtovik_process: one TOVIK_Process per running
// process, keyed like the DMTF process classes, with every property on every
// request. The object manager polls the class at METERING_POLL_INTERVAL and
// derives the creation and deletion indications that software metering
// subscribes to; the provider raises none itself. RealUserID is the real
// user id the listing read; StartTicks the process's start in clock ticks
// after boot, which metering keeps with a run to know the process again.
#include <string>

#include "HardwareProvider.h"
#include "PollInterval.h"
#include "software/TOVIK_ProcessInfo.h"
#include "software/TOVIK_SystemInformation.h"
#include "tovikcommon/TovikConfig.h"
#include "wbem/CppIndicationProviderIFC.h"
#include "wbem/CppPolledProviderIFC.h"
#include "wbem/ProviderEnvironmentIFC.h"
#include "wbem/ProviderRegistration.h"

namespace TOVIKNS2
{
namespace
{
const char* const CATEGORY = "tovik.prov.Process";

// The ExecutionState code of a status; "starting" and "swapped" also name
// themselves in description.
base::UInt16 getProcessState(const ProcessInformation& p, base::String& description)
{
    switch (p.status)
    {
        case ProcessInformation::running:
            return 3;
        case ProcessInformation::sleeping:
            return 4;
        case ProcessInformation::uninterruptible:
            return 11;
        case ProcessInformation::stopped:
            return 6;
        case ProcessInformation::zombie:
            return 7;
        case ProcessInformation::starting:
            description = "starting";
            return 1;
        case ProcessInformation::ready:
            return 2;
        case ProcessInformation::swapped:
            description = "swapped";
            return 1;
        case ProcessInformation::growing:
            return 9;
        default:
            return 0;
    }
}

// The five standard keys; Handle is set with the other properties.
void addStandardProperties(wbem::CIMInstance& i, const char* className, const base::String& host,
                           const base::String& osName)
{
    setProperty(i, TovikConstants::PROP_CSCreationClassName,
                base::String(TovikConstants::CLASS_TOVIK_ComputerSystem));
    setProperty(i, TovikConstants::PROP_CSName, host);
    setProperty(i, TovikConstants::PROP_OSCreationClassName,
                base::String(TovikConstants::CLASS_TOVIK_OperatingSystem));
    setProperty(i, TovikConstants::PROP_OSName, osName);
    setProperty(i, TovikConstants::PROP_CreationClassName, base::String(className));
}

base::String getOSName()
{
    base::String os;
    base::String scratch;
    (void)getSystemInfo(os, scratch, scratch, scratch);
    return os;
}

// The poll interval: the outside library's item, else the environment's,
// else the default; its text read by pollIntervalSeconds (0 = no polling).
base::Int32 getConfiguredPollingInterval(const wbem::ProviderEnvironmentIFCRef& env)
{
    base::String value;
    try
    {
        loadTovikConfigFile();
        value = getTovikConfigItem(TovikConstants::TOVIK_OPT_METERING_POLL_INTERVAL);
    }
    catch (const base::Exception&)
    {
        value = env->getConfigItem(TovikConstants::TOVIK_OPT_METERING_POLL_INTERVAL,
                                   TovikConstants::DEFAULT_POLL_INTERVAL_SECONDS);
    }
    return pollIntervalSeconds(value, base::Logger(CATEGORY));
}

class TOVIK_Process : public HardwareProvider,
                      public wbem::CppIndicationProviderIFC,
                      public wbem::CppPolledProviderIFC
{
public:
    TOVIK_Process()
        : HardwareProvider("TOVIK_Process", CATEGORY,
                           {TovikConstants::PROP_CSCreationClassName, TovikConstants::PROP_CSName,
                            TovikConstants::PROP_OSCreationClassName, TovikConstants::PROP_OSName,
                            TovikConstants::PROP_CreationClassName, "Handle"})
    {
    }

    // Polled in root/cimv2 only: a route without namespaces would start polls
    // for the CIM_InstIndication filters of the policy namespaces too.
    void getIndicationProviderInfo(wbem::IndicationProviderInfo& info) override
    {
        for (const char* indication : {"CIM_InstCreation", "CIM_InstDeletion"})
            info.addInstrumentedClass(indication, {"root/cimv2"}, {"TOVIK_Process"});
    }
    base::Int32 mustPoll(const wbem::ProviderEnvironmentIFCRef& env,
                         const wbem::WQLSelectStatement&, const base::String&, const base::String&,
                         const base::StringArray&) override
    {
        return getConfiguredPollingInterval(env);
    }
    base::Int32 getInitialPollingInterval(const wbem::ProviderEnvironmentIFCRef& env) override
    {
        return getConfiguredPollingInterval(env);
    }
    base::Int32 poll(const wbem::ProviderEnvironmentIFCRef&) override
    {
        const base::Logger log(CATEGORY);
        BASE_LOG_DEBUG(log, "Process: Process::poll() called...");
        BASE_LOG_DEBUG(log, "Process: Disabling Process::poll()...");
        return 0;
    }

private:
    void collect(Enumeration& e) const override
    {
        BASE_LOG_DEBUG(e.log(), "TOVIK_Process::doSimpleEnumInstances");
        const base::String osName = getOSName();
        e.each(getProcesses(E_PS_DEFAULT_COST), "the process listing",
               [&](const ProcessInformation& p)
               {
                   wbem::CIMInstance i = e.instance();
                   addStandardProperties(i, "TOVIK_Process", e.host(), osName);
                   if (p.realUserId >= 0) setProperty(i, "RealUserID", base::UInt64(p.realUserId));
                   setProperty(i, "Handle", base::String(std::to_string(p.pid)));
                   setProperty(i, TovikConstants::PROP_Name, p.name);
                   setIfNotEmpty(i, "ModulePath", p.path);
                   setProperty(i, "UserName", p.user);
                   setProperty(i, "Parameters", p.commandLine.tokenize(" \n\r\t\v"));
                   setProperty(i, "ParentProcessID", base::String(std::to_string(p.ppid)));
                   setProperty(i, "ProcessGroupID", fitted<base::UInt64>(p.processGroupId));
                   setProperty(i, "ProcessSessionID", fitted<base::UInt64>(p.session));
                   setProperty(i, "ProcessTTY", p.terminal);
                   setProperty(i, "IsDaemon", p.daemon);
                   base::String other;
                   setProperty(i, "ExecutionState", getProcessState(p, other));
                   setIfNotEmpty(i, "OtherExecutionDescription", other);
                   // Tells this process from a later one that reuses its id.
                   if (p.startTicks != 0) setProperty(i, "StartTicks", p.startTicks);
                   return i;
               });
    }
};
}  // namespace
}  // namespace TOVIKNS2

WBEM_PROVIDER_FACTORY(TOVIKNS2::TOVIK_Process, tovik_process)
