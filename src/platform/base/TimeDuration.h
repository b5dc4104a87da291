// TimeDuration.h - Time::TimeDuration, a signed length of time in
// microseconds, and Time::ESpecialTime, the special time values.
//
//   base::Time::TimeDuration d = base::Time::TimeDuration::minutes(90);
//   d.totalSeconds();          // 5400
//   d.toString();              // "01:30:00"
//
// A duration is a signed count of microseconds, or one of the special
// values not-a-date-time (the "unset" duration), +infinity and -infinity
// (ESpecialTime). Arithmetic follows the special values: anything combined
// with not-a-date-time gives not-a-date-time; infinity plus a finite value
// stays infinite; +infinity plus -infinity is not-a-date-time.
// Comparison is total: -infinity < every finite value < +infinity <
// not-a-date-time (as for DateTime); not-a-date-time equals only itself.
// The count getters (totalMicroseconds, totalMilliseconds, totalSeconds)
// throw DateTimeException for a special value; test isSpecial() first.
// Text: "[-]HH:MM:SS" with ".ffffff" added when there are microseconds
// (hours may exceed 24: "36:00:00"); "not-a-date-time", "+infinity",
// "-infinity" for the special values.
// Built on Boost.Date_Time. Thread-safety: a value type.
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <iosfwd>

#include "base/Export.h"
#include "base/String.h"
#include "base/Types.h"

namespace base
{
namespace Time
{
// The special time values, by number: 3 is the invalid (not-a-date-time)
// value, 2 is +infinity, 1 is -infinity.
enum ESpecialTime
{
    E_NEG_INFINITY = 1,
    E_POS_INFINITY = 2,
    E_NOT_A_DATE_TIME = 3,
    E_INVALID = E_NOT_A_DATE_TIME
};

class BASE_API TimeDuration
{
public:
    TimeDuration() = default;  // zero
    explicit TimeDuration(ESpecialTime special);
    TimeDuration(Int64 hours, Int64 minutes, Int64 seconds, Int64 microseconds = 0);
    explicit TimeDuration(const boost::posix_time::time_duration& d) : m_d(d) {}

    static TimeDuration microseconds(Int64 n);
    static TimeDuration milliseconds(Int64 n);
    static TimeDuration seconds(Int64 n);
    // Fractional seconds, rounded to the nearest microsecond.
    static TimeDuration realSeconds(Real64 s);
    static TimeDuration minutes(Int64 n);
    static TimeDuration hours(Int64 n);
    static TimeDuration days(Int64 n);
    static TimeDuration notADateTime() { return TimeDuration(E_NOT_A_DATE_TIME); }

    bool isSpecial() const noexcept { return m_d.is_special(); }
    bool isNotADateTime() const noexcept { return m_d.is_not_a_date_time(); }
    bool isPosInfinity() const noexcept { return m_d.is_pos_infinity(); }
    bool isNegInfinity() const noexcept { return m_d.is_neg_infinity(); }
    bool isNegative() const noexcept { return !isSpecial() && m_d.is_negative(); }

    // Throw DateTimeException for a special value. Seconds and milliseconds
    // are truncated toward zero.
    Int64 totalMicroseconds() const;
    Int64 totalMilliseconds() const;
    Int64 totalSeconds() const;
    Real64 totalRealSeconds() const;

    String toString() const;
    const boost::posix_time::time_duration& boostValue() const noexcept { return m_d; }

    TimeDuration operator-() const;
    TimeDuration& operator+=(const TimeDuration& o)
    {
        m_d += o.m_d;
        return *this;
    }
    TimeDuration& operator-=(const TimeDuration& o)
    {
        m_d -= o.m_d;
        return *this;
    }
    friend TimeDuration operator+(const TimeDuration& a, const TimeDuration& b)
    {
        return TimeDuration(a.m_d + b.m_d);
    }
    friend TimeDuration operator-(const TimeDuration& a, const TimeDuration& b)
    {
        return TimeDuration(a.m_d - b.m_d);
    }
    friend TimeDuration operator*(const TimeDuration& a, int n) { return TimeDuration(a.m_d * n); }
    // Division truncates toward zero; division by 0 gives not-a-date-time.
    friend BASE_API TimeDuration operator/(const TimeDuration& a, int n);

    friend bool operator==(const TimeDuration& a, const TimeDuration& b) noexcept
    {
        return compare(a, b) == 0;
    }
    friend bool operator!=(const TimeDuration& a, const TimeDuration& b) noexcept
    {
        return compare(a, b) != 0;
    }
    friend bool operator<(const TimeDuration& a, const TimeDuration& b) noexcept
    {
        return compare(a, b) < 0;
    }
    friend bool operator>(const TimeDuration& a, const TimeDuration& b) noexcept
    {
        return compare(a, b) > 0;
    }
    friend bool operator<=(const TimeDuration& a, const TimeDuration& b) noexcept
    {
        return compare(a, b) <= 0;
    }
    friend bool operator>=(const TimeDuration& a, const TimeDuration& b) noexcept
    {
        return compare(a, b) >= 0;
    }

private:
    // Total order: -infinity < lengths < +infinity < not-a-date-time.
    static int compare(const TimeDuration& a, const TimeDuration& b) noexcept;
    boost::posix_time::time_duration m_d{0, 0, 0, 0};
};

BASE_API std::ostream& operator<<(std::ostream& os, const TimeDuration& d);

}  // namespace Time
}  // namespace base
