// ScopedEnv.h - an environment variable, and the time zone, set for the
// lifetime of an object and put back as they were afterwards.
//
//   testsupport::ScopedEnv root("WEXCM_ROOT", dir.path().c_str());
//   testsupport::ScopedEnv noRoot("WEXCM_ROOT", nullptr);     // unset it
//   testsupport::ScopedTimeZone berlin("Europe/Berlin");      // TZ + tzset()
//
// "Put back" means the previous value, or unset when the variable was unset
// before. Scopes nest; end them in the reverse order of their creation.
// Thread-safety: the process environment is shared; set it only while no
// other thread of the test reads it (setenv is not safe against getenv).
// Nothing here throws except std::bad_alloc.
#pragma once

#include <optional>
#include <string>

namespace testsupport
{
class ScopedEnv
{
public:
    // Sets name to value for the scope; a null value unsets it.
    ScopedEnv(std::string name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    bool m_hadValue;
    std::string m_previous;
};

// ScopedTimeZone - TZ set for the scope, with tzset() called at both ends so
// that the C library's local-time functions follow it.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<ScopedEnv> m_tz;  // reset before the final tzset()
};

}  // namespace testsupport
