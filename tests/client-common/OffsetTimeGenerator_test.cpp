#include "client-common/OffsetTimeGenerator.h"

#include <gtest/gtest.h>

#include <set>

#include "ClientCommonTestUtil.h"
#include "base/BaseExceptions.h"
#include "client-common/OneshotTimeGenerator.h"
#include "client-common/SimpleIncrementalTimeGenerator.h"

using base::DateTime;
using base::Time::TimeDuration;
using base::Time::TimePeriod;
using clienttest::local;
using namespace OrvaneKovo;

namespace
{
const DateTime INF = DateTime::getPosInfinity();

IncrementalTimeGeneratorRef interval(const DateTime& start, const TimeDuration& repeat)
{
    return IncrementalTimeGeneratorRef(
        new SimpleIncrementalTimeGenerator(TimeDuration(), TimePeriod(start, INF), repeat));
}

base::IntrusiveReference<OffsetTimeGenerator> offset(const IncrementalTimeGeneratorRef& g,
                                                     const TimeDuration& max, base::UInt32 seed)
{
    return base::IntrusiveReference<OffsetTimeGenerator>(new OffsetTimeGenerator(g, max, seed));
}
}  // namespace

using OffsetGenerator = clienttest::ZoneTest;

TEST_F(OffsetGenerator, OffsetsAreStableAndDependOnlyOnTheLowBits)
{
    useZone("Europe/Berlin");
    const DateTime s = local(2026, 4, 1, 10);
    auto g = offset(interval(s, TimeDuration::hours(24)), TimeDuration::minutes(30), 1234);
    const DateTime first = g->snapToNextGeneratorEntry(s);
    EXPECT_GE(first, s);
    EXPECT_LT(first, s + TimeDuration::minutes(30));
    EXPECT_EQ((first - s).totalMicroseconds() % 1000000, 0);  // whole seconds
    EXPECT_EQ(g->nextAfter(s - TimeDuration::hours(1)), first);
    EXPECT_EQ(*g->iteratorAt(s), first);
    EXPECT_EQ(g->snapToNextGeneratorEntry(s), first);

    // Only the low 10 bits of the seed count.
    auto same =
        offset(interval(s, TimeDuration::hours(24)), TimeDuration::minutes(30), 1234 + (7u << 10));
    EXPECT_EQ(same->getOffsetTime(s), g->getOffsetTime(s));
    // Times 2^22 seconds apart draw the same offset.
    const DateTime far = s + TimeDuration::seconds(4194304);
    EXPECT_EQ(g->getOffsetTime(far) - far, g->getOffsetTime(s) - s);
    // Offsets differ between seeds and times often enough to spread clients.
    std::set<base::Int64> seen;
    for (base::UInt32 seed = 0; seed < 20; ++seed)
    {
        seen.insert((offset(interval(s, TimeDuration::hours(1)), TimeDuration::minutes(30), seed)
                         ->getOffsetTime(s) -
                     s)
                        .totalSeconds());
    }
    EXPECT_GT(seen.size(), 10u);
    // Under one second there is no offset at all; specials are never moved.
    auto none = offset(interval(s, TimeDuration::hours(1)), TimeDuration::milliseconds(900), 99);
    EXPECT_EQ(none->getOffsetTime(s), s);
    EXPECT_EQ(none->snapToNextGeneratorEntry(s), s);
    EXPECT_EQ(g->getOffsetTime(DateTime::getNADT()), DateTime::getNADT());
    EXPECT_THROW(OffsetTimeGenerator(IncrementalTimeGeneratorRef(), TimeDuration::minutes(1), 0),
                 base::NULLReferenceException);
}

// Regression: asked between an entry (10:00) and its shifted time, the
// generator used to snap the wrapped generator from the asking time, find the
// next day's entry and so skip today's run. It must give today's shifted
// time forwards, and yesterday's shifted time backwards (not today's, which
// lies after the asking time).
TEST_F(OffsetGenerator, AskedBetweenAnEntryAndItsShiftedTime)
{
    for (const char* zone : clienttest::ZONES)
    {
        SCOPED_TRACE(zone);
        useZone(zone);
        const DateTime s = local(2026, 3, 1, 10);
        auto g = offset(interval(s, TimeDuration::hours(24)), TimeDuration::hours(1), 77);
        int checked = 0;
        for (DateTime e = local(2026, 3, 5, 10); e < local(2026, 3, 15, 10);
             e = e + TimeDuration::hours(24))
        {
            const DateTime e0 = local(e.getYear(), e.getMonth(), e.getDay(), 10);
            const TimeDuration off = g->getOffsetTime(e0) - e0;
            if (off < TimeDuration::seconds(2)) continue;
            const DateTime between = e0 + off / 2;
            EXPECT_EQ(g->snapToNextGeneratorEntry(between), e0 + off);
            EXPECT_EQ(g->nextAfter(between), e0 + off);
            const DateTime y = local(e0.getYear(), e0.getMonth(), e0.getDay() - 1, 10);
            EXPECT_EQ(g->snapToPreviousGeneratorEntry(between), g->getOffsetTime(y));
            EXPECT_EQ(g->nextBefore(e0 + off), g->getOffsetTime(y));
            ++checked;
        }
        EXPECT_GT(checked, 5);
    }
}

// With entries closer together than the maximum offset, shifted entries
// overtake each other. Stepping must still give every shifted entry once, in
// time order, forwards and backwards.
TEST_F(OffsetGenerator, OvertakingEntriesComeOutInTimeOrder)
{
    useZone("America/New_York");
    const DateTime s = local(2026, 11, 1, 0, 30);  // the night the clocks go back
    IncrementalTimeGeneratorRef wrapped = interval(s, TimeDuration::minutes(7));
    auto g = offset(wrapped, TimeDuration::minutes(30), 5);
    std::set<DateTime> shifted;
    for (DateTime e = s; e < s + TimeDuration::hours(4); e = e + TimeDuration::minutes(7))
    {
        shifted.insert(g->getOffsetTime(e));
    }
    const DateTime from = s + TimeDuration::minutes(40);
    const DateTime to = s + TimeDuration::hours(3);
    std::vector<DateTime> expected(shifted.lower_bound(from), shifted.lower_bound(to));
    ASSERT_GT(expected.size(), 15u);

    std::vector<DateTime> forwards;
    for (auto it = g->iteratorAt(from); *it < to; ++it) forwards.push_back(*it);
    EXPECT_EQ(forwards, expected);

    std::vector<DateTime> backwards;
    for (DateTime t = g->nextBefore(to); !t.isSpecial() && t >= from; t = g->nextBefore(t))
        backwards.insert(backwards.begin(), t);
    EXPECT_EQ(backwards, expected);
}

// Regression: each query looked at 10,000 wrapped entries at most, so with
// entries denser than the maximum offset the true next entry was skipped (a
// 1-minute interval under a 200-hour delay gave 04:01:30 for 04:00:43). The
// answer must be the earliest shifted entry at or after the query time (and
// the latest at or before it), as a walk over every entry finds it.
TEST_F(OffsetGenerator, DenseEntriesUnderALongDelay)
{
    useZone("Europe/Berlin");
    const DateTime s = local(2026, 1, 1);
    const TimeDuration max = TimeDuration::hours(200);
    IncrementalTimeGeneratorRef wrapped = interval(s, TimeDuration::minutes(1));
    // Seeds and times where the capped walk gave a later entry (found by
    // comparing with the walk over every entry below).
    const struct
    {
        base::UInt32 seed;
        int hour;
    } cases[] = {{3, 0}, {3, 8}, {5, 16}, {0, 12}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "seed " << c.seed << " at " << c.hour << ":00");
        auto g = offset(wrapped, max, c.seed);
        const DateTime d = local(2026, 3, 1, c.hour);
        std::set<DateTime> shifted;
        for (DateTime e = d - max; e <= d + max; e = e + TimeDuration::minutes(1))
            shifted.insert(g->getOffsetTime(e));
        const DateTime next = *shifted.lower_bound(d);
        const DateTime previous = *std::prev(shifted.upper_bound(d));
        EXPECT_EQ(next, g->snapToNextGeneratorEntry(d));
        EXPECT_EQ(next, *g->iteratorAt(d));
        EXPECT_EQ(previous, g->snapToPreviousGeneratorEntry(d));
    }
}

TEST_F(OffsetGenerator, WrapsAOneShotAndDescribesItself)
{
    useZone("Europe/Berlin");
    const DateTime s = local(2026, 7, 1, 12);
    const DateTime t = local(2026, 7, 3, 9);
    IncrementalTimeGeneratorRef once(
        new OneshotTimeGenerator(TimeDuration::seconds(1), TimePeriod(s, INF)));
    auto g = offset(once, TimeDuration::minutes(10), 3);
    g->setTriggerDate(t);
    EXPECT_FALSE(g->repeats());
    const DateTime shifted = g->getOffsetTime(t);
    EXPECT_EQ(g->snapToNextGeneratorEntry(s), shifted);
    EXPECT_EQ(g->snapToNextGeneratorEntry(t + TimeDuration::microseconds(1)),
              shifted > t ? shifted : DateTime::getNADT());
    EXPECT_EQ(g->nextAfter(shifted), DateTime::getNADT());
    EXPECT_EQ(g->nextBefore(shifted + TimeDuration::seconds(1)), shifted);

    auto i = offset(interval(s, TimeDuration::minutes(15)), TimeDuration::minutes(30), 3);
    EXPECT_TRUE(i->repeats());
    EXPECT_EQ(i->getDescription(),
              i->getWrapped()->getDescription() + " with max random offset 00:30:00");
    EXPECT_EQ(i->getValidPeriod(), TimePeriod(s, INF));

    // An untriggered one-shot (every moment an entry) still answers at once.
    IncrementalTimeGeneratorRef open(
        new OneshotTimeGenerator(TimeDuration::seconds(1), TimePeriod(s, INF)));
    auto o = offset(open, TimeDuration::minutes(30), 3);
    const DateTime next = o->snapToNextGeneratorEntry(t);
    EXPECT_GE(next, t);
    EXPECT_LT(next, t + TimeDuration::minutes(30));
}
