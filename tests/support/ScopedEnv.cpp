/*
 * Saves a variable's state on construction and writes it back on destruction; the time zone scope
 * wraps one such variable and calls tzset() after each change.
 */
#include "support/ScopedEnv.h"

#include <cstdlib>
#include <ctime>
#include <utility>

namespace testsupport
{
ScopedEnv::ScopedEnv(std::string name, const char* value) : m_name(std::move(name))
{
    const char* previous = std::getenv(m_name.c_str());
    // Tells a variable that was set to empty from an unset one, as m_previous is empty for both.
    m_hadValue = previous != nullptr;
    m_previous = previous ? previous : "";
    if (value)
        ::setenv(m_name.c_str(), value, 1);
    else
        ::unsetenv(m_name.c_str());
}

ScopedEnv::~ScopedEnv()
{
    if (m_hadValue)
        ::setenv(m_name.c_str(), m_previous.c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

ScopedTimeZone::ScopedTimeZone(const char* zone)
{
    m_tz.emplace("TZ", zone);
    ::tzset();
}

ScopedTimeZone::~ScopedTimeZone()
{
    m_tz.reset();
    ::tzset();
}

}  // namespace testsupport
