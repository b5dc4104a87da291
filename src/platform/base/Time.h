// Time.h - the time helpers over DateTime, Time::TimeDuration and
// Time::TimePeriod (this header includes all three).
//
//   if (base::Time::isInvalid(lastRun)) ...          // never ran
//   base::Time::TimePeriod both = base::Time::span(a, b);
//   base::Time::TimeDuration wait = base::Time::timeBetween(now, next);
//
// Classification (for DateTime and TimeDuration; isInvalid also for periods):
//   isInvalid   not-a-date-time (Time::ESpecialTime 3); a period whose start or
//               end is not-a-date-time.
//   isInfinite  +infinity or -infinity.
//   isSpecial   either of the above.
// Period helpers:
//   span(a, b)       from the earlier start to the later end, covering any gap
//                    between them; invalid when either is invalid; an empty
//                    period adds nothing (the other is returned).
//   intersect(a, b)  the shared part [later start, earlier end); an empty
//                    period (start == end == the later start) when they do not
//                    overlap; invalid when either is invalid. Overlap test:
//                    !intersect(a, b).isEmpty(), same as a.intersects(b).
//   invalidTimePeriod()  the period with both ends not-a-date-time.
// timeBetween(a, b) is b - a (not-a-date-time when either is).
// None of these throws.
// Thread-safety: pure functions over values.
#pragma once

#include "base/DateTime.h"
#include "base/Export.h"
#include "base/TimeDuration.h"
#include "base/TimePeriod.h"

namespace base
{
namespace Time
{
inline bool isInvalid(const DateTime& t) noexcept { return t.isNotADateTime(); }
inline bool isInvalid(const TimeDuration& d) noexcept { return d.isNotADateTime(); }
inline bool isInvalid(const TimePeriod& p) noexcept { return p.isInvalid(); }
inline bool isInfinite(const DateTime& t) noexcept
{
    return t.isPosInfinity() || t.isNegInfinity();
}
inline bool isInfinite(const TimeDuration& d) noexcept
{
    return d.isPosInfinity() || d.isNegInfinity();
}
inline bool isSpecial(const DateTime& t) noexcept { return t.isSpecial(); }
inline bool isSpecial(const TimeDuration& d) noexcept { return d.isSpecial(); }

BASE_API TimePeriod invalidTimePeriod();
BASE_API TimePeriod span(const TimePeriod& a, const TimePeriod& b);
BASE_API TimePeriod intersect(const TimePeriod& a, const TimePeriod& b);
BASE_API TimeDuration timeBetween(const DateTime& from, const DateTime& to);

}  // namespace Time
}  // namespace base
