/*
 * Tests the replaceable system calls: uname, sysconf, sysinfo and the host lookup go to a bound
 * substitute if there is one. Uname and the host lookup take a function, while sysconf and sysinfo
 * take a value for a code. The bindings outlive a call, so each test ends them, by scope or by
 * hand, before it checks the unbound behaviour.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>

#include "base/TestLogAppender.h"
#include "software/TOVIK_MockNetDBFunction.h"
#include "software/TOVIK_MockSysconf.h"
#include "software/TOVIK_MockSysinfo.h"
#include "software/TOVIK_MockUname.h"

namespace
{
using base::String;
using TOVIKNS2::UTSName;

// Goes from the system to a substitute, to a failing one bound over it, and back to the system.
TEST(SystemCallSeams, UnameGoesToTheSystemUntilASubstituteIsBound)
{
    // The scope directs log output to this appender, so the test can look for the messages written
    // on the way.
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::LogAppenderScope scope(log);
    struct utsname real;
    ASSERT_EQ(0, ::uname(&real));

    UTSName u;
    ASSERT_TRUE(TOVIKNS2::callUname(u));
    EXPECT_EQ(String(real.sysname), u.sysname);
    EXPECT_EQ(String(real.release), u.release);
    EXPECT_EQ(String(real.version), u.version);
    EXPECT_EQ(String(real.machine), u.machine);
    EXPECT_EQ(String(real.nodename), u.nodename);
    EXPECT_TRUE(log->hasMessage("System uname reports:", base::E_DEBUG3_LEVEL));

    {
        // A substitute that fills one field: the others come back empty.
        TOVIKNS2::MockUnameScope only(
            [](UTSName* v)
            {
                v->sysname = "AIX";
                return true;
            });
        // The fields start as "x", so the empty ones below show that callUname replaces the whole
        // record.
        UTSName w{"x", "x", "x", "x", "x"};
        ASSERT_TRUE(TOVIKNS2::callUname(w));
        EXPECT_EQ("AIX", w.sysname);
        EXPECT_EQ("", w.release);
        EXPECT_EQ("", w.nodename);

        // A failing substitute: the record stays, the four texts are emptied.
        TOVIKNS2::MockUnameScope failing(
            [](UTSName* v)
            {
                // Written although the call fails; kept.sysname below stays "a", so nothing from a
                // failed substitute reaches the caller.
                v->sysname = "ignored";
                return false;
            });
        UTSName kept{"a", "b", "c", "d", "e"};
        EXPECT_FALSE(TOVIKNS2::callUname(kept));
        EXPECT_EQ("a", kept.sysname);
        EXPECT_EQ("e", kept.nodename);
        String s("s"), r("r"), v("v"), m("m");
        EXPECT_FALSE(TOVIKNS2::callUname(s, r, v, m));
        // The joined text is empty only if each of the four is.
        EXPECT_EQ("", s + r + v + m);
        EXPECT_TRUE(log->hasMessage("mock uname() returned an error", base::E_DEBUG3_LEVEL));
    }
    // Both scopes ended: the system answers again.
    String s, r, v, m;
    ASSERT_TRUE(TOVIKNS2::callUname(s, r, v, m));
    EXPECT_EQ(String(real.sysname), s);
}

TEST(SystemCallSeams, SetterReturnsThePreviousFunction)
{
    TOVIKNS2::MockUnameFunction first = [](UTSName* v)
    {
        v->sysname = "first";
        return true;
    };
    // The false result means nothing was bound before, so this relies on earlier tests having
    // removed their substitutes.
    EXPECT_FALSE(TOVIKNS2::setMockUnameFunction(first));
    TOVIKNS2::MockUnameFunction previous = TOVIKNS2::setMockUnameFunction(
        [](UTSName* v)
        {
            v->sysname = "second";
            return true;
        });
    UTSName u;
    ASSERT_TRUE(TOVIKNS2::callUname(u));
    EXPECT_EQ("second", u.sysname);
    // Putting the returned function back is how a caller can nest substitutes without a scope.
    TOVIKNS2::setMockUnameFunction(previous);
    ASSERT_TRUE(TOVIKNS2::callUname(u));
    EXPECT_EQ("first", u.sysname);
    // An empty function unbinds; without this line "first" would answer in later tests of the same
    // process.
    TOVIKNS2::setMockUnameFunction(TOVIKNS2::MockUnameFunction());
    struct utsname real;
    ASSERT_EQ(0, ::uname(&real));
    ASSERT_TRUE(TOVIKNS2::callUname(u));
    EXPECT_EQ(String(real.sysname), u.sysname);
}

TEST(SystemCallSeams, SysconfKeepsTheFirstBindingUntilUnbound)
{
    const long real = ::sysconf(_SC_PAGESIZE);
    TOVIKNS2::bindNameWithValue(_SC_PAGESIZE, 12345);
    // The second value is ignored, not put in place of the first: to change a bound value, unbind
    // the name first.
    TOVIKNS2::bindNameWithValue(_SC_PAGESIZE, 999);
    EXPECT_EQ(12345, TOVIKNS2::callSysconf(_SC_PAGESIZE));
    TOVIKNS2::unbindName(_SC_PAGESIZE);
    EXPECT_EQ(real, TOVIKNS2::callSysconf(_SC_PAGESIZE));
    EXPECT_EQ(-1, TOVIKNS2::callSysconf(-12345)) << "the system's failure is passed on";
}

// The return value is 4 in each case, the three letters of "abc" and the NUL, so a caller can see
// from it that the text was cut.
TEST(SystemCallSeams, SysinfoCopiesAsMuchAsFits)
{
    const int code = 514;
    TOVIKNS2::Sysinfo::bindNameWithValue(code, "abc");
    struct Case
    {
        long count;
        const char* buffer;
        const char* why;
    };
    const Case cases[] = {{10, "abc", "room for all and the NUL"},
                          {3, "ab", "cut to count - 1 and a NUL"},
                          {1, "zzzz", "no room: nothing written"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        char buffer[16];
        // A fill of "z" with a NUL at index 4 makes an unwritten buffer read "zzzz" and keeps the
        // comparison inside the array.
        std::memset(buffer, 'z', sizeof buffer);
        buffer[4] = '\0';
        EXPECT_EQ(4, TOVIKNS2::Sysinfo::callSysinfo(code, buffer, c.count));
        EXPECT_STREQ(c.buffer, buffer);
    }
    TOVIKNS2::Sysinfo::unbindName(code);
    char untouched[4] = "xy";
    // With no value bound the result is 0 and the buffer is left alone.
    EXPECT_EQ(0, TOVIKNS2::Sysinfo::callSysinfo(code, untouched, sizeof untouched));
    EXPECT_STREQ("xy", untouched);
}

TEST(SystemCallSeams, HostLookupForwardsToTheSubstitute)
{
    // Only the address is compared, so the fields can stay zero. Being static, it can be used in
    // the lambda without a capture.
    static hostent fake{};
    {
        TOVIKNS2::MockHostScope scope([](const String& name) -> const hostent*
                                      { return name == "pc042" ? &fake : nullptr; });
        EXPECT_EQ(&fake, TOVIKNS2::callGetHostByName("pc042"));
        EXPECT_EQ(nullptr, TOVIKNS2::callGetHostByName("other"));
    }
    // The scope has ended, so this asks the system, which must be able to resolve "localhost".
    const hostent* local = TOVIKNS2::callGetHostByName("localhost");
    ASSERT_NE(nullptr, local);
    EXPECT_NE(&fake, local);
}
}  // namespace
