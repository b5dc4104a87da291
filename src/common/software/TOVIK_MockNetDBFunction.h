// TOVIK_MockNetDBFunction.h - the gethostbyname seam.
//
//   TOVIKNS2::MockHostScope scope([](const String& name) -> const hostent* { return &fake; });
//   const hostent* h = TOVIKNS2::callGetHostByName("pc042");   // &fake
//
// Unbound, the call goes to gethostbyname(3). The pointer belongs to whoever
// produced it: the C library's static storage (overwritten by the next call on
// any thread) or the substitute. A null pointer is passed on as it comes.
// Logging: category "tovik.common.software.gethostbyname", prefix
// "Gethostbyname: ", debug3.
// Thread-safety: as the uname seam (bind only while no other thread calls).
// Errors: none of its own.
// No source of the system looks a host up through this seam today: it is a
// specified export of the library, kept for the callers and tests outside it.
#pragma once

#include <netdb.h>

#include <functional>

#include "base/String.h"
#include "software/Export.h"

namespace TOVIKNS2
{
typedef std::function<const hostent*(const base::String&)> MockHostFunction;

// setMockHostFunction: binds a copy of f, returns the previous function; an
// empty f restores the system's gethostbyname.
SOFTWARE_API MockHostFunction setMockHostFunction(MockHostFunction f);

class SOFTWARE_API MockHostScope
{
public:
    explicit MockHostScope(MockHostFunction f);
    ~MockHostScope();
    MockHostScope(const MockHostScope&) = delete;
    MockHostScope& operator=(const MockHostScope&) = delete;

private:
    MockHostFunction (*m_setter)(MockHostFunction);
    MockHostFunction m_previous;
};

SOFTWARE_API const hostent* callGetHostByName(const base::String& name);
}  // namespace TOVIKNS2
