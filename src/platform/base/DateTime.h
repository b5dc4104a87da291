// DateTime.h - DateTime, a point in time with microsecond resolution.
//
//   base::DateTime now = base::DateTime::getCurrent();
//   base::DateTime d(2026, 4, 31, 12, 0, 0, 0, base::DateTime::E_LOCAL_TIME);  // 1 May, local noon
//   d.getHour();                        // 12 (local getters by default)
//   d.get();                            // seconds since the epoch
//   base::DateTime p("20061024120000.000000+060");   // CIM datetime text
//
// Values: a point in time (microseconds since 1970-01-01 00:00 UTC, years
// 1400..9999), or a special value: not-a-date-time (the invalid value,
// Time::E_NOT_A_DATE_TIME == 3), +infinity (2) or -infinity (1). The
// default DateTime is the epoch, time 0, not a special value.
// Local time is always computed by the C library (localtime_r, mktime), so
// the TZ environment variable and daylight-saving rules are honoured.
//
// Construction from fields normalises out-of-range fields as mktime does:
// month 13 is January of the next year, day 0 the last day of the month
// before, 31 April is 1 May, second 60 the next minute; microseconds carry
// into seconds. A local time that does not exist (inside a spring-forward
// gap) moves forward by the gap (Berlin 02:30 on the change day is 03:30
// summer time); one that exists twice (fall-back) is the C library's choice
// (glibc: the later, standard-time one). A result outside the supported years
// throws DateTimeException.
//
// The text constructor accepts, with surrounding white space ignored:
//   - CIM datetime "yyyymmddHHMMSS.mmmmmmsUUU" (s '+' or '-', UUU minutes
//     east of UTC; "***" in place of UUU, or no sign and offset at all, means
//     local time). The fraction is dropped: the result is a whole second.
//   - ctime / date text "Wed Jul 12 23:32:02 2006" (a trailing new line and
//     padding blanks allowed) and "Wed Jul 12 23:32:02 EDT 2006" with a zone:
//     UTC, GMT, Z, the local zone's own names (local time), EST/EDT, CST/CDT,
//     MST/MDT, PST/PDT, CET/CEST, or a numeric "+hhmm" / "-hhmm".
//   anything else, and a day that its month lacks ("20060231..."), throws
//   DateTimeException.
//
// Getters: getYear() .. getMicrosecond(), getDayOfWeek() (0 Sunday .. 6
// Saturday) take E_LOCAL_TIME (default) or E_UTC_TIME. get() gives whole
// seconds since the epoch (rounded down). Getters and get() throw
// DateTimeException on a special value; test Time::isSpecial first.
// Arithmetic with Time::TimeDuration follows the special values: NADT on
// either side gives NADT, an infinity stays infinite. Ordering is total:
// -infinity < every time < +infinity < not-a-date-time, so an invalid time
// never wins a search for the earliest time (not even over +infinity), and
// DateTime values can key ordered containers. NADT equals only itself.
// Text: toString() is local time as "Wed Jul 12 23:32:02 EDT 2006" (strftime
// "%a %b %e %H:%M:%S %Z %Y"; with E_UTC_TIME the zone reads "GMT"); the text
// constructor reads both back. The specials print as "not-a-date-time",
// "+infinity", "-infinity".
// Thread-safety: a value type; the local-time functions are re-entrant.
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <ctime>
#include <iosfwd>

#include "base/Export.h"
#include "base/String.h"
#include "base/TimeDuration.h"
#include "base/Types.h"

namespace base
{
class BASE_API DateTime
{
public:
    enum ETimeOffset
    {
        E_LOCAL_TIME,
        E_UTC_TIME
    };

    // The epoch (1970-01-01 00:00:00 UTC).
    DateTime();
    explicit DateTime(Time::ESpecialTime special);
    // Seconds since the epoch plus microseconds (may exceed one second).
    // Throws DateTimeException outside the years 1400..9999.
    explicit DateTime(std::time_t seconds, UInt32 microseconds = 0);
    DateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
             UInt32 microsecond = 0, ETimeOffset offset = E_LOCAL_TIME);
    // Parses a text as described above; throws DateTimeException.
    explicit DateTime(const String& text);
    explicit DateTime(const boost::posix_time::ptime& t) : m_t(t) {}

    // The time now on the clock in force (base::getClock(), Clock.h).
    static DateTime getCurrent();
    static DateTime getNADT() { return DateTime(Time::E_NOT_A_DATE_TIME); }
    static DateTime getPosInfinity() { return DateTime(Time::E_POS_INFINITY); }
    static DateTime getNegInfinity() { return DateTime(Time::E_NEG_INFINITY); }

    bool isSpecial() const noexcept { return m_t.is_special(); }
    bool isNotADateTime() const noexcept { return m_t.is_not_a_date_time(); }
    bool isPosInfinity() const noexcept { return m_t.is_pos_infinity(); }
    bool isNegInfinity() const noexcept { return m_t.is_neg_infinity(); }

    int getYear(ETimeOffset offset = E_LOCAL_TIME) const;
    int getMonth(ETimeOffset offset = E_LOCAL_TIME) const;  // 1..12
    int getDay(ETimeOffset offset = E_LOCAL_TIME) const;    // 1..31
    int getHour(ETimeOffset offset = E_LOCAL_TIME) const;   // 0..23
    int getMinute(ETimeOffset offset = E_LOCAL_TIME) const;
    int getSecond(ETimeOffset offset = E_LOCAL_TIME) const;
    UInt32 getMicrosecond() const;
    int getDayOfWeek(ETimeOffset offset = E_LOCAL_TIME) const;  // 0 Sunday .. 6 Saturday
    std::time_t get() const;

    // Setters rebuild the time from the fields with one field replaced
    // (normalised as the field constructor does). setMicrosecond keeps the
    // second and needs no zone. All throw DateTimeException on a special value.
    void setYear(int year, ETimeOffset offset = E_LOCAL_TIME);
    void setMonth(int month, ETimeOffset offset = E_LOCAL_TIME);
    void setDay(int day, ETimeOffset offset = E_LOCAL_TIME);
    void setHour(int hour, ETimeOffset offset = E_LOCAL_TIME);
    void setMinute(int minute, ETimeOffset offset = E_LOCAL_TIME);
    void setSecond(int second, ETimeOffset offset = E_LOCAL_TIME);
    void setMicrosecond(UInt32 microsecond);
    void set(int year, int month, int day, int hour, int minute, int second, UInt32 microsecond,
             ETimeOffset offset = E_LOCAL_TIME);

    // Exact steps of n * 24 h, n * 1 h, ... (a special value is unchanged).
    void addDays(Int64 n) { *this += Time::TimeDuration::days(n); }
    void addWeeks(Int64 n) { *this += Time::TimeDuration::days(7 * n); }
    void addHours(Int64 n) { *this += Time::TimeDuration::hours(n); }
    void addMinutes(Int64 n) { *this += Time::TimeDuration::minutes(n); }
    void addSeconds(Int64 n) { *this += Time::TimeDuration::seconds(n); }
    void addMilliseconds(Int64 n) { *this += Time::TimeDuration::milliseconds(n); }
    void addMicroseconds(Int64 n) { *this += Time::TimeDuration::microseconds(n); }
    // Calendar steps in local time keeping the time of day, normalised as the
    // field constructor does (31 Jan + 1 month is 3 March, or 2 March in a leap
    // year). A special value is unchanged.
    void addMonths(int n);
    void addYears(int n);

    // Minutes WEST of UTC of the local zone at this time (Berlin in summer
    // -120, New York in winter 300); the time itself is unchanged. So
    // "a UTC wall time parsed as local time, minus toLocal() minutes" is the
    // UTC reading. Throws DateTimeException on a special value.
    Int16 toLocal() const;

    String toString(ETimeOffset offset = E_LOCAL_TIME) const;
    // strftime format; specials print as in toString().
    String toString(const char* format, ETimeOffset offset = E_LOCAL_TIME) const;

    const boost::posix_time::ptime& boostValue() const noexcept { return m_t; }

    DateTime& operator+=(const Time::TimeDuration& d);
    DateTime& operator-=(const Time::TimeDuration& d);
    friend DateTime operator+(const DateTime& t, const Time::TimeDuration& d)
    {
        DateTime r(t);
        return r += d;
    }
    friend DateTime operator-(const DateTime& t, const Time::TimeDuration& d)
    {
        DateTime r(t);
        return r -= d;
    }
    friend BASE_API Time::TimeDuration operator-(const DateTime& a, const DateTime& b);

    friend bool operator==(const DateTime& a, const DateTime& b) noexcept
    {
        return compare(a, b) == 0;
    }
    friend bool operator!=(const DateTime& a, const DateTime& b) noexcept
    {
        return compare(a, b) != 0;
    }
    friend bool operator<(const DateTime& a, const DateTime& b) noexcept
    {
        return compare(a, b) < 0;
    }
    friend bool operator>(const DateTime& a, const DateTime& b) noexcept
    {
        return compare(a, b) > 0;
    }
    friend bool operator<=(const DateTime& a, const DateTime& b) noexcept
    {
        return compare(a, b) <= 0;
    }
    friend bool operator>=(const DateTime& a, const DateTime& b) noexcept
    {
        return compare(a, b) >= 0;
    }

private:
    // Total order: -infinity < times < +infinity < not-a-date-time.
    static int compare(const DateTime& a, const DateTime& b) noexcept;
    std::tm fields(ETimeOffset offset) const;
    void setFromFields(std::tm tm, Int64 microseconds, ETimeOffset offset);

    boost::posix_time::ptime m_t;
};

// toString() in local time.
BASE_API std::ostream& operator<<(std::ostream& os, const DateTime& t);

}  // namespace base
