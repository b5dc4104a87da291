// Software distribution end to end, a program's failures: the daemon runs a
// distributed program on its schedule, the command provider stops it at its
// time limit, and the test MP decodes the status events the site gets for
// the run.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "SystemUnderTest.h"

namespace
{
// A program that outlives its limit of 2 s and, stopped with TERM, exits 0
// (it traps the signal): the run failed, whatever the program's own exit
// status, so the site gets the exceeded time and the program's error, never
// its success.
TEST(DistributionFaultsEndToEnd, AProgramStoppedAtItsTimeLimitIsReportedAsFailed)
{
    e2etest::SystemUnderTest sut({"registration=0", "policy_set=base+distribution-runs"});
    const std::string failed = sut.start();
    if (failed.find("no user") == 0) GTEST_SKIP() << failed;
    ASSERT_EQ(failed, "") << sut.daemonLogs();
    base::String error;
    ASSERT_EQ(sut.invoke("updateSMSPolicy", &error), 0) << error << sut.daemonLogs();

    auto runEvents = [&]
    {
        std::vector<std::map<std::string, std::string>> out;
        for (const auto& n : sut.requests("StatusReceiver"))
        {
            const auto adv = n.find("status.AdvertisementId");
            if (adv != n.end() && adv->second == "TST50013" &&
                n.at("status_class") != "SoftDistProgramOfferReceivedEvent")
                out.push_back(n);
        }
        return out;
    };
    ASSERT_TRUE(e2etest::waitFor(
        [&]
        {
            for (const auto& n : runEvents())
            {
                const std::string& c = n.at("status_class");
                if (c == "SoftDistProgramErrorEvent" ||
                    c == "SoftDistProgramCompletedSuccessfullyEvent")
                    return true;
            }
            return false;
        },
        120))
        << sut.daemonLogs();

    const auto events = runEvents();
    std::vector<std::string> classes;
    for (const auto& n : events) classes.push_back(n.at("status_class"));
    EXPECT_EQ(classes, (std::vector<std::string>{"SoftDistProgramStartedEvent",
                                                 "SoftDistProgramExceededTime",
                                                 "SoftDistProgramErrorEvent"}))
        << sut.daemonLogs();
    for (const auto& n : events)
    {
        if (n.at("status_class") == "SoftDistProgramExceededTime")
        {
            EXPECT_EQ(n.at("status.MaximumTime"), "2");
        }
        if (n.at("status_class") == "SoftDistProgramErrorEvent")
        {
            EXPECT_EQ(n.at("status.ExitCode"), "-1") << "the run's result";
            EXPECT_EQ(n.at("status.ProgramName"), "Trapper install");
        }
    }
    EXPECT_NE(sut.daemonLogs().find("Finished method doSoftwareDistribution"), std::string::npos)
        << "run by the daemon on its schedule";
}
}  // namespace
