// CurrentTimeZone at fixed clocks on both sides of midnight UTC and of the
// year's end, in zones whose local date is then another day than UTC's
// (up to fourteen hours east and twelve west): the offset date(1) prints
// for the same moment, in minutes east of UTC.
#include <gtest/gtest.h>

#include <string>

#include "FixtureMachine.h"
#include "base/Clock.h"
#include "base/FileSystem.h"
#include "cimom/CIMOMEngine.h"
#include "support/RunCommand.h"
#include "support/ScopedEnv.h"
#include "support/TestPaths.h"
#include "wbem/MOF.h"

TEST(TimeZoneAtDayBoundaries, TheOffsetIsTheZonesWhateverDateLocalTimeHas)
{
    const hardware_providers_test::FixtureMachine machine;
    wbem::CIMOMEngine::Options opt;
    opt.providerDir = testsupport::testPath("HARDWARE_PLUGIN_DIR");
    const wbem::CIMOMEngineRef engine(new wbem::CIMOMEngine(opt));
    const wbem::String ns("root/cimv2");
    engine->createNameSpace(ns);
    const base::String src(testsupport::testPath("WEXCM_SOURCE_DIR") + "/schema/");
    const wbem::CIMOMHandleIFCRef handle(engine.getPtr());
    wbem::MOF::storeMOF(base::FileSystem::getFileContents(src + "cim/qualifiers.mof"), handle, ns,
                        "q");
    wbem::MOF::storeMOF(base::FileSystem::getFileContents(src + "hardware-inventory.mof"), handle,
                        ns, "hw");
    (void)engine->loadProviders();

    // 2026-03-07 23:30, 2026-03-08 00:30, 2026-12-31 23:30 and 2027-01-01
    // 00:30 UTC.
    const long moments[] = {1772926200L, 1772929800L, 1798759800L, 1798763400L};
    const char* const zones[] = {"UTC0", "IST-5:30", "BRT+3", "LINT-14", "BIT+12", "NPT-5:45"};
    for (const long at : moments)
    {
        base::TestClock clock{base::DateTime(static_cast<std::time_t>(at))};
        const base::ClockScope scope(clock);
        for (const char* zone : zones)
        {
            SCOPED_TRACE(std::string(zone) + " at " + std::to_string(at));
            const testsupport::ScopedTimeZone tz(zone);
            const std::string printed = testsupport::runOutput(
                std::string("TZ='") + zone + "' date -d @" + std::to_string(at) + " +%z");
            ASSERT_GE(printed.size(), 5U) << printed;
            const int minutes =
                (printed[0] == '-' ? -1 : 1) *
                (std::stoi(printed.substr(1, 2)) * 60 + std::stoi(printed.substr(3, 2)));
            const wbem::CIMInstanceArray cs = engine->enumInstancesA(ns, "TOVIK_ComputerSystem");
            ASSERT_EQ(cs.size(), 1U);
            EXPECT_EQ(std::string(cs[0].getPropertyValue("CurrentTimeZone").toString().c_str()),
                      std::to_string(minutes));
        }
    }
    engine->shutdown();
}
