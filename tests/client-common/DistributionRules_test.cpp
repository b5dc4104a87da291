/*
 * Checks when a distributed program may run again and how much time it needs together with the
 * programs it depends on. The helpers build bare records, and a test sets the one or two fields
 * that matter to its case. The calculation of dependencies writes its results into the records of
 * the list it is given, so the dependency tests assign a fresh list before the next case.
 */
#include <gtest/gtest.h>

#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "client-common/SimpleIncrementalTimeGenerator.h"
#include "client-common/SoftwareDistributionInformation.h"

using base::DateTime;
using base::Time::TimeDuration;
using namespace OrvaneKovo;

namespace
{
// A fixed UTC moment, so neither the zone nor the clock of the test machine can change a result.
// It serves as a past run and also starts the period of the schedule below.
const DateTime RAN = DateTime(2026, 1, 1, 10, 0, 0, 0, DateTime::E_UTC_TIME);

// The fields not set here keep their defaults: such a record has never run and has no schedule,
// which is the case where its time is added to that of a program depending on it.
SoftwareDistributionInformation program(const char* id, int minutes, const char* dependsOn = "")
{
    SoftwareDistributionInformation r;
    r.policyID = id;
    r.maxDuration = TimeDuration::minutes(minutes);
    r.dependentPolicyID = dependsOn;
    return r;
}

// Makes a new schedule object at each call, so two records share one only when a record is copied.
ScheduleInformationRef scheduled()
{
    ScheduleInformationRef s(new ScheduleInformation);
    s->generators.push_back(IncrementalTimeGeneratorRef(new SimpleIncrementalTimeGenerator(
        TimeDuration::minutes(1), base::Time::TimePeriod(RAN, DateTime::getPosInfinity()),
        TimeDuration::hours(1))));
    return s;
}

TEST(DistributionRecord, DefaultsCopiesAndRepeatTexts)
{
    const SoftwareDistributionInformation r;
    EXPECT_TRUE(r.policyID.empty());
    EXPECT_FALSE(r.dependenciesCalculated || r.dependencySatisfied || r.usedAsDependency ||
                 r.dependenciesAlwaysRun || r.ignoreServiceWindows || r.hasFiles);
    EXPECT_EQ(RerunNever, r.repeatType);
    // No result yet is -1 and not 0, because the rerun rules take 0 as success.
    EXPECT_EQ(-1, r.lastResult);
    EXPECT_TRUE(r.lastRunTime.isNotADateTime());
    EXPECT_TRUE(r.maxDuration.isNotADateTime());
    EXPECT_TRUE(r.totalDuration.isNotADateTime());
    EXPECT_TRUE(r.validPeriod.isInvalid());
    EXPECT_FALSE(r.schedule);

    SoftwareDistributionInformation a = program("A", 5);
    a.schedule = scheduled();
    {
        // The copy shares the schedule object with its source. The inner scope ends the copy
        // first, so the size check after it shows that the original still holds a live schedule.
        const SoftwareDistributionInformation copy =
            a;  // NOLINT(performance-unnecessary-copy-initialization)
        EXPECT_EQ(a.schedule.getPtr(), copy.schedule.getPtr());
    }
    EXPECT_EQ(1U, a.schedule->generators.size());

    // Letter case is ignored, but the whole text has to match: one trailing blank makes it
    // unknown, and unknown text means no repeat.
    const struct
    {
        const char* text;
        SoftwareDistributionRepeat expected;
    } cases[] = {{"RerunAlways", RerunAlways},
                 {"RERUNALWAYS", RerunAlways},
                 {"RerunIfFail", RerunIfFail},
                 {"rerunifsuccess", RerunIfSuccess},
                 {"RerunNever", RerunNever},
                 {"RerunAlways ", RerunNever},
                 {"", RerunNever},
                 {"Never", RerunNever}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.expected, getRepeatFromString(c.text));
    }
}

TEST(DistributionRecord, ShouldRunAgain)
{
    const struct
    {
        bool ran;
        // An int, so that the table can hold 7, which is no named rule; the cast below passes it
        // through and the answer must be false.
        int rule;
        int result;
        bool expected;
        const char* why;
    } cases[] = {
        {false, RerunNever, -1, true, "never ran"},
        {true, RerunNever, 0, false, "never rerun"},
        {true, RerunAlways, 5, true, "always"},
        {true, RerunIfSuccess, 0, true, "succeeded"},
        {true, RerunIfFail, 0, false, "succeeded, rerun if failed"},
        {true, RerunIfFail, -1, true, "no result counts as failed"},
        {true, RerunIfSuccess, 3, false, "failed, rerun if succeeded"},
        {true, 7, 0, false, "unknown rule"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        SoftwareDistributionInformation r;
        // A record without a run time counts as never run, and that outweighs the rule: even
        // RerunNever then gives true.
        if (c.ran) r.lastRunTime = RAN;
        r.repeatType = static_cast<SoftwareDistributionRepeat>(c.rule);
        r.lastResult = c.result;
        EXPECT_EQ(c.expected, shouldRunAgain(r));
    }
}

TEST(DistributionDependencies, DependentTimes)
{
    // B never ran and has no schedule: its time is part of A's.
    base::Array<SoftwareDistributionInformation> list{program("A", 10, "B"), program("B", 20)};
    calculateDistributionDependencies(list);
    // A's own 10 minutes plus B's 20. A stays unsatisfied because B has not run yet.
    EXPECT_EQ(TimeDuration::minutes(30), list[0].totalDuration);
    EXPECT_FALSE(list[0].dependencySatisfied);
    EXPECT_EQ(TimeDuration::minutes(20), list[1].totalDuration);
    EXPECT_TRUE(list[1].dependencySatisfied);

    // B runs by itself: not included, unless A always runs its dependency.
    list = {program("A", 10, "B"), program("B", 20)};
    list[1].schedule = scheduled();
    calculateDistributionDependencies(list);
    EXPECT_EQ(TimeDuration::minutes(10), list[0].totalDuration);
    list = {program("A", 10, "B"), program("B", 20)};
    list[1].schedule = scheduled();
    list[0].dependenciesAlwaysRun = true;
    calculateDistributionDependencies(list);
    EXPECT_EQ(TimeDuration::minutes(30), list[0].totalDuration);

    // B ran before: satisfied.
    list = {program("A", 10, "B"), program("B", 20)};
    // This field alone turns A's total from 30 minutes into 10.
    list[1].lastRunTime = RAN;
    calculateDistributionDependencies(list);
    EXPECT_EQ(TimeDuration::minutes(10), list[0].totalDuration);
    EXPECT_TRUE(list[0].dependencySatisfied);

    // A chain adds up from its far end; a second calculation changes nothing.
    list = {program("A", 1, "B"), program("B", 2, "Z"), program("Z", 4)};
    // Z gives 4, B 2 + 4 = 6 and A 1 + 6 = 7. A second pass that added to the stored totals would
    // end above 7.
    calculateDistributionDependencies(list);
    calculateDistributionDependencies(list);
    EXPECT_EQ(TimeDuration::minutes(7), list[0].totalDuration);

    // Two records with one id: only the later one is calculated.
    list = {program("A", 1), program("A", 2)};
    calculateDistributionDependencies(list);
    EXPECT_FALSE(list[0].dependenciesCalculated);
    EXPECT_EQ(TimeDuration::minutes(2), list[1].totalDuration);
}

TEST(DistributionDependencies, UnmetAndCyclicChainsEnd)
{
    // Installed before the calculation, because the messages checked below are logged while it
    // runs.
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    const base::LogAppenderScope scope(log);
    // A needs an id that is not in the list, and B fails with it although A itself is there. X, Y
    // and Z form a ring and S names itself, yet the calculation has to end. C alone is calculated.
    base::Array<SoftwareDistributionInformation> list{
        program("A", 1, "MISSING"), program("B", 1, "A"), program("C", 1),     program("X", 1, "Y"),
        program("Y", 1, "Z"),       program("Z", 1, "X"), program("S", 1, "S")};
    calculateDistributionDependencies(list);
    for (const SoftwareDistributionInformation& r : list)
    {
        SCOPED_TRACE(r.policyID.c_str());
        EXPECT_EQ(r.policyID == "C", r.dependenciesCalculated);
    }
    EXPECT_TRUE(
        log->hasMessage("Found software distribution dependency that cannot be met.  "
                        "ID=\"B\", Dependent ID=\"A\"",
                        base::E_INFO_LEVEL));
    EXPECT_TRUE(
        log->hasMessage("Found a cycle of software distribution dependencies", base::E_INFO_LEVEL));
}
}  // namespace
