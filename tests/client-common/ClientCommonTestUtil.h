// Helpers of the client library tests: a time-zone switch, local times and
// short texts for dates.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "base/DateTime.h"
#include "base/String.h"
#include "support/ScopedEnv.h"

namespace clienttest
{
// Runs a test in chosen time zones and restores the previous one.
class ZoneTest : public ::testing::Test
{
protected:
    void useZone(const char* tz)
    {
        m_zone.reset();
        m_zone.emplace(tz);
    }

private:
    std::optional<testsupport::ScopedTimeZone> m_zone;
};

// The zones every calendar test runs in: both change their clocks, on
// different dates.
inline const char* const ZONES[] = {"Europe/Berlin", "America/New_York"};

inline base::DateTime local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return base::DateTime(y, mo, d, h, mi, s, 0, base::DateTime::E_LOCAL_TIME);
}

inline base::DateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return base::DateTime(y, mo, d, h, mi, s, 0, base::DateTime::E_UTC_TIME);
}

// "2026-03-29 10:00:00" in local time; specials by name.
inline std::string text(const base::DateTime& t)
{
    if (t.isSpecial())
    {
        return t.toString().c_str();
    }
    return t.toString("%Y-%m-%d %H:%M:%S").c_str();
}
}  // namespace clienttest

namespace clienttest
{
// The fields of a schedule token, laid out as the site writes them.
struct TokenFields
{
    unsigned minute = 0, hour = 0, day = 0, month = 0, year = 0;  // year: minus 1970
    unsigned durMinutes = 0, durHours = 0, durDays = 0;
    unsigned type = 0, recurrence = 0;  // recurrence: bits 18-3 of the second word, in place
    bool gmt = false;
};

// The 16 hexadecimal digits of a token.
inline std::string scheduleToken(const TokenFields& f)
{
    const unsigned w1 =
        f.minute << 26 | f.hour << 21 | f.day << 16 | f.month << 12 | f.year << 6 | f.durMinutes;
    const unsigned w2 =
        f.durHours << 27 | f.durDays << 22 | f.type << 19 | f.recurrence | (f.gmt ? 1u : 0u);
    char buf[17];
    std::snprintf(buf, sizeof buf, "%08X%08X", w1, w2);
    return buf;
}

// Every `hours` hours from local midnight of the date (year in full).
inline std::string everyHours(unsigned hours, int year, unsigned month, unsigned day)
{
    return scheduleToken({.day = day,
                          .month = month,
                          .year = static_cast<unsigned>(year - 1970),
                          .type = 2,
                          .recurrence = hours << 8});
}
}  // namespace clienttest
