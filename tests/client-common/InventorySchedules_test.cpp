/*
 * Checks how stored schedule messages become next run times, missed events and lists of
 * occurrences. The policy tests store messages under an id, add a last run to the scheduler
 * history where it matters, and then ask for the schedule as seen from a reference time they pass
 * in. The fixture fixes the zone and the clock on the day before summer time starts in Berlin, so
 * that the occurrences of the following night cross the gap. Expected times are written as local
 * wall-clock times and therefore depend on the zone in force when they are built.
 */
#include "client-common/InventorySchedules.h"

#include <gtest/gtest.h>

#include "ClientCommonTestUtil.h"
#include "PolicyRepository.h"
#include "base/Clock.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "client-common/KovoSchedule.h"
#include "client-common/KovoStateData.h"
#include "client-common/PolicyQuery.h"

using base::DateTime;
using base::String;
using base::StringArray;
using clienttest::local;
using clienttest::text;
using namespace OrvaneKovo;

namespace
{
const char* const HINV = "{00000000-0000-0000-0000-000000000001}";
const char* const SINV = "{00000000-0000-0000-0000-000000000002}";
// The listings below leave this id out even though a message is stored for it, unlike the two ids
// above.
const char* const MPE = "{00000000-0000-0000-0000-000000000022}";

class Schedules : public clienttest::PolicyRepository
{
protected:
    // Members are built in the order written here, and that order matters: the zone has to be in
    // force before local() turns a wall-clock time into a moment for the clock, and the clock has
    // to exist before the scope that installs it.
    testsupport::ScopedTimeZone zone{"Europe/Berlin"};
    base::TestClock clock{local(2026, 3, 28, 9, 0)};
    base::ClockScope clockScope{clock};

    // Its occurrences fall on the full hour, which the expected times below rely on.
    std::string hourly() { return "SMSSchedule;" + clienttest::everyHours(1, 2026, 3, 28); }
};

TEST(ScheduleHelpers, MachineSeedAndSameSecond)
{
    // The number is written out because comparing two calls, as below, would not notice a changed
    // formula.
    EXPECT_EQ(100387U, machineSeedOf("abc"));
    EXPECT_EQ(0U, machineSeedOf(""));
    EXPECT_EQ(machineSeedOf("GUID:x"), machineSeedOf("GUID:x"));
    EXPECT_NE(machineSeedOf("GUID:x"), machineSeedOf("GUID:y"));

    // What counts is the second the time falls in, not the distance: 0.2 s and 0.9 s are 0.7 s
    // apart and match, while 0.9 s and 1.0 s are 0.1 s apart and do not. Special values do not
    // match even themselves, so two unset times are not taken as the same moment.
    const DateTime t = clienttest::utc(2026, 1, 1, 10);
    const struct
    {
        DateTime a, b;
        bool same;
        const char* why;
    } cases[] = {
        {t + base::Time::TimeDuration::microseconds(200000),
         t + base::Time::TimeDuration::microseconds(900000), true, "same second"},
        {t + base::Time::TimeDuration::microseconds(900000),
         t + base::Time::TimeDuration::seconds(1), false, "next second"},
        {DateTime::getNADT(), DateTime::getNADT(), false, "not a time"},
        {DateTime::getPosInfinity(), DateTime::getPosInfinity(), false, "infinite"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.same, shareSameAbsoluteSecond(c.a, c.b));
    }
}

TEST_F(Schedules, MachineSeedComesFromTheStoredClientID)
{
    setClientID(handle, "GUID:abc");
    EXPECT_EQ(machineSeedOf("GUID:abc"), getMachineSeed(handle));
}

TEST_F(Schedules, TimeProperty)
{
    // With a flag the text is a wall-clock time: UTC when the flag is true or
    // missing, local when it is false, whatever offset it was stored with.
    wbem::CIMInstance i("CCM_SoftwareDistribution");
    TOVIKNS2::setProperty(i, "ADV_ActiveTime", wbem::CIMValue(String("20260715120000.000000+000")));
    // In July Berlin is two hours ahead of UTC, so the same text gives 12:00 UTC under a true flag
    // and 10:00 UTC under a false one.
    const struct
    {
        const char* flagName;
        int flag;  // -1: not set
        DateTime expected;
        const char* why;
    } cases[] = {
        {"ADV_ActiveTimeIsGMT", 1, clienttest::utc(2026, 7, 15, 12), "UTC wall time"},
        {"ADV_ActiveTimeIsGMT", 0, local(2026, 7, 15, 12), "local wall time"},
        {"NoSuchFlag", -1, clienttest::utc(2026, 7, 15, 12), "a missing flag means UTC"},
        {"", -1, clienttest::utc(2026, 7, 15, 12), "no flag: the stored moment"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        // The rows share one instance, so the false flag set by the second row is still there for
        // the later ones. They name other flags and must not be affected by it.
        if (c.flag >= 0) TOVIKNS2::setProperty(i, "ADV_ActiveTimeIsGMT", c.flag == 1);
        EXPECT_EQ(c.expected, getTimeProperty(i, "ADV_ActiveTime", c.flagName));
    }
    // New York in winter: a UTC wall time five hours ahead of the local one.
    {
        const testsupport::ScopedTimeZone ny("America/New_York");
        // The offset of +060 would make the stored moment 11:00 UTC, or 06:00 in New York. The
        // true flag sets the offset aside and reads 12:00 as UTC, which is 07:00 there.
        TOVIKNS2::setProperty(i, "ADV_ActiveTime",
                              wbem::CIMValue(String("20260115120000.000000+060")));
        TOVIKNS2::setProperty(i, "ADV_ActiveTimeIsGMT", true);
        EXPECT_EQ(local(2026, 1, 15, 7),
                  getTimeProperty(i, "ADV_ActiveTime", "ADV_ActiveTimeIsGMT"));
    }
    // A property that is not set, and an instance that has none, both give not-a-date-time and no
    // exception.
    EXPECT_TRUE(getTimeProperty(i, "ADV_ExpirationTime", "").isNotADateTime());
    EXPECT_TRUE(getTimeProperty(wbem::CIMInstance(), "ADV_ActiveTime", "").isNotADateTime());
}

TEST_F(Schedules, ScheduleFromInstance)
{
    // The first token names no known kind of schedule. It is dropped without spoiling the other
    // one, which leaves a single generator.
    scheduledMessage(HINV, {"Nonsense;x", hourly()});
    // Taking the first result is right only while a single message is stored; the later look-up
    // goes by key because there are two by then.
    const wbem::CIMInstance msg =
        queryPolicyInstances(handle, "select * from CCM_Scheduler_ScheduledMessage", false)[0];
    const DateTime now = local(2026, 3, 29, 1, 30);
    ScheduleInformationRef s = getScheduleFromInstance(msg, now, 1, DateTime::getNADT(), true);
    EXPECT_EQ(HINV, s->id);
    EXPECT_EQ(1U, s->generators.size());
    EXPECT_EQ(local(2026, 3, 29, 3, 0), s->nextTime);  // 02:00 does not exist in Berlin that night
    EXPECT_FALSE(s->missedEvent);

    // Not asked for the next time: it keeps its initial value.
    EXPECT_TRUE(
        getScheduleFromInstance(msg, now, 1, DateTime::getNADT(), false)->nextTime.isSpecial());

    // A one-shot that ran before the reference time is gone.
    scheduledMessage(SINV, {"OneShot;x"});
    const wbem::CIMInstance once =
        getPolicyInstance(handle,
                          []
                          {
                              wbem::CIMObjectPath p("CCM_Scheduler_ScheduledMessage");
                              p.setKeyValue("ScheduledMessageID", wbem::CIMValue(String(SINV)));
                              return p;
                          }());
    // The last run at 12:00 on the 28th lies before the reference at 01:30 on the 29th, so the
    // one-shot has no generator left, and positive infinity says that it will not run again.
    s = getScheduleFromInstance(once, now, 1, local(2026, 3, 28, 12), true);
    EXPECT_TRUE(s->generators.empty());
    EXPECT_EQ(DateTime::getPosInfinity(), s->nextTime);
    // One that never ran is due at once.
    s = getScheduleFromInstance(once, now, 1, DateTime::getNADT(), true);
    EXPECT_FALSE(s->nextTime.isSpecial());
    // The bound is the later of the test clock and the reference time. The clock was set to 09:00
    // on the 28th, so here the reference is the bound.
    EXPECT_LE(s->nextTime, clock.now() > now ? clock.now() : now);

    // Two different answers: without generators the next time is infinity, meaning it does not
    // come, while a null schedule gives not-a-date-time, meaning there is nothing to ask.
    EXPECT_EQ(DateTime::getPosInfinity(),
              getNextTime(base::Array<IncrementalTimeGeneratorRef>(), now));
    EXPECT_TRUE(getNextTime(ScheduleInformationRef(), now).isNotADateTime());
}

TEST_F(Schedules, MissedEvents)
{
    scheduledMessage(HINV, {hourly()});
    // An occurrence is missed when it lies after the last run and before the reference, with both
    // ends excluded. After a run at 10:00:05 the one at 11:00 is missed as seen from 11:30, but
    // not as seen from 11:00. In the last row the hour after 01:00 is 03:00, since 02:00 does not
    // exist, and 03:30 is past it.
    const struct
    {
        DateTime lastRun;
        DateTime reference;
        bool missed;
        const char* why;
        DateTime takenAs = DateTime::getNADT();  // the last run as scheduled from, if not lastRun
    } cases[] = {
        {local(2026, 3, 28, 10, 0, 0), local(2026, 3, 28, 10, 30), false,
         "ran on time, next occurrence still ahead"},
        {local(2026, 3, 28, 10, 0, 0), local(2026, 3, 28, 12, 30), true,
         "ran on time, then 11:00 and 12:00 passed (down time)"},
        {local(2026, 3, 28, 10, 0, 5), local(2026, 3, 28, 11, 30), true, "11:00 passed"},
        {local(2026, 3, 28, 10, 0, 5), local(2026, 3, 28, 10, 30), false, "11:00 ahead"},
        {local(2026, 3, 28, 10, 0, 5), local(2026, 3, 28, 11, 0), false,
         "the occurrence at the reference time is not missed"},
        {local(2026, 3, 28, 12, 0, 5), local(2026, 3, 28, 11, 30), false,
         "last run after the reference time (the clock was set back): counts as the reference",
         local(2026, 3, 28, 11, 30)},
        {local(2026, 3, 29, 1, 0, 5), local(2026, 3, 29, 3, 30), true,
         "across the spring-forward gap"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        // The last run reaches the schedule through the history alone; the look-up below gets just
        // the id and the reference time.
        saveToSchedulerHistory(handle, HINV, c.lastRun, 0, "");
        const ScheduleInformationRef s = getInventorySchedule(handle, HINV, c.reference);
        ASSERT_TRUE(s);
        EXPECT_EQ(c.missed, s->missedEvent);
        EXPECT_EQ(c.takenAs.isNotADateTime() ? c.lastRun : c.takenAs, s->lastTime);
    }
}

// A last run recorded after the reference time (the clock was set back)
// counts as a run at the reference time: the next run is the occurrence after
// it, not the one at it (that would run the action again at once).
TEST_F(Schedules, ARunThatCountsAsTheReferenceIsNotDueAgainAtOnce)
{
    scheduledMessage(HINV, {hourly()});
    scheduledMessage(SINV, {"SimpleInterval;Minutes=1"});
    // The reference falls exactly on an hourly occurrence, the one moment where counting it as
    // ahead or as already run makes a difference.
    const DateTime reference = local(2026, 3, 28, 11, 0);
    for (const char* id : {HINV, SINV})
        saveToSchedulerHistory(handle, id, local(2026, 3, 28, 13), 0, "");
    const ScheduleInformationRef hourly = getInventorySchedule(handle, HINV, reference);
    ASSERT_TRUE(hourly);
    EXPECT_FALSE(hourly->missedEvent);
    EXPECT_EQ(local(2026, 3, 28, 12, 0), hourly->nextTime);
    const ScheduleInformationRef minute = getInventorySchedule(handle, SINV, reference);
    ASSERT_TRUE(minute);
    // The interval is counted from the reference of 11:00. Counted from the recorded run at 13:00
    // it would give 13:01, and the action would stand still for two hours.
    EXPECT_EQ(local(2026, 3, 28, 11, 1), minute->nextTime);
}

TEST_F(Schedules, ListingKeepsKnownActionsOnceWithLocalPolicyFirst)
{
    withLocalPolicyClasses();
    // Two messages share this id, and the next time after 09:30 tells which of them was used:
    // 12:00 for the 4-hourly one, 10:00 for the hourly one.
    scheduledMessage(HINV, {"SMSSchedule;" + clienttest::everyHours(4, 2026, 3, 28)}, LOCAL);
    scheduledMessage(HINV, {hourly()});
    scheduledMessage(SINV, {hourly()});
    scheduledMessage(MPE, {hourly()});
    scheduledMessage("{DISTRIBUTION-PROGRAM}", {hourly()});

    const DateTime now = local(2026, 3, 28, 9, 30);
    // No ids given means the known actions that have a message: four ids are stored, two come
    // back.
    const base::Array<ScheduleInformationRef> all = getInventorySchedules(handle, {}, now);
    ASSERT_EQ(2U, all.size());
    EXPECT_EQ(HINV, all[0]->id);
    EXPECT_EQ(local(2026, 3, 28, 12), all[0]->nextTime);  // the local policy's 4-hourly one
    EXPECT_EQ(SINV, all[1]->id);
    EXPECT_EQ(local(2026, 3, 28, 10), all[1]->nextTime);

    // By id: list order, known ids only.
    const base::Array<ScheduleInformationRef> some =
        getInventorySchedules(handle, {SINV, MPE, "{NOWHERE}", HINV}, now);
    // The order follows the request and not the store. One dropped id has a message but is no
    // known action, the other has no message at all.
    ASSERT_EQ(2U, some.size());
    EXPECT_EQ(SINV, some[0]->id);
    EXPECT_EQ(HINV, some[1]->id);

    // The schedule of a distribution program is found by id without the action table.
    EXPECT_TRUE(getScheduleForID(handle, "{DISTRIBUTION-PROGRAM}", now));
    EXPECT_FALSE(getScheduleForID(handle, "{NOWHERE}", now));
}

// A schedule the decoders refuse (here a zero interval and a weekday field
// of 0 in a token) used to throw out of the listing, so the daemon scheduled
// nothing at all. It is now left out with an error line naming it.
TEST_F(Schedules, ARefusedScheduleCostsOnlyItself)
{
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::LogAppenderScope scope{base::LogAppenderRef(log.getPtr())};
    scheduledMessage(HINV, {hourly()});
    scheduledMessage(SINV, {"SimpleInterval;Minutes=0"});
    scheduledMessage("{KovoScheduledMessage-1}", {"SMSSchedule;0000000000180000"});
    const DateTime now = local(2026, 3, 28, 9, 30);

    const base::Array<ScheduleInformationRef> all = getInventorySchedules(handle, {}, now);
    ASSERT_EQ(1U, all.size());
    EXPECT_EQ(HINV, all[0]->id);
    const base::Array<ScheduleInformationRef> some =
        getInventorySchedules(handle, {SINV, HINV}, now);
    ASSERT_EQ(1U, some.size());
    EXPECT_EQ(HINV, some[0]->id);
    // The look-up of a single id reports a refused schedule as a null reference, just like an
    // unknown id, so the log is where the two can be told apart.
    EXPECT_FALSE(getScheduleForID(handle, SINV, now));

    const String refused =
        String("Schedule of scheduled message \"") + SINV + "\" is refused and left out";
    // Three calls above ask for this message, and each logs its own line: the refusal is not
    // remembered between calls.
    std::size_t lines = 0;
    for (const String& m : log->messages())
        if (m.indexOf(refused) != String::npos) ++lines;
    EXPECT_EQ(3U, lines) << "the listing, the id and the distribution look-up";
    EXPECT_TRUE(
        log->hasMessage("Schedule of scheduled message \"{KovoScheduledMessage-1}\" is refused",
                        base::E_ERROR_LEVEL));
}

TEST_F(Schedules, EmptyPolicyGivesNoSchedules)
{
    EXPECT_TRUE(getInventorySchedules(handle, {}, local(2026, 3, 28, 9)).empty());
}

TEST_F(Schedules, TimesForSchedule)
{
    scheduledMessage(HINV, {hourly(), "SMSSchedule;" + clienttest::everyHours(2, 2026, 3, 28)});
    const ScheduleInformationRef s = getInventorySchedule(handle, HINV, local(2026, 3, 28, 9));
    ASSERT_TRUE(s);
    auto texts = [](const base::Array<DateTime>& ts)
    {
        std::vector<std::string> out;
        for (const DateTime& t : ts) out.push_back(text(t));
        return out;
    };
    // The generators are merged in time order and a shared moment is kept twice: both give 10:00,
    // and only the hourly one gives 11:00. The start time itself counts, and the limit of 4 is for
    // the merged list, which cuts off the second 12:00.
    EXPECT_EQ((std::vector<std::string>{"2026-03-28 10:00:00", "2026-03-28 10:00:00",
                                        "2026-03-28 11:00:00", "2026-03-28 12:00:00"}),
              texts(getTimesForSchedule(s, 4, local(2026, 3, 28, 10))));
    EXPECT_EQ(std::vector<std::string>{"2026-03-28 10:00:00"},
              texts(getTimesForSchedule(s, 1, local(2026, 3, 28, 10))));
    EXPECT_TRUE(getTimesForSchedule(s, 0, local(2026, 3, 28, 10)).empty());
    // A schedule without generators gives an empty list, not a list filled with infinite times.
    EXPECT_TRUE(getTimesForSchedule(ScheduleInformationRef(new ScheduleInformation), 3,
                                    local(2026, 3, 28, 10))
                    .empty());
}
}  // namespace
