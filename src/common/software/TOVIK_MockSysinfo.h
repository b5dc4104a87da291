// TOVIK_MockSysinfo.h - the seam of the Solaris-style sysinfo call.
//
// Linux has no sysinfo(2) of this kind: an unbound command code answers 0 and
// leaves the buffer alone. A bound code answers with its text, copied as
// sysinfo does it:
//
//   TOVIKNS2::Sysinfo::bindNameWithValue(SI_HW_PROVIDER, "abc");
//   char buf[3];
//   TOVIKNS2::Sysinfo::callSysinfo(SI_HW_PROVIDER, buf, sizeof buf);  // 4; buf "ab"
//
// callSysinfo copies at most count - 1 bytes and a NUL (nothing when count is
// 1 or less) and returns the size the whole text needs, NUL included. Binding
// a code that is already bound keeps the old text.
// Logging: category "tovik.common.software.sysinfo", prefix "Sysinfo: ", debug3.
// Thread-safety: as the sysconf seam. Errors: none.
// No source of the system calls this seam today: it is a specified export of
// the library, kept for the callers and tests outside it.
#pragma once

#include "base/String.h"
#include "software/Export.h"

namespace TOVIKNS2
{
namespace Sysinfo
{
SOFTWARE_API void bindNameWithValue(int command, const base::String& value);
SOFTWARE_API void unbindName(int command);
// REQUIRES: buffer holds count bytes (it may be null when count <= 1).
SOFTWARE_API long callSysinfo(int command, char* buffer, long count);
}  // namespace Sysinfo
}  // namespace TOVIKNS2
