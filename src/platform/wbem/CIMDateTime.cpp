/*
 * Parses, builds, compares and prints CIM datetimes. Points in time and intervals share the same
 * fields, and m_interval decides whether m_yearOrDays is a year or a count of days. The text
 * constructor and fromFields() check their fields through the same helper, while interval()
 * carries excess upwards instead of refusing it. Comparison and conversion to base::DateTime both
 * go through toMicroseconds(), which takes the UTC offset out.
 */
#include "wbem/CIMDateTime.h"

#include <cstdio>
#include <ostream>

#include "base/DateTime.h"
#include "wbem/CIMException.h"

namespace wbem
{

namespace
{

bool isLeap(UInt32 y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; checkPoint() tests the month before it calls
// this.
UInt32 daysInMonth(UInt32 y, UInt32 m)
{
    static const UInt32 d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (m == 2 && isLeap(y)) ? 29 : d[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
Int64 daysFromCivil(Int64 y, UInt32 m, UInt32 d)
{
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end.
    y -= m <= 2;
    // Rounds down for negative years too: January of year 0 becomes year -1, which gives era -1
    // and year 399 within it.
    const Int64 era = (y >= 0 ? y : y - 399) / 400;
    const Int64 yoe = y - era * 400;
    // March counts as month 0 and February as 11. For 1970-01-01 the year is 1969, the era 4, yoe
    // 369 and doy (153 * 10 + 2) / 5 = 306.
    const Int64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const Int64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01, 4 * 146097 + 135080 - 719468 = 0, so
    // the constant moves day zero to that date.
    return era * 146097 + doe - 719468;
}

[[noreturn]] void bad(const std::string& text, const char* why)
{
    WBEM_THROWCIMMSG(CIMException::INVALID_PARAMETER,
                     String("Invalid CIM datetime \"" + text + "\": " + why));
}

// Accepts plain digits alone, so signs, blanks and '*' are refused. The callers read at most 8
// digits, and 99999999 fits in 32 bits.
UInt32 digits(const std::string& s, std::size_t pos, std::size_t n)
{
    UInt32 v = 0;
    for (std::size_t i = pos; i < pos + n; ++i)
    {
        if (s[i] < '0' || s[i] > '9') bad(s, "a digit is expected");
        v = v * 10 + static_cast<UInt32>(s[i] - '0');
    }
    return v;
}

// The order matters: the day test needs a valid month. A second of 60 is refused, and the offset
// is limited to the three digits that the text form has for it.
void checkPoint(UInt32 year, UInt32 month, UInt32 day, UInt32 h, UInt32 mi, UInt32 s, UInt32 us,
                int off, const std::string& text)
{
    if (month < 1 || month > 12) bad(text, "month out of range");
    if (day < 1 || day > daysInMonth(year, month)) bad(text, "day out of range");
    if (h > 23 || mi > 59 || s > 59 || us > 999999) bad(text, "time out of range");
    if (off < -999 || off > 999) bad(text, "UTC offset out of range");
}

}  // namespace

CIMDateTime::CIMDateTime(const char* text) : CIMDateTime(String(text)) {}

CIMDateTime::CIMDateTime(const String& text)
{
    const std::string& s = text.toStdString();
    // Comes first, since the fixed positions read below exist only in a text of full length.
    if (s.size() != 25) bad(s, "25 characters are expected");
    if (s[14] != '.') bad(s, "'.' expected at position 15");
    const char sign = s[21];
    if (sign != '+' && sign != '-' && sign != ':')
        bad(s, "'+', '-' or ':' expected at position 22");
    // The first eight digits are read as one number because their meaning depends on the sign: a
    // day count for ':', otherwise a date.
    const UInt32 first = digits(s, 0, 8);
    m_hours = digits(s, 8, 2);
    m_minutes = digits(s, 10, 2);
    m_seconds = digits(s, 12, 2);
    m_microseconds = digits(s, 15, 6);
    const UInt32 off = digits(s, 22, 3);
    if (sign == ':')
    {
        if (off != 0) bad(s, "an interval ends in \":000\"");
        if (m_hours > 23 || m_minutes > 59 || m_seconds > 59) bad(s, "time out of range");
        m_interval = true;
        m_yearOrDays = first;
        return;
    }
    m_interval = false;
    // 20261215 splits into 2026, then 202612 % 100 = 12, then 15.
    m_yearOrDays = first / 10000;
    m_month = (first / 100) % 100;
    m_day = first % 100;
    const int offset = sign == '-' ? -static_cast<int>(off) : static_cast<int>(off);
    checkPoint(m_yearOrDays, m_month, m_day, m_hours, m_minutes, m_seconds, m_microseconds, offset,
               s);
    m_utcOffset = static_cast<Int16>(offset);
}

CIMDateTime CIMDateTime::interval(UInt32 days, UInt32 hours, UInt32 minutes, UInt32 seconds,
                                  UInt32 microseconds)
{
    // Carry overflowing fields upwards so any combination is representable.
    UInt64 total = microseconds;
    total += static_cast<UInt64>(seconds) * 1000000ULL;
    total += static_cast<UInt64>(minutes) * 60000000ULL;
    total += static_cast<UInt64>(hours) * 3600000000ULL;
    CIMDateTime r;
    r.m_interval = true;
    r.m_microseconds = static_cast<UInt32>(total % 1000000ULL);
    total /= 1000000ULL;
    r.m_seconds = static_cast<UInt32>(total % 60);
    total /= 60;
    r.m_minutes = static_cast<UInt32>(total % 60);
    total /= 60;
    r.m_hours = static_cast<UInt32>(total % 24);
    total /= 24;
    // The remainder holds the count to the eight digits of the text form. For 1 day, 25 hours and
    // 61 seconds, one day is carried, giving 2 days and 01:01:01.
    r.m_yearOrDays = static_cast<UInt32>((days + total) % 100000000ULL);
    return r;
}

CIMDateTime CIMDateTime::fromFields(UInt32 year, UInt32 month, UInt32 day, UInt32 hours,
                                    UInt32 minutes, UInt32 seconds, UInt32 microseconds,
                                    Int16 utcOffset)
{
    char buf[64];
    // Written before any check, so that an error can quote the date, such as "2026-13-01".
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", year, month, day);
    if (year > 9999) bad(buf, "year out of range");
    checkPoint(year, month, day, hours, minutes, seconds, microseconds, utcOffset, buf);
    CIMDateTime r;
    r.m_interval = false;
    r.m_yearOrDays = year;
    r.m_month = month;
    r.m_day = day;
    r.m_hours = hours;
    r.m_minutes = minutes;
    r.m_seconds = seconds;
    r.m_microseconds = microseconds;
    r.m_utcOffset = utcOffset;
    return r;
}

CIMDateTime::CIMDateTime(const base::DateTime& dt)
{
    // The members' defaults already form the zero interval, so nothing needs to be set.
    if (dt.isSpecial()) return;
    m_interval = false;
    m_yearOrDays = static_cast<UInt32>(dt.getYear());
    m_month = static_cast<UInt32>(dt.getMonth());
    m_day = static_cast<UInt32>(dt.getDay());
    m_hours = static_cast<UInt32>(dt.getHour());
    m_minutes = static_cast<UInt32>(dt.getMinute());
    m_seconds = static_cast<UInt32>(dt.getSecond());
    m_microseconds = dt.getMicrosecond();
    // m_utcOffset counts minutes east of UTC, so the sign of toLocal() is turned round.
    m_utcOffset = static_cast<Int16>(-dt.toLocal());
}

base::DateTime CIMDateTime::toDateTime() const
{
    if (m_interval)
        WBEM_THROWCIMMSG(CIMException::INVALID_PARAMETER,
                         String("The CIM interval " + toString() + " is not a point in time"));
    const Int64 us = toMicroseconds();
    Int64 secs = us / 1000000;
    Int64 rest = us % 1000000;
    // Division truncates towards zero, so an instant before 1970 can leave a negative remainder,
    // which the unsigned cast below could not carry. For -1 microsecond, 0 and -1 become second -1
    // and 999999 microseconds.
    if (rest < 0)
    {
        rest += 1000000;
        --secs;
    }
    return base::DateTime(static_cast<std::time_t>(secs), static_cast<UInt32>(rest));
}

bool CIMDateTime::isEmpty() const
{
    // A point in time is not empty whatever its fields hold.
    return m_interval && m_yearOrDays == 0 && m_hours == 0 && m_minutes == 0 && m_seconds == 0 &&
           m_microseconds == 0;
}

void CIMDateTime::setUtcOffset(Int16 minutes)
{
    if (!m_interval) m_utcOffset = minutes;
}

Int64 CIMDateTime::toMicroseconds() const
{
    Int64 days =
        m_interval ? static_cast<Int64>(m_yearOrDays) : daysFromCivil(m_yearOrDays, m_month, m_day);
    Int64 secs = days * 86400 + static_cast<Int64>(m_hours) * 3600 +
                 static_cast<Int64>(m_minutes) * 60 + m_seconds;
    // Local time less the eastward offset gives UTC: 01:00 at +060 becomes 00:00. The largest
    // interval, just under 100000000 days, still fits in the signed 64-bit result.
    if (!m_interval) secs -= static_cast<Int64>(m_utcOffset) * 60;
    return secs * 1000000 + m_microseconds;
}

String CIMDateTime::toString() const
{
    char buf[40];
    if (m_interval)
    {
        std::snprintf(buf, sizeof buf, "%08u%02u%02u%02u.%06u:000", m_yearOrDays, m_hours,
                      m_minutes, m_seconds, m_microseconds);
    }
    else
    {
        // The sign is printed apart from the absolute value, so -60 gives "-060"; a zero offset is
        // written with '+'.
        const int off = m_utcOffset;
        std::snprintf(buf, sizeof buf, "%04u%02u%02u%02u%02u%02u.%06u%c%03d", m_yearOrDays, m_month,
                      m_day, m_hours, m_minutes, m_seconds, m_microseconds, off < 0 ? '-' : '+',
                      off < 0 ? -off : off);
    }
    return String(buf);
}

bool operator==(const CIMDateTime& a, const CIMDateTime& b)
{
    // The kinds must match as well, since an interval of one day and 1970-01-02 UTC have the same
    // microsecond count.
    return a.m_interval == b.m_interval && a.toMicroseconds() == b.toMicroseconds();
}

bool operator<(const CIMDateTime& a, const CIMDateTime& b)
{
    // With different kinds, a comes first exactly when it is the interval, which keeps the order
    // consistent with operator==.
    if (a.m_interval != b.m_interval) return a.m_interval;
    return a.toMicroseconds() < b.toMicroseconds();
}

std::ostream& operator<<(std::ostream& os, const CIMDateTime& dt) { return os << dt.toString(); }

}  // namespace wbem
