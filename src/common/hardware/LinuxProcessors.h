// LinuxProcessors.h - the processors of the computer from /proc/cpuinfo.
//
//   for (const TOVIKNS2::processor_information& p : TOVIKNS2::Platform::get_all_processors())
//       ... p.device_id ("cpu00"), p.name, p.current_clock_speed ...
//   base::UInt32 n = TOVIKNS2::Platform::get_number_of_processors();
//
// get_all_processors reads "/proc/cpuinfo" (through the host root, with the
// process's rights) and makes one record per "processor" line, that is per
// logical processor, in file order (parse_cpuinfo); on a VMware ESX service
// console a single parsed record is copied up to the host's processor count
// (cpu01, cpu02, ... in the copies). get_number_of_processors counts the
// lines that begin with "processor" (read as the unprivileged user); on an
// ESX console it asks the host first and counts the lines when the host
// gives no count (or a count of 0).
//
// The parse: lines are split at blanks, the first word is the key (case
// ignored), the separator word after it is not checked. Before the first
// "processor" line everything is skipped. A record starts with Status "OK"
// and zeroes; "processor : N" gives DeviceID "cpu%02u" of N (N not a number:
// the record's index plus 1000; fewer than three words: no DeviceID).
// "vendor_id" takes the words from the third on; "cpu family", "model" and
// "stepping" need exactly their value word (4, 3, 3 words); "model name" at
// least one name word; "cpu MHz" exactly 4 words, rounded to the nearest
// MHz (a negative or non-finite speed counts as 0). Family, manufacturer and
// type come from ProcessorFunctions once both the family and the model
// number are known; Version is "model %d, stepping %d" once the model is.
// The name of a "model name" line is its brand string, with the
// manufacturer before it where the string does not hold it; names built
// from other lines (PowerPC, Alpha) get " processor" after them.
// get_all_processors takes the most the clock can be from cpufreq
// ("cpuinfo_max_freq"), else from the brand string's rated clock ("@
// 1.60GHz"), else the current clock; the address width is that of the
// running system's machine (uname: 64 for x86_64, aarch64, ppc64 and the
// other 64-bit kernels). A value that does not convert is 0 (the
// rule's other effects are skipped); numbers keep their low 16 bits where
// the field is 16-bit.
//
// Logging: "tovik.common", prefix "Processor: "; an unreadable file and a
// host count that cannot be had at error level, the rest at debug level.
// Errors: nothing thrown of its own; empty or partial results.
// Thread-safety: no state; any thread.
#pragma once

#include "base/Array.h"
#include "base/String.h"
#include "base/Types.h"
#include "hardware/Export.h"
#include "hardware/HardwareRecords.h"

namespace TOVIKNS2
{
namespace Platform
{
HARDWARE_API base::Array<processor_information> get_all_processors();
HARDWARE_API base::UInt32 get_number_of_processors();

// parse_cpuinfo: the records of a cpuinfo text, without the ESX adjustment.
HARDWARE_API base::Array<processor_information> parse_cpuinfo(const base::String& text);
}  // namespace Platform
}  // namespace TOVIKNS2
