// The hardware identifier: its hash, its layout and the facts it is made of.
#include "hardware/HardwareID.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "SMBIOSDump.h"
#include "hardware/SMBIOSReader.h"
#include "hardware/TOVIK_MockNetwork.h"
#include "software/TOVIK_MockUname.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace
{
using TOVIKNS2::hashAsGUID;
using TOVIKNS2::hashString;
namespace mock = TOVIKNS2::Test;

// The rows pin exact digits, because any change to the arithmetic changes the identifier of every
// machine. The single-byte rows show the sign rule: "0" is 30h and gives 9e3779b9h + 30h =
// 9e3779e9h, while E9h counts as -17h and gives 9e3779b9h - 17h = 9e3779a2h.
TEST(HardwareID, HashString)
{
    struct Case
    {
        std::string text;
        const char* hash;
        const char* why;
    } const cases[] = {
        {"abc", "fb515711", "a short text"},
        {"abcdefgh", "aca01ef4",
         "the accumulator keeps 64 bits between bytes (32 would give c2201ef4)"},
        {"\xE9", "9e3779a2", "bytes above 7Fh count as negative (unsigned would give 9e377aa2)"},
        {"0", "9e3779e9", "the digit 0, as a memory figure of 0 is written"},
        {"", "00000000", "the empty text keeps all eight digits"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(hashString(c.text), c.hash);
    }
}

// One text at a time is filled in and the empty ones hash to zeros, so the digits show where each
// hash lands. The first fills group one, the second is split over groups two and three, the third
// over group four and the start of group five, and the fourth takes the last eight digits.
TEST(HardwareID, HashAsGUIDPlacesEachHash)
{
    EXPECT_EQ(hashAsGUID("abc", "", "", ""), "fb515711-0000-0000-0000-000000000000");
    EXPECT_EQ(hashAsGUID("", "abc", "", ""), "00000000-fb51-5711-0000-000000000000");
    EXPECT_EQ(hashAsGUID("", "", "abc", ""), "00000000-0000-0000-fb51-571100000000");
    EXPECT_EQ(hashAsGUID("", "", "", "abc"), "00000000-0000-0000-0000-0000fb515711");
}

// A machine with a system serial, a chassis serial, a memory figure and a
// network of the test's own; the uname facts are the test's too.
class HardwareIDMachine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The serial is the second string of each structure; these two texts are the ones id()
        // hashes.
        const std::vector<hardware_test::Structure> s = {
            {1, 1, {1, 0, 0, 2}, {"Acme", "SYS-1"}},
            {3, 3, {1, 3, 0, 2, 0}, {"Acme", "CHS-1"}},
        };
        // The files must be in place before updateDMIInformation below, which reads the tables
        // again; otherwise the retriever would keep what an earlier test loaded.
        m_dir.write("dev/mem", hardware_test::smbiosDump(hardware_test::table(s), 2, 2, 4, 0x24));
        m_dir.write("proc/meminfo",
                    "MemTotal:        8000000 kB\nMemFree:  100 kB\nSwapTotal: 0 kB\n");
        (void)TOVIKNS2::DMI::GetDMIRetriever()->updateDMIInformation();
        // The loopback has an address and b-down has none. Both are added before c-eth, so taking
        // the first entry, or the first with an address, would give a wrong identifier.
        mock::MockNetworkDetails lo;
        lo.loopback = true;
        lo.mac_address = "00:00:00:00:00:01";
        mock::MockNetworkDetails noAddress;
        mock::MockNetworkDetails eth;
        eth.mac_address = "00:0C:29:AA:BB:CC";
        mock::addMockInterface(m_network, "a-lo", lo);
        mock::addMockInterface(m_network, "b-down", noAddress);
        mock::addMockInterface(m_network, "c-eth", eth);
        (void)mock::MockNetworkChanger()(m_network);
    }
    void TearDown() override
    {
        (void)mock::MockNetworkChanger()(nullptr);
        // The retriever is reached through a global accessor and outlives the fixture. It is made
        // to read again here, while m_root still points at the temporary directory, rather than
        // after the members are gone.
        m_dir.write("dev/mem", "");
        (void)TOVIKNS2::DMI::GetDMIRetriever()->updateDMIInformation();
    }

    // Builds the expected identifier from the facts SetUp plants; just the chassis text varies
    // between tests. The memory figure is the bare number from MemTotal, without its unit.
    static std::string id(const char* chassis)
    {
        return "GUID:{" +
               hashAsGUID("SYS-1", chassis, "8000000", "00:0C:29:AA:BB:CC").toStdString() + "}";
    }

    testsupport::TempDir m_dir{"hwid-test", 0755};
    // Must stay declared after m_dir, whose path it takes. Members are destroyed in reverse order,
    // so this one also goes before the directory does.
    testsupport::ScopedEnv m_root{"WEXCM_HOST_ROOT", m_dir.path().c_str()};
    TOVIKNS2::network_enumerator_ref m_network = mock::createMockEnumerator();
};

TEST_F(HardwareIDMachine, HashesTheFourFacts)
{
    const TOVIKNS2::MockUnameScope linux(
        [](TOVIKNS2::UTSName* u)
        {
            u->sysname = "Linux";
            u->release = "5.10";
            u->version = "5.10";
            return true;
        });
    const base::String id1 = TOVIKNS2::getHardwareID();
    EXPECT_EQ(id1, id("CHS-1")) << "loopback skipped, an interface without an address skipped";
    // "GUID:" is 5 characters, the braces 2 and the grouped digits 36, which makes 43.
    EXPECT_EQ(id1.length(), 43U);
    EXPECT_EQ(TOVIKNS2::getHardwareID(), id1);
}

// Three facts are empty and hash to zeros. The memory figure is the text "0", whose hash 9e3779e9
// is the third one and so appears as 9e37-79e9.
TEST_F(HardwareIDMachine, NothingKnownStillGivesAnIdentifier)
{
    // Tables without structures, no memory figure, no network.
    m_dir.write("dev/mem", hardware_test::smbiosDump("", 0, 2, 4, 0x24));
    ::unlink(m_dir.file("proc/meminfo").c_str());
    // A table without structures still counts as a successful read, which shows that the empty
    // facts come from the new table and not from a failed update that kept SetUp's serials.
    ASSERT_TRUE(TOVIKNS2::DMI::GetDMIRetriever()->updateDMIInformation());
    (void)mock::MockNetworkChanger()(mock::createMockEnumerator());
    const TOVIKNS2::MockUnameScope linux(
        [](TOVIKNS2::UTSName* u)
        {
            u->sysname = "Linux";
            return true;
        });
    // The memory total is 0 when it cannot be read, never leftover stack.
    EXPECT_EQ(TOVIKNS2::getHardwareID(), "GUID:{00000000-0000-0000-9e37-79e900000000}");
}

TEST_F(HardwareIDMachine, SolarisZoneNameJoinsTheChassisSerial)
{
    // The zone name is joined with a dash: "  web  " is trimmed to "web" and gives CHS-1-web. The
    // dash is added even when nothing is left after trimming, so CHS-1- hashes differently from
    // CHS-1.
    struct Case
    {
        const char* release;
        const char* zones;  // nullptr: the zone tool is absent
        const char* chassis;
        const char* why;
    } const cases[] = {
        {"5.10", "global\n", "CHS-1", "the global zone"},
        {"5.10", "global\nweb\n", "CHS-1", "several zones listed"},
        {"5.10", "  web  \n", "CHS-1-web", "one zone name, trimmed"},
        {"5.10", "Global\n", "CHS-1-Global", "the name compares case-sensitively"},
        {"5.10", " \n", "CHS-1-", "an empty list after trimming"},
        {"5.10", nullptr, "CHS-1", "the tool cannot run"},
        {"5.9", "web\n", "CHS-1", "another release never runs the tool"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        const std::string release = c.release;
        const TOVIKNS2::MockUnameScope sunos(
            [release](TOVIKNS2::UTSName* u)
            {
                u->sysname = "SunOS";
                u->release = release;  // SunOS's release comes back as the version
                u->version = "Generic";
                u->machine = "sun4u";
                return true;
            });
        // The rows share one directory, so the script of the row before is removed first. Without
        // that, the row with no tool would run the previous script and get CHS-1-.
        const std::string tool = m_dir.file("usr/sbin/zoneadm");
        ::unlink(tool.c_str());
        // The text becomes the format of the shell's printf inside single quotes, so a zone name
        // here must not contain a quote, a percent sign or a backslash.
        if (c.zones != nullptr)
            m_dir.write("usr/sbin/zoneadm", std::string("#!/bin/sh\nprintf '") + c.zones + "'\n",
                        0755);
        // In the 5.9 row the script exists and would print "web", so an unchanged CHS-1 shows that
        // the release was checked first.
        EXPECT_EQ(TOVIKNS2::getHardwareID(), id(c.chassis));
    }
}
TEST_F(HardwareIDMachine, AddressComesFromThePhysicalAdapter)
{
    // Regression: the first interface with an address was taken, which on a
    // current machine is often a virtual one (ifb0, docker0) whose address is
    // made up when it is created: a reinstall after a reboot gave the same
    // computer a new identifier.
    struct Interface
    {
        const char* name;
        // Becomes a "device" entry below the interface's sysfs directory; the mock details carry
        // no such flag.
        bool physical;
        bool up;
        const char* mac;
    };
    const Interface docker{"docker0", false, true, "02:42:AC:11:00:01"};
    const Interface enp{"enp3s0", true, true, "54:E1:AD:12:34:56"};
    const Interface enpDown{"enp3s0", true, false, "54:E1:AD:12:34:56"};
    const Interface ifb{"ifb0", false, false, "8E:3B:5D:01:02:03"};
    const Interface wifi{"wlp0s20f3", true, true, "F8:9E:94:AB:CD:EF"};
    // Bit 02h of the first byte marks a locally administered address: F6h has it set, while F8h of
    // the plain wifi entry does not.
    const Interface wifiRandom{"wlp0s20f3", true, true, "F6:9E:94:AB:CD:EF"};
    const Interface bridge{"br0", false, true, "54:E1:AD:12:34:56"};
    // The third row ranks the criteria: the physical adapter that is down wins over the physical
    // one that is up, because its address is not made up.
    const struct
    {
        std::vector<Interface> interfaces;
        const char* mac;
        const char* why;
    } cases[] = {
        {{docker, enp, ifb, wifi}, "54:E1:AD:12:34:56", "the first physical one, up"},
        {{docker, enpDown, ifb, wifi}, "F8:9E:94:AB:CD:EF", "an up one before a down one"},
        {{docker, enpDown, ifb, wifiRandom},
         "54:E1:AD:12:34:56",
         "a made-up (locally administered) address only when nothing else exists"},
        {{bridge, docker, ifb}, "54:E1:AD:12:34:56", "no physical one: an up global one"},
        {{docker, ifb}, "02:42:AC:11:00:01", "only made-up addresses: the first"},
        {{docker, {"eth0", true, true, "02:FC:00:00:00:01"}},
         "02:FC:00:00:00:01",
         "a physical adapter with a made-up address before a virtual one (a virtual machine)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        TOVIKNS2::network_enumerator_ref network = mock::createMockEnumerator();
        // Clears the directories of the row before, so that sysfs lists just the interfaces of
        // this row.
        std::filesystem::remove_all(m_dir.file("sys/class/net"));
        for (const Interface& i : c.interfaces)
        {
            mock::MockNetworkDetails details;
            details.up = i.up;
            details.mac_address = i.mac;
            mock::addMockInterface(network, i.name, details);
            // Creates the interface's directory for virtual ones too. The file stays empty, so the
            // address can come only from the mock details.
            m_dir.write(std::string("sys/class/net/") + i.name + "/address", "");
            if (i.physical) m_dir.mkdir(std::string("sys/class/net/") + i.name + "/device");
        }
        (void)mock::MockNetworkChanger()(network);
        EXPECT_EQ(TOVIKNS2::chooseHardwareAddress(), c.mac);
    }
}
}  // namespace
