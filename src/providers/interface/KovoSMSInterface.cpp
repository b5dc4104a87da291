/*
 * Receives the method calls of the SMS interface class and passes each to the member function that
 * does the work. The constructor fills a table from method name to member function. invokeMethod
 * reloads the configuration, finds the row ignoring case, gets the management point parameters,
 * checks the client id and runs the row through executeProviderMethod. If the management point
 * cannot be reached, the same function is called with the reason, so the caller gets a result and
 * not an error. Two methods outside the table are answered directly, and an unknown name throws.
 */
#include "KovoSMSInterface.h"

#include <algorithm>

#include "base/Format.h"
#include "base/Logger.h"
#include "base/Secure.h"
#include "client-common/KovoConfig.h"
#include "client-common/KovoStateData.h"
#include "client-common/OrvaneMPOperations.h"
#include "detail/ManagementPoint.h"
#include "text/OrvaneTextOperations.h"
#include "wbem/CIMException.h"

namespace OrvaneKovo
{

namespace
{
const char* const PREFIX = "KovoSMSInterface: ";

base::String prefixed(const base::String& text) { return base::String(PREFIX) + text; }

// The end of a method call: "Invocation of <method> finished", then its
// result and, for a failed run, what the run said. It is the one record of
// the run's cause: at error level when the method could not run at all (no
// management point to reach), at info level otherwise.
void logFinished(const base::Logger& status, const base::String& methodName,
                 const wbem::CIMValue& result, const base::String& outcome, bool notRun = false)
{
    // A run with result 0 and no outcome gives "Invocation of doRegistration finished: result 0";
    // an outcome is added in brackets, and a null result reads "none".
    base::String line = base::Format("Invocation of %1 finished: result %2", methodName,
                                     result.isNull() ? base::String("none") : result.toString())
                            .toString();
    if (!outcome.empty()) line += " (" + outcome + ")";
    if (notRun)
        BASE_LOG_ERROR(status, line);
    else
        BASE_LOG_INFO(status, line);
}
}  // namespace

KovoSMSInterface::KovoSMSInterface()
{
    base::Secure::rand_init();
    // The keys are the method names callers use, and some differ from the function they run.
    // doComputerCreation and doHardwareInventory share one function, so that function cannot tell
    // them apart by its table row.
    m_methods["updateSMSPolicy"] = &KovoSMSInterface::updateSMSPolicy;
    m_methods["doComputerCreation"] = &KovoSMSInterface::doHardwareInventory;
    m_methods["doHardwareInventory"] = &KovoSMSInterface::doHardwareInventory;
    m_methods["doSoftwareInventory"] = &KovoSMSInterface::doSoftwareInventory;
    m_methods["doFileCollection"] = &KovoSMSInterface::doFileCollection;
    m_methods["doSoftwareDistribution"] = &KovoSMSInterface::doSoftwareDistribution;
    m_methods["doGenerateMeteringReport"] = &KovoSMSInterface::doGenerateMeteringReport;
    m_methods["doRegistration"] = &KovoSMSInterface::doRegistration;
    m_methods["sendScheduledMessage"] = &KovoSMSInterface::sendScheduledMessage;
    m_methods["runCertificateMaintenance"] = &KovoSMSInterface::doCertificateMaintenance;
    m_methods["processStateMessages"] = &KovoSMSInterface::doProcessStateMessages;
}

KovoSMSInterface::~KovoSMSInterface() = default;

void KovoSMSInterface::getMethodProviderInfo(wbem::MethodProviderInfo& info)
{
    info.addInstrumentedClass(SMS_INTERFACE_CLASS);
}

void KovoSMSInterface::getIndicationProviderInfo(wbem::IndicationProviderInfo& info)
{
    info.addInstrumentedClass("CCM_Event");
    info.addInstrumentedClass(OPERATION_FINISHED_CLASS);
}

// The filter functions have empty bodies: a subscription starts and stops nothing in this class.
void KovoSMSInterface::activateFilter(const wbem::ProviderEnvironmentIFCRef&,
                                      const wbem::WQLSelectStatement&, const base::String&,
                                      const base::String&, const base::StringArray&, bool)
{
}

void KovoSMSInterface::authorizeFilter(const wbem::ProviderEnvironmentIFCRef&,
                                       const wbem::WQLSelectStatement&, const base::String&,
                                       const base::String&, const base::StringArray&,
                                       const base::String&)
{
}

void KovoSMSInterface::deActivateFilter(const wbem::ProviderEnvironmentIFCRef&,
                                        const wbem::WQLSelectStatement&, const base::String&,
                                        const base::String&, const base::StringArray&, bool)
{
}

base::Int32 KovoSMSInterface::mustPoll(const wbem::ProviderEnvironmentIFCRef&,
                                       const wbem::WQLSelectStatement&, const base::String&,
                                       const base::String&, const base::StringArray&)
{
    return 0;
}

wbem::Int32 KovoSMSInterface::getInitialPollingInterval(const wbem::ProviderEnvironmentIFCRef&)
{
    return 2;
}

void KovoSMSInterface::initialize(const wbem::ProviderEnvironmentIFCRef&) {}

void KovoSMSInterface::shuttingDown(const wbem::ProviderEnvironmentIFCRef&) {}

bool KovoSMSInterface::canUnload() { return false; }

base::String KovoSMSInterface::getClientVersion()
{
    // Only the word itself is cut out; blanks around it stay. The inventory report puts this text
    // behind its product prefix as ClientVersion.
    return TOVIKNS2::search_replace(getProductVersion(), "Release", "");
}

wbem::CIMValue KovoSMSInterface::invokeMethod(const wbem::ProviderEnvironmentIFCRef& env,
                                              const base::String&, const wbem::CIMObjectPath&,
                                              const base::String& methodName,
                                              const wbem::CIMParamValueArray& in,
                                              wbem::CIMParamValueArray& out)
{
    const base::Logger logger("wex.KovoSMSInterface");
    BASE_LOG_DEBUG(logger, prefixed("Reading KOVO config file"));
    BASE_LOG_DEBUG(logger, prefixed(base::Format("KovoSMSInterface::invokeMethod out.size() = %1",
                                                 out.size())));
    // Read again on each call, so an edited configuration takes effect with the next method and no
    // restart. It must come before getConfigItem below, and it stands outside the try block, so
    // its exceptions go to the caller.
    loadConfigFile();

    const base::Logger status("wex.WexClientStatus");
    BASE_LOG_DEBUG(logger,
                   prefixed(base::Format("InvokeMethod called for SMS method %1", methodName)));
    BASE_LOG_INFO(status, base::Format("Invoking %1", methodName));

    wbem::CIMValue result{wbem::CIMNULL};
    base::String finishedOutcome;
    // Searches row by row because the comparison ignores case, which a direct lookup by key might
    // not: "DOREGISTRATION" finds doRegistration.
    const auto row = std::find_if(m_methods.begin(), m_methods.end(),
                                  [&](const auto& entry)
                                  { return TOVIKNS2::equals_ignorecase(methodName, entry.first); });
    if (row != m_methods.end())
    {
        wbem::CIMOMHandleIFCRef handle = env->getCIMOMHandle();
        // A management point that cannot be reached (refused TLS, a broken
        // reply) is a failed method like any other: result 1 with the
        // reason, never a CIM error of the provider.
        MPParametersRef mp;
        base::String failure;
        try
        {
            mp = detail::getMPParameters(handle);
        }
        catch (const base::Exception& e)
        {
            failure = base::Format("Unable to reach the management point: %1", e).toString();
        }
        catch (const std::exception& e)
        {
            failure = base::String("Unable to reach the management point: ") + e.what();
        }
        // Tests mp and not the failure text, so a null reference returned without an exception
        // also ends up here, with an empty reason.
        if (!mp)
        {
            // Stand-by parameters with only the host filled in, so that the code that builds the
            // result has an object to read.
            mp = MPParametersRef(new MPParameters);
            try
            {
                mp->m_host = getConfigItem("wexcm.mpe");
            }
            catch (const base::Exception&)
            {
                // no management point configured: the result names none
            }
            base::String outcome;
            // The pointer to the failure text marks a run that could not start; the normal call
            // below passes nullptr. The client id check and the discovery notice are both skipped
            // on this path.
            result = executeProviderMethod(row->second, in, out, env, mp, &failure, &outcome);
            logFinished(status, methodName, result, outcome, true);
            return result;
        }
        // Has to run before the method; its answer is kept until the method's result is known.
        const bool discoveryPending = checkClientID(methodName, env, mp);
        base::String outcome;
        result = executeProviderMethod(row->second, in, out, env, mp, nullptr, &outcome);
        finishedOutcome = outcome;
        if (discoveryPending)
        {
            // Comes after the method because it passes on the result. If the method throws, this
            // notice is not given.
            calledDiscoveryFinished(env, result);
        }
    }
    else if (methodName.equalsIgnoreCase("goOutToLunch"))
    {
        // The first in-parameter, whatever its name: the minutes.
        const base::String text = in.at(0).getValue().toString();
        // Read as an unsigned 32-bit number and then widened, so the minutes handed on cannot be
        // negative. at(0) needs at least one in-parameter.
        result = wbem::CIMValue(goOutToLunch(static_cast<base::Int64>(text.toUInt32())));
    }
    else if (methodName.equalsIgnoreCase("getClientID"))
    {
        result = wbem::CIMValue(getClientID(env->getCIMOMHandle(), E_CURRENT_CLIENT_ID));
    }
    else
    {
        // The throw below skips logFinished, so this is the closing status line for an unknown
        // method.
        BASE_LOG_INFO(status, base::Format("Method %1 not found", methodName));
        WBEM_THROWCIMMSG(wbem::CIMException::METHOD_NOT_FOUND,
                         base::Format("Cannot find method: %1", methodName).toString());
    }
    // The outcome is still empty for the two methods outside the table, so their line shows the
    // result alone.
    logFinished(status, methodName, result, finishedOutcome);
    return result;
}
}  // namespace OrvaneKovo
