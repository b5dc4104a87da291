/*
 * Checks how software distribution policies stored in a repository become information records, and
 * how the planner turns those records into run times. Each test first writes policy instances; the
 * planner tests add a schedule for each program and, in some cases, service windows. The results
 * are then read back as a single record, as a list, or as a planned and an unplanned set. The time
 * is fixed at 01:00 on 5 March 2026 in Berlin, so expected starts are written as local clock times
 * and follow from the run lengths alone.
 */
#include "client-common/SoftwareDistributionPolicy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ClientCommonTestUtil.h"
#include "PolicyRepository.h"
#include "base/Clock.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "client-common/DistributionSchedules.h"
#include "client-common/PolicyQuery.h"
#include "tovikcommon/KovoLibraryException.h"

using base::DateTime;
using base::String;
using base::Time::TimeDuration;
using clienttest::local;
using clienttest::text;
using namespace OrvaneKovo;

namespace
{
// Holds the fixed time and the writers for programs, schedules and windows. The ids are linked by
// convention: program() stores policy "A" with package "PKG-A" and program "PRG-A", and read()
// rebuilds the same two names, so a test passes only the policy id around.
class Distribution : public clienttest::PolicyRepository
{
protected:
    // Members are initialised in declaration order, so the zone has to stand before now: local()
    // converts with the zone in force at that moment. The clock in turn needs now, and the scope
    // needs the clock. Destruction runs backwards, so the clock scope ends while its clock still
    // exists.
    testsupport::ScopedTimeZone zone{"Europe/Berlin"};
    const DateTime now = local(2026, 3, 5, 1, 0);
    base::TestClock clock{now};
    base::ClockScope clockScope{clock};

    // One advertised program; `extra` holds further MOF property lines.
    void program(const std::string& policyID, const std::string& extra = "",
                 const std::string& adv = "ADV1")
    {
        // The extra text goes after PRG_PRF_Disabled = false, so a test that passes
        // PRG_PRF_Disabled = true writes the property twice and relies on the later value
        // counting. Each extra property must bring its own semicolon.
        policy(("instance of CCM_SoftwareDistribution {\n"
                "  ADV_AdvertisementID = \"" +
                adv +
                "\";\n"
                "  PKG_PackageID = \"PKG-" +
                policyID +
                "\";\n"
                "  PRG_ProgramID = \"PRG-" +
                policyID +
                "\";\n"
                "  PolicyID = \"" +
                policyID +
                "\";\n"
                "  PRG_PRF_Disabled = false;\n" +
                extra + "};\n")
                   .c_str());
    }
    // A schedule for the program: every 15 minutes from now.
    void everyQuarter(const char* policyID)
    {
        // The schedule is stored under the policy id, which is how the planner's result can carry
        // it back as schedule->id.
        scheduledMessage(policyID, {"SimpleInterval;Minutes=15"});
    }
    // Stores one service window whose opening times come from the token, built by daily() or
    // once(). Programs that don't override the windows can be planned only inside such a window.
    void window(const char* id, const std::string& token)
    {
        wbem::CIMInstance w("CCM_ServiceWindow");
        TOVIKNS2::setProperty(w, "ServiceWindowID", String(id));
        TOVIKNS2::setProperty(w, "Schedules", String(token));
        TOVIKNS2::setProperty(w, "ServiceWindowType", base::UInt32(1));
        handle->createInstance(POLICY, w);
    }
    // Looks only under advertisement ADV1, so a program stored with another advertisement can't be
    // read this way. The time passed is always the fixture's now, even after a test has stepped
    // the clock.
    SoftwareDistributionInformation read(const std::string& policyID)
    {
        return getInfoForDistribution(handle, "ADV1", ("PKG-" + policyID).c_str(),
                                      ("PRG-" + policyID).c_str(), now);
    }
};

// Builds a recurring window that opens at the given hour for the given number of hours. The year
// counts from 1970, so 56 is 2026; the first opening on 1 January lies before now, which means
// today has an opening too. daily(2, 2) gives 02:00 to 04:00.
std::string daily(unsigned hour, unsigned hours)
{
    return clienttest::scheduleToken({.hour = hour,
                                      .day = 1,
                                      .month = 1,
                                      .year = 56,
                                      .durHours = hours,
                                      .type = 2,
                                      .recurrence = 1u << 3});
}
// Builds a window that opens a single time. The token holds years since 1970, so 2028 is stored as
// 58, and a year before 1970 would wrap round in the unsigned conversion.
std::string once(int y, unsigned mo, unsigned d, unsigned hour, unsigned hours)
{
    return clienttest::scheduleToken({.hour = hour,
                                      .day = d,
                                      .month = mo,
                                      .year = static_cast<unsigned>(y - 1970),
                                      .durHours = hours,
                                      .type = 1});
}

// Covers the plain fields, their defaults when the policy lacks them, and the last run, which
// comes from the scheduler history and not from the policy.
TEST_F(Distribution, FieldsFromPolicy)
{
    const struct
    {
        const char* extra;
        TimeDuration duration;
        // An absent duration falls back to two hours, while an explicit zero stays zero, so the
        // two must not be treated alike. 43200 and 43199 seconds stand on either side of twelve
        // hours to show that nothing special happens at that length.
        const char* why;
    } durations[] = {
        {"", TimeDuration::seconds(7200), "absent"},
        {"PRG_MaxDuration = 43200;", TimeDuration::hours(12), "twelve hours stay twelve hours"},
        {"PRG_MaxDuration = 43199;", TimeDuration::seconds(43199), "one second less"},
        {"PRG_MaxDuration = 0;", TimeDuration(), "zero"},
    };
    int n = 0;
    for (const auto& c : durations)
    {
        SCOPED_TRACE(c.why);
        // Each case gets its own policy (D0, D1 and so on), because the policies of earlier cases
        // stay in the repository.
        const std::string id = "D" + std::to_string(n++);
        program(id, c.extra);
        EXPECT_EQ(c.duration, read(id).maxDuration);
    }

    program("R",
            "ADV_RepeatRunBehavior = \"RerunIfFail\"; PKG_Name = \"pkg\"; "
            "PRG_CommandLine = \"./setup\";");
    const SoftwareDistributionInformation r = read("R");
    EXPECT_EQ(RerunIfFail, r.repeatType);
    EXPECT_EQ("pkg", r.packageName);
    EXPECT_EQ("./setup", r.commandLine);
    // D0 has no ADV_RepeatRunBehavior, so it shows the default. R was never run at this point, and
    // its last run time is therefore not a date-time instead of some early date.
    EXPECT_EQ(RerunNever, read("D0").repeatType);
    EXPECT_TRUE(r.lastRunTime.isNotADateTime());

    // The policy itself is unchanged here. Only the history gets an entry, and the next read
    // already shows its time and its result 5.
    saveToSchedulerHistory(handle, "R", local(2026, 3, 1, 8), 5, "failed");
    EXPECT_EQ(local(2026, 3, 1, 8), read("R").lastRunTime);
    EXPECT_EQ(5, read("R").lastResult);
}

TEST_F(Distribution, ActiveAndExpiryTimes)
{
    // The suffix +060 means 60 minutes ahead of UTC, which is Berlin's offset in March before
    // summer time, so these strings name the same moments as the local() values below.
    program("E",
            "ADV_ActiveTime = \"20260301000000.000000+060\"; ADV_ActiveTimeIsGMT = false;"
            "ADV_ExpirationTime = \"20260305010000.000000+060\"; "
            "ADV_ExpirationTimeIsGMT = false;");
    program("O", "ADV_ActiveTime = \"20260301000000.000000+060\"; ADV_ActiveTimeIsGMT = false;");
    program("N",
            "ADV_ExpirationTime = \"20260310000000.000000+060\"; "
            "ADV_ExpirationTimeIsGMT = false;");
    EXPECT_EQ(local(2026, 3, 1), read("E").validPeriod.start());
    EXPECT_EQ(now, read("E").validPeriod.end());  // expiring exactly now: still valid
    // A missing expiry leaves the end open, so O stays valid without limit.
    EXPECT_EQ(DateTime::getPosInfinity(), read("O").validPeriod.end());
    // No active time: valid from -infinity, so the expiry still bounds the plan.
    EXPECT_EQ(DateTime::getNegInfinity(), read("N").validPeriod.start());
    EXPECT_EQ(local(2026, 3, 10), read("N").validPeriod.end());
    program("U");
    // With neither an active nor an expiration time the period is invalid, not infinite. Code that
    // reads it has to take this as "no limits given"; the program is still listed below.
    EXPECT_TRUE(read("U").validPeriod.isInvalid());

    // E expired at exactly 01:00, so one second is enough to pass its end. The clock and the time
    // argument are moved together to keep them in agreement.
    clock.step(TimeDuration::seconds(1));
    try
    {
        getInfoForDistribution(handle, "ADV1", "PKG-E", "PRG-E", now + TimeDuration::seconds(1));
        FAIL() << "no exception";
    }
    catch (const TOVIKNS2::KovoLibraryException& e)
    {
        EXPECT_TRUE(String(e.getMessage()).indexOf("Expiration time was passed") != String::npos)
            << e.getMessage();
    }
    // The listing drops an expired program silently where the single lookup throws. Of E, O, N and
    // U, only E is gone, which leaves three.
    EXPECT_EQ(3U,
              getSoftwareDistributionInformation(handle, now + TimeDuration::seconds(1)).size());
    try
    {
        getInfoForDistribution(handle, "ADV1", "PKG-X", "PRG-X", now);
        FAIL() << "no exception";
    }
    catch (const TOVIKNS2::KovoLibraryException& e)
    {
        // An unknown program fails with a different message from an expired one, so a caller can
        // tell the two apart.
        EXPECT_TRUE(
            String(e.getMessage()).startsWith("Failed to get distribution policy instance "))
            << e.getMessage();
    }
}

// The override counts only when the element's text is "true", whatever its case and surrounding
// blanks. Other words, a missing element, empty text and broken XML all leave the windows in
// force, and none of them makes the read fail.
TEST_F(Distribution, RequirementsMayOverrideWindows)
{
    const struct
    {
        const char* requirements;
        bool ignore;
        const char* why;
    } cases[] = {
        {"<SWDReserved><OverrideServiceWindows> TRUE </OverrideServiceWindows></SWDReserved>", true,
         "true in capitals with blanks"},
        {"<SWDReserved><OverrideServiceWindows>yes</OverrideServiceWindows></SWDReserved>", false,
         "yes"},
        {"<SWDReserved><OverrideServiceWindows>1</OverrideServiceWindows></SWDReserved>", false,
         "1"},
        {"<SWDReserved><Other>true</Other></SWDReserved>", false, "no such element"},
        {"", false, "empty"},
        {"<SWDReserved><OverrideServiceWindows>true", false, "not XML"},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        const std::string id = "Q" + std::to_string(n++);
        // Built by hand and without PRG_PRF_Disabled, so this also relies on the lookup accepting
        // a policy that lacks the flag.
        wbem::CIMInstance p("CCM_SoftwareDistribution");
        TOVIKNS2::setProperty(p, "ADV_AdvertisementID", String("ADV1"));
        TOVIKNS2::setProperty(p, "PKG_PackageID", String(("PKG-" + id).c_str()));
        TOVIKNS2::setProperty(p, "PRG_ProgramID", String(("PRG-" + id).c_str()));
        TOVIKNS2::setProperty(p, "PolicyID", String(id.c_str()));
        TOVIKNS2::setProperty(p, "PRG_Requirements", String(c.requirements));
        handle->createInstance(POLICY, p);
        EXPECT_EQ(c.ignore, read(id).ignoreServiceWindows);
    }
}

// A dependency names a package and a program, and the lookup turns the pair into a policy id. X
// finds Y although Y belongs to ADV2, since Y is a program in its own right; Z is a dependent
// policy and is found from Y because both are under ADV2.
TEST_F(Distribution, DependenciesByQueryAndPlaceholder)
{
    // X needs Y (advertised by itself), Y needs Z (only a dependent policy of Y's advertisement).
    program("X",
            "PRG_DependentProgramPackageID = \"PKG-Y\"; "
            "PRG_DependentProgramProgramID = \"PRG-Y\";");
    program("Y",
            "PRG_DependentProgramPackageID = \"PKG-Z\"; "
            "PRG_DependentProgramProgramID = \"PRG-Z\";",
            "ADV2");
    program("Z",
            "PRG_DependentPolicy = true; PRG_DependentProgramPackageID = \"PKG-X\"; "
            "PRG_DependentProgramProgramID = \"PRG-X\";",
            "ADV2");
    program("W", "PRG_DependentProgramPackageID = \"PKG-Y\";");  // half a dependency: none
    program("OFF", "PRG_PRF_Disabled = true;");
    EXPECT_EQ("Y", read("X").dependentPolicyID);
    EXPECT_EQ("", read("W").dependentPolicyID);

    // Only X is asked for, and the rest of the chain is fetched. Each record stands before the one
    // it depends on: X, Y, Z.
    const base::Array<SoftwareDistributionInformation> chain =
        getSoftwareDistributionInformation(handle, {"X"}, now, SWDFetchDependencies);
    ASSERT_EQ(3U, chain.size());
    EXPECT_EQ("X", chain[0].policyID);
    EXPECT_EQ("Y", chain[1].policyID);
    EXPECT_EQ("Z", chain[2].policyID);
    EXPECT_EQ("Z", chain[1].dependentPolicyID);
    // Z's dependency is looked up under its own advertisement, where X is not: no dependency.
    EXPECT_EQ("", chain[2].dependentPolicyID);
    // This flag separates "no dependency" from "not looked up": it's true here and false for the
    // records fetched with SWDIgnoreDependencies below.
    EXPECT_TRUE(chain[0].dependenciesCalculated);

    const base::Array<SoftwareDistributionInformation> alone = getSoftwareDistributionInformation(
        handle, {"X", "X", "OFF", "WHO"}, now, SWDIgnoreDependencies);
    // The two records are both X: a repeated id is answered twice, while the disabled OFF and the
    // unknown WHO are left out without an error.
    ASSERT_EQ(2U, alone.size());
    EXPECT_FALSE(alone[0].dependenciesCalculated);

    // A quote in an id can only be compared.
    EXPECT_TRUE(getSoftwareDistributionInformation(handle, {"X\" or PolicyID <> \""}, now,
                                                   SWDIgnoreDependencies)
                    .empty());
}

// The start must satisfy the window and the active time together. The window opens at 02:00, the
// program becomes active at 03:00, and its 30 minutes end at 03:30, before the window closes at
// 04:00, so 03:00 is the earliest start.
TEST_F(Distribution, PlannerHonoursActiveTimeInsideAWindow)
{
    window("{W}", daily(2, 2));
    // Active from 03:00, inside today's 02:00-04:00 window; its schedule is due at once.
    program("A",
            "PRG_MaxDuration = 1800; ADV_ActiveTime = \"20260305030000.000000+060\"; "
            "ADV_ActiveTimeIsGMT = false;");
    everyQuarter("A");
    // This overload hands back full records for the programs it could not plan; the tests below
    // use the one that gives only their policy ids.
    base::Array<SoftwareDistributionInformation> unplanned;
    const base::Array<SoftwareDistributionInformation> planned =
        getSoftwareDistributionSchedules(handle, unplanned, now);
    ASSERT_EQ(1U, planned.size());
    EXPECT_TRUE(unplanned.empty());
    EXPECT_EQ("2026-03-05 03:00:00", text(planned[0].schedule->nextTime));
    EXPECT_EQ("A", planned[0].schedule->id);
}

// A dependency has to finish before the program that needs it starts: B takes 02:00 to 02:30, so A
// starts at 02:30.
TEST_F(Distribution, PlannerDependencyOrderAndCycles)
{
    window("{W}", daily(2, 2));
    program("A",
            "PRG_MaxDuration = 1800; PRG_DependentProgramPackageID = \"PKG-B\"; "
            "PRG_DependentProgramProgramID = \"PRG-B\";");
    program("B", "PRG_MaxDuration = 1800;");
    // C and D need each other, so no order exists for them. Both end up unplanned, and A and B are
    // planned regardless.
    program("C",
            "PRG_MaxDuration = 600; PRG_DependentProgramPackageID = \"PKG-D\"; "
            "PRG_DependentProgramProgramID = \"PRG-D\";");
    program("D",
            "PRG_MaxDuration = 600; PRG_DependentProgramPackageID = \"PKG-C\"; "
            "PRG_DependentProgramProgramID = \"PRG-C\";");
    for (const char* id : {"A", "B", "C", "D"}) everyQuarter(id);
    base::StringArray unplanned;
    const base::Array<SoftwareDistributionInformation> planned =
        getSoftwareDistributionSchedules(handle, unplanned, now);
    ASSERT_EQ(2U, planned.size());
    // The result isn't sorted by start time: A comes first although it runs after B.
    EXPECT_EQ("A", planned[0].policyID);
    EXPECT_EQ("2026-03-05 02:30:00", text(planned[0].schedule->nextTime));  // after B
    EXPECT_EQ("B", planned[1].policyID);
    EXPECT_EQ("2026-03-05 02:00:00", text(planned[1].schedule->nextTime));
    EXPECT_EQ((base::StringArray{"C", "D"}), unplanned);
}

// Programs that override the windows still can't overlap, so they queue one behind the other. P1
// runs from 01:00 to 02:00. P2 would follow at 02:00 but expires at 01:30, so it is dropped.
TEST_F(Distribution, PlannerOutsideWindowsKeepsExpiryAndQueuesRuns)
{
    const char* ignore =
        "PRG_Requirements = \"<SWDReserved><OverrideServiceWindows>true"
        "</OverrideServiceWindows></SWDReserved>\"; ";
    program("P1", std::string(ignore) + "PRG_MaxDuration = 3600;");
    program("P2", std::string(ignore) +
                      "PRG_MaxDuration = 600; "
                      "ADV_ActiveTime = \"20260301000000.000000+060\"; "
                      "ADV_ActiveTimeIsGMT = false; "
                      "ADV_ExpirationTime = \"20260305013000.000000+060\"; "
                      "ADV_ExpirationTimeIsGMT = false;");
    program("P3", std::string(ignore) + "PRG_MaxDuration = 600;");
    program("P4", "PRG_MaxDuration = 600;");  // bound to windows, and there are none
    for (const char* id : {"P1", "P2", "P3", "P4"}) everyQuarter(id);
    base::StringArray unplanned;
    const base::Array<SoftwareDistributionInformation> planned =
        getSoftwareDistributionSchedules(handle, unplanned, now);
    ASSERT_EQ(2U, planned.size());
    EXPECT_EQ("2026-03-05 01:00:00", text(planned[0].schedule->nextTime));
    EXPECT_EQ("P3", planned[1].policyID);
    // P3 starts at 02:00 and not at 02:10, which shows that the dropped P2 takes up no time in the
    // queue.
    EXPECT_EQ("2026-03-05 02:00:00", text(planned[1].schedule->nextTime));
    EXPECT_EQ((base::StringArray{"P2", "P4"}), unplanned);
}

// Regression: the listing asked for PRG_PRF_Disabled<>TRUE, which a policy
// without the property does not match, so such programs were never listed.
TEST_F(Distribution, AProgramWithoutTheDisabledFlagIsListed)
{
    // Written out directly because program() always stores PRG_PRF_Disabled, and this case needs
    // the property to be absent.
    policy(
        "instance of CCM_SoftwareDistribution { ADV_AdvertisementID = \"ADV1\"; "
        "PKG_PackageID = \"PKG-N\"; PRG_ProgramID = \"PRG-N\"; PolicyID = \"N\"; };\n");
    program("OFF", "PRG_PRF_Disabled = true;");
    program("ON");
    base::StringArray listed;
    for (const SoftwareDistributionInformation& r : getSoftwareDistributionInformation(handle, now))
        listed.push_back(r.policyID);
    // Sorted so that the check doesn't depend on the order in which the repository returns the
    // policies.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ((base::StringArray{"N", "ON"}), listed);
    EXPECT_EQ(1U,
              getSoftwareDistributionInformation(handle, {"N", "OFF"}, now, SWDIgnoreDependencies)
                  .size());
}

// Regression: with an expiration time but no active time the record's valid
// period stayed invalid, and both planner paths test the expiry only through
// it, so such a program was planned after it had expired.
TEST_F(Distribution, AnExpiryWithoutActiveTimeStillBoundsThePlan)
{
    // The window is for P3 alone, as the other three override it. That way one plan exercises both
    // paths: P2 is stopped by its expiry in the queue, P3 by its expiry before the window opens.
    window("{W}", daily(2, 2));
    const char* ignore =
        "PRG_Requirements = \"<SWDReserved><OverrideServiceWindows>true"
        "</OverrideServiceWindows></SWDReserved>\"; ";
    const char* expires =
        "ADV_ExpirationTime = \"20260305013000.000000+060\"; ADV_ExpirationTimeIsGMT = false; ";
    program("P1", std::string(ignore) + "PRG_MaxDuration = 3600;");           // 01:00-02:00
    program("P2", std::string(ignore) + expires + "PRG_MaxDuration = 600;");  // would be 02:00
    program("P3", std::string(expires) + "PRG_MaxDuration = 600;");  // the window opens at 02:00
    program("P4", std::string(ignore) +
                      "ADV_ExpirationTime = \"20260305040000.000000+060\"; "
                      "ADV_ExpirationTimeIsGMT = false; PRG_MaxDuration = 600;");
    for (const char* id : {"P1", "P2", "P3", "P4"}) everyQuarter(id);
    base::StringArray unplanned;
    const base::Array<SoftwareDistributionInformation> planned =
        getSoftwareDistributionSchedules(handle, unplanned, now);
    ASSERT_EQ(2U, planned.size());
    EXPECT_EQ("P1", planned[0].policyID);
    EXPECT_EQ("P4", planned[1].policyID);
    // P4 runs from 02:00 to 02:10, directly after P1 and well before its expiry at 04:00, so an
    // expiry on its own doesn't keep a program out.
    EXPECT_EQ("2026-03-05 02:00:00", text(planned[1].schedule->nextTime));
    EXPECT_EQ((base::StringArray{"P2", "P3"}), unplanned);
    EXPECT_EQ(local(2026, 3, 5, 4, 0), read("P4").validPeriod.end());
}

// Regression: a program whose dependency calculation failed (here a cycle
// through a placeholder dependency) got a not-a-date-time length, and its
// run, without end, still entered the planned runs: every later program that
// ignores the windows became unschedulable. Now only that program is left
// out.
TEST_F(Distribution, AFailedDependencyCalculationCostsOnlyItsProgram)
{
    const char* ignore =
        "PRG_Requirements = \"<SWDReserved><OverrideServiceWindows>true"
        "</OverrideServiceWindows></SWDReserved>\"; ";
    program("A", std::string(ignore) +
                     "PRG_MaxDuration = 600; PRG_DependentProgramPackageID = \"PKG-B\"; "
                     "PRG_DependentProgramProgramID = \"PRG-B\";");
    // B is a dependent policy under the same advertisement as A, so the lookup does find it, and
    // its own dependency leads back to A. This closes the cycle.
    program("B",
            "PRG_DependentPolicy = true; PRG_DependentProgramPackageID = \"PKG-A\"; "
            "PRG_DependentProgramProgramID = \"PRG-A\";");
    program("P", std::string(ignore) + "PRG_MaxDuration = 600;");
    for (const char* id : {"A", "B", "P"}) everyQuarter(id);
    // Guards the setup: if the cycle no longer made the length not a date-time, the checks below
    // would pass without testing the failure.
    ASSERT_TRUE(read("A").totalDuration.isNotADateTime()) << "the calculation must fail here";
    base::StringArray unplanned;
    const base::Array<SoftwareDistributionInformation> planned =
        getSoftwareDistributionSchedules(handle, unplanned, now);
    ASSERT_EQ(1U, planned.size());
    EXPECT_EQ("P", planned[0].policyID);
    EXPECT_EQ("2026-03-05 01:00:00", text(planned[0].schedule->nextTime));
    // Only A is reported as unplanned. B, being a dependent policy, appears in neither list even
    // though it has a schedule.
    EXPECT_EQ(base::StringArray{"A"}, unplanned);
}

// The clock was set back 2 h after runs were recorded: a recorded run later
// than now counts as a run now, for the program itself (run again a quarter
// hour after now, not from 03:00, and not at once) and as a dependency (its
// run ends a second after now, not after 03:00: B follows A's run).
TEST_F(Distribution, PlannerCountsARunRecordedInTheFutureAsNow)
{
    const std::string ignore =
        "PRG_Requirements = \"<SWDReserved><OverrideServiceWindows>true"
        "</OverrideServiceWindows></SWDReserved>\"; PRG_MaxDuration = 600; ";
    // A may run again after a success, while B and C have no repeat behaviour set and so run once.
    // That is why C, with its recorded run, ends up unplanned, and A is planned again.
    program("A", ignore + "ADV_RepeatRunBehavior = \"RerunAlways\";");
    program("B", ignore +
                     "PRG_DependentProgramPackageID = \"PKG-C\"; "
                     "PRG_DependentProgramProgramID = \"PRG-C\";");
    program("C", ignore);
    for (const char* id : {"A", "B", "C"}) everyQuarter(id);
    // The recorded time is 03:00, two hours after now, with result 0.
    for (const char* id : {"A", "C"})
        saveToSchedulerHistory(handle, id, now + TimeDuration::hours(2), 0, "");
    // The future time is already cut back to now when the record is read, so whatever uses the
    // record sees 01:00.
    EXPECT_EQ(now, read("A").lastRunTime);
    base::StringArray unplanned;
    const base::Array<SoftwareDistributionInformation> planned =
        getSoftwareDistributionSchedules(handle, unplanned, now);
    ASSERT_EQ(2U, planned.size()) << "C ran and does not run again";
    EXPECT_EQ("A", planned[0].policyID);
    EXPECT_EQ(now, planned[0].schedule->lastTime);
    EXPECT_EQ("2026-03-05 01:15:00", text(planned[0].schedule->nextTime));
    EXPECT_EQ("B", planned[1].policyID);
    // A's ten minutes run from 01:15 to 01:25, and B starts right then. A start that is pushed
    // back by the queue doesn't have to fall on a quarter hour.
    EXPECT_EQ("2026-03-05 01:25:00", text(planned[1].schedule->nextTime));
    EXPECT_EQ(base::StringArray{"C"}, unplanned);
}

// The search reaches from 5 March 2026 to early March 2028. The window on 29 February 2028 lies
// just inside that range, and the one on 10 March just outside.
TEST_F(Distribution, PlannerLooksTwoYearsAhead)
{
    window("{LEAP}", once(2028, 2, 29, 10, 4));
    window("{LATE}", once(2028, 3, 10, 10, 6));  // past the two years
    // L needs 14400 seconds, exactly the four hours of the first window, so a run may fill a
    // window completely. M needs five hours and would fit only the six-hour window past the limit,
    // so it stays unplanned.
    program("L", "PRG_MaxDuration = 14400;");
    program("M", "PRG_MaxDuration = 18000;");
    everyQuarter("L");
    everyQuarter("M");
    base::StringArray unplanned;
    const base::Array<SoftwareDistributionInformation> planned =
        getSoftwareDistributionSchedules(handle, unplanned, now);
    ASSERT_EQ(1U, planned.size());
    EXPECT_EQ("2028-02-29 10:00:00", text(planned[0].schedule->nextTime));
    EXPECT_EQ(base::StringArray{"M"}, unplanned);
}
}  // namespace
