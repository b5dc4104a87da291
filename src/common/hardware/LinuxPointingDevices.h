// LinuxPointingDevices.h - the Linux pointing-device, keyboard, monitor and
// video-controller queries, and the pointing-device fix-up from the mouse
// settings file.
//
//   base::Array<TOVIKNS2::pointing_device_information> mice = ...;  // from the X reader
//   (void)TOVIKNS2::Platform::cleanup_pointing_device_information(mice);
//
// On Linux the records of these devices come from the X server's files,
// which the providers read themselves: the four get_all_* queries return
// empty arrays (and log that they were called).
//
// cleanup_pointing_device_information reads "/etc/sysconfig/mouse" (through
// the host root) afresh on each call: lines "KEY=value", the key compared
// with FULLNAME, DEVICE and XMOUSETYPE ignoring case and untrimmed, the
// value the text up to the next "=" (a later line wins). FULLNAME and
// XMOUSETYPE lose their first and last characters (the quotes); DEVICE is
// taken as written. Without a readable file, or without both a name and a
// device, it returns false and leaves the array alone. Otherwise the mouse
// gets the hardware type "PS/2" (device under "/dev/psaux"), "USB" (under
// "/dev/input") or "Unknown", and a button count from the number word before
// the first "button" of its name (case ignored); without such a number, the
// count the protocol implies ("ps/2" 2, "imps/2" 3, case ignored; else 0).
// Every record whose device_file equals the mouse's takes its name and
// button count and the status "OK"; when none does, the mouse is appended
// with status "Unknown" and device_id the last part of its device path
// ("PointingDevice0" for a path without "/"). Then the result is true.
//
// Logging: "tovik.common", prefixes "PointingDevice: ", "Keyboard: ",
// "DesktopMonitor: ", "VideoController: ", debug level.
// Errors: results as above; std::bad_alloc only.
// Thread-safety: no state; any thread, each with its own array.
#pragma once

#include "base/Array.h"
#include "hardware/Export.h"
#include "hardware/HardwareRecords.h"

namespace TOVIKNS2
{
namespace Platform
{
HARDWARE_API base::Array<pointing_device_information> get_all_pointing_devices();
HARDWARE_API base::Array<keyboard_information> get_all_keyboards();
HARDWARE_API base::Array<video_properties> get_all_monitors();
HARDWARE_API base::Array<video_properties> get_all_video_controllers();

HARDWARE_API bool cleanup_pointing_device_information(
    base::Array<pointing_device_information>& devices);
}  // namespace Platform
}  // namespace TOVIKNS2
