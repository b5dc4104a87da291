/*
 * Keeps a point in time as a UTC ptime and converts it to and from calendar fields, text and epoch
 * seconds. Reading goes through split() and fields(); the field setters and the text constructor
 * go through setFromFields(), which normalises the fields, and fromEpoch(), which checks the
 * range. Infinities and not-a-date-time have no fields: the field getters and setters throw for
 * them, while comparison, toString(), addMonths() and addYears() handle them first. Local time
 * follows the time zone of the process.
 */
#include "base/DateTime.h"

#include <cctype>
#include <cstring>
#include <ostream>

#include "base/BaseExceptions.h"
#include "base/Clock.h"

namespace base
{
namespace bpt = boost::posix_time;

namespace
{
const bpt::ptime EPOCH(boost::gregorian::date(1970, 1, 1));
const int MIN_YEAR = 1400;
const int MAX_YEAR = 9999;

[[noreturn]] void badText(const String& text, const char* why)
{
    BASE_THROW(DateTimeException, "Invalid date/time text \"" + text + "\": " + why);
}

// toString() answers special values before it asks for fields, so building this message cannot
// lead back here.
void requireNormal(const DateTime& t)
{
    if (t.isSpecial())
        BASE_THROW(DateTimeException, "The special time value " + t.toString() + " has no fields");
}

// Whole seconds (rounded down) and microseconds of a normal ptime.
void split(const bpt::ptime& t, Int64& seconds, Int64& micros)
{
    const Int64 us = (t - EPOCH).total_microseconds();
    // Plain division would round towards zero. For one microsecond before the epoch, us is -1,
    // seconds becomes -1 and micros 999999, so micros stays within 0 to 999999 for times before
    // 1970 too.
    seconds = us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000);
    micros = us - seconds * 1000000;
}

// Seconds since the epoch of 1400-01-01 00:00:00 and 9999-12-31 23:59:59 UTC.
const Int64 MIN_SECONDS = -17987443200LL;
const Int64 MAX_SECONDS = 253402300799LL;

// Only the seconds are tested against the range; microseconds of a million or more carry over in
// the sum, so 10 and 1500000 give 11.5 seconds.
bpt::ptime fromEpoch(Int64 seconds, Int64 micros)
{
    if (seconds < MIN_SECONDS || seconds > MAX_SECONDS)
        BASE_THROW(DateTimeException,
                   "Time out of range (" + String(seconds) + " s since the epoch)");
    return EPOCH + bpt::seconds(seconds) + bpt::microseconds(micros);
}

// A parsed day of month must exist in its month (no 31 April in a text).
void requireRealDay(const String& text, const std::tm& tm)
{
    // Without this test setFromFields would quietly turn 31 April into 1 May. Leap years count: 29
    // February passes for 2024 and fails for 2023.
    const int year = tm.tm_year + 1900;
    if (year < MIN_YEAR || year > MAX_YEAR ||
        tm.tm_mday >
            boost::gregorian::gregorian_calendar::end_of_month_day(
                static_cast<unsigned short>(year), static_cast<unsigned short>(tm.tm_mon + 1)))
        BASE_THROW(DateTimeException, "Invalid date/time text \"" + text + "\": no such day");
}

// A span that runs past the end of the text gives false, so callers may ask about positions
// without testing the length first.
bool allDigits(const std::string& s, std::size_t from, std::size_t n)
{
    if (from + n > s.size()) return false;
    for (std::size_t i = from; i < from + n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// Call it only on a span that allDigits has accepted, since stoi throws its own exceptions on
// other text. The spans used here have at most four digits and cannot overflow.
int num(const std::string& s, std::size_t from, std::size_t n)
{
    return std::stoi(s.substr(from, n));
}

struct Zone
{
    const char* name;
    // Added to UTC it gives the zone's time, so zones west of Greenwich are negative: EST is -300,
    // five hours behind.
    int minutesEast;
};
// Consulted only after the machine's own zone names. CST therefore means local time where the
// machine uses that name, and 360 minutes west elsewhere.
const Zone ZONES[] = {{"UTC", 0},    {"GMT", 0},    {"Z", 0},      {"UT", 0},     {"EST", -300},
                      {"EDT", -240}, {"CST", -360}, {"CDT", -300}, {"MST", -420}, {"MDT", -360},
                      {"PST", -480}, {"PDT", -420}, {"CET", 60},   {"CEST", 120}};

// Gives 1 to 12, or 0 for an unknown name. Only the three-letter forms match, in upper or lower
// case; "March" does not.
int monthOf(const std::string& name)
{
    static const char* const MONTHS[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int i = 0; i < 12; ++i)
        if (String(name).equalsIgnoreCase(MONTHS[i])) return i + 1;
    return 0;
}

bool isWeekday(const std::string& name)
{
    static const char* const DAYS[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    for (const char* d : DAYS)
        if (String(name).equalsIgnoreCase(d)) return true;
    return false;
}
}  // namespace

// The default is a normal time, the start of 1970 UTC, and not not-a-date-time.
DateTime::DateTime() : m_t(EPOCH) {}

// Ranks give every pair of values an order: -infinity, normal times, +infinity, not-a-date-time.
// Two equal special values compare as 0, so not-a-date-time equals itself here; ptimes are
// compared only when both are normal.
int DateTime::compare(const DateTime& a, const DateTime& b) noexcept
{
    auto rank = [](const bpt::ptime& t) {
        return t.is_neg_infinity() ? 0 : t.is_pos_infinity() ? 2 : t.is_not_a_date_time() ? 3 : 1;
    };
    const int ra = rank(a.m_t), rb = rank(b.m_t);
    if (ra != rb || ra != 1) return ra < rb ? -1 : (ra > rb ? 1 : 0);
    return a.m_t < b.m_t ? -1 : (b.m_t < a.m_t ? 1 : 0);
}

DateTime::DateTime(Time::ESpecialTime special)
    : m_t(special == Time::E_POS_INFINITY   ? bpt::ptime(boost::date_time::pos_infin)
          : special == Time::E_NEG_INFINITY ? bpt::ptime(boost::date_time::neg_infin)
                                            : bpt::ptime(boost::date_time::not_a_date_time))
{
}

DateTime::DateTime(std::time_t seconds, UInt32 microseconds) : m_t(fromEpoch(seconds, microseconds))
{
}

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second,
                   UInt32 microsecond, ETimeOffset offset)
{
    set(year, month, day, hour, minute, second, microsecond, offset);
}

// The compact form is recognised by 14 digits and a dot; everything else is tried as words. Text
// that fits neither throws DateTimeException.
DateTime::DateTime(const String& input)
{
    String trimmed(input);
    trimmed.trim();
    const std::string& s = trimmed.toStdString();

    // CIM datetime: yyyymmddHHMMSS.mmmmmm[sUUU]
    if (allDigits(s, 0, 14) && s.size() >= 21 && s[14] == '.')
    {
        if (!allDigits(s, 15, 6)) badText(input, "bad fraction");
        std::tm tm{};
        tm.tm_year = num(s, 0, 4) - 1900;
        tm.tm_mon = num(s, 4, 2) - 1;
        tm.tm_mday = num(s, 6, 2);
        tm.tm_hour = num(s, 8, 2);
        tm.tm_min = num(s, 10, 2);
        tm.tm_sec = num(s, 12, 2);
        // Second 60 is let through for leap seconds and normalised later, so 23:59:60 becomes
        // 00:00:00 of the next day. Hour, minute and second need no lower test, as digits alone
        // cannot give a negative number.
        if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 ||
            tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60)
            badText(input, "field out of range");
        requireRealDay(input, tm);
        if (s.size() == 21)
        {
            setFromFields(tm, 0, E_LOCAL_TIME);
            return;
        }
        if (s.size() != 25 || (s[21] != '+' && s[21] != '-')) badText(input, "bad UTC offset");
        // Stars in place of the offset mean that it is not known; the fields are then read as
        // local time, as when there is no offset at all.
        if (s.compare(22, 3, "***") == 0)
        {
            setFromFields(tm, 0, E_LOCAL_TIME);
            return;
        }
        if (!allDigits(s, 22, 3)) badText(input, "bad UTC offset");
        // The fields are first stored as if they were UTC and then moved back by the offset: 12:00
        // with +060 is 11:00 UTC, with -300 it is 17:00 UTC.
        const int east = (s[21] == '-' ? -1 : 1) * num(s, 22, 3);
        setFromFields(tm, 0, E_UTC_TIME);
        m_t -= bpt::minutes(east);
        return;
    }

    // ctime / date text: [Weekday] Month Day HH:MM:SS [Zone] Year
    StringArray words = trimmed.tokenize(" \t\n\r\v");
    std::size_t i = 0;
    // The weekday is optional and is not checked against the date.
    if (i < words.size() && isWeekday(words[i].toStdString())) ++i;
    // Four words are month, day, clock and year; a fifth is the zone before the year. This test
    // also makes the indexing below valid.
    if (words.size() - i != 4 && words.size() - i != 5)
        badText(input, "not a recognised date format");
    const int month = monthOf(words[i].toStdString());
    const std::string day = words[i + 1].toStdString();
    const std::string clock = words[i + 2].toStdString();
    const std::string year = words[words.size() - 1].toStdString();
    if (!month || day.empty() || day.size() > 2 || !allDigits(day, 0, day.size()) ||
        clock.size() != 8 || !allDigits(clock, 0, 2) || clock[2] != ':' ||
        !allDigits(clock, 3, 2) || clock[5] != ':' || !allDigits(clock, 6, 2) || year.size() != 4 ||
        !allDigits(year, 0, 4))
        badText(input, "not a recognised date format");
    std::tm tm{};
    tm.tm_year = num(year, 0, 4) - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = num(day, 0, day.size());
    tm.tm_hour = num(clock, 0, 2);
    tm.tm_min = num(clock, 3, 2);
    tm.tm_sec = num(clock, 6, 2);
    if (tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60)
        badText(input, "field out of range");
    requireRealDay(input, tm);
    if (words.size() - i == 4)
    {
        setFromFields(tm, 0, E_LOCAL_TIME);
        return;
    }
    const std::string zone = words[i + 3].toStdString();
    // tzname is only sure to reflect the current TZ setting after tzset().
    tzset();
    // Either name, standard or summer, just selects local time; which of the two applies is worked
    // out from the date, not from the name given.
    if (zone == tzname[0] || zone == tzname[1])
    {
        setFromFields(tm, 0, E_LOCAL_TIME);
        return;
    }
    int east = 0;
    bool known = false;
    for (const Zone& z : ZONES)
        if (String(zone).equalsIgnoreCase(z.name))
        {
            east = z.minutesEast;
            known = true;
        }
    // A numeric zone is hours and minutes, not a count of minutes as in the compact form: "+0130"
    // gives 90 and "-0500" gives -300.
    if (!known && zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') && allDigits(zone, 1, 4))
    {
        east = (zone[0] == '-' ? -1 : 1) * (num(zone, 1, 2) * 60 + num(zone, 3, 2));
        known = true;
    }
    if (!known) badText(input, "unknown time zone");
    setFromFields(tm, 0, E_UTC_TIME);
    m_t -= bpt::minutes(east);
}

DateTime DateTime::getCurrent() { return getClock().now(); }

std::tm DateTime::fields(ETimeOffset offset) const
{
    requireNormal(*this);
    Int64 seconds, micros;
    // The seconds are rounded down, so a time before 1970 with a fraction shows the second it lies
    // in and not the one after.
    split(m_t, seconds, micros);
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (offset == E_UTC_TIME)
        gmtime_r(&t, &tm);
    else
        localtime_r(&t, &tm);
    return tm;
}

void DateTime::setFromFields(std::tm tm, Int64 microseconds, ETimeOffset offset)
{
    // Carry microseconds into seconds first.
    Int64 carry =
        microseconds >= 0 ? microseconds / 1000000 : -((-microseconds + 999999) / 1000000);
    // What remains lies in 0 to 999999: 2500000 leaves 500000 and carries 2 seconds.
    microseconds -= carry * 1000000;
    tm.tm_sec += static_cast<int>(carry);
    std::time_t t;
    if (offset == E_UTC_TIME)
        t = timegm(&tm);
    else
    {
        // The fields may come from another date with its own summer-time flag. -1 makes mktime
        // decide afresh; otherwise moving a January time to July could shift it by an hour.
        tm.tm_isdst = -1;
        t = mktime(&tm);
    }
    // mktime/timegm normalise tm; the year then tells whether we are in range.
    const int year = tm.tm_year + 1900;
    if (year < MIN_YEAR || year > MAX_YEAR)
        BASE_THROW(DateTimeException, "Date out of range (year " + String(year) + ")");
    // The year test above looks at the given zone, while fromEpoch tests in UTC, so a local time
    // at the very edge can pass one and fail the other. m_t is assigned only here, so a throw
    // leaves the old value in place.
    m_t = fromEpoch(t, microseconds);
}

void DateTime::set(int year, int month, int day, int hour, int minute, int second,
                   UInt32 microsecond, ETimeOffset offset)
{
    // One year of slack on each side lets other fields bring the date back into range: year 1399
    // with month 13 is January 1400. The exact limit is applied after normalising.
    if (year < MIN_YEAR - 1 || year > MAX_YEAR + 1)
        BASE_THROW(DateTimeException, "Date out of range (year " + String(year) + ")");
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Fields beyond their range are carried and not refused, unlike in text: 31 April becomes 1
    // May.
    setFromFields(tm, microsecond, offset);
}

int DateTime::getYear(ETimeOffset offset) const { return fields(offset).tm_year + 1900; }
int DateTime::getMonth(ETimeOffset offset) const { return fields(offset).tm_mon + 1; }
int DateTime::getDay(ETimeOffset offset) const { return fields(offset).tm_mday; }
int DateTime::getHour(ETimeOffset offset) const { return fields(offset).tm_hour; }
int DateTime::getMinute(ETimeOffset offset) const { return fields(offset).tm_min; }
int DateTime::getSecond(ETimeOffset offset) const { return fields(offset).tm_sec; }
// Counts from 0 for Sunday to 6 for Saturday.
int DateTime::getDayOfWeek(ETimeOffset offset) const { return fields(offset).tm_wday; }

UInt32 DateTime::getMicrosecond() const
{
    requireNormal(*this);
    Int64 seconds, micros;
    split(m_t, seconds, micros);
    return static_cast<UInt32>(micros);
}

std::time_t DateTime::get() const
{
    requireNormal(*this);
    Int64 seconds, micros;
    split(m_t, seconds, micros);
    return static_cast<std::time_t>(seconds);
}

// This and the setters below take the time apart in the given zone, replace one field and
// normalise the whole. 29 February 2024 set to year 2025 becomes 1 March 2025.
void DateTime::setYear(int year, ETimeOffset offset)
{
    std::tm tm = fields(offset);
    tm.tm_year = year - 1900;
    setFromFields(tm, getMicrosecond(), offset);
}
// The day is not cut to the new month, so the order of several setters matters: from 31 January,
// setMonth(4) gives 1 May and setDay(30) then 30 May. Use set() to change fields together.
void DateTime::setMonth(int month, ETimeOffset offset)
{
    std::tm tm = fields(offset);
    tm.tm_mon = month - 1;
    setFromFields(tm, getMicrosecond(), offset);
}
void DateTime::setDay(int day, ETimeOffset offset)
{
    std::tm tm = fields(offset);
    tm.tm_mday = day;
    setFromFields(tm, getMicrosecond(), offset);
}
void DateTime::setHour(int hour, ETimeOffset offset)
{
    std::tm tm = fields(offset);
    tm.tm_hour = hour;
    setFromFields(tm, getMicrosecond(), offset);
}
void DateTime::setMinute(int minute, ETimeOffset offset)
{
    std::tm tm = fields(offset);
    tm.tm_min = minute;
    setFromFields(tm, getMicrosecond(), offset);
}
void DateTime::setSecond(int second, ETimeOffset offset)
{
    std::tm tm = fields(offset);
    tm.tm_sec = second;
    setFromFields(tm, getMicrosecond(), offset);
}
void DateTime::setMicrosecond(UInt32 microsecond)
{
    requireNormal(*this);
    // Whole seconds do not depend on the zone, so this needs no trip through the fields.
    m_t = fromEpoch(get(), microsecond);
}

// Special values stay as they are instead of throwing. Months past December run into the next
// year, and a day the target month lacks runs on: 31 January 2026 plus one month is 3 March.
void DateTime::addMonths(int n)
{
    if (isSpecial()) return;
    std::tm tm = fields(E_LOCAL_TIME);
    tm.tm_mon += n;
    setFromFields(tm, getMicrosecond(), E_LOCAL_TIME);
}

void DateTime::addYears(int n)
{
    if (isSpecial()) return;
    std::tm tm = fields(E_LOCAL_TIME);
    tm.tm_year += n;
    setFromFields(tm, getMicrosecond(), E_LOCAL_TIME);
}

Int16 DateTime::toLocal() const
{
    const std::tm tm = fields(E_LOCAL_TIME);
    // tm_gmtoff counts seconds east of UTC, so the result is minutes west: 3600 gives -60. It
    // holds for this time, summer time included, and not for the zone in general.
    return static_cast<Int16>(-tm.tm_gmtoff / 60);
}

String DateTime::toString(ETimeOffset offset) const
{
    // The words come in the order the text constructor reads: weekday, month, day, clock, zone,
    // year.
    return toString("%a %b %e %H:%M:%S %Z %Y", offset);
}

String DateTime::toString(const char* format, ETimeOffset offset) const
{
    if (isNotADateTime()) return "not-a-date-time";
    if (isPosInfinity()) return "+infinity";
    if (isNegInfinity()) return "-infinity";
    std::tm tm = fields(offset);
    char buf[512];
    // strftime gives 0 when the result does not fit the buffer, so an overlong result becomes an
    // empty text, as does a null or empty format.
    const std::size_t n = (format && *format) ? std::strftime(buf, sizeof(buf), format, &tm) : 0;
    return String(buf, n);
}

DateTime& DateTime::operator+=(const Time::TimeDuration& d)
{
    // This adds elapsed time without regard to calendar or zone: a day is 24 hours, even across a
    // change to summer time.
    m_t += d.boostValue();
    return *this;
}

DateTime& DateTime::operator-=(const Time::TimeDuration& d)
{
    m_t -= d.boostValue();
    return *this;
}

Time::TimeDuration operator-(const DateTime& a, const DateTime& b)
{
    return Time::TimeDuration(a.m_t - b.m_t);
}

std::ostream& operator<<(std::ostream& os, const DateTime& t) { return os << t.toString(); }

}  // namespace base
