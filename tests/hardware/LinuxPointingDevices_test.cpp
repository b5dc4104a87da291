// The Linux device queries and the pointing-device fix-up from the mouse
// settings file.
#include "hardware/LinuxPointingDevices.h"

#include <gtest/gtest.h>

#include "DeviceHost.h"
#include "base/IntrusiveReference.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "hardware/PublicHardware.h"

namespace
{
using TOVIKNS2::pointing_device_information;
using Devices = base::Array<pointing_device_information>;

pointing_device_information device(const char* id, const char* type, const char* name,
                                   base::UInt8 buttons, const char* status, const char* file,
                                   const char* protocol)
{
    // The braces fill the record by position, so the parameters must keep the order of its fields.
    return {id, type, name, buttons, status, file, protocol};
}

// Being declared in this unnamed namespace, the operator is not found by argument-dependent lookup
// from inside GoogleTest's templates. That is why the tests write EXPECT_TRUE(a == b) and print
// the fields themselves where that helps.
bool operator==(const pointing_device_information& a, const pointing_device_information& b)
{
    return a.device_id == b.device_id && a.hardware_type == b.hardware_type && a.name == b.name &&
           a.number_of_buttons == b.number_of_buttons && a.status == b.status &&
           a.device_file == b.device_file && a.protocol == b.protocol;
}

TEST(LinuxDevices, QueriesFindNothingAndSaySo)
{
    const base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    // The scope has to be in place before the first query and live to the end of the test, as the
    // messages are gathered while the queries run.
    const base::ThreadLogAppenderScope scope{base::LogAppenderRef(log)};
    EXPECT_TRUE(TOVIKNS2::get_all_pointing_devices().empty());
    EXPECT_TRUE(TOVIKNS2::get_all_keyboards().empty());
    EXPECT_TRUE(TOVIKNS2::get_all_monitors().empty());
    EXPECT_TRUE(TOVIKNS2::get_all_video_controllers().empty());
    // The whole list is compared, so an extra, missing or reordered message fails. The expected
    // order is the order of the four calls above.
    EXPECT_EQ(log->messages(),
              (base::StringArray{
                  "PointingDevice: get_all_pointing_devices() called.",
                  "PointingDevice: get_all_pointing_devices() done.  Found 0 pointing devices.",
                  "Keyboard: get_all_keyboards() called.",
                  "Keyboard: get_all_keyboards() done.  Found 0 keyboards.",
                  "DesktopMonitor:  get_all_monitors() called",
                  "DesktopMonitor:  get_all_monitors() done.  Found 0 monitors",
                  "VideoController:  get_all_video_controllers() called",
                  "VideoController:  get_all_video_controllers() done.  Found 0 controllers"}));
}

// The protocol is in lower case on purpose: a record that already says "PS/2" must keep its own
// spelling, while an appended record takes "ps/2" from here.
const char* const PS2_MOUSE =
    "FULLNAME=\"3 Button Mouse (PS/2)\"\nDEVICE=/dev/psaux\nXMOUSETYPE=\"ps/2\"\n";

TEST(PointingFixup, NoUsableFile)
{
    const hardware_test::DeviceHost host;
    // The record names /dev/psaux, the device used in the texts below, so a text wrongly accepted
    // would change it and be noticed.
    const Devices original = {device("Mouse0", "PS/2", "X mouse", 5, "", "/dev/psaux", "ps/2")};
    Devices devices = original;
    EXPECT_FALSE(TOVIKNS2::cleanup_pointing_device_information(devices)) << "no file";
    // In order: no device, no name, a second "=" inside the value, a blank before the "=", an
    // empty name, and an empty file. Each leaves the name or the device without a usable value,
    // and then nothing may be changed or appended.
    const char* const unusable[] = {
        "FULLNAME=\"Mouse\"\n",
        "DEVICE=/dev/psaux\n",
        "FULLNAME=\"a=b\"\nDEVICE=/dev/psaux\n",
        "FULLNAME =\"Mouse\"\nDEVICE=/dev/psaux\n",
        "FULLNAME=\"\"\nDEVICE=/dev/psaux\n",
        "",
    };
    for (const char* text : unusable)
    {
        SCOPED_TRACE(text);
        host.file("/etc/sysconfig/mouse", text);
        EXPECT_FALSE(TOVIKNS2::cleanup_pointing_device_information(devices));
        EXPECT_TRUE(devices[0] == original[0]);
        EXPECT_EQ(devices.size(), 1U);
    }
}

TEST(PointingFixup, Cases)
{
    const hardware_test::DeviceHost host;
    // Two different records of the same device file. The fix-up replaces name, button count and
    // status ("OK") in both, but keeps id, type and protocol.
    const Devices twoPs2 = {device("Mouse0", "PS/2", "X mouse", 0, "", "/dev/psaux", "PS/2"),
                            device("Mouse1", "Unknown", "Other", 7, "", "/dev/psaux", "")};
    struct Case
    {
        const char* file;
        Devices before;
        // An appended record gets its id from the last piece of the path and its type from the
        // device: /dev/psaux gives "psaux" and "PS/2", /dev/input/mice gives "mice" and "USB".
        // Without a slash the id is "PointingDevice0" and the type "Unknown". The count is the
        // word before "button", as in "New 2 buttons"; failing that, the protocol decides (2 for
        // ps/2, 3 for imps/2), and without a protocol it is 0.
        Devices after;
        const char* why;
    } const cases[] = {
        {PS2_MOUSE,
         twoPs2,
         {device("Mouse0", "PS/2", "3 Button Mouse (PS/2)", 3, "OK", "/dev/psaux", "PS/2"),
          device("Mouse1", "Unknown", "3 Button Mouse (PS/2)", 3, "OK", "/dev/psaux", "")},
         "every matching record is corrected; nothing appended"},
        {PS2_MOUSE,
         {},
         {device("psaux", "PS/2", "3 Button Mouse (PS/2)", 3, "Unknown", "/dev/psaux", "ps/2")},
         "no record of the device: it is appended"},
        {"fullname=\"Wheel\"\ndevice=/dev/input/mice\nxmousetype=\"imps/2\"\n",
         {},
         {device("mice", "USB", "Wheel", 3, "Unknown", "/dev/input/mice", "imps/2")},
         "keys in lower case; no button word: the protocol's count"},
        {"FULLNAME=\"Generic 3-button mouse\"\nDEVICE=mouse\nXMOUSETYPE=\"ps/2\"\n",
         {},
         {device("PointingDevice0", "Unknown", "Generic 3-button mouse", 2, "Unknown", "mouse",
                 "ps/2")},
         "a count that does not convert; a device without a slash"},
        {"FULLNAME=\"Generic 3-button mouse\"\nDEVICE=mouse\n",
         {},
         {device("PointingDevice0", "Unknown", "Generic 3-button mouse", 0, "Unknown", "mouse",
                 "")},
         "no protocol either"},
        {"FULLNAME=\"Mouse\"\nDEVICE=\"/dev/psaux\"\n",
         twoPs2,
         {twoPs2[0], twoPs2[1],
          device("psaux\"", "Unknown", "Mouse", 0, "Unknown", "\"/dev/psaux\"", "")},
         "a quoted device matches no bare path"},
        {"FULLNAME=\"Old\"\nFULLNAME=\"New 2 buttons\"\nDEVICE=/dev/psaux\n",
         {},
         {device("psaux", "PS/2", "New 2 buttons", 2, "Unknown", "/dev/psaux", "")},
         "the later line wins"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        host.file("/etc/sysconfig/mouse", c.file);
        // The call edits its argument, and c.before must stay as it was, so it works on a copy.
        Devices devices = c.before;
        // The result is true whether a record was corrected or appended; only the sizes and
        // contents below tell the two apart.
        EXPECT_TRUE(TOVIKNS2::cleanup_pointing_device_information(devices));
        // The loop indexes both arrays, so it may run only when their sizes agree.
        ASSERT_EQ(devices.size(), c.after.size());
        // The button count is cast in the message because an eight-bit value would be streamed as
        // a character.
        for (std::size_t i = 0; i < devices.size(); ++i)
            EXPECT_TRUE(devices[i] == c.after[i])
                << i << ": " << devices[i].device_id << " / " << devices[i].name << " / "
                << unsigned(devices[i].number_of_buttons);
    }
}
}  // namespace
