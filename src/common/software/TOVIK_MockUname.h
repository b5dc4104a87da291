// TOVIK_MockUname.h - the uname seam: host facts that tests can replace.
//
// Code that wants the uname facts calls callUname instead of uname(2). Until a
// test binds a substitute, the call goes to the system; a bound substitute
// answers instead and the system is not asked.
//
//   TOVIKNS2::MockUnameScope scope([](TOVIKNS2::UTSName* u) {
//       u->sysname = "AIX"; u->release = "3"; u->version = "5"; u->machine = "00C4";
//       return true;
//   });
//   String os, release, version, machine;
//   TOVIKNS2::callUname(os, release, version, machine);   // "AIX", "3", "5", "00C4"
//
// The record form leaves the caller's record unchanged when the system or the
// substitute fails; the four-text form empties its four texts then. A fresh
// record of empty texts is what a substitute receives, so fields it does not
// fill come back empty.
// Logging: category "tovik.common.software.uname", prefix "Uname: ", debug3.
// Thread-safety: binding takes no lock. Bind and unbind only while no other
// thread calls the seam; calls alone may run from any number of threads.
// Errors: bool results; nothing throws but what a substitute throws.
#pragma once

#include <functional>

#include "base/String.h"
#include "software/Export.h"

namespace TOVIKNS2
{
// UTSName: the five uname fields, each the text up to its NUL.
struct SOFTWARE_API UTSName
{
    base::String sysname;
    base::String release;
    base::String version;
    base::String machine;
    base::String nodename;
};

typedef std::function<bool(UTSName*)> MockUnameFunction;

// setMockUnameFunction: binds a copy of f and returns the function bound
// before (possibly empty). An empty f restores the system's uname.
SOFTWARE_API MockUnameFunction setMockUnameFunction(MockUnameFunction f);

// MockUnameScope: binds f for its lifetime and binds the previous function
// again when it ends.
class SOFTWARE_API MockUnameScope
{
public:
    explicit MockUnameScope(MockUnameFunction f);
    ~MockUnameScope();
    MockUnameScope(const MockUnameScope&) = delete;
    MockUnameScope& operator=(const MockUnameScope&) = delete;

private:
    MockUnameFunction (*m_setter)(MockUnameFunction);
    MockUnameFunction m_previous;
};

// callUname (record): true with all five fields; false, record unchanged,
// when uname or the substitute fails.
[[nodiscard]] SOFTWARE_API bool callUname(UTSName& u);

// callUname (four texts): sysname, release, version and machine of the record
// form, assigned whatever the outcome (empty after a failure).
[[nodiscard]] SOFTWARE_API bool callUname(base::String& sysname, base::String& release,
                                          base::String& version, base::String& machine);
}  // namespace TOVIKNS2
