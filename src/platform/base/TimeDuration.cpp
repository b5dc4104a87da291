/*
 * Builds, compares, divides and prints signed microsecond lengths held in a Boost time_duration,
 * which also carries the three special values. The factories turn counts into the Boost value. The
 * total getters turn it back, but pass through requireFinite first, so a special value throws
 * instead of yielding a meaningless number. Code that accepts special values, such as compare,
 * toString and division, sorts them out before it reads a count.
 */
#include "base/TimeDuration.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "base/BaseExceptions.h"

namespace base
{
namespace Time
{
namespace bpt = boost::posix_time;

namespace
{
boost::date_time::special_values toBoost(ESpecialTime s)
{
    switch (s)
    {
        case E_NEG_INFINITY:
            return boost::date_time::neg_infin;
        case E_POS_INFINITY:
            return boost::date_time::pos_infin;
        // E_NOT_A_DATE_TIME lands here, and so does a number outside the enum.
        default:
            return boost::date_time::not_a_date_time;
    }
}

void requireFinite(const TimeDuration& d)
{
    if (d.isSpecial())
        BASE_THROW(DateTimeException, "The duration " + d.toString() + " has no length");
}
}  // namespace

TimeDuration::TimeDuration(ESpecialTime special) : m_d(toBoost(special)) {}

// Ranks are compared first, so Boost's own comparison is reached just for two finite lengths.
int TimeDuration::compare(const TimeDuration& a, const TimeDuration& b) noexcept
{
    auto rank = [](const TimeDuration& d) {
        return d.isNegInfinity() ? 0 : d.isPosInfinity() ? 2 : d.isNotADateTime() ? 3 : 1;
    };
    const int ra = rank(a), rb = rank(b);
    // Equal ranks other than 1 mean the same special value, so two +infinity values (rank 2)
    // compare as 0. A finite length against +infinity is 1 against 2 and gives -1.
    if (ra != rb || ra != 1) return ra < rb ? -1 : (ra > rb ? 1 : 0);
    return a.m_d < b.m_d ? -1 : (b.m_d < a.m_d ? 1 : 0);
}

TimeDuration::TimeDuration(Int64 hours, Int64 minutes, Int64 seconds, Int64 microseconds)
    : m_d(bpt::hours(hours) + bpt::minutes(minutes) + bpt::seconds(seconds) +
          bpt::microseconds(microseconds))
{
}

TimeDuration TimeDuration::microseconds(Int64 n) { return TimeDuration(bpt::microseconds(n)); }
TimeDuration TimeDuration::milliseconds(Int64 n) { return TimeDuration(bpt::milliseconds(n)); }
TimeDuration TimeDuration::seconds(Int64 n) { return TimeDuration(bpt::seconds(n)); }
TimeDuration TimeDuration::realSeconds(Real64 s)
{
    // llround has no usable result for NaN or infinity, so both are mapped to special values
    // before the scaling.
    if (std::isnan(s)) return notADateTime();
    if (std::isinf(s)) return TimeDuration(s > 0 ? E_POS_INFINITY : E_NEG_INFINITY);
    return TimeDuration(bpt::microseconds(static_cast<Int64>(std::llround(s * 1e6))));
}
TimeDuration TimeDuration::minutes(Int64 n) { return TimeDuration(bpt::minutes(n)); }
TimeDuration TimeDuration::hours(Int64 n) { return TimeDuration(bpt::hours(n)); }
TimeDuration TimeDuration::days(Int64 n) { return TimeDuration(bpt::hours(24 * n)); }

Int64 TimeDuration::totalMicroseconds() const
{
    requireFinite(*this);
    return m_d.total_microseconds();
}
Int64 TimeDuration::totalMilliseconds() const
{
    requireFinite(*this);
    return m_d.total_milliseconds();
}
Int64 TimeDuration::totalSeconds() const
{
    requireFinite(*this);
    return m_d.total_seconds();
}
Real64 TimeDuration::totalRealSeconds() const
{
    requireFinite(*this);
    return static_cast<Real64>(m_d.total_microseconds()) / 1e6;
}

String TimeDuration::toString() const
{
    if (isNotADateTime()) return "not-a-date-time";
    if (isPosInfinity()) return "+infinity";
    if (isNegInfinity()) return "-infinity";
    Int64 us = m_d.total_microseconds();
    const bool negative = us < 0;
    // The negation is done in unsigned arithmetic, where even the smallest Int64 cannot overflow.
    unsigned long long u =
        negative ? 0ULL - static_cast<unsigned long long>(us) : static_cast<unsigned long long>(us);
    const unsigned long long frac = u % 1000000, secs = u / 1000000;
    char buf[64];
    // The sign is printed separately because the fields come from the magnitude: -5400000001 us
    // splits into 5400 s and 1 us and prints as -01:30:00.000001.
    if (frac)
        std::snprintf(buf, sizeof(buf), "%s%02llu:%02llu:%02llu.%06llu", negative ? "-" : "",
                      secs / 3600, secs / 60 % 60, secs % 60, frac);
    else
        std::snprintf(buf, sizeof(buf), "%s%02llu:%02llu:%02llu", negative ? "-" : "", secs / 3600,
                      secs / 60 % 60, secs % 60);
    return String(buf);
}

TimeDuration TimeDuration::operator-() const
{
    if (isNotADateTime()) return *this;
    if (isPosInfinity()) return TimeDuration(E_NEG_INFINITY);
    if (isNegInfinity()) return TimeDuration(E_POS_INFINITY);
    return TimeDuration(m_d.invert_sign());
}

TimeDuration operator/(const TimeDuration& a, int n)
{
    // The zero test comes first, so infinity divided by 0 is not-a-date-time too.
    if (n == 0) return TimeDuration::notADateTime();
    // Special values must leave here, as totalMicroseconds() would throw for them. A negative
    // divisor flips the sign of an infinity.
    if (a.isSpecial()) return n < 0 ? -a : a;
    return TimeDuration::microseconds(a.totalMicroseconds() / n);
}

std::ostream& operator<<(std::ostream& os, const TimeDuration& d) { return os << d.toString(); }

}  // namespace Time
}  // namespace base
