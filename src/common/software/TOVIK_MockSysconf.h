// TOVIK_MockSysconf.h - the sysconf seam: configuration values that tests can
// fix.
//
//   TOVIKNS2::bindNameWithValue(_SC_NPROCESSORS_ONLN, 64);
//   TOVIKNS2::callSysconf(_SC_NPROCESSORS_ONLN);   // 64
//   TOVIKNS2::unbindName(_SC_NPROCESSORS_ONLN);    // the system answers again
//
// A bound name code answers with its value; any other code goes to sysconf(3),
// with its -1 and errno on failure. Binding a code that is already bound keeps
// the old value (unbind it first to change it).
// Logging: category "tovik.common.software.sysconf", prefix "Sysconf: ", debug3.
// Thread-safety: binding and unbinding take no lock; do them only while no
// other thread uses the seam. Errors: none of its own.
// No source of the system calls this seam today: it is a specified export of
// the library, kept for the callers and tests outside it.
#pragma once

#include "software/Export.h"

namespace TOVIKNS2
{
SOFTWARE_API void bindNameWithValue(int name, long value);
SOFTWARE_API void unbindName(int name);
SOFTWARE_API long callSysconf(int name);
}  // namespace TOVIKNS2
