/*
 * Checks how createGeneratorsFromTriggerString turns trigger text into time generators, and when
 * it returns an empty array or throws instead. Two table-driven tests pass their strings through
 * triggers() and reduce the resulting generators to a comparable Shape with shapeOf(). The other
 * two look at valid periods, trigger dates and next entries, one of them under a test clock. Each
 * test sets its time zone first, before it builds a local() time.
 */
#include <gtest/gtest.h>

#include "ClientCommonTestUtil.h"
#include "base/Clock.h"
#include "client-common/OffsetTimeGenerator.h"
#include "client-common/OneshotTimeGenerator.h"
#include "client-common/SMS_ScheduleToken.h"
#include "client-common/SimpleIncrementalTimeGenerator.h"
#include "client-common/WeeklyIncrementalTimeGenerator.h"
#include "tovikcommon/KovoLibraryException.h"

using base::DateTime;
using base::Time::TimeDuration;
using base::Time::TimePeriod;
using clienttest::local;
using namespace OrvaneKovo;

namespace
{
const DateTime INF = DateTime::getPosInfinity();

// Holds the second argument and the one-shot mode fixed, so that callers vary only the text and
// the last run. The token test further down needs other values for both and calls the function
// directly.
base::Array<IncrementalTimeGeneratorRef> triggers(const char* trigger, const DateTime& lastRun)
{
    return createGeneratorsFromTriggerString(trigger, 7, lastRun, E_ONESHOT_VALID_FROM_START);
}

// What one generator is: its kind, repeat (interval only) and random delay.
struct Shape
{
    const char* kind;  // "interval", "oneshot", "weekly"
    // Stays zero for one-shot and weekly generators, so their table rows expect a zero repeat.
    TimeDuration repeat;
    TimeDuration delay;  // zero: not wrapped
};

// Takes off at most one delay wrapper and then tests the concrete type inside. A generator of none
// of the three types keeps the kind "?", which matches no table row, so the comparison fails with
// a readable value.
Shape shapeOf(const IncrementalTimeGeneratorRef& g)
{
    Shape s{"?", TimeDuration(), TimeDuration()};
    // Starting from g itself lets the type tests below serve both cases: without a delay wrapper,
    // inner is simply the generator passed in.
    IncrementalTimeGeneratorRef inner = g;
    if (auto o = g.cast_to<OffsetTimeGenerator>())
    {
        // Reads the maximum offset and not one particular random delay, so the expected value is
        // the same on every run.
        s.delay = o->getMaxOffset();
        inner = o->getWrapped();
    }
    if (auto i = inner.cast_to<SimpleIncrementalTimeGenerator>())
    {
        s.kind = "interval";
        s.repeat = i->getRepeat();
    }
    else if (inner.cast_to<OneshotTimeGenerator>())
    {
        s.kind = "oneshot";
    }
    else if (inner.cast_to<WeeklyIncrementalTimeGenerator>())
    {
        s.kind = "weekly";
    }
    return s;
}
}  // namespace

using TriggerStrings = clienttest::ZoneTest;

TEST_F(TriggerStrings, WhatEachTriggerMakes)
{
    useZone("Europe/Berlin");
    // One last run serves all rows, because the shapes compared here hold durations and no dates.
    const DateTime lastRun = local(2026, 3, 28, 22, 15);
    struct Case
    {
        const char* trigger;
        std::vector<Shape> expected;
        const char* why;
    };
    const TimeDuration none;
    // The order of the expected shapes counts, as they are compared by index. In the row with
    // Hours=1, Days=2 and Minutes=5 the repeat is 2 * 24 + 1 = 49 hours and 5 minutes, whatever
    // the order of the keys.
    const std::vector<Case> cases = {
        {"SimpleInterval;Minutes=15",
         {{"interval", TimeDuration::minutes(15), none}},
         "the client's own"},
        {"SimpleInterval;Hours=1;Days=2;Minutes=5",
         {{"interval", TimeDuration(49, 5, 0), none}},
         "days, hours and minutes add up"},
        {"SimpleInterval;Minutes=5;Minutes=10",
         {{"interval", TimeDuration::minutes(10), none}},
         "a repeated key takes the later value"},
        {";;SimpleInterval;;Minutes=15;",
         {{"interval", TimeDuration::minutes(15), none}},
         "empty parts are dropped"},
        {"SimpleInterval;Minutes=15;MaxRandomDelayMinutes=30",
         {{"interval", TimeDuration::minutes(15), TimeDuration::minutes(30)}},
         "a delay in minutes"},
        {"SimpleInterval;Minutes=15;MaxRandomDelaySeconds=30",
         {{"interval", TimeDuration::minutes(15), TimeDuration::seconds(30)}},
         "a delay in seconds"},
        {"SimpleInterval;Minutes=15;maxrandomdelayHOURS=2",
         {{"interval", TimeDuration::minutes(15), TimeDuration::hours(2)}},
         "any case, hours"},
        {"SimpleInterval;Minutes=15;MaxRandomDelay=30",
         {{"interval", TimeDuration::minutes(15), TimeDuration::minutes(30)}},
         "no unit is minutes"},
        {"SimpleInterval;Minutes=15;MaxRandomDelayDays=30",
         {{"interval", TimeDuration::minutes(15), none}},
         "an unknown unit gives no delay"},
        {"SimpleInterval;Minutes=15;MaxRandomDelayMinutes=abc",
         {{"interval", TimeDuration::minutes(15), none}},
         "a value that is no number gives no delay"},
        {"SimpleInterval;Minutes=15;MaxRandomDelay",
         {},
         "a delay part without '=' is no key=value"},
        {"OneShot;x", {{"oneshot", none, none}}, "one-shot with any second part"},
        {"OneShot;MaxRandomDelay=10",
         {{"oneshot", none, TimeDuration::minutes(10)}},
         "one-shot with delay"},
        {"SMSSchedule;Token=79213A00101A20000000003BB8101800",
         {{"weekly", none, none}, {"interval", TimeDuration::hours(24), none}},
         "two tokens after '='"},
        {"SMSSchedule;0000003BB8101800;MaxRandomDelayMinutes=3",
         {{"interval", TimeDuration::hours(24), TimeDuration::minutes(3)}},
         "a part without '=' is the token"},
        // Not valid triggers: an empty array.
        {"SimpleInterval", {}, "one part"},
        {"SimpleInterval;", {}, "one part and a ';'"},
        {"OneShot", {}, "one-shot alone"},
        {"simpleinterval;Minutes=15", {}, "the type's case matters"},
        {"SimpleInterval;minutes=15", {}, "the key's case matters"},
        {"SimpleInterval; Minutes=15", {}, "parts are not trimmed"},
        {"SimpleInterval;Minutes", {}, "a part without '='"},
        {"SimpleInterval;Minutes=", {}, "an empty value"},
        {"SimpleInterval;=15", {}, "an empty key"},
        {"SimpleInterval;Minutes=x", {}, "a value that is no number"},
        {"SimpleInterval;Minutes=-5", {}, "a negative value"},
        {"SimpleInterval;Weeks=1", {}, "an unknown key"},
        {"MaxRandomDelay=5;SimpleInterval;Minutes=15", {}, "the delay part is the type"},
        {"Daily;Minutes=15", {}, "an unknown type"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.trigger) + ": " + c.why);
        const auto got = triggers(c.trigger, lastRun);
        // Has to be an ASSERT: the loop below indexes c.expected by the size of got, so a longer
        // result would read past its end. A failure leaves the test body, and the remaining rows
        // are not run.
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i)
        {
            const Shape s = shapeOf(got[i]);
            // The kinds are C strings, so their text is compared and not their addresses.
            EXPECT_STREQ(s.kind, c.expected[i].kind);
            EXPECT_EQ(s.repeat, c.expected[i].repeat);
            EXPECT_EQ(s.delay, c.expected[i].delay);
        }
    }
}

// Numbers whose length does not fit (more than 4294967295 seconds) used to
// wrap round: Days=4294967295 repeated every 597303559 hours, and a huge
// random delay silently became none. Now the trigger is refused, as a zero
// interval is, and the caller leaves that schedule out.
TEST_F(TriggerStrings, OversizedNumbersRefuseTheTrigger)
{
    useZone("Europe/Berlin");
    const DateTime lastRun = local(2026, 3, 28, 22, 15);
    // The limit in minutes follows from 4294967295 / 60 = 71582788.25. So 71582788 minutes are
    // 4294967280 seconds and fit, while 71582789 are 4294967340 and do not. Likewise 49710 days
    // are 4294944000 seconds and fit.
    const struct
    {
        const char* trigger;
        bool refused;
        // Left at zero in the refused rows, where they are not read.
        TimeDuration repeat, delay;  // when accepted
        const char* why;
    } cases[] = {
        {"SimpleInterval;Days=4294967295", true, {}, {}, "days wrapped round"},
        {"SimpleInterval;Hours=4294967295", true, {}, {}, "hours wrapped round"},
        {"SimpleInterval;Minutes=71582789", true, {}, {}, "one minute over the limit"},
        {"SimpleInterval;Minutes=0", true, {}, {}, "a zero interval"},
        {"SimpleInterval;Minutes=15;MaxRandomDelayHours=4294967295",
         true,
         {},
         {},
         "a delay that came out as none"},
        {"OneShot;x;MaxRandomDelay=4294967295", true, {}, {}, "minutes, the default unit"},
        {"SimpleInterval;Minutes=71582788",
         false,
         TimeDuration::minutes(71582788),
         {},
         "just under the limit"},
        {"SimpleInterval;Days=49710",
         false,
         TimeDuration::hours(49710LL * 24),
         {},
         "136 years fit"},
        {"SimpleInterval;Minutes=1;MaxRandomDelaySeconds=4294967295", false,
         TimeDuration::minutes(1), TimeDuration::seconds(4294967295LL), "the largest delay"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.trigger) + ": " + c.why);
        if (c.refused)
        {
            // Refusal means an exception here, unlike the malformed strings of the previous test,
            // which give an empty array.
            EXPECT_THROW(triggers(c.trigger, lastRun), TOVIKNS2::KovoLibraryException);
            continue;
        }
        const auto got = triggers(c.trigger, lastRun);
        ASSERT_EQ(got.size(), 1u);
        const Shape s = shapeOf(got[0]);
        EXPECT_EQ(s.repeat, c.repeat);
        EXPECT_EQ(s.delay, c.delay);
    }
}

TEST_F(TriggerStrings, ValidPeriodsAndTriggerDates)
{
    useZone("America/New_York");
    // Clocks go back that night, so 01:30 occurs twice. The checks compare with lastRun itself and
    // not with a wall-clock text, so they hold for either of the two.
    const DateTime lastRun = local(2026, 11, 1, 1, 30);
    // Interval and one-shot: valid from the last run; a one-shot is one
    // second long and its only entry is the last run.
    auto interval = triggers("SimpleInterval;Hours=2", lastRun);
    ASSERT_EQ(interval.size(), 1u);
    EXPECT_EQ(interval[0]->getValidPeriod(), TimePeriod(lastRun, INF));
    EXPECT_EQ(interval[0]->getOccurrenceLength(), TimeDuration());
    EXPECT_EQ(interval[0]->nextAfter(lastRun), lastRun + TimeDuration::hours(2));

    auto once = triggers("OneShot;Now", lastRun);
    ASSERT_EQ(once.size(), 1u);
    EXPECT_EQ(once[0]->getOccurrenceLength(), TimeDuration::seconds(1));
    EXPECT_EQ(once[0].cast_to<OneshotTimeGenerator>()->getTriggerDate(), lastRun);
    // The last run is the only entry, so asking for one strictly after it yields no date.
    EXPECT_EQ(once[0]->nextAfter(lastRun), DateTime::getNADT());

    // Tokens keep their own valid period; the trigger date is set on each.
    auto tokens = createGeneratorsFromTriggerString(
        "SMSSchedule;S="
        "0000004400080000"
        "0000008800080000",
        0, lastRun, E_ONESHOT_VALID_FOR_DURATION);
    // The 32 digits hold two tokens of 16 digits, and each gives its own generator, in text order.
    ASSERT_EQ(tokens.size(), 2u);
    for (const auto& g : tokens)
    {
        // Asserted first because the cast result is dereferenced below.
        ASSERT_TRUE(g.cast_to<OneshotTimeGenerator>());
        EXPECT_EQ(g->getValidPeriod().start(), local(1990, 1, 1));
        EXPECT_EQ(g.cast_to<OneshotTimeGenerator>()->getTriggerDate(), lastRun);
    }
    // The end lies four minutes after the 1990 start although the last run is in 2026, which shows
    // that the period comes from the token.
    EXPECT_EQ(tokens[0]->getValidPeriod().end(), local(1990, 1, 1, 0, 4));
    // A bad token leaves the call with the decoder's exception.
    EXPECT_THROW(triggers("SMSSchedule;S=0000003BB8101800AAAA", lastRun),
                 TOVIKNS2::KovoLibraryException);
    // A zero interval is refused rather than dividing by zero.
    EXPECT_THROW(triggers("SimpleInterval;Minutes=0", lastRun), TOVIKNS2::KovoLibraryException);
}

TEST_F(TriggerStrings, NeverRunStartsNowAndKeepsTheUnsetTrigger)
{
    useZone("Europe/Berlin");
    // Ten minutes before Berlin skips from 02:00 to 03:00. Of a 15-minute interval, ten minutes
    // pass before the gap and five after it, hence 03:05.
    base::TestClock clock(local(2026, 3, 29, 1, 50));
    base::ClockScope scope(clock);
    auto g = triggers("SimpleInterval;Minutes=15", DateTime::getNADT());
    // Moves the clock after the interval was created. Its period must still start at 01:50, so the
    // start is fixed at creation and not read from the clock when queried.
    clock.step(TimeDuration::minutes(3));
    auto o = triggers("OneShot;x", DateTime::getNADT());
    // The clock now stands at 01:53, the time at which the one-shot was created.
    const DateTime before = clock.now();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0]->getValidPeriod(), TimePeriod(local(2026, 3, 29, 1, 50), INF));
    // 01:50 + 15 minutes is 03:05 summer time.
    EXPECT_EQ(clienttest::text(g[0]->nextAfter(local(2026, 3, 29, 1, 50))), "2026-03-29 03:05:00");
    // The one-shot stays untriggered: due at once.
    ASSERT_EQ(o.size(), 1u);
    // The unset last run must be passed on as it is. Replacing it with the current time would make
    // the one-shot look as if it had already run.
    EXPECT_TRUE(o[0].cast_to<OneshotTimeGenerator>()->getTriggerDate().isNotADateTime());
    EXPECT_EQ(o[0]->snapToNextGeneratorEntry(before), o[0]->getValidPeriod().start());
}
