// AccessRefusal.h - the one way a caller is refused: the object manager's
// engine and server, and every provider that checks its caller itself.
//
//   if (!caller.isRoot())
//       wbem::refuseCaller(caller, "access denied: " + caller.toString() + " may not ...",
//                          "the debug helper serves root only");
//
// logAccessRefusal logs LINE, a refusal of WHO's request (access denied, or a
// request the server could not take), as an error of component
// "cimom.access": at most 5 lines a second for the unix socket's callers and
// 5 for the TCP port's (one limit for the whole process), then one line
// counting those not written, so that a flood of refused requests cannot grow
// the log faster than that. refuseCaller logs LINE so and throws
// CIMException ACCESS_DENIED with MESSAGE for the caller.
// Thread-safety: both may be called from any thread. Errors: logAccessRefusal
// throws nothing but std::bad_alloc.
#pragma once

#include "base/String.h"
#include "wbem/CallerIdentity.h"
#include "wbem/Export.h"

namespace wbem
{
WBEM_API void logAccessRefusal(const CallerIdentity& who, const base::String& line);

[[noreturn]] WBEM_API void refuseCaller(const CallerIdentity& who, const base::String& line,
                                        const base::String& message);
}  // namespace wbem
