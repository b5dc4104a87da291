// LinuxParallelPorts.h - the parallel ports from the kernel's entries under
// "/proc/sys/dev/parport".
//
//   for (const base::String& port : TOVIKNS2::Platform::find_all_parallel_ports())
//   {
//       auto caps = TOVIKNS2::Platform::get_parallel_port_capabilities(port);
//       ... caps.first (descriptions), caps.second (codes) ...
//   }
//
// find_all_parallel_ports: the entry names of the folder (through the host
// root) in listing order, without ".", ".." and "default" (any case); empty
// when the folder cannot be read.
// get_parallel_port_capabilities: the port's "modes" file (read as the
// unprivileged user), each line cut at commas (empty pieces dropped, blanks
// kept), one description and one code per piece in file order:
//   PCSPP "PC-Style SPP" 3, TRISTATE "Bidirectional" 2,
//   COMPAT "Printer Compatibility Acceleration enabled" 2, EPP "EPP" 6,
//   ECP "ECP" 5, DMA "DMA Enabled" 2 (words compared ignoring case);
//   any other piece "Unknown flag \"<piece>\"" 1.
// Two empty arrays when the file cannot be read. A port name holding "/"
// or equal to "." or ".." names no port: two empty arrays.
//
// Logging: "tovik.common", prefix "ParallelPortScan: ", debug level.
// Errors: as above; nothing thrown but std::bad_alloc.
// Thread-safety: no state; any thread.
#pragma once

#include <utility>

#include "base/Array.h"
#include "base/String.h"
#include "base/Types.h"
#include "hardware/Export.h"

namespace TOVIKNS2
{
using parallel_port_capabilities = std::pair<base::StringArray, base::Array<base::UInt16>>;

namespace Platform
{
HARDWARE_API base::StringArray find_all_parallel_ports();
HARDWARE_API parallel_port_capabilities get_parallel_port_capabilities(const base::String& port);
}  // namespace Platform
}  // namespace TOVIKNS2
