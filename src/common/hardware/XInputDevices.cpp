// The pointing devices and keyboards of the X server configuration, or of
// its log where the configuration has none (OrvaneCommonX.h).
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "hardware/OrvaneCommonX.h"
#include "hardware/XConfig.h"
#include "hardware/detail/XLogChoice.h"
#include "hardware/detail/XLogText.h"
#include "hardware/detail/XNames.h"
#include "text/OrvaneTextOperations.h"
#include "text/RegularExpression.h"

namespace TOVIKNS2
{
using base::Array;
using base::Format;
using base::String;
using base::StringArray;
using base::UInt32;
using base::UInt64;
using XDetail::CASE_INSENSITIVE;
using XDetail::CASE_SENSITIVE;
using XDetail::chosenLog;
using XDetail::ChosenLog;
using XDetail::matchIn;

namespace
{

// Builds the lists of mice and keyboards that the X server is set up with. Both public functions
// walk the InputDevice sections of the first configuration file that has some, sort them by
// driver, settle an identifier, and fill the record from the section's "Option" lines. When that
// yields no record of the wanted kind, they turn to loggedInputDevices, which pieces devices
// together from lines of the server log. The mouse and keyboard tests must stay in step, because a
// libinput or evdev section is told apart just by its keyboard options.
constexpr const char* X_CONFIG_FILES[] = {
    "/etc/X11/XF86Config",
    "/usr/lib/X11/config/XF86Config",
    "/etc/X11/xorg.conf",
};

// The "InputDevice" sections of the first configuration file that has any;
// log(message) receives the per-file messages.
template <typename Log>
X11ConfigSections firstInputDevices(Log log)
{
    // Order matters: the first file with an InputDevice section wins, and sections of different
    // files are not merged.
    for (const char* candidate : X_CONFIG_FILES)
    {
        // Quote removal is on, so drivers, identifiers and option names can be compared later
        // without their quotes.
        X11ConfigSections sections = get_x11_config_sections(candidate, "InputDevice", true);
        if (sections.empty())
        {
            // Readability is asked again just to choose the message; an unreadable file and one
            // without such sections are both passed over.
            log(Format(base::FileSystem::canRead(base::fixedPath(candidate))
                           ? "Could not find any InputDevice sections in %1"
                           : "Could not read X11 config file at %1",
                       candidate));
            continue;
        }
        log(Format("Found %1 InputDevice sections in %2", sections.size(), candidate));
        return sections;
    }
    return X11ConfigSections();
}

// The first value of the section's "Driver" option; empty (logged) when it
// has none.
template <typename Log>
String driverOf(const x11_config_section_entry& section, Log log)
{
    // An empty return tells both callers to skip the section, as a driver is what decides the kind
    // of device.
    StringArray driver;
    if (!section.find_option("Driver", driver, false))
    {
        log(Format("Section \"%1\" did not contain driver option", section.name));
        return String();
    }
    if (driver.empty())
    {
        log("Found a \"Driver\" option with no flags");
        return String();
    }
    return driver[0];
}

// The first value of "Identifier", or inventedPrefix + count when the option
// is missing or has no value; invented tells which.
template <typename Log>
String identifierOf(const x11_config_section_entry& section, const char* inventedPrefix,
                    std::size_t count, bool& invented, Log log, const StringArray& taken)
{
    StringArray identifier;
    const bool found = section.find_option("Identifier", identifier, false);
    // The option can be present without a value, and then identifier[0] would not exist; this case
    // is handled like a missing option.
    invented = !found || identifier.empty();
    if (!invented)
    {
        return identifier[0];
    }
    log(found ? "Identifier option was empty.  Inventing an identifier."
              : "Could not find an identifier in the inputdevice section.  Inventing one.");
    // Counted from the records before it, past any a section already names.
    String id;
    // Starts at the number of records so far and counts up past names in use. With one earlier
    // record called PointingDevice1, count starts at 1, that name is taken, and the result is
    // PointingDevice2.
    do
    {
        id = Format("%1%2", inventedPrefix, count++);
    } while (std::find(taken.begin(), taken.end(), id) != taken.end());
    return id;
}

// A libinput or evdev section (the drivers of current servers) that sets a
// keyboard layout, model or options ("XkbLayout"...) is a keyboard; any other
// is a pointing device.
bool isGenericInputDriver(const String& driver)
{
    // These drivers serve both kinds of device, so a match here settles nothing until
    // hasKeyboardOptions has been asked as well.
    return driver.equalsIgnoreCase("libinput") || driver.equalsIgnoreCase("evdev");
}

bool hasKeyboardOptions(const x11_config_section_entry& section)
{
    // A line such as Option "XkbLayout" "us" is stored under the key Option, so the name to test
    // is the first value and not the key.
    Array<StringArray> options;
    if (!section.find_all_options("Option", options, false)) return false;
    for (const StringArray& values : options)
    {
        // The prefix test takes in the whole family, such as XkbLayout, XkbModel and XkbOptions.
        // One hit is enough to make the section a keyboard.
        if (!values.empty() && values[0].startsWith("Xkb")) return true;
        if (!values.empty() && values[0].startsWith("xkb")) return true;
    }
    return false;
}

// The input devices a server without InputDevice sections found itself, as
// its log lists them: "XINPUT: Adding extended input device \"<name>\"
// (type: <TYPE>, id <n>)", the device file from "config/udev: Adding input
// device <name> (<file>)", keyboard layout and model from "<name>: Option
// \"xkb_layout\" \"<value>\"".
struct LoggedInputDevice
{
    String name;
    String type;
    String deviceFile;
    String layout;
    String model;
};

// Collects device lines, device files and keyboard settings in one pass over the log and joins
// them by device name afterwards, so the order of the lines does not matter. The devices come back
// in log order.
Array<LoggedInputDevice> loggedInputDevices()
{
    Array<LoggedInputDevice> devices;
    // The shared pointer has to live as long as the two references below, which point into the
    // object it holds.
    const std::shared_ptr<const ChosenLog> log = chosenLog();
    const String& chosen = log->path;
    const StringArray& lines = log->lines;
    if (chosen.empty()) return devices;
    const String added = "XINPUT: Adding extended input device \"";
    const String udev = "config/udev: Adding input device ";
    // Both maps are keyed by device name; a later log line for the same name replaces the earlier
    // value.
    std::map<std::string, String> files;
    std::map<std::string, std::pair<String, String>> xkb;
    for (const String& line : lines)
    {
        std::size_t at = line.indexOf(udev);
        if (at != String::npos)
        {
            const String rest = line.substring(at + udev.length());
            // The last " (" is taken, so parentheses within a name survive: "Pad (USB)
            // (/dev/input/event3)" gives the name "Pad (USB)" and the file "/dev/input/event3".
            const std::size_t open = rest.lastIndexOf(" (");
            // The length drops three characters besides the name: the blank and bracket before the
            // file and the bracket after it. For "Mouse (/dev/input/event3)" that is 25 - 5 - 3 =
            // 17, the length of the path. Lines of another shape are ignored.
            if (open != String::npos && rest.endsWith(")"))
                files[rest.substring(0, open).c_str()] =
                    rest.substring(open + 2, rest.length() - open - 3);
            continue;
        }
        at = line.indexOf(added);
        if (at != String::npos)
        {
            const String rest = line.substring(at + added.length());
            // Searching for the quote together with the type label lets a name contain quotes of
            // its own.
            const std::size_t close = rest.indexOf("\" (type: ");
            if (close == String::npos) continue;
            LoggedInputDevice device;
            device.name = rest.substring(0, close);
            // Nine is the length of the separator just found, from the closing quote to the blank
            // after the colon. What follows, such as "MOUSE, id 8)", is cut at the comma to leave
            // "MOUSE".
            const String after = rest.substring(close + 9);
            const std::size_t comma = after.indexOf(',');
            device.type = comma == String::npos ? after : after.substring(0, comma);
            devices.push_back(device);
            continue;
        }
        for (const char* option : {": Option \"xkb_layout\" \"", ": Option \"xkb_model\" \""})
        {
            at = line.indexOf(option);
            if (at == String::npos) continue;
            // Skips a marker such as "(**) " in front of the name. In "(**) AT Keyboard: Option
            // ..." the bracket is at 3, so the name starts at 5 and runs up to the option text. If
            // no bracket comes before the option, the name starts at the beginning of the line.
            std::size_t nameStart = line.indexOf(") ");
            nameStart = nameStart == String::npos || nameStart > at ? 0 : nameStart + 2;
            const String name = line.substring(nameStart, at - nameStart).trim();
            String value = line.substring(at + std::strlen(option));
            // The search text already took in the opening quote, so just the closing one is left
            // to remove.
            if (value.endsWith("\"")) value = value.substring(0, value.length() - 1);
            // Layout and model arrive on separate lines; taking the entry by reference lets the
            // second line fill its half of the pair without touching the other.
            auto& entry = xkb[name.c_str()];
            (std::strstr(option, "layout") != nullptr ? entry.first : entry.second) = value;
        }
    }
    // The join needs the same name in each kind of line. A device without a matching line keeps an
    // empty file, layout or model, and two devices of one name receive the same values.
    for (LoggedInputDevice& device : devices)
    {
        const auto file = files.find(device.name.c_str());
        if (file != files.end()) device.deviceFile = file->second;
        const auto keys = xkb.find(device.name.c_str());
        if (keys != xkb.end())
        {
            device.layout = keys->second.first;
            device.model = keys->second.second;
        }
    }
    X_MOUSE_DEBUG(Format("Found %1 input devices in %2", devices.size(), chosen));
    return devices;
}

// Calls use(name, value) for every "Option" line of two values or more, in
// the order of the section's options.
template <typename Log, typename Use>
void forEachSubOption(const x11_config_section_entry& section, Log log, Use use)
{
    // The lookup ignores case, so lines spelled "option" are included. They come in key order
    // first and file order within a key.
    Array<StringArray> options;
    if (!section.find_all_options("Option", options, false))
    {
        log("Input section contained no options named \"Option\"");
        return;
    }
    log(Format("Found %1 options that match \"Option\"", options.size()));
    for (const StringArray& values : options)
    {
        if (values.empty())
        {
            log("An empty option was flagged as matching \"Option\"");
        }
        else if (values.size() == 1)
        {
            log("Ignoring incomplete option " + values[0]);
        }
        else
        {
            log("Checking suboption " + values[0]);
            // Values after the second are not passed on. When a name occurs twice, use is called
            // twice, so a callback that assigns keeps the last value.
            use(values[0], values[1]);
        }
    }
}

}  // namespace

// Makes one record for each section whose driver is taken for a mouse, and reads the log if that
// leaves the list empty. Identifiers, protocol and device file come from the section; hardware
// type, name and button count are guesses derived from them.
Array<pointing_device_information> get_x11_pointing_devices()
{
    const auto log = [](const String& message) { X_MOUSE_DEBUG(message); };
    log("get_x11_pointing_devices() called");
    Array<pointing_device_information> devices;
    const RegularExpression mouse(".*mouse.*", CASE_INSENSITIVE);
    for (const x11_config_section_entry& section : firstInputDevices(log))
    {
        const String driver = driverOf(section, log);
        if (driver.empty())
        {
            continue;
        }
        // A driver with "mouse" anywhere in its name passes, for instance "vmmouse". A libinput or
        // evdev section passes if it sets no keyboard options; any other driver, such as "kbd", is
        // turned away.
        if (!mouse.matches(driver) &&
            !(isGenericInputDriver(driver) && !hasKeyboardOptions(section)))
        {
            log("Section was a driver for " + driver + ", not a mouse");
            continue;
        }
        log("Found driver line for mouse");
        pointing_device_information device;
        bool invented = false;
        // Rebuilt for each section, so that an invented identifier avoids those of all records
        // made so far.
        StringArray taken;
        for (const pointing_device_information& d : devices) taken.push_back(d.device_id);
        device.device_id =
            identifierOf(section, "PointingDevice", devices.size(), invented, log, taken);
        if (!invented)
        {
            log("Found pointing device with identifier " + device.device_id);
        }
        forEachSubOption(section, log,
                         [&](const String& name, const String& value)
                         {
                             // The button count is guessed from the protocol, so a section without
                             // a Protocol line keeps the record's initial count.
                             if (name.equalsIgnoreCase("Protocol"))
                             {
                                 device.protocol = value;
                                 log("Setting protocol to " + value);
                                 device.number_of_buttons = guess_num_buttons(value);
                                 log(Format("Guessing device has %1 buttons",
                                            unsigned(device.number_of_buttons)));
                             }
                             else if (name.equalsIgnoreCase("Device"))
                             {
                                 device.device_file = value;
                                 log("Setting device file to " + value);
                             }
                         });
        // These guesses wait until all options are read, because Device and Protocol may stand in
        // either order. The name guess also needs the hardware type set on the line before it.
        // Without a Device line the guess is made from an empty path.
        device.hardware_type = guess_hardware_type(device.device_file);
        device.name = guess_device_name(device.protocol, device.hardware_type);
        log("Guessing hardware type to be " + device.hardware_type);
        devices.push_back(device);
    }
    // The test is on the records and not on the configuration: a file that describes just a
    // keyboard still sends the search for mice to the log.
    if (devices.empty())
    {
        for (const LoggedInputDevice& logged : loggedInputDevices())
        {
            // Other types in the log, keyboards among them, are left out here.
            if (!logged.type.equalsIgnoreCase("MOUSE") && !logged.type.equalsIgnoreCase("TOUCHPAD"))
                continue;
            pointing_device_information device;
            // The log gives one name, which serves as both identifier and display name. Protocol
            // and button count are not set from the log and keep their initial values.
            device.device_id = logged.name;
            device.name = logged.name;
            device.device_file = logged.deviceFile;
            device.hardware_type = guess_hardware_type(device.device_file);
            log("Found pointing device " + device.name + " in the X server log");
            devices.push_back(device);
        }
    }
    log(Format("get_x11_pointing_devices() done.  Found %1 pointing devices", devices.size()));
    return devices;
}

// Follows the same course as get_x11_pointing_devices, with the driver test turned round and with
// layout and model read in place of protocol and device file.
Array<keyboard_information> get_x11_keyboards()
{
    const auto log = [](const String& message) { X_KEYBOARD_DEBUG(message); };
    log("get_x11_keyboards() called");
    Array<keyboard_information> keyboards;
    for (const x11_config_section_entry& section : firstInputDevices(log))
    {
        const String driver = driverOf(section, log);
        if (driver.empty())
        {
            continue;
        }
        // For libinput and evdev this is the exact opposite of the mouse test, so such a section
        // lands in one of the two lists and not in both. A change to one condition needs the same
        // change in the other.
        if (!driver.equalsIgnoreCase("keyboard") && !driver.equalsIgnoreCase("kbd") &&
            !(isGenericInputDriver(driver) && hasKeyboardOptions(section)))
        {
            log("Section was a driver for " + driver + ", not a keyboard");
            continue;
        }
        log("Found driver line for keyboard, driver=" + driver);
        keyboard_information keyboard;
        bool invented = false;
        StringArray taken;
        for (const keyboard_information& k : keyboards) taken.push_back(k.device_id);
        keyboard.device_id =
            identifierOf(section, "Keyboard", keyboards.size(), invented, log, taken);
        // The display name is built from an identifier the file really gives; with an invented
        // one, such as Keyboard0, name keeps its initial value.
        if (!invented)
        {
            keyboard.name = "Keyboard " + keyboard.device_id;
            log("Found keyboard with identifier " + keyboard.device_id);
        }
        forEachSubOption(section, log,
                         [&](const String& name, const String& value)
                         {
                             // Just these two options reach the record. Others with the Xkb prefix
                             // still help to recognise the section as a keyboard but are not
                             // stored.
                             if (name.equalsIgnoreCase("XkbModel"))
                             {
                                 keyboard.model = value;
                                 log("Setting model to " + value);
                             }
                             else if (name.equalsIgnoreCase("XkbLayout"))
                             {
                                 keyboard.layout = value;
                                 log("Setting layout to " + value);
                             }
                         });
        // Both parts are needed for a description: layout "us" and model "pc105" give "us pc105
        // keyboard", while a layout alone gives "unknown keyboard" and remains readable in its own
        // field.
        if (keyboard.layout.empty() || keyboard.model.empty())
        {
            keyboard.description = "unknown keyboard";
            log("Model or layout not found.  Setting description to " + keyboard.description);
        }
        else
        {
            keyboard.description = keyboard.layout + " " + keyboard.model + " keyboard";
            log("Setting description to " + keyboard.description);
        }
        keyboards.push_back(keyboard);
    }
    // As with the mice, the log is read whenever no section became a keyboard, even if the
    // configuration has InputDevice sections.
    if (keyboards.empty())
    {
        for (const LoggedInputDevice& logged : loggedInputDevices())
        {
            // The type must equal KEYBOARD apart from case, so an entry whose type merely contains
            // that word is skipped.
            if (!logged.type.equalsIgnoreCase("KEYBOARD")) continue;
            keyboard_information keyboard;
            keyboard.device_id = logged.name;
            keyboard.name = "Keyboard " + logged.name;
            keyboard.layout = logged.layout;
            keyboard.model = logged.model;
            // The same rule as for sections, so a device is described alike whichever source it
            // came from.
            keyboard.description = keyboard.layout.empty() || keyboard.model.empty()
                                       ? String("unknown keyboard")
                                       : keyboard.layout + " " + keyboard.model + " keyboard";
            log("Found keyboard " + logged.name + " in the X server log");
            keyboards.push_back(keyboard);
        }
    }
    log("get_x11_keyboards() done");
    return keyboards;
}

}  // namespace TOVIKNS2
