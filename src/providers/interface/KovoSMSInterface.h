// KovoSMSInterface.h - the central method provider of the client: the CIM
// class Orvane_KovoSMSInterface, whose methods are the client's actions.
//
// Provides KovoSMSInterface (the provider object the plug-in
// libwexsms_kovosmsinterface creates), its handler signature MethodHandler,
// KovoSMSInterfaceException and goOutToLunch.
//
//   // the daemon, through the object manager:
//   CIMParamValueArray out;
//   CIMValue rv = handle->invokeMethod("kovo", CIMObjectPath("Orvane_KovoSMSInterface", "kovo"),
//       "doHardwareInventory", {CIMParamValue("PolicyID", CIMValue(id)),
//                               CIMParamValue("TriggerMessage", CIMValue(trigger))}, out);
//   // rv: sint32, 0 for success; out: ErrorMessage, MOFResults
//
// Dispatch: a method name is looked up, letter case ignored, in the method
// table (eleven names, filled by the constructor, read-only afterwards). A
// table method runs after the configuration file was reloaded, the
// management point parameters were determined and the client-ID check ran
// (ClientIDReset.cpp); the handler runs inside executeProviderMethod
// (MethodFrame.cpp), which fills ErrorMessage and MOFResults, records the run
// in the scheduler history and returns the handler's result. "goOutToLunch"
// and "getClientID" are answered directly; any other name fails with
// CIMException METHOD_NOT_FOUND "Cannot find method: <name>".
//
// Errors: handlers report failure as a non-zero result (and may set the
// result instance's ErrorMessage); base and standard exceptions of a handler
// become result 1 in the frame. When the management point parameters
// cannot be determined (no MP configured, a refused TLS connection, a broken
// probe reply) the handler does not run and the frame returns result 1 with
// "Unable to reach the management point: <reason>" as ErrorMessage (result
// class Orvane_KovoOperationFinished). Errors of the configuration reload
// and of the client-ID reset leave invokeMethod and reach the caller as a
// failed call.
// Thread-safety: the object manager may call invokeMethod from several
// threads at once; the provider keeps no call state in members (the table is
// constant after construction) and takes no lock.
// Logging: "wex.KovoSMSInterface" with the prefix "KovoSMSInterface: ", and
// "wex.WexClientStatus" for the line at the start and the end of each call.
#pragma once

#include "base/Exception.h"
#include "base/Map.h"
#include "base/String.h"
#include "base/StringArray.h"
#include "base/Types.h"
#include "client-common/ActionTable.h"
#include "client-common/MPParameters.h"
#include "client-common/SoftwareDistributionInformation.h"
#include "detail/KovoSMSInterfaceException.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMParamValue.h"
#include "wbem/CIMValue.h"
#include "wbem/CppIndicationProviderIFC.h"
#include "wbem/CppMethodProviderIFC.h"
#include "wbem/CppPolledProviderIFC.h"
#include "wbem/ProviderEnvironmentIFC.h"

namespace OrvaneKovo
{
// The out-parameter that carries the result instance as MOF text.
inline constexpr const char* MOF_RESULTS_PARAM = "MOFResults";
inline constexpr const char* ERROR_MESSAGE_PARAM = "ErrorMessage";
// SMS_INTERFACE_CLASS (the class served here) comes from client-common/ActionTable.h.
inline constexpr const char* OPERATION_FINISHED_CLASS = "Orvane_KovoOperationFinished";

// goOutToLunch: keeps the calling thread busy for the given minutes (read
// from base::getClock()'s monotonic time) estimating pi from random samples,
// and returns "Brought back a PI: <estimate>". A duration that is not
// positive takes no sample (the estimate is then not a number). Throws
// KovoSMSInterfaceException for more than GO_OUT_TO_LUNCH_MAX_MINUTES.
inline constexpr base::Int64 GO_OUT_TO_LUNCH_MAX_MINUTES = 60;
base::String goOutToLunch(base::Int64 minutes);

class KovoSMSInterface : public wbem::CppMethodProviderIFC,
                         public wbem::CppIndicationProviderIFC,
                         public wbem::CppPolledProviderIFC
{
public:
    // A handler of the method table: policy id, trigger message, the result
    // instance (owned by the frame, given its class by the handler), the
    // provider environment, the management point parameters; 0 for success.
    using MethodHandler = base::Int32 (KovoSMSInterface::*)(
        const base::String& policyID, const base::String& triggerMessage, wbem::CIMInstance& result,
        const wbem::ProviderEnvironmentIFCRef& env, const MPParametersRef& mp);

    KovoSMSInterface();
    ~KovoSMSInterface() override;

    void getMethodProviderInfo(wbem::MethodProviderInfo& info) override;
    wbem::CIMValue invokeMethod(const wbem::ProviderEnvironmentIFCRef& env, const base::String& ns,
                                const wbem::CIMObjectPath& path, const base::String& methodName,
                                const wbem::CIMParamValueArray& in,
                                wbem::CIMParamValueArray& out) override;

    // Registers "CCM_Event" and "Orvane_KovoOperationFinished"; no
    // indication is ever produced here, every filter is accepted.
    void getIndicationProviderInfo(wbem::IndicationProviderInfo& info) override;
    void activateFilter(const wbem::ProviderEnvironmentIFCRef& env,
                        const wbem::WQLSelectStatement& filter, const base::String& eventType,
                        const base::String& nameSpace, const base::StringArray& classNames,
                        bool firstActivation) override;
    void authorizeFilter(const wbem::ProviderEnvironmentIFCRef& env,
                         const wbem::WQLSelectStatement& filter, const base::String& eventType,
                         const base::String& nameSpace, const base::StringArray& classNames,
                         const base::String& owner) override;
    void deActivateFilter(const wbem::ProviderEnvironmentIFCRef& env,
                          const wbem::WQLSelectStatement& filter, const base::String& eventType,
                          const base::String& nameSpace, const base::StringArray& classNames,
                          bool lastActivation) override;
    base::Int32 mustPoll(const wbem::ProviderEnvironmentIFCRef& env,
                         const wbem::WQLSelectStatement& filter, const base::String& eventType,
                         const base::String& nameSpace,
                         const base::StringArray& classNames) override;

    // Polled from the start of the object manager while software
    // distribution runs are unfinished: reportUnfinishedRuns
    // (SoftwareDistribution.h), first 2 seconds after the start.
    wbem::Int32 getInitialPollingInterval(const wbem::ProviderEnvironmentIFCRef& env) override;
    wbem::Int32 poll(const wbem::ProviderEnvironmentIFCRef& env) override;

    void initialize(const wbem::ProviderEnvironmentIFCRef& env) override;
    void shuttingDown(const wbem::ProviderEnvironmentIFCRef& env) override;
    [[nodiscard]] bool canUnload() override;

    // The product version without the word "Release", as reports and the
    // registration send it.
    static base::String getClientVersion();

    // The frame every table method runs in (MethodFrame.cpp): returns the
    // sint32 result; sets ErrorMessage (non-zero result without exception)
    // and MOFResults in out, which must hold both.
    // With failure set, the handler is not run: the result is 1 with that
    // text as ErrorMessage (the management point could not be reached).
    // outcome, when given, receives the text of a failed run (the caught
    // exception's or the handler's ErrorMessage; empty on success).
    wbem::CIMValue executeProviderMethod(MethodHandler handler, const wbem::CIMParamValueArray& in,
                                         wbem::CIMParamValueArray& out,
                                         const wbem::ProviderEnvironmentIFCRef& env,
                                         const MPParametersRef& mp,
                                         const base::String* failure = nullptr,
                                         base::String* outcome = nullptr);

    // A forced run of a table method (ClientIDReset.cpp): builds PolicyID and
    // the InventoryMessage trigger from the action table, empties out and
    // gives it ErrorMessage and MOFResults, and runs the frame.
    base::Int32 runOperationExplicitly(const base::String& methodName,
                                       wbem::CIMParamValueArray& out,
                                       const wbem::ProviderEnvironmentIFCRef& env,
                                       const MPParametersRef& mp);

private:
    // The client-ID check and, when due, the reset with its forced runs
    // (ClientIDReset.cpp). The called method runs whatever they answer.
    // Returns true when the called method is the discovery that a pending
    // reset waits for: then calledDiscoveryFinished gets its result.
    bool checkClientID(const base::String& methodName, const wbem::ProviderEnvironmentIFCRef& env,
                       const MPParametersRef& mp);
    void calledDiscoveryFinished(const wbem::ProviderEnvironmentIFCRef& env,
                                 const wbem::CIMValue& result);

    // Handlers of this subsystem.
    base::Int32 sendScheduledMessage(const base::String& policyID, const base::String& trigger,
                                     wbem::CIMInstance& result,
                                     const wbem::ProviderEnvironmentIFCRef& env,
                                     const MPParametersRef& mp);
    base::Int32 doCertificateMaintenance(const base::String& policyID, const base::String& trigger,
                                         wbem::CIMInstance& result,
                                         const wbem::ProviderEnvironmentIFCRef& env,
                                         const MPParametersRef& mp);
    base::Int32 doProcessStateMessages(const base::String& policyID, const base::String& trigger,
                                       wbem::CIMInstance& result,
                                       const wbem::ProviderEnvironmentIFCRef& env,
                                       const MPParametersRef& mp);

    // Handlers of the policy agent, inventory (HardwareInventory.cpp,
    // SoftwareInventory.cpp), file collection, metering and software
    // distribution (SoftwareDistribution.cpp).
    base::Int32 updateSMSPolicy(const base::String& policyID, const base::String& trigger,
                                wbem::CIMInstance& result,
                                const wbem::ProviderEnvironmentIFCRef& env,
                                const MPParametersRef& mp);
    base::Int32 doHardwareInventory(const base::String& policyID, const base::String& trigger,
                                    wbem::CIMInstance& result,
                                    const wbem::ProviderEnvironmentIFCRef& env,
                                    const MPParametersRef& mp);
    base::Int32 doSoftwareInventory(const base::String& policyID, const base::String& trigger,
                                    wbem::CIMInstance& result,
                                    const wbem::ProviderEnvironmentIFCRef& env,
                                    const MPParametersRef& mp);
    base::Int32 doFileCollection(const base::String& policyID, const base::String& trigger,
                                 wbem::CIMInstance& result,
                                 const wbem::ProviderEnvironmentIFCRef& env,
                                 const MPParametersRef& mp);
    base::Int32 doSoftwareDistribution(const base::String& policyID, const base::String& trigger,
                                       wbem::CIMInstance& result,
                                       const wbem::ProviderEnvironmentIFCRef& env,
                                       const MPParametersRef& mp);
    base::Int32 doGenerateMeteringReport(const base::String& policyID, const base::String& trigger,
                                         wbem::CIMInstance& result,
                                         const wbem::ProviderEnvironmentIFCRef& env,
                                         const MPParametersRef& mp);
    base::Int32 doRegistration(const base::String& policyID, const base::String& trigger,
                               wbem::CIMInstance& result,
                               const wbem::ProviderEnvironmentIFCRef& env,
                               const MPParametersRef& mp);

    // One program of a software distribution call (SoftwareDistribution.cpp),
    // and its dependency; chain holds the policy ids of the programs waiting
    // in this call, the current one last.
    base::Int32 softwareDistribution(wbem::CIMOMHandleIFCRef& handle,
                                     const SoftwareDistributionInformation& record,
                                     const base::String& trigger, wbem::CIMInstance& result,
                                     const MPParametersRef& mp, base::StringArray& chain);
    void checkForDependencies(wbem::CIMOMHandleIFCRef& handle,
                              const SoftwareDistributionInformation& record,
                              wbem::CIMInstance& result, const MPParametersRef& mp,
                              base::StringArray& chain);

    // The registration with an empty SMSID that a policy request's reset
    // demand asks for (Registration.cpp): 0 when the site accepted it.
    base::Int32 doRegistrationReset(wbem::CIMInstance& result,
                                    const wbem::ProviderEnvironmentIFCRef& env,
                                    const MPParametersRef& mp);

    // CIM method name (as registered) -> handler; filled in the constructor.
    base::Map<base::String, MethodHandler> m_methods;
};

// Gives a handler's result instance the properties of its class (read from
// "kovo", qualifiers and origins included) and the class name.
void shapeResult(const wbem::CIMOMHandleIFCRef& handle, wbem::CIMInstance& result,
                 const char* resultClass);
}  // namespace OrvaneKovo
