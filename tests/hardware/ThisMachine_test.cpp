// The hardware and system queries on the machine the tests run on, compared
// with what its own tools say at run time: lsblk's disks and their sizes,
// /etc/os-release's name and version, lspci's name of each network adapter.
// A value the machine does not have (no disk, no os-release, no PCI
// adapter, a tool missing) is skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "hardware/NetworkInterface.h"
#include "hardware/PublicHardware.h"
#include "software/OSDetails.h"

namespace
{
// The standard output of a command line (bounded by timeout); empty when it
// cannot run.
std::string run(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(("timeout 30 " + command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// name -> size of every "disk" of lsblk -b -J (a flat scan of its objects).
std::map<std::string, unsigned long long> lsblkDisks()
{
    std::map<std::string, unsigned long long> disks;
    const std::string json = run("lsblk -b -J -d -o NAME,SIZE,TYPE");
    const std::regex object(
        R"re(\{[^{}]*"name":\s*"([^"]+)"[^{}]*"size":\s*(\d+)[^{}]*"type":\s*"disk"[^{}]*\})re");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), object);
         it != std::sregex_iterator(); ++it)
    {
        const unsigned long long size = std::stoull((*it)[2].str());
        if (size != 0) disks[(*it)[1].str()] = size;  // zram and empty drives have none
    }
    return disks;
}

std::string osReleaseValue(const std::string& key)
{
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line))
    {
        if (line.rfind(key + "=", 0) != 0) continue;
        std::string value = line.substr(key.size() + 1);
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\''))
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return std::string();
}

TEST(ThisMachine, DisksAndSizesAgreeWithLsblk)
{
    const std::map<std::string, unsigned long long> expected = lsblkDisks();
    if (expected.empty()) GTEST_SKIP() << "lsblk lists no disk with a size here";
    std::map<std::string, unsigned long long> found;
    for (const auto& list :
         {TOVIKNS2::find_scsi_disks(), TOVIKNS2::find_ide_disks(), TOVIKNS2::find_block_disks()})
    {
        for (const TOVIKNS2::disk_information& d : list)
        {
            if (!d.device_file.startsWith("/dev/")) continue;
            TOVIKNS2::DiskDriveData drive;
            drive.device_file = d.device_file;
            found[d.device_file.substring(5).c_str()] =
                TOVIKNS2::complete_size_information(drive) ? drive.size : d.size;
        }
    }
    int checked = 0;
    for (const auto& [name, size] : expected)
    {
        SCOPED_TRACE(name);
        if (name.rfind("sr", 0) == 0) continue;  // a CD-ROM drive is not a disk here
        // zram, nbd and the like have no device of their own: not hardware.
        if (!std::ifstream("/sys/block/" + name + "/device/uevent") &&
            !std::ifstream("/sys/block/" + name + "/device/vendor"))
            continue;
        ASSERT_EQ(found.count(name), 1U) << "lsblk's disk is found";
        EXPECT_EQ(found[name], size) << "its size in bytes, as lsblk -b gives it";
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << "lsblk lists no disk with a device of its own here";
}

TEST(ThisMachine, OperatingSystemAgreesWithOsRelease)
{
    const std::string name = osReleaseValue("NAME");
    if (name.empty()) GTEST_SKIP() << "no /etc/os-release here";
    std::ifstream lsb("/etc/lsb-release");
    if (lsb) GTEST_SKIP() << "lsb-release answers first on this machine";
    for (const char* older : {"/etc/redhat-release", "/etc/SuSE-release", "/etc/novell-release"})
    {
        if (std::ifstream(older)) GTEST_SKIP() << older << " answers first on this machine";
    }
    TOVIKNS2::OSDetails details;
    ASSERT_TRUE(TOVIKNS2::getOSDetails(details));
    EXPECT_EQ(details.distributionName, name);
    // VERSION_ID, or the point release of it that debian_version names.
    std::string version = osReleaseValue("VERSION_ID");
    std::string debian;
    if (std::getline(std::ifstream("/etc/debian_version") >> std::ws, debian) &&
        debian.rfind(version + ".", 0) == 0 && !version.empty())
        version = debian;
    EXPECT_EQ(details.distributionVersion, version);
    EXPECT_EQ(details.osVendor, "");
}

TEST(ThisMachine, NetworkAdaptersAreNamedAsLspciNamesThem)
{
    // lspci -mm: slot "class" "vendor" "device" ... per function.
    std::map<std::string, std::pair<std::string, std::string>> lspci;
    std::istringstream lines(run("lspci -mm -D"));
    std::string line;
    const std::regex form(R"re(^(\S+) "[^"]*" "([^"]*)" "([^"]*)")re");
    while (std::getline(lines, line))
    {
        std::smatch m;
        if (std::regex_search(line, m, form)) lspci[m[1].str()] = {m[2].str(), m[3].str()};
    }
    if (lspci.empty()) GTEST_SKIP() << "no lspci output here";
    const auto e = TOVIKNS2::network_enumerator::create_network_enumerator();
    int checked = 0;
    for (const auto& i : e->getAllInterfaces())
    {
        // The interface's PCI function as the kernel links it.
        std::ifstream uevent("/sys/class/net/" + std::string(i->name().c_str()) +
                             "/device/../uevent");
        std::string text((std::istreambuf_iterator<char>(uevent)),
                         std::istreambuf_iterator<char>());
        std::smatch slot;
        const std::regex pciSlot(R"(PCI_SLOT_NAME=(\S+))");
        std::ifstream own("/sys/class/net/" + std::string(i->name().c_str()) + "/device/uevent");
        std::string ownText((std::istreambuf_iterator<char>(own)),
                            std::istreambuf_iterator<char>());
        if (!std::regex_search(ownText, slot, pciSlot) && !std::regex_search(text, slot, pciSlot))
            continue;
        const auto named = lspci.find(slot[1].str());
        if (named == lspci.end()) continue;
        SCOPED_TRACE(i->name().c_str());
        EXPECT_EQ(std::string(i->model().c_str()), named->second.second);
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << "no network adapter on a PCI function here";
}
}  // namespace
