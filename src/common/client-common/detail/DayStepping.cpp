#include "client-common/detail/DayStepping.h"

#include "base/Format.h"
#include "client-common/TimeGenerator.h"

namespace OrvaneKovo
{
namespace detail
{
using base::Format;

const base::Logger& generatorLogger()
{
    static const base::Logger logger("kovo.TimeGenerator");
    return logger;
}

DateTime copyTimeOfDay(const DateTime& src, const DateTime& dst)
{
    return DateTime(dst.getYear(), dst.getMonth(), dst.getDay(), src.getHour(), src.getMinute(),
                    src.getSecond(), src.getMicrosecond());
}

DateTime noonOn(const DateTime& t) { return DateTime(t.getYear(), t.getMonth(), t.getDay(), 12); }

DateTime midnightOnDate(const DateTime& t)
{
    return DateTime(t.getYear(), t.getMonth(), t.getDay());
}

int calendarDaysBetween(const DateTime& a, const DateTime& b)
{
    const Time::TimeDuration between = noonOn(b) - noonOn(a);
    const base::Int64 hours = between.totalSeconds() / 3600;
    const int days = static_cast<int>((hours + 2) / 24);
    BASE_LOG_DEBUG3(generatorLogger(),
                    Format("There are %1 calendar days difference between %2 and %3 (%4)", days, a,
                           b, between));
    return days;
}

namespace
{
// The date `days` away from r at the anchor's time of day. Taking the time
// from the anchor each time (not from r) keeps a time that fell into a
// spring-forward gap on one day from moving the entries of the days after.
DateTime alignedDaysAfter(const DateTime& r, int days, const DateTime& anchor)
{
    return copyTimeOfDay(anchor, addDaysPreserveTime(r, days));
}
}  // namespace

DateTime snapDateForwardForDayRepeat(const DateTime& d, const DateTime& anchor, int n)
{
    const base::Logger& logger = generatorLogger();
    BASE_LOG_DEBUG3(logger, Format("Snapping forward: %1", d));
    DateTime r = copyTimeOfDay(anchor, d);
    const int k = calendarDaysBetween(anchor, r);
    int add = n - (k % n);
    if (add == n)
    {
        add = 0;
    }
    BASE_LOG_DEBUG3(logger, Format("Adding %1 days to generated time (%2).", add, r));
    r = alignedDaysAfter(r, add, anchor);
    if (r < d)
    {
        BASE_LOG_DEBUG3(
            logger,
            Format("Not far enough... Adding another %1 days to generated time (%2).", n, r));
        r = alignedDaysAfter(r, n, anchor);
    }
    BASE_LOG_DEBUG3(logger, Format("Repeat (every %1 days after %2) aligned source date (%3) to %4",
                                   n, anchor, d, r));
    return r;
}

DateTime snapDateBackwardsForDayRepeat(const DateTime& d, const DateTime& anchor, int n)
{
    const base::Logger& logger = generatorLogger();
    BASE_LOG_DEBUG3(logger, Format("Snapping backwards: %1", d));
    DateTime r = copyTimeOfDay(anchor, d);
    const int k = calendarDaysBetween(anchor, r);
    const int add = -(k % n);
    BASE_LOG_DEBUG3(logger, Format("Adding %1 days to generated time (%2).", add, r));
    r = alignedDaysAfter(r, add, anchor);
    if (r > d)
    {
        BASE_LOG_DEBUG3(
            logger,
            Format("Not far enough... Subtracting another %1 days to generated time (%2).", n, r));
        r = alignedDaysAfter(r, -n, anchor);
    }
    else
    {
        BASE_LOG_DEBUG3(logger, Format("Date %1 looks like a good snapping of %2.", r, d));
    }
    BASE_LOG_DEBUG3(logger,
                    Format("Repeat (every %1 days after %2) aligned (backwards) source date (%3) "
                           "to %4",
                           n, anchor, d, r));
    return r;
}

void normalizeMonthAndYear(int& year, int& month)
{
    while (month > 12)
    {
        month -= 12;
        ++year;
    }
    while (month < 1)
    {
        month += 12;
        --year;
    }
}

DateTime lastDayOfMonth(int year, int month)
{
    int y = year;
    int m = month + 1;
    normalizeMonthAndYear(y, m);
    return midnightOnDate(addDaysPreserveTime(DateTime(y, m, 1, 12), -1));
}

DateTime nthDayOfMonth(int year, int month, int day)
{
    normalizeMonthAndYear(year, month);
    const DateTime noon(year, month, day, 12);
    if (day < 1 || noon.getMonth() != month || noon.getYear() != year)
    {
        return lastDayOfMonth(year, month);
    }
    return midnightOnDate(noon);
}

DateTime nthWeekDay(int year, int month, int weekday, int week)
{
    const base::Logger& logger = generatorLogger();
    normalizeMonthAndYear(year, month);
    DateTime r = weekdayAfter(DateTime(year, month, 1, 12), weekday);
    BASE_LOG_DEBUG3(logger, Format("First day of month for weekday %1 in month %2 year %3 = %4",
                                   weekday, month, year, midnightOnDate(r)));
    for (int count = 1; count < week && r.getMonth() == month; ++count)
    {
        r = addDaysPreserveTime(r, 7);
    }
    if (r.getMonth() != month)
    {
        r = addDaysPreserveTime(r, -7);
    }
    r = midnightOnDate(r);
    BASE_LOG_DEBUG3(logger, Format("Week %1 day of month for weekday %2 in month %3 year %4 = %5",
                                   week, weekday, month, year, r));
    return r;
}

String positionalOrder(int n)
{
    static const char* const names[] = {"first", "second",  "third",  "fourth", "fifth",
                                        "sixth", "seventh", "eighth", "ninth",  "tenth"};
    if (n <= 0)
    {
        return Format("invalid number %1 for order (non-positive)", n);
    }
    if (n == 32)
    {
        return "last";
    }
    if (n <= 10)
    {
        return names[n - 1];
    }
    switch (n % 10)
    {
        case 1:
            return Format("%1st", n);
        case 2:
            return Format("%1nd", n);
        case 3:
            return Format("%1rd", n);
        default:
            return Format("%1th", n);
    }
}

}  // namespace detail
}  // namespace OrvaneKovo
