// The X server log analysis and the choice of the log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/AutoDescriptor.h"
#include "base/IntrusiveReference.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "hardware/OrvaneCommonX.h"
#include "software/PassCache.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace
{
using base::Array;
using base::String;
using TOVIKNS2::find_x11_controllers;
using TOVIKNS2::video_properties;

// The fields the log analysis writes, those still at their default left out,
// as "name=value" lines.
std::string describe(const video_properties& v)
{
    std::ostringstream out;
    // Leaving out empty texts keeps the expected strings short, and a field filled by mistake
    // still shows up as an extra line.
    const auto text = [&out](const char* name, const String& value)
    {
        if (!value.empty()) out << name << '=' << value << '\n';
    };
    // Zero counts as the default, so a field set to 0 looks the same here as one that was not
    // written.
    const auto number = [&out](const char* name, base::UInt32 value)
    {
        if (value != 0) out << name << '=' << value << '\n';
    };
    // The expected strings of the tests depend on this order of fields; moving a line here means
    // changing them as well.
    text("device_id", v.device_id);
    text("description", v.description);
    text("name", v.name);
    text("adapter_compatibility", v.adapter_compatibility);
    number("adapter_ram", v.adapter_ram);
    number("bits_per_pixel", v.current_bits_per_pixel);
    number("horizontal", v.current_horizontal_resolution);
    number("vertical", v.current_vertical_resolution);
    text("driver_version", v.driver_version);
    text("installed_display_drivers", v.installed_display_drivers);
    text("video_mode_description", v.video_mode_description);
    text("video_processor", v.video_processor);
    number("dpi_x", v.pixels_per_x_logical_inch);
    number("dpi_y", v.pixels_per_y_logical_inch);
    number("screen_width", v.screen_width);
    number("screen_height", v.screen_height);
    text("monitor_manufacturer", v.monitor_manufacturer);
    text("monitor_type", v.monitor_type);
    text("monitor_name", v.monitor_name);
    text("monitor_description", v.monitor_description);
    text("monitor_device_id", v.monitor_device_id);
    return out.str();
}

std::string describe(const Array<video_properties>& records)
{
    std::string out;
    // The separator follows every record, so even one whose fields are all empty stays visible,
    // and an empty result can only mean that there are no records.
    for (const video_properties& v : records) out += describe(v) + "--\n";
    return out;
}

// The X readers' messages of this thread that start with prefix.
class CapturedLog
{
public:
    // Filters by component and by the start of the text, and keeps the order in which the messages
    // were logged. The object has to exist before the call under test, because it collects from
    // its construction on.
    base::StringArray messages(const String& prefix) const
    {
        base::StringArray out;
        for (const auto& record : m_appender->records())
        {
            if (record.component == "tovik.common.X" && record.message.startsWith(prefix))
            {
                out.push_back(record.message);
            }
        }
        return out;
    }

private:
    // Must be declared before m_scope, which is built from it; in reverse, the capture ends before
    // this reference is released.
    base::IntrusiveReference<base::TestLogAppender> m_appender{new base::TestLogAppender};
    base::ThreadLogAppenderScope m_scope{base::LogAppenderRef(m_appender)};
};

// A fixture that cannot be opened yields an empty string and no error of its own; the test then
// fails at its comparison with the expected records.
std::string fixtureText(const std::string& relative)
{
    std::ifstream in(testsupport::testPath("WEXCM_FIXTURE_DIR") + "/" + relative, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A machine root holding the logs it is given.
class XLogMachine
{
public:
    XLogMachine() = default;
    // The path must be absolute: its first character, the slash, is cut to make it relative to the
    // temporary root.
    void log(const std::string& machinePath, const std::string& text) const
    {
        m_dir.write(machinePath.substr(1), text);
    }

private:
    // The declaration order matters: m_root takes the path of this directory, and is destroyed
    // before it.
    testsupport::TempDir m_dir{"xlog-test", 0755};
    testsupport::ScopedEnv m_root{"WEXCM_HOST_ROOT", m_dir.path().c_str()};
};

// The log read the way the system reads it: placed in a machine root the
// unprivileged user can enter (the checkout may sit where only root can).
Array<video_properties> analyse(const std::string& text, bool allProperties = true,
                                const std::string& pnpIds = std::string())
{
    // Has to stay alive until the log has been read, since its destruction takes the root away.
    // The records returned do not depend on it.
    XLogMachine machine;
    machine.log("/var/log/test.log", text);
    // Without this file the maker names come from the built-in table alone, which is what most
    // tests want: DEL is then "Dell Computer Corp." and not the "Dell Inc." of the system's list.
    if (!pnpIds.empty()) machine.log("/usr/share/hwdata/pnp.ids", pnpIds);
    Array<video_properties> records;
    // A readable log reports success even if it holds no screens, so cases that expect no records
    // pass this check too.
    EXPECT_TRUE(find_x11_controllers("/var/log/test.log", records, allProperties));
    return records;
}

// Real-looking logs run through the whole analysis. Several fields are derived from others: depth
// 24 gives 2^24 = 16777216 colors and depth 16 gives 65536. The chipset text fills name and
// video_processor, and with " video controller" added the description. The monitor's name and
// description append " Monitor" to the maker and the type, which leaves a bare "Monitor" when
// there is no monitor data.
TEST(XServerLog, ReadsEachServerGeneration)
{
    struct Case
    {
        // A file name in the xorg folder of the fixtures, not the text of a log.
        const char* log;
        const char* expected;
        const char* why;
    } const cases[] = {
        {"XFree86.0.log",
         "device_id=NVIDIA GeForce2 MX\n"
         "description=GeForce2 MX/MX 400 video controller\n"
         "name=GeForce2 MX/MX 400\n"
         "adapter_compatibility=NVIDIA\n"
         "adapter_ram=33554432\n"
         "bits_per_pixel=24\n"
         "horizontal=1280\n"
         "vertical=1024\n"
         "driver_version=1.0.0\n"
         "installed_display_drivers=/usr/X11R6/lib/modules/drivers/nv_drv.o\n"
         "video_mode_description=1280 x 1024 x 16777216 colors\n"
         "video_processor=GeForce2 MX/MX 400\n"
         "dpi_x=75\ndpi_y=75\nscreen_width=1280\nscreen_height=1024\n"
         "monitor_manufacturer=Dell Computer Corp.\n"
         "monitor_type=Dell Ultrascan V17X\n"
         "monitor_name=Dell Computer Corp. Monitor\n"
         "monitor_description=Dell Ultrascan V17X Monitor\n"
         "monitor_device_id=Generic Monitor\n--\n",
         "one screen: quoted chipset line, pitch after the size, doubled slash, EDID names"},
        {"Xorg.dualhead.log",
         "device_id=Radeon Left\n"
         "description=ATI Radeon 9200 5961 (AGP) video controller\n"
         "name=ATI Radeon 9200 5961 (AGP)\n"
         "adapter_compatibility=RADEON\n"
         "adapter_ram=67108864\n"
         "bits_per_pixel=24\n"
         "horizontal=1680\nvertical=1050\n"
         "driver_version=4.0.1\n"
         "installed_display_drivers=/usr/lib/xorg/modules/drivers/radeon_drv.so\n"
         "video_mode_description=1680 x 1050 x 16777216 colors\n"
         "video_processor=ATI Radeon 9200 5961 (AGP)\n"
         "dpi_x=90\ndpi_y=89\nscreen_width=1680\nscreen_height=1050\n"
         "monitor_manufacturer=ViewSonic Corporation\n"
         "monitor_type=VX2025wm\n"
         "monitor_name=ViewSonic Corporation Monitor\n"
         "monitor_description=VX2025wm Monitor\n"
         "monitor_device_id=Left Monitor\n--\n"
         "device_id=Radeon Right\n"
         "description=ATI Radeon 9200 SE 5964 (AGP) video controller\n"
         "name=ATI Radeon 9200 SE 5964 (AGP)\n"
         "adapter_compatibility=RADEON\n"
         "adapter_ram=67108864\n"
         "bits_per_pixel=16\n"
         "horizontal=1024\nvertical=768\n"
         "driver_version=4.0.1\n"
         "installed_display_drivers=/usr/lib/xorg/modules/drivers/radeon_drv.so\n"
         "video_mode_description=1024 x 768 x 65536 colors\n"
         "video_processor=ATI Radeon 9200 SE 5964 (AGP)\n"
         "dpi_x=96\ndpi_y=96\nscreen_width=1024\nscreen_height=768\n"
         "monitor_manufacturer=ZZQ\n"
         "monitor_type=4a1\n"
         "monitor_name=ZZQ Monitor\n"
         "monitor_description=4a1 Monitor\n"
         "monitor_device_id=Right Monitor\n--\n",
         "two screens of one driver: own card lines, the i-th 'found' chipset line, the i-th "
         "monitor block (a monitor name replaces the model; an unknown code stays)"},
        {"Xorg.dummy.log",
         "device_id=dummy_videocard\n"
         "description=dummy_videocard video controller\n"
         "name=dummy_videocard\n"
         "adapter_compatibility=Unknown\n"
         "adapter_ram=262144000\n"
         "bits_per_pixel=24\n"
         "horizontal=1920\nvertical=1080\n"
         "driver_version=0.4.0\n"
         "installed_display_drivers=/usr/lib/xorg/modules/drivers/dummy_drv.so\n"
         "video_mode_description=1920 x 1080 x 16777216 colors\n"
         "video_processor=dummy_videocard\n"
         "dpi_x=96\ndpi_y=96\nscreen_width=1920\nscreen_height=1080\n"
         "monitor_name=Monitor\n"
         "monitor_description=Monitor\n"
         "monitor_device_id=dummy_monitor\n--\n",
         "time stamps; a chipset equal to the driver name gives way to the longer device id; "
         "no monitor data"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(describe(analyse(fixtureText(std::string("xorg/") + c.log))), c.expected);
    }
}

TEST(XServerLog, KeyPropertiesOnly)
{
    // Constructed before the analysis, so that the messages of both screens are collected.
    CapturedLog log;
    // Without all properties a record gets no more than the identifiers of its card and its
    // monitor; resolution, driver and monitor data stay at their defaults.
    EXPECT_EQ(describe(analyse(fixtureText("xorg/Xorg.dualhead.log"), false)),
              "device_id=Radeon Left\nmonitor_device_id=Left Monitor\n--\n"
              "device_id=Radeon Right\nmonitor_device_id=Right Monitor\n--\n");
    // Shows that the driver step was not run at all, and not merely that its results were dropped.
    EXPECT_TRUE(log.messages("x11_video_properties:   [Driver]").empty());
    // One message for each of the two screens.
    EXPECT_EQ(log.messages("x11_video_properties:     All properties were not requested").size(),
              2U);
}

TEST(XServerLog, UnreadableLogLeavesTheArray)
{
    XLogMachine machine;
    // Starts with one record so that the test can tell "left alone" from "cleared": the function
    // appends to the array it is given.
    Array<video_properties> records(1);
    records[0].device_id = "kept";
    EXPECT_FALSE(find_x11_controllers("/var/log/missing.log", records, true));
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].device_id, "kept");

    machine.log("/var/log/empty.log", "no screens here\n");
    // The return value says whether the log could be read, not whether it had screens. The search
    // for a log relies on this difference: an explicit log that is readable ends the search even
    // when it yields nothing.
    EXPECT_TRUE(find_x11_controllers("/var/log/empty.log", records, true));
    EXPECT_EQ(records.size(), 1U) << "a readable log without screens appends nothing";
}

// Small logs, each showing one rule of the analysis. Every log has one
// screen 0 named "Card" with monitor "Mon" unless the case says otherwise.
const std::string SCREEN =
    "(**) |-->Screen \"S\" (0)\n(**) |   |-->Monitor \"Mon\"\n"
    "(**) |   |-->Device \"Card\"\n";
// The tag NV(0) ties the line to screen 0 and also names the driver: it is reported as nv and
// translated to NVIDIA.
const std::string DRIVER = "(II) NV(0): Initialized GPU\n";

// Lines that match none of the searches, used to push a later line to an exact distance. A count
// of zero or less gives an empty string.
std::string filler(int lines)
{
    std::string out;
    for (int i = 0; i < lines; ++i) out += "(II) filler line\n";
    return out;
}

TEST(XServerLog, ScreenAndCardRules)
{
    struct Case
    {
        std::string log;
        const char* expected;
        const char* why;
    } const cases[] = {
        {"(**) |-->Screen \"S\" (0) Device \"OnLine\"\n",
         "device_id=OnLine\nmonitor_name=Monitor\nmonitor_description=Monitor\n--\n",
         "a Device on the screen line itself counts; no driver line"},
        {"(**) |-->Screen \"S\" (0)\n" + filler(19) + "Device \"Late\"\n", "",
         "a Device 20 lines after the screen line is not seen: no record"},
        {"(**) |-->Screen \"S\" (0)\n" + filler(18) + "Device \"Last\"\n",
         "device_id=Last\nmonitor_name=Monitor\nmonitor_description=Monitor\n--\n",
         "the 20th line of the window is read"},
        {"(**) |-->Screen \"S\" (0)\nDevice \"First\"\nDevice \"Second\"\nMonitor \"M\"\n"
         "Device \"After\"\n",
         "device_id=Second\nmonitor_name=Monitor\nmonitor_description=Monitor\n"
         "monitor_device_id=M\n--\n",
         "a second Device line replaces the first; the window ends once both are known"},
        {SCREEN + "(II) NV(0): something\n(--) NV(0): Chipset: \"GeForce\n",
         "device_id=Card\nadapter_compatibility=NVIDIA\ninstalled_display_drivers=nv\n"
         "monitor_name=Monitor\nmonitor_description=Monitor\nmonitor_device_id=Mon\n--\n",
         "an opening quote without a closing one empties the chipset text"},
        {SCREEN + "(II) NV(0): x\n(--) NV(0): Chipset: GeForce 6\n",
         "device_id=Card\ndescription=NV(0): Chipset: GeForce 6 video controller\n"
         "name=NV(0): Chipset: GeForce 6\nadapter_compatibility=NVIDIA\n"
         "installed_display_drivers=nv\nvideo_processor=NV(0): Chipset: GeForce 6\n"
         "monitor_name=Monitor\nmonitor_description=Monitor\nmonitor_device_id=Mon\n--\n",
         "the fourth row cuts nothing off an unquoted line"},
        {SCREEN + "(II) FOO(0): x\n(--) FOO(0): Chipset: \"foo\"\n",
         "device_id=Card\ndescription=Card video controller\nname=Card\n"
         "adapter_compatibility=Unknown\ninstalled_display_drivers=foo\nvideo_processor=Card\n"
         "monitor_name=Monitor\nmonitor_description=Monitor\nmonitor_device_id=Mon\n--\n",
         "a driver the table does not know; a chipset equal to the driver name"},
        {"(**) |-->Screen \"S\" (0)\nDevice \"ab\"\n(II) ABCD(0): x\n"
         "(--) ABCD(0): Chipset: \"abcd\"\n",
         "device_id=ab\ndescription=abcd video controller\nname=abcd\n"
         "adapter_compatibility=Unknown\ninstalled_display_drivers=abcd\nvideo_processor=abcd\n"
         "monitor_name=Monitor\nmonitor_description=Monitor\n--\n",
         "the chipset keeps the driver name when the device id is not longer"},
        {SCREEN + "(II) NV(0): x\n(--) NV(0): Chipset: \"NV\"\n",
         "device_id=Card\ndescription=NV video controller\nname=NV\n"
         "adapter_compatibility=NVIDIA\ninstalled_display_drivers=nv\nvideo_processor=NV\n"
         "monitor_name=Monitor\nmonitor_description=Monitor\nmonitor_device_id=Mon\n--\n",
         "the chipset and the driver name are compared with case"},
        {"(**) |-->Screen \"S\"\nDevice \"Card\"\n(II) NV(0): x\n(II) NV(): y\n",
         "device_id=Card\nadapter_compatibility=NVIDIA\ninstalled_display_drivers=nv\n"
         "monitor_name=Monitor\nmonitor_description=Monitor\n--\n",
         "a screen line without a number only finds an empty pair of parentheses"},
        {SCREEN + "(--) MGA(0): Matrox \"G400\" at PCI: 1:0:0\n(--) MGA(0): Chipset: \"other\"\n",
         "device_id=Card\ndescription=G400 video controller\nname=G400\n"
         "adapter_compatibility=Matrox\ninstalled_display_drivers=mga\nvideo_processor=G400\n"
         "monitor_name=Monitor\nmonitor_description=Monitor\nmonitor_device_id=Mon\n--\n",
         "the first row (at PCI) wins over the Chipset line"},
        {SCREEN + "(II) I810(0): Integrated Graphics Chipset: Intel(R) 915G\n"
                  "(WW) I810(0): i915 graphics controller detected\n",
         "device_id=Card\ndescription=i915 video controller\nname=i915\n"
         "adapter_compatibility=Intel i8xx\ninstalled_display_drivers=i810\n"
         "video_processor=i915\nmonitor_name=Monitor\nmonitor_description=Monitor\n"
         "monitor_device_id=Mon\n--\n",
         "the second row comes before the third, whatever the line order"},
        {SCREEN + "(II) I810(0): Integrated Graphics Chipset: Intel(R) 915G\n",
         "device_id=Card\ndescription=Intel(R) 915G video controller\nname=Intel(R) 915G\n"
         "adapter_compatibility=Intel i8xx\ninstalled_display_drivers=i810\n"
         "video_processor=Intel(R) 915G\nmonitor_name=Monitor\nmonitor_description=Monitor\n"
         "monitor_device_id=Mon\n--\n",
         "the third row cuts its prefix"},
        {SCREEN + "(--) Chipset NVIDIA GPU found\n",
         "device_id=Card\ndescription=NVIDIA GPU video controller\nname=NVIDIA GPU\n"
         "video_processor=NVIDIA GPU\nmonitor_name=Monitor\nmonitor_description=Monitor\n"
         "monitor_device_id=Mon\n--\n",
         "no driver line: the chipset search still runs, the card passes do not"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Where the chipset equals the driver name, the device id replaces it only if it is
        // longer: "Card" replaces "foo", but "ab" does not replace "abcd". "NV" against the driver
        // name "nv" is no match, so "NV" stays.
        EXPECT_EQ(describe(analyse(c.log)), c.expected);
    }
}

TEST(XServerLog, PrelocatedChipsetLines)
{
    // No screen has a driver line, so no chipset line can be tied to a screen by its tag. The
    // "found" lines are handed out by position instead: the first to screen 0, the second to
    // screen 1.
    const std::string screens =
        "(**) |-->Screen \"A\" (0)\nDevice \"A\"\n"
        "(**) |-->Screen \"B\" (1)\nDevice \"B\"\n"
        "(**) |-->Screen \"C\" (2)\nDevice \"C\"\n";
    const Array<video_properties> records =
        analyse(screens + "(--) Chipset First found\n(--) Chipset Second found\n");
    // An ASSERT, because the lines below index the array and must not run when it is shorter.
    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(records[0].name, "First");
    EXPECT_EQ(records[1].name, "Second");
    // The last chipset line is not used again for a further screen, unlike the last monitor block
    // in MoreScreensThanMonitorBlocks.
    EXPECT_EQ(records[2].name, "") << "a third screen with only two chipset lines";

    // For screen 1 the second chipset line is one of its own "Chipset:" lines
    // (found by another row, and empty after its quotes): the fifth row's
    // expression does not match it, so screen 1 gets no chipset text rather
    // than "Second".
    const Array<video_properties> mixed = analyse(
        "(**) |-->Screen \"A\" (0)\nDevice \"A\"\n(**) |-->Screen \"B\" (1)\nDevice \"B\"\n"
        "(--) Chipset First found\n(--) XX(1): Chipset: \"broken\n(--) Chipset Second found\n");
    ASSERT_EQ(mixed.size(), 2U);
    EXPECT_EQ(mixed[0].name, "First");
    EXPECT_EQ(mixed[1].name, "");
}

TEST(XServerLog, CardProperties)
{
    // Every case has the driver "nv" on screen 0; expected lists the fields
    // the card pass writes.
    const auto cardFields = [](const video_properties& v)
    {
        // Puts the fields on one line and prints empty and zero values too, so that each case also
        // shows which fields a log line must leave untouched.
        std::ostringstream out;
        out << v.current_horizontal_resolution << 'x' << v.current_vertical_resolution << ' '
            << v.screen_width << 'x' << v.screen_height << " depth=" << v.current_bits_per_pixel
            << " mode=" << v.video_mode_description << " ram=" << v.adapter_ram
            << " driver=" << v.installed_display_drivers << " version=" << v.driver_version
            << " dpi=" << v.pixels_per_x_logical_inch << 'x' << v.pixels_per_y_logical_inch;
        return out.str();
    };
    // Three lines follow the LoadModule line here. The module details are taken once five lines
    // follow it, so the cases add two lines to get them and one line to miss them by one. The
    // doubled slash and the version 2.1.0rc1 are there to be tidied: the path loses a slash and
    // the version ends as 2.1.0rc.
    const std::string load =
        "(II) LoadModule: \"nv\"\n"
        "(II) Loading /usr/lib/xorg/modules/drivers//nv_drv.so\n"
        "(II) Module nv: vendor=\"X\"\n"
        "\tcompiled for 7.0, module version = 2.1.0rc1\n";
    // Memory is stored in bytes. "64 MB" is 64 * 1024 * 1024 = 67108864, and 65536 without a
    // recognized unit is taken as kilobytes and gives the same number, even though the line says
    // bytes. 4194304 kB would be exactly 2^32, one more than 32 bits hold, and is limited to
    // 4294967295.
    struct Case
    {
        std::string lines;
        const char* expected;
        const char* why;
    } const cases[] = {
        {"(II) NV(0): Virtual screen size determined to be 1280 x 1024\n",
         "1280x1024 1280x1024 depth=0 mode= ram=0 driver=nv version= dpi=0x0",
         "resolution with blanks; no depth leaves the mode empty"},
        {"(II) NV(0): Virtual size 2 is 800x600\n",
         "0x0 0x0 depth=0 mode= ram=0 driver=nv version= dpi=0x0", "three digit runs: no size"},
        {"(II) nv(0): virtual size is 800x600\n",
         "0x0 0x0 depth=0 mode= ram=0 driver=nv version= dpi=0x0",
         "the card tag ignores case, the resolution expression does not"},
        {"(II) NV(0): Virtual size is 800X600\n(II) NV(0): depth: 16\n(II) NV(0): Depth 24\n",
         "800x600 800x600 depth=24 mode=800 x 600 x 16777216 colors ram=0 driver=nv version= "
         "dpi=0x0",
         "the first depth expression wins over an earlier line of the second"},
        {"(II) NV(0): Virtual size is 800x600\n(II) NV(0): DEPTH 32\n(II) NV(0): depth: 32\n",
         "800x600 800x600 depth=32 mode=800 x 600 x 4294967296 colors ram=0 driver=nv version= "
         "dpi=0x0",
         "depth 32 gives 2^32 colours; DEPTH in capitals does not count"},
        {"(II) NV(0): Memory: 64 MB\n",
         "0x0 0x0 depth=0 mode= ram=67108864 driver=nv version= dpi=0x0", "megabytes"},
        {"(II) NV(0): VideoRAM: 65536 bytes\n",
         "0x0 0x0 depth=0 mode= ram=67108864 driver=nv version= dpi=0x0",
         "no unit: kilobytes assumed"},
        {"(II) NV(0): VideoRAM: 4194304 kB\n",
         "0x0 0x0 depth=0 mode= ram=4294967295 driver=nv version= dpi=0x0",
         "4 GiB does not fit in 32 bits: the largest value, not a wrapped 0"},
        {"(II) NV(0): 32768 kB of SDRAM\n",
         "0x0 0x0 depth=0 mode= ram=33554432 driver=nv version= dpi=0x0",
         "the third memory expression"},
        {"(II) NV(0): VideoRAM: 99999999999 kB\n(II) NV(0): Memory: 1 kbmb\n",
         "0x0 0x0 depth=0 mode= ram=1024 driver=nv version= dpi=0x0",
         "digits that do not convert: the next expression; kb counts before mb"},
        {load + "x\ny\n",
         "0x0 0x0 depth=0 mode= ram=0 driver=/usr/lib/xorg/modules/drivers/nv_drv.so "
         "version=2.1.0rc dpi=0x0",
         "module path collapsed; the version stops at the letters"},
        {load + "x\n", "0x0 0x0 depth=0 mode= ram=0 driver=nv version= dpi=0x0",
         "only four lines after the load line: both fields kept"},
        {"(II) NV(0): DPI set to 96\n", "0x0 0x0 depth=0 mode= ram=0 driver=nv version= dpi=0x0",
         "one DPI number is not enough"},
        {"(II) NV(0): dpi SET to (120, 118)\n",
         "0x0 0x0 depth=0 mode= ram=0 driver=nv version= dpi=120x118",
         "the DPI expression ignores case"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // SCREEN and DRIVER come first in each log, so screen 0 and the driver nv are known and
        // the case's lines are the one thing that varies.
        const Array<video_properties> records = analyse(SCREEN + DRIVER + c.lines);
        ASSERT_EQ(records.size(), 1U);
        EXPECT_EQ(cardFields(records[0]), c.expected);
    }
}

// A monitor block starts at an info line and is read for at most 60 lines, that line included:
// after 58 filler lines the manufacturer line is the 60th and counts, after 59 it is the 61st and
// does not. The model is hexadecimal in the log and is looked up as a number: 1717 is 5911, and
// 352 is 850, the AppleVision 850.
TEST(XServerLog, MonitorBlocks)
{
    // Puts the given lines between the start and end lines of a block. Each of them must end with
    // a newline, or the end line would merge with the last. Cases about a missing end or another
    // kind of block write their text out in full.
    const auto block = [](const std::string& lines) {
        return "(II) NV(0): DDC Monitor info: 0x1\n" + lines +
               "(II) NV(0): end of DDC Monitor info\n";
    };
    struct Case
    {
        std::string lines;
        const char* manufacturer;
        const char* type;
        const char* why;
    } const cases[] = {
        {"", "", "", "no block at all"},
        {block("(II) NV(0): Manufacturer: DEL  Model: 1  Serial#: 5\n"), "Dell Computer Corp.", "1",
         "a product the table lacks: the product number stays the model"},
        {block("(II) NV(0): Manufacturer: DEL  Model: 1  Serial#: 5\n"
               "(II) NV(0): Manufacturer: CPQ  Model: 11  Serial#: 5\n"),
         "Dell Computer Corp.", "1", "only the first manufacturer line is parsed"},
        {block("(II) NV(0): Manufacturer: GWY  Model: 2210\n"), "Gateway 2000", "",
         "no Serial#: product 0, the known code still translates"},
        {block("(II) NV(0): Manufacturer: NAN  Model: zz  Serial#: 1\n"), "NANAO",
         "NANAO USA FlexScan T2-20", "a product that is not hexadecimal counts as 0"},
        {block("(II) NV(0): Manufacturer: QQQ  Model: zz  Serial#: 1\n"), "QQQ", "zz",
         "unknown code and bad product: both texts stay"},
        {block("(II) NV(0): MONITOR NAME: Big One\n"
               "(II) NV(0): Manufacturer: DEL  Model: 2210  Serial#: 5\n"),
         "DEL", "Big One", "a name before the manufacturer line stops the translation"},
        {block("(II) NV(0): Manufacturer: DEL  Model: 2210  Serial#: 5\n"
               "(II) NV(0): Monitor name:   \n"),
         "Dell Computer Corp.", "Dell Ultrascan V17X", "an empty monitor name changes nothing"},
        {block("(II) NV(0): Manufacturer: without model\n"
               "(II) NV(0): Manufacturer: DEL  Model: 2210  Serial#: 5\n"),
         "Dell Computer Corp.", "Dell Ultrascan V17X",
         "a line without Model: leaves both empty and the next line is tried"},
        {"(II) NV(0): DDC Monitor info: 0x1\n"
         "(II) NV(0): End of DDC Monitor info Manufacturer: x\n"
         "(II) NV(0): Manufacturer: HIT  Model: 1717  Serial#: 1\n",
         "Hitachi", "Hitachi Accuvue GX17L", "an end line holding Manufacturer: does not end it"},
        {"(II) NV(0): DDC Monitor info: 0x1\n" + filler(59) +
             "(II) NV(0): Manufacturer: DEL  Model: 1  Serial#: 5\n",
         "", "", "a manufacturer line 60 lines after the start is not read"},
        {"(II) NV(0): DDC Monitor info: 0x1\n" + filler(58) +
             "(II) NV(0): Manufacturer: DEL  Model: 1  Serial#: 5\n",
         "Dell Computer Corp.", "1", "one 59 lines after it is: the window is 60 lines"},
        {"(II) NV(0): I2C Monitor info\n(II) NV(0): Manufacturer: APP  Model: 352  Serial#: 1\n"
         "(II) NV(0): end of I2C Monitor info\n",
         "Apple Computer, Inc.", "AppleVision 850", "the fourth kind of block"},
        {"(II) NV(0): Monitor0 EDID data\n(II) NV(0): Manufacturer: VSC  Model: 2601  Serial#: 1\n"
         "(II) NV(0): I2C Monitor info\n(II) NV(0): Manufacturer: APP  Model: 352  Serial#: 1\n",
         "ViewSonic Corporation", "ViewSonic 15GS",
         "the earlier kind of block wins; 0x2601 is 9729, listed before 9728"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        const Array<video_properties> records = analyse(SCREEN + DRIVER + c.lines);
        ASSERT_EQ(records.size(), 1U);
        // Both fields together show whether the code was translated: an untranslated one stays as
        // the three letters, next to the model text of the log.
        EXPECT_EQ(records[0].monitor_manufacturer, c.manufacturer);
        EXPECT_EQ(records[0].monitor_type, c.type);
    }
}

// With a pnp.ids file on the machine the maker's name comes from there first, while models are
// still looked up in the built-in table. DEL with 2210 therefore combines "Dell Inc." from the
// file with "Dell Ultrascan V17X" from the table, and a code found in neither keeps its three
// letters.
TEST(XServerLog, MonitorMakersFromThePNPTable)
{
    const std::string pnp = fixtureText("hwdata/pnp.ids.excerpt");
    // Builds a complete block with one manufacturer line. The serial number is the same in all
    // cases, as the result does not depend on it.
    const auto block = [](const char* code, const char* model)
    {
        return std::string("(II) NV(0): DDC Monitor info: 0x1\n(II) NV(0): Manufacturer: ") + code +
               "  Model: " + model + "  Serial#: 0\n(II) NV(0): end of DDC Monitor info\n";
    };
    struct Case
    {
        const char* code;
        const char* model;
        const char* manufacturer;
        const char* type;
        const char* why;
    } const cases[] = {
        {"ACR", "4c4", "Acer Technologies", "4c4", "a code the built-in table lacks"},
        {"CPT", "4c4", "cPATH", "4c4", "the system's name, the model kept"},
        {"LGD", "2a3", "LG Display", "2a3", "a laptop panel"},
        {"ENC", "2349", "Eizo Nanao Corporation", "2349", "EIZO"},
        {"QDS", "14", "Quanta Display Inc.", "14", "Quanta"},
        {"DEL", "2210", "Dell Inc.", "Dell Ultrascan V17X",
         "the system's maker; the built-in model where it knows the product"},
        {"ZZQ", "4a1", "ZZQ", "4a1", "a code neither table holds stays"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // The third argument places the excerpt in the machine root as /usr/share/hwdata/pnp.ids,
        // where the lookup finds it.
        const Array<video_properties> records =
            analyse(SCREEN + DRIVER + block(c.code, c.model), true, pnp);
        ASSERT_EQ(records.size(), 1U);
        EXPECT_EQ(records[0].monitor_manufacturer, c.manufacturer);
        EXPECT_EQ(records[0].monitor_type, c.type);
    }
}

// Without a Device line the name of the screen becomes the device id, as "S" does in the third
// case. The drivers of these logs leave no chipset text, so name, description and video_processor
// are absent from the expected records. The resolution can come from an output's initial mode: the
// first output counts, 1280x1024, though the second is wider.
TEST(XServerLog, CurrentServersWithoutAConfigurationFile)
{
    const std::string pnp = fixtureText("hwdata/pnp.ids.excerpt");
    struct Case
    {
        std::string log;
        const char* expected;
        const char* why;
    } const cases[] = {
        {fixtureText("xorg/Xorg.noconfig.log"),
         "device_id=Default Screen Section\n"
         "adapter_compatibility=Unknown\n"
         "bits_per_pixel=24\n"
         "horizontal=1920\nvertical=1080\n"
         "installed_display_drivers=modeset\n"
         "video_mode_description=1920 x 1080 x 16777216 colors\n"
         "dpi_x=96\ndpi_y=96\nscreen_width=1920\nscreen_height=1080\n"
         "monitor_manufacturer=LG Display\n"
         "monitor_type=LP140WF6-SPB7\n"
         "monitor_name=LG Display Monitor\n"
         "monitor_description=LP140WF6-SPB7 Monitor\n"
         "monitor_device_id=<default monitor>\n--\n",
         "the screen block without a Device line, the EDID for an output, the initial mode"},
        {fixtureText("xorg/Xorg.vesa-fallback.log"),
         "device_id=Default Screen Section\n"
         "adapter_compatibility=VESA\n"
         "bits_per_pixel=24\n"
         "horizontal=1024\nvertical=768\n"
         "driver_version=2.5.0\n"
         "installed_display_drivers=/usr/lib/xorg/modules/drivers/vesa_drv.so\n"
         "video_mode_description=1024 x 768 x 16777216 colors\n"
         "dpi_x=96\ndpi_y=96\nscreen_width=1024\nscreen_height=768\n"
         "monitor_name=Monitor\nmonitor_description=Monitor\n"
         "monitor_device_id=<default monitor>\n--\n",
         "a failed and unloaded driver (nouveau) gives way to the VESA driver"},
        {"(**) |-->Screen \"S\" (0)\n(==) Matched intel as autoconfigured driver 0\n"
         "(II) intel(0): Output VGA1 using initial mode 1280x1024 +0+0\n"
         "(II) intel(0): Output LVDS1 using initial mode 1366x768 +1280+0\n",
         "device_id=S\nadapter_compatibility=Intel\n"
         "horizontal=1280\nvertical=1024\ninstalled_display_drivers=intel\n"
         "screen_width=1280\nscreen_height=1024\n"
         "monitor_name=Monitor\nmonitor_description=Monitor\n--\n",
         "the first output's initial mode"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Every case gets the PNP excerpt, but it matters just for the first one, whose monitor
        // block names a maker.
        EXPECT_EQ(describe(analyse(c.log, true, pnp)), c.expected);
    }
}

// Both screens have a driver line, but the log holds a single monitor block, which belongs to
// screen 0. Screen 1 needs a second one, finds none and falls back to the last.
TEST(XServerLog, MoreScreensThanMonitorBlocks)
{
    CapturedLog log;
    const Array<video_properties> records = analyse(
        "(**) |-->Screen \"A\" (0)\nDevice \"A\"\n(**) |-->Screen \"B\" (1)\nDevice \"B\"\n"
        "(II) NV(0): x\n(II) NV(1): y\n(II) NV(0): DDC Monitor info\n"
        "(II) NV(0): Manufacturer: DEL  Model: 2210  Serial#: 5\n");
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[1].monitor_type, "Dell Ultrascan V17X") << "the last block is used";
    // Used both to filter the messages and to build the expected text, so the two cannot drift
    // apart.
    const String prefix = "x11_video_properties:       Needed to find";
    const base::StringArray needed = log.messages(prefix);
    // Screen 0 has its block and logs nothing of this kind; the one message is about screen 1. It
    // counts the entries needed from 1, but names the monitor used by its index, 0.
    ASSERT_EQ(needed.size(), 1U);
    EXPECT_EQ(needed[0],
              prefix + " 2 monitor entries, but only found 1, using info from monitor 0");
}

TEST(XServerLog, ChoosesTheLog)
{
    // The two logs differ in their device id, "Card" or "Other", so the id in the result tells
    // which file was read.
    const std::string one = SCREEN;
    const std::string other = "(**) |-->Screen \"S\" (0)\nDevice \"Other\"\n";
    struct Case
    {
        // Pairs of machine path and log text, written before the search. An empty list leaves the
        // machine without any log.
        std::vector<std::pair<std::string, std::string>> logs;
        // An empty text means that no log was named, and the search starts directly with the fixed
        // paths.
        const char* explicitPath;
        const char* expected;
        const char* why;
    } const cases[] = {
        {{{"/tmp/mine.log", "nothing\n"}, {"/var/log/XFree86.0.log", one}},
         "/tmp/mine.log",
         "",
         "an explicit readable log is the only one read, even without screens"},
        {{{"/var/log/Xorg.0.log", other}},
         "/tmp/missing.log",
         "Other",
         "an explicit log that cannot be read: the fixed list"},
        {{{"/var/log/XFree86.0.log", one}, {"/var/log/Xorg.0.log", other}},
         "",
         "Card",
         "the XFree86 log comes first"},
        {{{"/var/X11/Xserver/logs/X0.log", other}}, "", "Other", "a later fixed path"},
        {{}, "", "", "nothing readable"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        XLogMachine machine;
        for (const auto& [path, text] : c.logs) machine.log(path, text);
        // The choice of the log must not depend on how many properties are wanted; device_id is
        // filled in both modes.
        for (const bool all : {true, false})
        {
            const Array<video_properties> records = find_x11_controllers(all, c.explicitPath);
            // Joining the ids also shows whether logs were merged: two logs read one after the
            // other would give "CardOther" or "OtherCard".
            std::string ids;
            for (const video_properties& v : records) ids += v.device_id.toStdString();
            EXPECT_EQ(ids, c.expected);
        }
    }
}
}  // namespace

namespace
{
// What a local user can leave where a rootless server's log is looked for.
enum class Planted
{
    HeldFIFO,      // a FIFO whose write end the test holds open: a read would wait for ever
    LinkToDevice,  // a link to a device that never ends (/dev/zero)
    LinkToLog,     // a link to a readable log elsewhere
    OtherOwner,    // a log owned by neither root nor the home's owner
    Folder,        // a folder of that name
};

// Every log of a home that a user controls is read as a file of such a
// place. Regression: alice's FIFO, kept open for writing, froze the
// inventory for minutes (the read waited for data that never came), and a
// link to /dev/zero grew the object manager until an allocation failed; now
// such a file counts as no log and the search goes on to zed's real one.
TEST(XServerLog, AHomesLogThatIsNoPlainFileOfItsOwnerIsPassedOver)
{
    const struct
    {
        Planted planted;
        // Set for the cases that create a device node or give a file to another user; a run
        // without root leaves these two out and checks the other three.
        bool needsRoot;
        const char* why;
    } cases[] = {
        {Planted::HeldFIFO, false, "a FIFO never holds the read"},
        {Planted::LinkToDevice, true, "no link is followed to a device"},
        {Planted::LinkToLog, false, "no final link is followed"},
        {Planted::OtherOwner, true, "a file of another user in alice's home"},
        {Planted::Folder, false, "a folder"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        if (c.needsRoot && ::geteuid() != 0) continue;  // mknod and chown need root
        // The chosen log is remembered for a pass. Without this call a case could be answered from
        // the search of the case before it.
        TOVIKNS2::clearPassCaches();
        testsupport::TempDir dir("xlog-home", 0755);
        testsupport::ScopedEnv root("WEXCM_HOST_ROOT", dir.path().c_str());
        // Relative, with no leading slash, because it is used directly with the temporary
        // directory and not through XLogMachine::log.
        const std::string log = "home/alice/.local/share/xorg/Xorg.0.log";
        // The log that must be found in the end. Its device id is "Card", while the planted logs
        // use other names, so a wrong choice is visible in the result.
        dir.write("home/zed/.local/share/xorg/Xorg.0.log", SCREEN);
        // The folder must exist before mkfifo or a link can put something at the path of the log.
        dir.mkdir("home/alice/.local/share/xorg");
        // Declared outside the switch so that the descriptor stays open during the search. If it
        // were closed earlier, a reader of the FIFO would see the end of the data, and the case
        // would prove nothing about waiting.
        base::AutoDescriptor writer;
        switch (c.planted)
        {
            case Planted::HeldFIFO:
                ASSERT_EQ(::mkfifo(dir.file(log).c_str(), 0644), 0);
                // On Linux, opening a FIFO for reading and writing succeeds at once; opening it
                // for writing alone would wait here for a reader.
                writer.reset(::open(dir.file(log).c_str(), O_RDWR | O_CLOEXEC));
                ASSERT_TRUE(writer);
                break;
            case Planted::LinkToDevice:
                dir.mkdir("dev");
                // Major 1, minor 5 is the zero device on Linux. With this node in the machine root
                // the link leads to an endless device whether it is resolved inside that root or
                // from the real one.
                ASSERT_EQ(::mknod(dir.file("dev/zero").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
                (void)dir.symlink(log, "/dev/zero");
                break;
            case Planted::LinkToLog:
                // A valid log with a device of its own: if the link were followed inside the
                // machine root, "Linked" would appear in the result.
                dir.write("var/tmp/other.log",
                          "(**) |-->Screen \"S\" (0)\n(**) |   |-->Device \"Linked\"\n");
                (void)dir.symlink(log, "/var/tmp/other.log");
                break;
            case Planted::OtherOwner:
                dir.write(log, "(**) |-->Screen \"S\" (0)\n(**) |   |-->Device \"Other\"\n");
                // The number just has to differ from root and from the owner of the home; no such
                // account needs to exist. The content is a valid log, so the owner is the one
                // reason to pass it over.
                ASSERT_EQ(::chown(dir.file(log).c_str(), 4242, 4242), 0);
                break;
            case Planted::Folder:
                dir.mkdir(log);
                break;
        }
        std::string ids;
        // The empty path makes the function search the candidates itself, which is the step under
        // test.
        for (const video_properties& v : find_x11_controllers(true, "")) ids += v.device_id.c_str();
        EXPECT_EQ(ids, "Card") << "zed's log, the next candidate";
    }
}

// A log larger than the bound is read up to it: the screens at its start
// are found, and nothing of the rest is held in memory.
TEST(XServerLog, AHugeLogIsReadUpToTheBound)
{
    TOVIKNS2::clearPassCaches();
    testsupport::TempDir dir("xlog-huge", 0755);
    testsupport::ScopedEnv root("WEXCM_HOST_ROOT", dir.path().c_str());
    // write() returns the full path of the file, which truncate needs below.
    const std::string log = dir.write("home/alice/.local/share/xorg/Xorg.0.log", SCREEN);
    // Extends the file to 256 MiB. The added part reads as zero bytes, so the screen block stays
    // at the start, followed by a long stretch without a line break.
    ASSERT_EQ(::truncate(log.c_str(), off_t(256) << 20), 0) << "sparse: no disk space used";
    CapturedLog captured;
    std::string ids;
    for (const video_properties& v : find_x11_controllers(true, "")) ids += v.device_id.c_str();
    EXPECT_EQ(ids, "Card");
    // The prefix includes the opening quote and the start of the path, which picks out the message
    // about this file; one match shows that the cut is reported once.
    EXPECT_EQ(captured.messages("x11_video_properties: \"/home/alice").size(), 1U)
        << "the cut is logged";
}

// The log is chosen once per detection pass: the four X classes of one
// inventory share one search of the candidates, and a log that appears
// within the pass is seen by the next one.
TEST(XServerLog, TheLogIsChosenOncePerPass)
{
    TOVIKNS2::clearPassCaches();
    testsupport::TempDir dir("xlog-pass", 0755);
    testsupport::ScopedEnv root("WEXCM_HOST_ROOT", dir.path().c_str());
    // Finding nothing is a result too and is kept for the rest of the pass, which the next search
    // relies on.
    EXPECT_TRUE(find_x11_controllers(true, "").empty());
    dir.write("var/log/Xorg.0.log", SCREEN);
    EXPECT_TRUE(find_x11_controllers(true, "").empty()) << "the same pass: no log";
    EXPECT_TRUE(TOVIKNS2::get_x11_keyboards().empty());
    // Marks the start of a new pass: the remembered choice is dropped and the candidates are
    // searched again, now with the log in place.
    TOVIKNS2::clearPassCaches();
    ASSERT_EQ(find_x11_controllers(true, "").size(), 1U) << "the next pass finds it";
}
}  // namespace
