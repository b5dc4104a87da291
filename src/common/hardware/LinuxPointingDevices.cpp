// LinuxPointingDevices.cpp - the empty Linux device queries and the mouse
// settings fix-up.
#include "hardware/LinuxPointingDevices.h"

#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "tovikcommon/FileUtils.h"

// Messages are built only when the level admits them, and name the
// function that logs.
#define POINTER_DEBUG(LOGGER, MESSAGE) \
    BASE_LOG_DEBUG(LOGGER, base::String("PointingDevice: ") + (MESSAGE))

namespace TOVIKNS2
{
namespace Platform
{
namespace
{
// Answers four device queries with empty arrays through one shared template, and merges the mouse
// described by a settings file into the caller's records. The fix-up first gathers the file's
// lines into a single record, then derives hardware type and button count from it. That record
// either overwrites fields of the entries with the same device file or is appended as a new entry.
// No state survives a call; the caller's array is the only thing changed.
const char* const MOUSE_SETTINGS = "/etc/sysconfig/mouse";

// Record appears only in the return type, so callers must name it explicitly. The text in done
// needs a %1, which receives the array's size, here 0.
template <typename Record>
base::Array<Record> nothingFound(const char* prefix, const char* called, const char* done)
{
    const base::Logger logger("tovik.common");
    base::Array<Record> result;
    BASE_LOG_DEBUG(logger, base::String(prefix) + called);
    BASE_LOG_DEBUG(logger, base::String(prefix) + base::Format(done, result.size()));
    return result;
}

// Judges by the path's beginning alone and asks no device: "/dev/input/mice" fails the first test,
// passes the second and gives "USB".
base::String guess_hardware_type(const base::String& deviceFile)
{
    if (deviceFile.startsWith("/dev/psaux")) return "PS/2";
    if (deviceFile.startsWith("/dev/input")) return "USB";
    return "Unknown";
}

// Compares the whole protocol name, so a longer name that merely contains "ps/2" gives 0, as does
// an empty one. Here 0 means that the count is not known.
base::UInt8 guess_num_buttons(const base::String& protocol)
{
    if (protocol.equalsIgnoreCase("ps/2")) return 2;
    if (protocol.equalsIgnoreCase("imps/2")) return 3;
    return 0;
}

// The text without its first and last characters (the quotes).
base::String unquoted(const base::String& value)
{
    // The length test keeps length() - 2 from going below zero. For "ImPS/2" in its quotes the
    // length is 8, so six characters from index 1 remain.
    return value.length() < 2 ? base::String() : value.substring(1, value.length() - 2);
}

// The button count the name shows; the protocol's when it shows none.
base::UInt8 buttonsOf(const base::Logger& logger, const pointing_device_information& mouse)
{
    // A lowered copy serves the search, so the name keeps its own case in the record and the log.
    base::String lower = mouse.name;
    lower.toLowerCase();
    const std::size_t at = lower.indexOf("button");
    // For "Generic 3 Button Mouse" the text before "button" is "generic 3 ", whose last word "3"
    // becomes the count.
    const base::StringArray before =
        at == base::String::npos ? base::StringArray() : lower.substring(0, at).tokenize();
    // Covers a name without "button" and one that starts with it; it also ensures that back()
    // below has an element.
    if (before.empty()) return guess_num_buttons(mouse.protocol);
    try
    {
        const base::UInt8 n = before.back().toUInt8();
        POINTER_DEBUG(logger, base::Format("Extra mouse config file shows #buttons=%1 for %2",
                                           static_cast<unsigned>(n), mouse.device_file));
        return n;
    }
    catch (const base::StringConversionException&)
    {
        // Reached when the word before "button" is no number, as in "Two Button Mouse"; the
        // protocol then decides.
        POINTER_DEBUG(logger,
                      base::Format("Extra mouse config file has unparsable #buttons for %1 (%2)",
                                   mouse.device_file, mouse.name));
        return guess_num_buttons(mouse.protocol);
    }
}
}  // namespace

base::Array<pointing_device_information> get_all_pointing_devices()
{
    return nothingFound<pointing_device_information>(
        "PointingDevice: ", "get_all_pointing_devices() called.",
        "get_all_pointing_devices() done.  Found %1 pointing devices.");
}

base::Array<keyboard_information> get_all_keyboards()
{
    return nothingFound<keyboard_information>("Keyboard: ", "get_all_keyboards() called.",
                                              "get_all_keyboards() done.  Found %1 keyboards.");
}

base::Array<video_properties> get_all_monitors()
{
    return nothingFound<video_properties>("DesktopMonitor: ", " get_all_monitors() called",
                                          " get_all_monitors() done.  Found %1 monitors");
}

base::Array<video_properties> get_all_video_controllers()
{
    return nothingFound<video_properties>(
        "VideoController: ", " get_all_video_controllers() called",
        " get_all_video_controllers() done.  Found %1 "
        "controllers");
}

// Changes devices only after both early returns, so a false result means the array is as the
// caller passed it.
bool cleanup_pointing_device_information(base::Array<pointing_device_information>& devices)
{
    const base::Logger logger("tovik.common");
    if (!base::FileSystem::canRead(base::fixedPath(MOUSE_SETTINGS)))
    {
        POINTER_DEBUG(logger, "Extra mouse config file was not available.  No fixup performed.");
        return false;
    }
    POINTER_DEBUG(logger,
                  base::Format("%1 is readable so this will attempt fixup", MOUSE_SETTINGS));
    // The read's result is ignored: if the text stays empty, the loop finds no entries and the
    // check for name and device ends the call with false.
    base::String text;
    (void)FileUtils::readContentsPrivileged(MOUSE_SETTINGS, text);

    // One record collects the whole file, so the lines may come in any order. It is also the
    // record appended at the end when nothing matches.
    pointing_device_information mouse;
    for (const base::String& line : text.tokenize("\n"))
    {
        POINTER_DEBUG(logger, "Extra config line: " + line);
        const base::StringArray pieces = line.tokenize("=");
        // Guards pieces[1]. A line without "=" or with nothing after it is skipped and leaves an
        // earlier value in place.
        if (pieces.size() < 2) continue;
        const base::String& key = pieces[0];
        const base::String& value = pieces[1];
        if (key.equalsIgnoreCase("FULLNAME"))
        {
            mouse.name = unquoted(value);
            POINTER_DEBUG(logger, base::Format("Found \"FULLNAME\" entry of %1", mouse.name));
        }
        else if (key.equalsIgnoreCase("DEVICE"))
        {
            mouse.device_file = value;
            POINTER_DEBUG(logger, base::Format("Found \"DEVICE\" entry of %1", mouse.device_file));
        }
        else if (key.equalsIgnoreCase("XMOUSETYPE"))
        {
            mouse.protocol = unquoted(value);
            POINTER_DEBUG(logger, base::Format("Found \"XMOUSETYPE\" entry of %1", mouse.protocol));
        }
    }
    // The device file is the key for matching and the name is what gets written, so neither can be
    // missing. The protocol may be: it only helps to find the button count.
    if (mouse.name.empty() || mouse.device_file.empty())
    {
        POINTER_DEBUG(logger,
                      "Extra mouse config file had no useable information. No fixup performed.");
        return false;
    }
    // Derived after the loop because the values come from different lines. The hardware type
    // reaches only an appended mouse; matching records keep their own.
    mouse.hardware_type = guess_hardware_type(mouse.device_file);
    mouse.number_of_buttons = buttonsOf(logger, mouse);

    bool matched = false;
    for (pointing_device_information& record : devices)
    {
        // The loop goes on after a match, since several records may share one device file.
        if (record.device_file != mouse.device_file) continue;
        matched = true;
        // Copied before the overwrite so the message can show both the old and the new name.
        const base::String oldName = record.name;
        record.name = mouse.name;
        POINTER_DEBUG(logger,
                      base::Format("Fixup from extra config changing name on %1 from \"%2\" to "
                                   "\"%3\"",
                                   record.device_id, oldName, record.name));
        const unsigned oldButtons = record.number_of_buttons;
        record.number_of_buttons = mouse.number_of_buttons;
        POINTER_DEBUG(logger,
                      base::Format("Fixup from extra config changing #buttons on %1 from %2 to %3",
                                   record.device_id, oldButtons,
                                   static_cast<unsigned>(record.number_of_buttons)));
        record.status = "OK";
        POINTER_DEBUG(logger,
                      base::Format("Assuming status of %1 is ok, as it exists in the X11 config "
                                   "and the extra mouse config",
                                   record.device_id));
    }
    // Returning here keeps a mouse that is already listed from being added a second time.
    if (matched)
    {
        POINTER_DEBUG(logger,
                      "The real pointing device was updated, so no new pointing device was added.");
        return true;
    }
    mouse.status = "Unknown";
    const std::size_t slash = mouse.device_file.lastIndexOf('/');
    // For "/dev/input/mice" the last slash is at index 10, so the id is the text from index 11,
    // "mice".
    mouse.device_id = slash == base::String::npos ? base::String("PointingDevice0")
                                                  : mouse.device_file.substring(slash + 1);
    POINTER_DEBUG(
        logger, base::Format("Device %1 was not found in the X11 config, but was in extra config.",
                             mouse.device_id));
    devices.push_back(mouse);
    return true;
}
}  // namespace Platform
}  // namespace TOVIKNS2
