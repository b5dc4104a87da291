/*
 * Supplies the uname facts from the system or from a substitute held in one process-wide slot.
 * MockUnameScope changes the slot through setMockUnameFunction and restores it at its end. The
 * four-text callUname is built on the record form, so both follow the same slot.
 */
#include "software/TOVIK_MockUname.h"

#include <sys/utsname.h>

#include <cstring>

#include "base/Format.h"
#include "base/LazyGlobal.h"
#include "base/Logger.h"

namespace TOVIKNS2
{
namespace
{
const char* const COMPONENT = "tovik.common.software.uname";

struct EmptyFunctionFactory
{
    static MockUnameFunction* create(int) { return new MockUnameFunction(); }
};

// Empty at first: every call goes to the system until a test binds one.
base::LazyGlobal<MockUnameFunction, int, EmptyFunctionFactory> MOCK_UNAME_FUNCTION = 0;

// The member's text up to its NUL, at most the size of the member.
template <std::size_t N>
base::String fieldText(const char (&field)[N])
{
    // strnlen stops at the size of the array, so a field without a NUL is not read past its end.
    return base::String(field, ::strnlen(field, N));
}
}  // namespace

MockUnameFunction setMockUnameFunction(MockUnameFunction f)
{
    // The old function is copied out before the slot is overwritten, so the caller can bind it
    // again later.
    MockUnameFunction previous = MOCK_UNAME_FUNCTION.get();
    MOCK_UNAME_FUNCTION.get() = std::move(f);
    return previous;
}

// The setter is initialized first because m_previous is obtained by calling it; the declaration
// order in the class has to stay so.
MockUnameScope::MockUnameScope(MockUnameFunction f)
    : m_setter(&setMockUnameFunction), m_previous(m_setter(std::move(f)))
{
}

MockUnameScope::~MockUnameScope() { m_setter(m_previous); }

bool callUname(UTSName& u)
{
    base::Logger logger(COMPONENT);
    const MockUnameFunction& mock = MOCK_UNAME_FUNCTION.get();
    if (!mock)
    {
        BASE_LOG_DEBUG3(logger, "Uname: Calling system uname().");
        struct utsname system;
        if (::uname(&system) != 0)
        {
            return false;
        }
        u.sysname = fieldText(system.sysname);
        u.release = fieldText(system.release);
        u.version = fieldText(system.version);
        u.machine = fieldText(system.machine);
        u.nodename = fieldText(system.nodename);
        BASE_LOG_DEBUG3(logger,
                        base::Format("Uname: System uname reports:\n\tsysname=%1\n\trelease=%"
                                     "2\n\tversion=%3\n\tmachine=%4\n\tnodename=%5",
                                     u.sysname, u.release, u.version, u.machine, u.nodename));
        return true;
    }
    BASE_LOG_DEBUG3(logger, "Uname: Forwarding uname call to mock object.");
    // The substitute fills a local record. One that sets some fields and then fails leaves no
    // trace in u.
    UTSName answer;
    if (!mock(&answer))
    {
        BASE_LOG_DEBUG3(logger, "Uname: mock uname() returned an error");
        return false;
    }
    u = answer;
    return true;
}

bool callUname(base::String& sysname, base::String& release, base::String& version,
               base::String& machine)
{
    UTSName u;
    // On failure u still holds its empty texts, and these are what the assignments below hand out.
    // The nodename is not passed on.
    const bool ok = callUname(u);
    sysname = u.sysname;
    release = u.release;
    version = u.version;
    machine = u.machine;
    return ok;
}
}  // namespace TOVIKNS2
