// Helpers of the client library tests: a time-zone switch, local times and
// short texts for dates.
#pragma once

#include <gtest/gtest.h>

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
