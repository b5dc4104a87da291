// DayStepping.h - the local-time day and month arithmetic the time generators
// share (private to the client library).
//
// Every function works in local time and keeps a wall-clock time of day
// across daylight-saving changes by doing day arithmetic on noon of the day.
// Arguments must not be special values unless a function says otherwise.
#pragma once

#include "base/DateTime.h"
#include "base/Logger.h"
#include "base/Time.h"

namespace OrvaneKovo
{
namespace detail
{
// The category every generator traces to at debug3.
const base::Logger& generatorLogger();

// dst's local date with src's local hour, minute, second and microsecond.
base::DateTime copyTimeOfDay(const base::DateTime& src, const base::DateTime& dst);
// Noon local time on t's local date.
base::DateTime noonOn(const base::DateTime& t);
// Midnight local time on t's local date.
base::DateTime midnightOnDate(const base::DateTime& t);
// Calendar days from a's date to b's date (b not earlier than a); a 23- or
// 25-hour day still counts as one.
int calendarDaysBetween(const base::DateTime& a, const base::DateTime& b);
// The first of the dates anchor + k*n calendar days (at the anchor's time of
// day) at or after d; the last at or before d. n >= 1, d on or after the
// anchor's date.
base::DateTime snapDateForwardForDayRepeat(const base::DateTime& d, const base::DateTime& anchor,
                                           int n);
base::DateTime snapDateBackwardsForDayRepeat(const base::DateTime& d, const base::DateTime& anchor,
                                             int n);

// Month arithmetic.
void normalizeMonthAndYear(int& year, int& month);
// Midnight on the last day of the month.
base::DateTime lastDayOfMonth(int year, int month);
// Midnight on the day of the month; a day outside the month (0 or less, or
// past its length, such as 32 for "last") gives the month's last day.
base::DateTime nthDayOfMonth(int year, int month, int day);
// Midnight on the week-th (1..4) given weekday of the month; 5 or more gives
// the last one.
base::DateTime nthWeekDay(int year, int month, int weekday, int week);
// "first" .. "tenth", "last" for 32, "21st" and so on (by the last digit).
base::String positionalOrder(int n);
}  // namespace detail
}  // namespace OrvaneKovo
