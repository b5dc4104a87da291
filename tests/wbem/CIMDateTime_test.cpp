/*
 * Checks CIMDateTime as text, as fields, in comparisons and in conversion to and from
 * base::DateTime. The same type holds points in time, with an offset from UTC in minutes, and
 * intervals, which are marked by a colon where the sign would be. The conversion test depends on
 * the process's time zone, so it switches TZ through a scope object that puts the old setting
 * back.
 */
#include "wbem/CIMDateTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "base/DateTime.h"
#include "wbem/CIMException.h"

using namespace wbem;

TEST(CIMDateTime, TextRoundTripsAndFields)
{
    // The form has a fixed length of 25 characters: 14 digits, a point, 6 digits of microseconds,
    // a sign or colon, and 3 digits of offset. In an interval the first 8 digits count days
    // instead of naming a date.
    const char* texts[] = {
        "20261215032544.123456+060",  // point in time east of UTC
        "19991231235959.999999-300",  // west of UTC
        "20240229000000.000000+000",  // leap day
        "00000365235959.000001:000",  // interval
        "00000000000000.000000:000",  // the empty value
    };
    for (const char* t : texts)
    {
        SCOPED_TRACE(t);
        EXPECT_EQ(CIMDateTime(t).toString(), t);
    }
    const CIMDateTime d("20261215032544.123456-090");
    EXPECT_FALSE(d.isInterval());
    EXPECT_EQ(d.getYear(), 2026u);
    EXPECT_EQ(d.getMonth(), 12u);
    EXPECT_EQ(d.getDay(), 15u);
    EXPECT_EQ(d.getHours(), 3u);
    EXPECT_EQ(d.getMinutes(), 25u);
    EXPECT_EQ(d.getSeconds(), 44u);
    EXPECT_EQ(d.getMicroSeconds(), 123456u);
    // The offset is a signed number of minutes, so -090 is an hour and a half west of UTC.
    EXPECT_EQ(d.getUtcOffset(), -90);
    const CIMDateTime i("00000365235959.000001:000");
    EXPECT_TRUE(i.isInterval());
    EXPECT_EQ(i.getDays(), 365u);
}

TEST(CIMDateTime, RejectsBadText)
{
    // Apart from the empty text, the rows are close to a valid value, so that a check which has
    // gone missing shows up as an accepted row.
    const char* bad[] = {
        "",                           // empty
        "2026121503254.123456+060",   // 24 characters
        "20261315032544.123456+060",  // month 13
        "20250229000000.000000+000",  // no leap day in 2025
        "20261215242544.123456+060",  // hour 24
        "20261215032544,123456+060",  // ',' for '.'
        "20261215032544.123456*060",  // bad sign
        "00000001000000.000000:001",  // interval with an offset
        "2026121503254x.123456+060",  // letter
    };
    for (const char* t : bad)
    {
        SCOPED_TRACE(t);
        try
        {
            // Braces matter here: with round brackets the line would declare a function that takes
            // a String named t, and nothing would be parsed.
            CIMDateTime d{String(t)};
            ADD_FAILURE() << "accepted " << d.toString();
        }
        catch (const CIMException& e)
        {
            EXPECT_EQ(e.getErrNo(), CIMException::INVALID_PARAMETER);
        }
    }
}

TEST(CIMDateTime, EmptyValueIsTheZeroInterval)
{
    const CIMDateTime empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.toString(), "00000000000000.000000:000");
    EXPECT_EQ(empty, CIMDateTime("00000000000000.000000:000"));
    EXPECT_FALSE(CIMDateTime("20260101000000.000000+000").isEmpty());
    // A single 1 in the last argument is enough to make the interval non-empty.
    EXPECT_FALSE(CIMDateTime::interval(0, 0, 0, 0, 1).isEmpty());
}

TEST(CIMDateTime, ComparisonHonoursUtcOffset)
{
    // 01:00 at +060 is 00:00 UTC, so the two are equal although their texts differ.
    EXPECT_EQ(CIMDateTime("20260101010000.000000+060"), CIMDateTime("20260101000000.000000+000"));
    // 00:30 at +060 is 23:30 UTC on the day before, so it is earlier although its clock reads
    // later.
    EXPECT_LT(CIMDateTime("20260101003000.000000+060"), CIMDateTime("20260101000000.000000+000"));
    // 23:00 at -120 is 01:00 UTC on the next day, so it is later although its date is earlier.
    EXPECT_GT(CIMDateTime("20251231230000.000000-120"), CIMDateTime("20260101000000.000000+000"));
    // Replacing the offset keeps the wall clock and moves the instant.
    CIMDateTime expiry("20260101120000.000000+000");
    expiry.setUtcOffset(60);
    EXPECT_EQ(expiry.toString(), "20260101120000.000000+060");
    // 12:00 at +060 is 11:00 UTC, an hour before the value it started from.
    EXPECT_LT(expiry, CIMDateTime("20260101120000.000000+000"));
    // Intervals order before points in time and compare by length.
    EXPECT_LT(CIMDateTime::interval(99999, 0, 0, 0, 0), CIMDateTime("00010101000000.000000+000"));
    // 25 hours are one day and one hour; lengths are compared, not fields.
    EXPECT_EQ(CIMDateTime::interval(0, 25, 0, 0, 0), CIMDateTime::interval(1, 1, 0, 0, 0));
}

namespace
{
// Sets TZ for one scope and restores it.
class ScopedTZ
{
public:
    explicit ScopedTZ(const char* tz)
    {
        const char* old = getenv("TZ");
        // Remembers whether TZ was set at all, since an unset variable and an empty one are
        // different settings to restore.
        m_had = old != nullptr;
        // Copied before setenv, which may invalidate the pointer that getenv returned.
        if (old) m_old = old;
        setenv("TZ", tz, 1);
        // Makes the C library take up the new TZ now; not all of its local time functions read the
        // variable again by themselves.
        tzset();
    }
    ~ScopedTZ()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};
}  // namespace

TEST(CIMDateTime, FromAndToDateTimeUseTheLocalOffset)
{
    struct Case
    {
        const char* tz;
        // Seconds since the epoch: 1767225600 is midnight UTC on 1 January 2026, and 1782000000 is
        // midnight UTC on 21 June 2026. Berlin is then at 01:00 and 02:00, New York still at 19:00
        // on 31 December.
        std::time_t utc;
        const char* text;
    };
    const Case cases[] = {
        {"Europe/Berlin", 1782000000, "20260621020000.000000+120"},  // summer time
        {"Europe/Berlin", 1767225600, "20260101010000.000000+060"},  // winter time
        {"America/New_York", 1767225600, "20251231190000.000000-300"},
        {"UTC", 1767225600, "20260101000000.000000+000"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.tz) + " " + c.text);
        ScopedTZ tz(c.tz);
        // The 250 microseconds are not in the expected texts, which end in .000000. The text
        // checks therefore compare the first 14 characters and the offset from position 21 on, and
        // the microseconds are checked separately.
        const base::DateTime dt(c.utc, 250);
        const CIMDateTime cdt(dt);
        EXPECT_EQ(cdt.toString().toStdString().substr(0, 14), std::string(c.text).substr(0, 14));
        EXPECT_EQ(cdt.toString().toStdString().substr(21), std::string(c.text).substr(21));
        EXPECT_EQ(cdt.getMicroSeconds(), 250u);
        EXPECT_EQ(cdt.toDateTime(), dt);
        // Parses the expected text, which carries its own offset, and must arrive at the same
        // instant.
        EXPECT_EQ(CIMDateTime(c.text).toDateTime().get(), c.utc);
    }
    // The not-a-date value turns into the empty value, whereas an interval has no instant to
    // convert to and throws.
    EXPECT_TRUE(CIMDateTime(base::DateTime::getNADT()).isEmpty());
    EXPECT_THROW(CIMDateTime::interval(1, 0, 0, 0, 0).toDateTime(), CIMException);
}
