// OrvaneCommonX.h - the video controllers, monitors, pointing devices and
// keyboards that the X server's files describe.
//
//   Array<video_properties> cards = TOVIKNS2::find_x11_controllers(true, "");
//   Array<pointing_device_information> mice = TOVIKNS2::get_x11_pointing_devices();
//   Array<keyboard_information> keyboards = TOVIKNS2::get_x11_keyboards();
//
// Video controllers and monitors come from the X server's log: one record per
// "-->Screen" line whose Device section the log names (within the screen
// line and the 19 lines after it). The record carries the Device and Monitor
// section names, and, when all properties are asked for, the driver and its
// chipset family, the chipset the driver printed, resolution, depth, video
// memory, driver module and version, dots per inch, and the monitor's
// manufacturer and model from its EDID block. Everything is read with
// regular expressions over the log's lines; what is not found stays at the
// record's default.
//
// Pointing devices and keyboards come from the "InputDevice" sections of the
// first of "/etc/X11/XF86Config", "/usr/lib/X11/config/XF86Config" and
// "/etc/X11/xorg.conf" that has any (XConfig.h): sections whose driver holds
// "mouse", or is "kbd" or "keyboard" (letter case ignored); a "libinput" or
// "evdev" section is a keyboard when it sets an "Xkb..." option, else a
// pointing device. Where those give none (a current server configures its
// devices itself), they come from the first readable log of
// x11_log_candidates(): each "XINPUT: Adding extended input device "<name>"
// (type: MOUSE|TOUCHPAD|KEYBOARD, ...)" line, with the device file of its
// "config/udev: Adding input device <name> (<file>)" line and the keyboard's
// "xkb_layout" and "xkb_model" options.
//
// The X.Org 1.5 and later logs: a screen without a Device line in a log of a
// server that matched its drivers itself ("as autoconfigured driver") takes
// the screen's name as its device id; the driver is the first that speaks for
// the screen and was not unloaded again ("UnloadModule"); "EDID for output"
// blocks are monitor blocks; "using initial mode WxH" gives the resolution
// where no virtual size line does; monitor makers come from the system's PNP
// id table before the built-in one (XNames.h).
//
// Reading the log: a log may sit in a home, a place its user controls, so
// every log is read with FileUtils::readUserFileUnprivileged: as the
// unprivileged user, no final link followed, an open that never waits, a
// regular file owned by root (or the home's owner for a home's log; the
// process's own user always), at most 4 MiB (a longer log: its first 4 MiB,
// with a warning). A FIFO, a device or a link there counts as no log.
// The log that x11_log_candidates() yields is chosen once per detection pass
// (PassCache, 30 s) and shared by the video controllers, monitors, pointing
// devices and keyboards: the candidates are probed once, not once per class.
//
// Paths are those of the machine, placed under the machine root by the file
// readers. Errors: nothing throws but std::bad_alloc; a file that cannot be
// read gives false or an empty array, and every step that finds nothing is
// logged at debug level (category "tovik.common.X"). Any thread may call at
// any time.
#pragma once

#include "base/Array.h"
#include "base/String.h"
#include "hardware/Export.h"
#include "hardware/HardwareRecords.h"

namespace TOVIKNS2
{
// find_x11_controllers (log analysis): appends one record per screen of the
// log at logPath to controllers (never cleared; a screen without a Device
// section name appends nothing). With allProperties false a record carries
// only device_id and monitor_device_id. False, controllers untouched, only
// when the log cannot be read; true otherwise, also when nothing was found.
// Video memory that does not fit in 32 bits is given as 4294967295 bytes.
[[nodiscard]] HARDWARE_API bool find_x11_controllers(const base::String& logPath,
                                                     base::Array<video_properties>& controllers,
                                                     bool allProperties);

// x11_log_candidates: the places of the X server's log, in the order they
// are tried: "/var/log/XFree86.0.log", "/var/log/XFree86.1.log",
// "/var/log/Xorg.0.log", "/var/X11/Xserver/logs/X0.log",
// "/var/X11/Xserver/logs/X1.log", "/var/X11/Xserver/logs/Xstartup.0.log",
// "/var/X11/Xserver/logs/Xstartup.1.log", then the logs of servers running
// without root's rights: "/root/.local/share/xorg/Xorg.0.log" and
// "/home/<user>/.local/share/xorg/Xorg.0.log" for each folder of "/home" in
// name order.
HARDWARE_API base::StringArray x11_log_candidates();

// find_x11_controllers (front end): the records of logPath when it is not
// empty and can be read, else of the first readable log of
// x11_log_candidates(). One log only, even when it yields nothing; empty when
// none can be read.
HARDWARE_API base::Array<video_properties> find_x11_controllers(bool allProperties,
                                                                const base::String& logPath);

// get_x11_pointing_devices: one record per mouse section, in file order.
// device_id is the "Identifier" (or "PointingDevice<n>", n the records
// before it, raised past identifiers already given); protocol and device_file are the last
// "Protocol" and "Device" options; hardware_type, name and number_of_buttons are guessed from them;
// status stays empty.
HARDWARE_API base::Array<pointing_device_information> get_x11_pointing_devices();

// get_x11_keyboards: one record per keyboard section, in file order.
// device_id is the "Identifier" (name "Keyboard <identifier>"), or
// "Keyboard<n>" with an empty name; layout and model are the last "XkbLayout"
// and "XkbModel" options; description is "<layout> <model> keyboard", or
// "unknown keyboard" when either is missing.
HARDWARE_API base::Array<keyboard_information> get_x11_keyboards();
}  // namespace TOVIKNS2
