// VMwareESX.h - the service console of a VMware ESX host: recognising it and
// asking the host's own tools for its processor count and memory.
//
//   if (TOVIKNS2::Platform::runningOnVMwareESX())
//       n = TOVIKNS2::Platform::getVMwareInfo("system.cpu.number");   // may throw
//
// In the service console the machine's /proc files describe the console, not
// the host. runningOnVMwareESX is true when "/usr/bin/vimsh" or
// "/usr/bin/vmware-cmd" exists and the operating system details name the
// vendor "VMware" exactly (the details are asked only when a tool exists).
// vimshCmdAvail: "/usr/bin/vimsh" exists. Both test the paths through the
// host root on every call and keep nothing.
//
// getVMwareInfo(name) answers one resource variable of vmware-cmd's naming:
// with vimsh installed from the host summary
// ("/usr/bin/vimsh -n -e hostsvc/hostsummary", run as root), else from
// "/usr/bin/vmware-cmd -s getresource <name>" (run as root, 60 s):
//   name matches (case ignored)   vimsh field     result
//   "cpu"                         numCpuCores     as printed
//   "totalm"                      memorySize      / 1024 (bytes to KiB)
//   "avail"                       MemoryUsage     * 1024 (MiB to KiB; the
//                                                 host's memory in use)
// The first row that matches wins; a name matching none goes to vmware-cmd.
// The vimsh road needs exactly one summary line holding the field; the value
// is the line's first number (a "0x" literal when it comes first). The
// vmware-cmd road takes the first number of the output.
//
// getVMwareMemoryInformation: false, outputs untouched, outside an ESX
// console; otherwise total and free physical memory of the host in KiB,
// swap 0, true. On the vimsh road free is the total less the memory in use
// (never below 0); vmware-cmd's "system.mem.avail" is taken as free. A value
// that cannot be had logs at error level ("Memory: ...") and gives false, so
// that the caller reads /proc/meminfo instead.
//
// Errors: getVMwareInfo and its two roads throw FailedToGetVariableException
// "<name>: <text>" (error code and sub-class id -1) when no value can be had:
// no or several matching summary lines, no number, or a tool that cannot be
// run or fails. Exceptions of getOSDetails pass through runningOnVMwareESX.
// Logging: "tovik.common", prefixes "vimsh_fcns: " and "Memory: ".
// Thread-safety: no state; any thread.
#pragma once

#include "base/Exception.h"
#include "base/Types.h"
#include "hardware/Export.h"

namespace TOVIKNS2
{
namespace Platform
{
BASE_DECLARE_EXCEPTION(FailedToGetVariable);

[[nodiscard]] HARDWARE_API bool runningOnVMwareESX();
[[nodiscard]] HARDWARE_API bool vimshCmdAvail();

HARDWARE_API base::UInt64 getVMwareInfo(const char* name);
HARDWARE_API base::UInt64 getVIMSHinfo(const char* name);
HARDWARE_API base::UInt64 getVMwareSystemResourceVariable(const char* name);

[[nodiscard]] HARDWARE_API bool getVMwareMemoryInformation(base::UInt64& totalPhysical,
                                                           base::UInt64& freePhysical,
                                                           base::UInt64& totalSwap,
                                                           base::UInt64& freeSwap);
}  // namespace Platform
}  // namespace TOVIKNS2
