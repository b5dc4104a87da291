// The dispatcher of the central provider, through the object manager: the
// methods it answers itself, unknown names, and what every call does first.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "SMSInterfaceRepository.h"
#include "base/Clock.h"
#include "client-common/KovoConfig.h"
#include "client-common/KovoStateData.h"
#include "wbem/CIMException.h"

namespace kovotest
{
namespace
{
class Dispatch : public SMSInterfaceRepository
{
};

TEST_F(Dispatch, GetClientIDInAnyCaseAnswersTheStoredIDWithoutTheManagementPoint)
{
    // No management point is configured (no wexcm.mpe): a call that asked
    // for its parameters would fail.
    OrvaneKovo::setClientID(handle, "GUID:11111111-2222-3333-4444-555555555555");
    for (const char* name : {"getClientID", "GETCLIENTID", "getclientid"})
    {
        SCOPED_TRACE(name);
        const wbem::CIMValue v = call(name);
        ASSERT_EQ(v.getType(), wbem::CIMDataType::STRING);
        EXPECT_EQ(v.toString(), "GUID:11111111-2222-3333-4444-555555555555");
    }
    EXPECT_TRUE(log->hasMessage("Invoking GETCLIENTID", base::E_INFO_LEVEL));
    EXPECT_TRUE(log->hasMessage("Invocation of GETCLIENTID finished", base::E_INFO_LEVEL));
}

TEST_F(Dispatch, GetClientIDMakesAndStoresOneWhenNoneIsStored)
{
    const base::String id = call("getClientID").toString();
    EXPECT_TRUE(id.startsWith("GUID:")) << id;
    EXPECT_EQ(OrvaneKovo::getClientID(handle, OrvaneKovo::E_CURRENT_CLIENT_ID), id);
}

TEST_F(Dispatch, AnUnknownMethodFailsWithMethodNotFoundAfterReloadingTheConfiguration)
{
    config("wexcm.site_code = OLD\n");
    OrvaneKovo::loadConfigFile();
    ASSERT_EQ(OrvaneKovo::getConfigItem("wexcm.site_code"), "OLD");
    config("wexcm.site_code = NEW\n");
    try
    {
        call("doSomethingElse");
        FAIL() << "no error";
    }
    catch (const wbem::CIMException& e)
    {
        EXPECT_EQ(e.getErrNo(), wbem::CIMException::METHOD_NOT_FOUND);
        EXPECT_EQ(e.getDescription(), "Cannot find method: doSomethingElse");
    }
    EXPECT_EQ(OrvaneKovo::getConfigItem("wexcm.site_code"), "NEW");
    EXPECT_TRUE(log->hasMessage("Invoking doSomethingElse", base::E_INFO_LEVEL));
    EXPECT_TRUE(log->hasMessage("Method doSomethingElse not found", base::E_INFO_LEVEL));
    EXPECT_FALSE(log->hasMessage("Invocation of doSomethingElse finished"));
}

TEST_F(Dispatch, AMissingConfigurationFileFailsTheCall)
{
    ASSERT_TRUE(base::FileSystem::removeFile(root.file(CONFIG)));
    EXPECT_THROW(call("getClientID"), wbem::CIMException);
}

TEST_F(Dispatch, ATableMethodWithoutAManagementPointFailsBeforeItsHandler)
{
    // wexcm.mpe is not configured: the parameters cannot be determined, so
    // the handler does not run; the call fails as every method does, with
    // result 1 and the reason, never as a CIM error of the provider.
    wbem::CIMParamValueArray out;
    base::Int32 rval = 0;
    call("sendScheduledMessage",
         {wbem::CIMParamValue("PolicyID", wbem::CIMValue(base::String("{Kovo}"))),
          wbem::CIMParamValue("TriggerMessage", wbem::CIMValue(base::String("x")))},
         out)
        .get(rval);
    EXPECT_EQ(rval, 1);
    EXPECT_EQ(wbem::getParamValue(out, "ErrorMessage")
                  .toString()
                  .indexOf("Unable to reach the management point: "),
              0u);
    EXPECT_FALSE(log->hasMessage("calling desired method"));
    EXPECT_TRUE(log->hasMessage("InvokeMethod called for SMS method sendScheduledMessage"));
    // The reason is said once: in the record of the call's end, at error
    // level, not in a line of its own before it.
    EXPECT_TRUE(
        log->hasMessage("Invocation of sendScheduledMessage finished: result 1 (Unable "
                        "to reach the management point: wexcm.mpe is not set",
                        base::E_ERROR_LEVEL));
    EXPECT_FALSE(log->hasMessage("The method was not run: "));
}

// The diagnostic load on a test clock: the progress lines come at each ten
// seconds of the clock, none at the end; the test steps the clock once the
// busy thread has reported.
class Lunch : public SMSInterfaceRepository
{
protected:
    base::TestClock clock;
    base::ClockScope clockScope{clock};

    bool waitForMessage(const char* text)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!log->hasMessage(text))
        {
            if (std::chrono::steady_clock::now() > until)
            {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }
};

TEST_F(Lunch, OneMinuteReportsEveryTenSecondsAndEstimatesPi)
{
    auto lunch = std::async(
        std::launch::async,
        [this]
        {
            return call("goOutToLunch",
                        {wbem::CIMParamValue("Minutes", wbem::CIMValue(base::UInt32(1)))})
                .toString();
        });
    ASSERT_TRUE(waitForMessage("Will return in 1 minutes"));
    for (const char* line :
         {"10 seconds have elapsed", "20 seconds have elapsed", "30 seconds have elapsed",
          "40 seconds have elapsed", "50 seconds have elapsed"})
    {
        clock.step(base::Time::TimeDuration::seconds(10));
        ASSERT_TRUE(waitForMessage(line)) << line;
    }
    clock.step(base::Time::TimeDuration::seconds(10));
    const base::String text = lunch.get();
    ASSERT_TRUE(text.startsWith("Brought back a PI: ")) << text;
    // The estimate is 4 x hits / samples, within five standard deviations
    // (4 x sqrt(p(1-p)/n), about 1.64 / sqrt(n)) of pi.
    base::UInt64 samples = 0;
    for (const base::String& m : log->messages())
    {
        if (m.indexOf("Samples taken: ") != base::String::npos)
        {
            const base::String rest = m.substring(m.indexOf("Samples taken: ") + 15);
            samples = rest.substring(0, rest.indexOf(' ')).toUInt64();
        }
    }
    ASSERT_GT(samples, 0U);
    EXPECT_NEAR(text.substring(19).toReal64(), 3.14159,
                5 * 1.65 / std::sqrt(static_cast<double>(samples)))
        << text << " from " << samples << " samples";
    int progressLines = 0;
    for (const base::String& m : log->messages())
    {
        progressLines += m.endsWith(" seconds have elapsed") ? 1 : 0;
    }
    EXPECT_EQ(progressLines, 5) << "one line at 10 .. 50 s, none at 0 or 60";
}

TEST_F(Lunch, ZeroMinutesTakesNoSampleAndAMoreThanAnHourIsRefused)
{
    const base::String text =
        call("goOutToLunch", {wbem::CIMParamValue("Minutes", wbem::CIMValue(base::UInt32(0)))})
            .toString();
    EXPECT_EQ(text, "Brought back a PI: nan");
    EXPECT_TRUE(log->hasMessage("Samples taken: 0  Samples hit: 0"));

    // The thread would be held for 61 minutes (and 2^32-1 minutes would
    // overflow the seconds): refused before any work.
    for (base::UInt32 minutes : {61U, 0xffffffffU})
    {
        SCOPED_TRACE(minutes);
        EXPECT_THROW(
            call("goOutToLunch", {wbem::CIMParamValue("Minutes", wbem::CIMValue(minutes))}),
            wbem::CIMException);
    }
}
}  // namespace
}  // namespace kovotest
