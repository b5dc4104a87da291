// TimePeriod.h - Time::TimePeriod, the half-open span [start, end) between
// two DateTime values.
//
//   base::Time::TimePeriod p(start, base::Time::TimeDuration::hours(2));
//   p.contains(t);              // start <= t < end
//   p.length();                 // 02:00:00
//
// A period is invalid when its start or end is not-a-date-time; the default
// period and Time::invalidTimePeriod() are invalid. A valid period is empty
// when end <= start. The end may be +infinity (a period without end).
//   contains(t)        false for an invalid or empty period and for a
//                      not-a-date-time t; else start <= t < end.
//   contains(p)        false when either is invalid or p is empty; else
//                      start <= p.start and p.end <= end.
//   intersects(p)      both valid and non-empty and they share a moment.
//   length()           not-a-date-time for an invalid period, zero for an
//                      empty one, else end - start (may be +infinity).
// Text: "[<start> - <end>)" with both times in local time, or "invalid".
// Thread-safety: a value type.
#pragma once

#include <iosfwd>

#include "base/DateTime.h"
#include "base/Export.h"
#include "base/String.h"
#include "base/TimeDuration.h"

namespace base
{
namespace Time
{
class BASE_API TimePeriod
{
public:
    TimePeriod();  // invalid
    TimePeriod(const DateTime& start, const DateTime& end) : m_start(start), m_end(end) {}
    TimePeriod(const DateTime& start, const TimeDuration& length)
        : m_start(start), m_end(start + length)
    {
    }

    const DateTime& begin() const noexcept { return m_start; }
    const DateTime& start() const noexcept { return m_start; }
    // The first moment after the period.
    const DateTime& end() const noexcept { return m_end; }

    bool isInvalid() const noexcept { return m_start.isNotADateTime() || m_end.isNotADateTime(); }
    bool isEmpty() const noexcept { return !isInvalid() && !(m_start < m_end); }
    TimeDuration length() const;
    bool contains(const DateTime& t) const noexcept;
    bool contains(const TimePeriod& p) const noexcept;
    bool intersects(const TimePeriod& p) const noexcept;

    String toString() const;

    friend bool operator==(const TimePeriod& a, const TimePeriod& b)
    {
        return a.m_start == b.m_start && a.m_end == b.m_end;
    }
    friend bool operator!=(const TimePeriod& a, const TimePeriod& b) { return !(a == b); }

private:
    DateTime m_start;
    DateTime m_end;
};

BASE_API std::ostream& operator<<(std::ostream& os, const TimePeriod& p);

}  // namespace Time
}  // namespace base
