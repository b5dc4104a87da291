// KovoSMSInterface::doCertificateMaintenance, the handler of
// runCertificateMaintenance, and goOutToLunch, the diagnostic load.
#include <chrono>
#include <limits>

#include "KovoSMSInterface.h"
#include "base/Clock.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/RandomNumber.h"
#include "client-common/CertificateOperations.h"
#include "detail/ManagementPoint.h"
#include "wbem/CIMClass.h"

namespace OrvaneKovo
{
namespace
{
// Keeps the client's certificates current and reports the outcome, and separately offers a timed
// CPU load that estimates pi. Maintenance runs two guarded steps in order, the certificate update
// and then the renewal with its registration, so a failure of the first does not stop the second.
// Both steps write to one outcome text and one return code, which are logged and handed back at
// the end. The load shares just the log prefix and the logger name with it.
const char* const PREFIX = "KovoSMSInterface: ";

void debug(const base::Logger& logger, const base::String& text)
{
    BASE_LOG_DEBUG(logger, base::String(PREFIX) + text);
}
}  // namespace

base::Int32 KovoSMSInterface::doCertificateMaintenance(const base::String& policyID,
                                                       const base::String& trigger,
                                                       wbem::CIMInstance& result,
                                                       const wbem::ProviderEnvironmentIFCRef& env,
                                                       const MPParametersRef& mp)
{
    const wbem::CIMOMHandleIFCRef handle = env->getCIMOMHandle();
    // This stands before the try blocks: an exception while the class is fetched leaves the method
    // instead of becoming return code 1.
    const wbem::CIMClass cls = handle->getClass(
        "kovo", "Orvane_CertificateMaintenanceFinished", wbem::WBEMFlags::E_NOT_LOCAL_ONLY,
        wbem::WBEMFlags::E_INCLUDE_QUALIFIERS, wbem::WBEMFlags::E_INCLUDE_CLASS_ORIGIN);
    if (result.getClassName().empty())
    {
        result = cls.newInstance();
    }
    base::String outcome("Certificate maintenance was successful.");
    base::Int32 rval = 0;
    try
    {
        detail::doCertificateMaintenance(handle, mp);
    }
    catch (const base::Exception& e)
    {
        outcome = base::Format("Failed updating certificates: %1", e).toString();
        rval = 1;
    }
    // The client's own certificate is renewed before it expires, and the
    // new one registered with the site as a first one is.
    try
    {
        if (renewSelfSignedCertIfDue(handle))
        {
            // Registration gets an instance of its own, so its properties do not mix with this
            // method's result; on failure its ErrorMessage is taken over.
            wbem::CIMInstance registration(wbem::CIMNULL);
            if (doRegistration(policyID, trigger, registration, env, mp) != 0)
            {
                outcome = "The renewed client certificate was not registered: " +
                          registration.getPropertyValue("ErrorMessage").toString();
                rval = 1;
            }
        }
    }
    catch (const base::Exception& e)
    {
        outcome = base::Format("Failed renewing the client certificate: %1", e).toString();
        rval = 1;
    }
    debug(base::Logger("wex.KovoSMSInterface"), outcome);
    // Set on success too, so a caller must tell failure by the return code, not by the presence of
    // this text. When both steps fail, the later text replaces the earlier one.
    result.setProperty("ErrorMessage", wbem::CIMValue(outcome));
    return rval;
}

// Draws random points and counts those inside the quarter circle of radius 1024, so hits / samples
// estimates pi / 4. Zero or negative minutes skip the loop and bring back NaN.
base::String goOutToLunch(base::Int64 minutes)
{
    const base::Logger logger("wex.KovoSMSInterface");
    // The load runs on a thread of the object manager: a caller may not park
    // one for longer than an hour.
    if (minutes > GO_OUT_TO_LUNCH_MAX_MINUTES)
    {
        BASE_THROW(KovoSMSInterfaceException,
                   base::Format("goOutToLunch takes at most %1 minutes, not %2",
                                GO_OUT_TO_LUNCH_MAX_MINUTES, minutes)
                       .toString());
    }
    // The start is taken before the announcement: whoever waits for it may
    // move the clock at once.
    base::Clock& clock = base::getClock();
    const auto start = clock.monotonic();
    debug(logger,
          base::Format("Going out to lunch for a while... Will return in %1 minutes", minutes));
    const base::Int64 duration = minutes * 60;
    auto elapsed = [&]
    {
        return static_cast<base::Int64>(
            std::chrono::duration_cast<std::chrono::seconds>(clock.monotonic() - start).count());
    };
    base::UInt64 samples = 0;
    base::UInt64 hits = 0;
    base::RandomNumber random(0, 1024);
    if (duration > 0)
    {
        base::Int64 reported = 0;
        base::Int64 now = 0;
        for (;;)
        {
            // Many passes fall within one second, so a mark is logged just when the second has
            // changed: 10 once, 0 not at all.
            if (now != reported && now % 10 == 0)
            {
                debug(logger, base::Format("%1 seconds have elapsed", now));
            }
            reported = now;
            const base::Int64 x = random.getNextNumber();
            const base::Int64 y = random.getNextNumber();
            // 1048576 is 1024 squared: (600, 800) gives 1000000 and is a hit, (800, 800) gives
            // 1280000 and is not.
            if (x * x + y * y < 1048576)
            {
                ++hits;
            }
            ++samples;
            now = elapsed();
            // Checked after the sample, so a positive duration yields at least one.
            if (now >= duration)
            {
                break;
            }
        }
    }
    const double ratio = samples == 0 ? std::numeric_limits<double>::quiet_NaN()
                                      : static_cast<double>(hits) / static_cast<double>(samples);
    debug(logger, base::Format("Samples taken: %1  Samples hit: %2", samples, hits));
    debug(logger, base::Format("hit ratio: %1", ratio));
    debug(logger, base::Format("Estimate of PI: %1", 4.0 * ratio));
    return base::Format("Brought back a PI: %1", 4.0 * ratio).toString();
}
}  // namespace OrvaneKovo
