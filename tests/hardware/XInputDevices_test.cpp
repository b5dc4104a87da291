// The pointing devices and keyboards of the X server configuration.
#include <gtest/gtest.h>

#include <sstream>

#include "base/IntrusiveReference.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "hardware/OrvaneCommonX.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace
{
using base::String;

// The reader tries these three paths in the order given here, which FirstFileWithInputDevices
// checks through the messages for unreadable files. Most tests write just the last one: the other
// two are absent from the temporary root, so the search reaches it.
constexpr const char* XF86CONFIG = "/etc/X11/XF86Config";
constexpr const char* LIB_XF86CONFIG = "/usr/lib/X11/config/XF86Config";
constexpr const char* XORG_CONF = "/etc/X11/xorg.conf";

// A temporary directory that stands in for the root of the examined machine through
// WEXCM_HOST_ROOT. The variable belongs to the whole process, so two live objects would compete
// for it; the tests therefore keep one per scope.
class XConfigMachine
{
public:
    // Takes an absolute path of the machine and drops its first character, so "/etc/X11/xorg.conf"
    // is written as "etc/X11/xorg.conf" below the directory. The path must start with a slash:
    // without one a letter would be lost, and an empty path makes substr throw.
    void file(const std::string& machinePath, const std::string& text) const
    {
        m_dir.write(machinePath.substr(1), text);
    }

private:
    // Must be declared before m_root, whose initializer reads its path. Members are destroyed in
    // reverse order, so m_root goes first, while the directory still exists.
    testsupport::TempDir m_dir{"xinput-test", 0755};
    testsupport::ScopedEnv m_root{"WEXCM_HOST_ROOT", m_dir.path().c_str()};
};

// The body has to end with a newline, or EndSection would be glued to the last option. The result
// ends with one too, so sections can be joined with + to build a configuration with several
// devices.
std::string inputDevice(const std::string& body)
{
    return "Section \"InputDevice\"\n" + body + "EndSection\n";
}

// Writes one line per record, in the order of the array, so a single string comparison covers
// content, number and order. An empty field leaves two bars side by side: in "Mouse0|USB|Generic
// USB Wheel Mouse|3||/dev/input/mice|IMPS/2" it is the status.
std::string describe(const base::Array<TOVIKNS2::pointing_device_information>& devices)
{
    std::ostringstream out;
    for (const auto& d : devices)
    {
        // The conversion makes the stream print the button count as digits; a character-sized
        // integer would otherwise come out as a character.
        out << d.device_id << '|' << d.hardware_type << '|' << d.name << '|'
            << unsigned(d.number_of_buttons) << '|' << d.status << '|' << d.device_file << '|'
            << d.protocol << '\n';
    }
    return out.str();
}

// The description comes first here and the identifier second, unlike in the pointing device form,
// so expected strings cannot be carried over from one to the other.
std::string describe(const base::Array<TOVIKNS2::keyboard_information>& keyboards)
{
    std::ostringstream out;
    for (const auto& k : keyboards)
    {
        out << k.description << '|' << k.device_id << '|' << k.layout << '|' << k.name << '|'
            << k.model << '\n';
    }
    return out.str();
}

// The hardware type follows from the device file and the button count from the protocol, and the
// name combines both: /dev/input/mice gives USB, IMPS/2 gives three buttons and a wheel. An
// invented identifier starts from the number of records so far. With "PointingDevice1" already
// given, the second record starts at 1, finds that name taken and becomes "PointingDevice2".
TEST(XInputDevices, PointingDevices)
{
    struct Case
    {
        // The full text of xorg.conf, a std::string because it is joined from several
        // inputDevice() results. The why text is printed with a failure to tell the cases apart.
        std::string sections;
        const char* expected;
        const char* why;
    } const cases[] = {
        {inputDevice("Identifier \"Mouse0\"\nDriver \"mouse\"\nOption \"Protocol\" \"IMPS/2\"\n"
                     "Option \"Device\" \"/dev/input/mice\"\n"),
         "Mouse0|USB|Generic USB Wheel Mouse|3||/dev/input/mice|IMPS/2\n", "a USB wheel mouse"},
        {inputDevice("Driver \"Mouse\"\nOption \"Protocol\" \"PS/2\"\nOption \"Device\" "
                     "\"/dev/psaux\"\n") +
             inputDevice("Driver \"vmmouse\"\nOption \"Protocol\" \"ps/2\"\n"
                         "Option \"Device\" \"/dev/mouse\"\n"),
         "PointingDevice0|PS/2|Generic PS/2 Mouse|2||/dev/psaux|PS/2\n"
         "PointingDevice1|Unknown|Generic Unknown Mouse|2||/dev/mouse|ps/2\n",
         "invented identifiers count the records; any driver holding mouse"},
        {inputDevice("Identifier \"PointingDevice1\"\nDriver \"mouse\"\n") +
             inputDevice("Driver \"mymouse2\"\nOption \"Protocol\" \"ExplorerPS/2\"\n"
                         "Option \"Device\" \"/dev/input/mouse0\"\n"),
         "PointingDevice1|Unknown|Unknown Unknown Pointing Device|0|||\n"
         "PointingDevice2|USB|Unknown USB Pointing Device|0||/dev/input/mouse0|ExplorerPS/2\n",
         "no options at all; an invented identifier passes over one already given"},
        {inputDevice("Identifier \"kbd\"\nDriver \"kbd\"\n") +
             inputDevice("Identifier \"touch\"\nDriver \"synaptics\"\n") +
             inputDevice("Identifier \"nodriver\"\n") + inputDevice("Identifier \"e\"\nDriver\n"),
         "", "keyboards, synaptics touchpads and sections without a usable driver are skipped"},
        {inputDevice("Identifier \"x\"\nDriver \"evdev\"\n") +
             inputDevice("Identifier \"pad\"\nDriver \"libinput\"\n"
                         "Option \"Device\" \"/dev/input/event6\"\n") +
             inputDevice("Identifier \"k\"\nDriver \"libinput\"\nOption \"XkbLayout\" \"de\"\n"),
         "x|Unknown|Unknown Unknown Pointing Device|0|||\n"
         "pad|USB|Unknown USB Pointing Device|0||/dev/input/event6|\n",
         "evdev and libinput sections without keyboard options are pointing devices"},
        {inputDevice("Identifier \"\"\nDriver \"mouse\"\nOption \"Protocol\"\n"
                     "Option \"Protocol\" \"IMPS/2\"\nOption \"Protocol\" \"PS/2\"\n"
                     "Option \"Device\" \"/dev/psaux\" \"extra\"\n"),
         "|PS/2|Generic PS/2 Mouse|2||/dev/psaux|PS/2\n",
         "an empty identifier is kept; an incomplete option is ignored; the last protocol wins"},
        {inputDevice("Identifier \"m\"\nDriver \"mouse\"\nOption \"Protocol\" \"IMPS/2\"\n"
                     "OPTION \"Protocol\" \"PS/2\"\noption \"protocol\" \"imps/2\"\n"
                     "Option \"device\" \"/DEV/PSAUX\"\n"),
         "m|Unknown|Generic Unknown Wheel Mouse|3||/DEV/PSAUX|imps/2\n",
         "options are visited in key order (OPTION, Option, option); device files keep case"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // A new root for each case, so that no configuration of an earlier case can be found.
        XConfigMachine machine;
        machine.file(XORG_CONF, c.sections);
        // In the last case the three spellings of the keyword sort by byte value, capitals first,
        // so "option" is visited last and its imps/2 replaces PS/2: three buttons and a wheel. The
        // path /DEV/PSAUX does not match in capitals, which leaves the hardware type Unknown.
        EXPECT_EQ(describe(TOVIKNS2::get_x11_pointing_devices()), c.expected);
    }
}

// A description such as "de pc105 keyboard" needs both layout and model; with one of them it is
// "unknown keyboard", though the known value still fills its own field. The name is "Keyboard "
// plus the identifier, and stays empty when the identifier was invented. Those are numbered as for
// pointing devices: after a given "Keyboard1" the second record becomes "Keyboard2".
TEST(XInputDevices, Keyboards)
{
    struct Case
    {
        std::string sections;
        const char* expected;
        const char* why;
    } const cases[] = {
        {inputDevice("Identifier \"Keyboard0\"\nDriver \"kbd\"\nOption \"XkbModel\" \"pc105\"\n"
                     "Option \"XkbLayout\" \"de\"\n"),
         "de pc105 keyboard|Keyboard0|de|Keyboard Keyboard0|pc105\n", "a complete keyboard"},
        {inputDevice("Driver \"KBD\"\nOption \"XkbLayout\" \"us\" \"intl\"\n") +
             inputDevice("Driver \"Keyboard\"\nOption \"xkbmodel\" \"pc104\"\n"),
         "unknown keyboard|Keyboard0|us||\nunknown keyboard|Keyboard1|||pc104\n",
         "invented identifiers leave the name empty; one of layout and model is not enough"},
        {inputDevice("Identifier \"Keyboard1\"\nDriver \"keyboard\"\nOption \"XkbLayout\"\n"
                     "Option \"XkbLayout\" \"us\"\nOption \"XkbLayout\" \"fr\"\n"
                     "Option \"XkbModel\" \"pc105\"\n") +
             inputDevice("Identifier\nDriver \"kbd\"\n"),
         "fr pc105 keyboard|Keyboard1|fr|Keyboard Keyboard1|pc105\n"
         "unknown keyboard|Keyboard2|||\n",
         "the last layout wins; an identifier line with no value invents one, unique"},
        {inputDevice("Identifier \"kb\"\nDriver \"libinput\"\nOption \"XkbLayout\" \"de\"\n"
                     "Option \"XkbModel\" \"pc105\"\n"),
         "de pc105 keyboard|kb|de|Keyboard kb|pc105\n", "a libinput keyboard"},
        {inputDevice("Identifier \"k\"\nDriver \"kbdx\"\n") +
             inputDevice("Identifier \"m\"\nDriver \"mykeyboard\"\n") +
             inputDevice("Identifier \"e\"\nDriver \"evdev\"\n"),
         "", "only kbd and keyboard, as whole words"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        XConfigMachine machine;
        machine.file(XORG_CONF, c.sections);
        // An empty string means no records at all. Driver names match without regard to case, as
        // KBD shows, but as whole words, whereas a pointing device driver merely has to contain
        // "mouse".
        EXPECT_EQ(describe(TOVIKNS2::get_x11_keyboards()), c.expected);
    }
}

// What a current desktop's server (libinput, no InputDevice sections)
// logs about its input devices.
const char* const LIBINPUT_LOG =
    "[    29.412] (II) config/udev: Adding input device Power Button (/dev/input/event0)\n"
    "[    29.412] (**) Power Button: Applying InputClass \"libinput keyboard catchall\"\n"
    "[    29.412] (II) Using input driver 'libinput' for 'Power Button'\n"
    "[    29.413] (II) XINPUT: Adding extended input device \"Power Button\" (type: KEYBOARD, "
    "id 6)\n"
    "[    29.420] (II) config/udev: Adding input device Logitech USB Optical Mouse "
    "(/dev/input/event3)\n"
    "[    29.420] (II) Using input driver 'libinput' for 'Logitech USB Optical Mouse'\n"
    "[    29.421] (II) XINPUT: Adding extended input device \"Logitech USB Optical Mouse\" "
    "(type: MOUSE, id 8)\n"
    "[    29.430] (II) config/udev: Adding input device SynPS/2 Synaptics TouchPad "
    "(/dev/input/event6)\n"
    "[    29.431] (II) XINPUT: Adding extended input device \"SynPS/2 Synaptics TouchPad\" "
    "(type: TOUCHPAD, id 12)\n"
    "[    29.440] (II) config/udev: Adding input device AT Translated Set 2 keyboard "
    "(/dev/input/event2)\n"
    "[    29.440] (**) AT Translated Set 2 keyboard: Option \"xkb_model\" \"pc105\"\n"
    "[    29.440] (**) AT Translated Set 2 keyboard: Option \"xkb_layout\" \"de\"\n"
    "[    29.441] (II) XINPUT: Adding extended input device \"AT Translated Set 2 keyboard\" "
    "(type: KEYBOARD, id 13)\n";

// Several log lines are joined by device name into one record: the config/udev line gives the
// device file, the XINPUT line the type, and the xkb lines layout and model. The type decides the
// list: MOUSE and TOUCHPAD are pointing devices, KEYBOARD is a keyboard, which is why the power
// button appears among the keyboards.
TEST(XInputDevices, ACurrentServersLogWhereNoSectionNamesThem)
{
    struct Case
    {
        const char* logPath;
        const char* why;
    } const cases[] = {
        {"/var/log/Xorg.0.log", "a server run as root"},
        {"/home/alice/.local/share/xorg/Xorg.0.log", "a server run as the user (rootless)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        XConfigMachine machine;
        // A second home that has no server log, which must neither end the search nor add a
        // device.
        machine.file("/home/bob/.cache/x", "");
        machine.file(c.logPath, LIBINPUT_LOG);
        // The log names no protocol, hence 0 buttons and an empty last field. The touchpad counts
        // as USB despite the PS/2 in its name, since the type comes from its /dev/input path.
        EXPECT_EQ(
            describe(TOVIKNS2::get_x11_pointing_devices()),
            "Logitech USB Optical Mouse|USB|Logitech USB Optical Mouse|0||/dev/input/event3|\n"
            "SynPS/2 Synaptics TouchPad|USB|SynPS/2 Synaptics TouchPad|0||/dev/input/event6|\n");
        EXPECT_EQ(describe(TOVIKNS2::get_x11_keyboards()),
                  "unknown keyboard|Power Button||Keyboard Power Button|\n"
                  "de pc105 keyboard|AT Translated Set 2 keyboard|de|"
                  "Keyboard AT Translated Set 2 keyboard|pc105\n");
    }
    // Created after the loop, when the roots of the cases are gone. It holds a log and a
    // configuration together to show which one is used.
    XConfigMachine configured;
    configured.file("/var/log/Xorg.0.log", LIBINPUT_LOG);
    configured.file(XORG_CONF, inputDevice("Identifier \"Mouse0\"\nDriver \"mouse\"\n"));
    // The two pointing devices of the log are missing from the result: the sources are not merged,
    // and one section in the configuration is enough to leave the log out.
    EXPECT_EQ(describe(TOVIKNS2::get_x11_pointing_devices()),
              "Mouse0|Unknown|Unknown Unknown Pointing Device|0|||\n")
        << "the configuration's sections come first";
}

// The choice of file depends on whether it has InputDevice sections, not on whether these suit the
// question asked. Both readers therefore work from the same file on a given machine.
TEST(XInputDevices, FirstFileWithInputDevices)
{
    const std::string mice = inputDevice("Identifier \"m1\"\nDriver \"mouse\"\n") +
                             inputDevice("Identifier \"m2\"\nDriver \"mouse\"\n");
    const std::string keyboard = inputDevice("Identifier \"k\"\nDriver \"kbd\"\n");
    {
        // The first file is readable but has no input devices, the second is
        // missing: the third is used.
        XConfigMachine machine;
        machine.file(XF86CONFIG, "Section \"Files\"\nEndSection\n");
        machine.file(XORG_CONF, mice + keyboard);
        EXPECT_EQ(describe(TOVIKNS2::get_x11_pointing_devices()),
                  "m1|Unknown|Unknown Unknown Pointing Device|0|||\n"
                  "m2|Unknown|Unknown Unknown Pointing Device|0|||\n");
        EXPECT_EQ(describe(TOVIKNS2::get_x11_keyboards()), "unknown keyboard|k||Keyboard k|\n");
    }
    {
        // The first file with input devices is the only one read, even when
        // it describes nothing of the kind asked for.
        XConfigMachine machine;
        machine.file(LIB_XF86CONFIG, keyboard);
        machine.file(XORG_CONF, mice);
        // The mice in xorg.conf are not reached, because the keyboard section in the earlier file
        // has already settled the choice.
        EXPECT_EQ(describe(TOVIKNS2::get_x11_pointing_devices()), "");
        EXPECT_EQ(describe(TOVIKNS2::get_x11_keyboards()), "unknown keyboard|k||Keyboard k|\n");
    }
    {
        XConfigMachine machine;
        // Declared before the scope that uses it, so that it outlives the scope and its records
        // can still be read below.
        base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
        base::ThreadLogAppenderScope scope{base::LogAppenderRef(log)};
        EXPECT_TRUE(TOVIKNS2::get_x11_keyboards().empty());
        base::StringArray unread;
        for (const auto& record : log->records())
        {
            // Other messages of the call are left out, so the comparison depends just on the
            // attempts to open a configuration file.
            if (record.message.startsWith("X11Keyboard: Could not"))
                unread.push_back(record.message);
        }
        // Comparing the whole array checks the order of the attempts and that none is repeated.
        EXPECT_EQ(unread,
                  (base::StringArray{
                      "X11Keyboard: Could not read X11 config file at /etc/X11/XF86Config",
                      "X11Keyboard: Could not read X11 config file at "
                      "/usr/lib/X11/config/XF86Config",
                      "X11Keyboard: Could not read X11 config file at /etc/X11/xorg.conf"}));
    }
}
}  // namespace
