// LinuxModems.h - modems on the serial ports, found by talking Hayes AT
// commands to them.
//
//   for (const TOVIKNS2::modem_information& m : TOVIKNS2::Platform::get_all_modems())
//       ... m.device_id ("/dev/ttyS1"), m.model, m.max_baud_rate_to_phone ...
//
// get_all_modems tries "/dev/ttyS0" to "/dev/ttyS31" (indexes 0 to 31) and
// "/dev/ttyS00" to "/dev/ttyS08" (indexes 100 to 108), through the host
// root, with probe_serial_port each. A port is probed only when it opens
// (read and write, never as the controlling terminal), the kernel reports a
// UART type for it (TIOCGSERIAL through callIoctl), it is no console of the
// kernel (/proc/consoles) and no other process has it open (a getty, a dial-
// up daemon: /proc/<pid>/fd). Its line settings are saved, echo and
// canonical input switched off for the dialogue, and the saved settings put
// back before it is closed; pending output is discarded so that the close
// cannot wait. The descriptor stays non-blocking: every read follows a
// readiness wait and a write the line cannot take at once counts as failed,
// so no step waits longer than its time-out.
//
// The dialogue: "at" (a modem has a reply line that is "OK" ignoring case
// and blanks); then "ati3" (first reply line, trimmed: Model; "INT" or
// "Internal" in it makes DeviceType "Internal Modem", "EXT" or "External"
// "External Modem", both or neither "Unknown"), "ats0?" (first digits: 0
// AnswerMode 3, more 5; none 1) and "ati0" (first "<digits>K" or digits:
// the speed of guess_speed). Name is DeviceType, or "<Model> modem", or
// "Unknown modem". DeviceID is the path, Index the port index, Status "OK",
// MaxBaudRateToSerialPort the port's base baud rate.
//
// modem_functions (the dialogue's steps): get_modem_response writes the
// command as given, sleeps the delay (base::getClock()), then gathers: a
// first piece with the delay as time-out, further pieces with 1000 ms, until
// a piece is empty or exactly "\n". get_input gathers reads of at least the
// minimum size while the descriptor turns readable within the time-out; a
// shorter read ends it unappended; it stops at 16 KiB. A reply stops growing
// at 64 KiB. get_filtered_modem_response sends the command and "\n" and
// returns the reply's non-empty lines other than the echoed command and
// "OK" (exact comparisons). guess_speed: the first of "56" 56000, "33" 33600,
// "28" 28800, "19" 19200, "14" 14400, "96" 9600, "24" 2400, "12" 1200 that
// begins the text; 0 otherwise.
//
// Logging: "tovik.common", prefix "Linux POTSModem: ", debug level.
// Errors: nothing thrown of its own; a port that fails a step is passed
// over. Thread-safety: no shared state; two calls at once may probe the same
// port (the second then finds it in use).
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
namespace modem_functions
{
HARDWARE_API int delay(int milliseconds);
HARDWARE_API base::String get_input(int fd, int timeoutMilliseconds, int minimumChunk);
HARDWARE_API base::String get_modem_response(int fd, const base::String& command,
                                             int delayMilliseconds);
HARDWARE_API base::StringArray get_filtered_modem_response(int fd, const base::String& command,
                                                           int delayMilliseconds);
HARDWARE_API base::UInt32 guess_speed(const base::String& text);
}  // namespace modem_functions

HARDWARE_API base::Array<modem_information> get_all_modems();

// probe_serial_port: one device. serialPort tells whether it counts as a
// serial port (it opened and reported a UART type); true with the record
// filled when a modem answered.
[[nodiscard]] HARDWARE_API bool probe_serial_port(const base::String& path, base::UInt32 index,
                                                  modem_information& record, bool& serialPort);
}  // namespace Platform
}  // namespace TOVIKNS2
