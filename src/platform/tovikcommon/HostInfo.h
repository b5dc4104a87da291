// HostInfo.h - the host name, the calling thread's id, and text comparison.
//
//   String host = TOVIKNS2::getMyHostname();          // "pc042" (as the kernel has it)
//   UInt32 tid = TOVIKNS2::ThreadUtils::getThreadID();
//   bool same = TOVIKNS2::equals_ignorecase("ABC", "abc");   // true
//
// getMyHostname returns the name the kernel holds (gethostname), which may be
// a short name or a fully qualified one; callers that need the short form cut
// it at the first ".". The same text comes back on every call while nobody
// renames the host.
// Error mode: getMyHostname throws KovoLibraryException when the kernel
// refuses the name; the others cannot fail.
// Thread-safety: every function may be called from any thread.
#pragma once

#include "base/String.h"
#include "base/Types.h"
#include "tovikcommon/Export.h"

namespace TOVIKNS2
{
// getMyHostname: the host name. Throws KovoLibraryException
// ("Unable to get the host name: <errno text>") when gethostname fails.
TOVIKCOMMON_API base::String getMyHostname();

// equals_ignorecase: whole texts equal when ASCII letter case is ignored;
// other bytes must be equal.
TOVIKCOMMON_API bool equals_ignorecase(const base::String& a, const base::String& b);

struct TOVIKCOMMON_API ThreadUtils
{
    // getThreadID: the kernel's id of the calling thread (as "ps -L" shows
    // it), as an unsigned 32-bit number.
    static base::UInt32 getThreadID();
};
}  // namespace TOVIKNS2
