// NetworkHost_helper.cpp - the current machine's sysfs network, file by file.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "NetworkHost.h"
#include "support/TestPaths.h"

namespace hardware_test
{
namespace
{
namespace fs = std::filesystem;

// Makes the missing parent folders first, so callers can write files in whatever order suits them.
// An existing file is replaced, not appended to.
void put(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// The text fields must not be null: writeLink reads the first character of devtype and pci to see
// whether they are set, so "" stands for none.
struct Link
{
    const char* name;
    int index;
    int type;
    const char* flags;
    const char* address;
    const char* devtype;  // empty: none
    const char* pci;      // the PCI function's folder below /sys/devices, or empty
};

void writeLink(const fs::path& sys, const Link& l)
{
    // With a PCI function, enp3s0 lands in
    // devices/pci0000:00/0000:00:1c.2/0000:03:00.0/net/enp3s0; without one, lo lands in
    // devices/virtual/net/lo.
    const fs::path devices = sys / "devices";
    const fs::path at =
        *l.pci != 0 ? devices / l.pci / "net" / l.name : devices / "virtual" / "net" / l.name;
    put(at / "type", std::to_string(l.type) + "\n");
    put(at / "flags", std::string(l.flags) + "\n");
    put(at / "address", std::string(l.address) + "\n");
    put(at / "ifindex", std::to_string(l.index) + "\n");
    std::string uevent = *l.devtype != 0 ? std::string("DEVTYPE=") + l.devtype + "\n" : "";
    uevent += std::string("INTERFACE=") + l.name + "\nIFINDEX=" + std::to_string(l.index) + "\n";
    put(at / "uevent", uevent);
    // The target counts from the interface's own folder: three steps up lead past "net" and the
    // function to the function's parent, then its last path part (0000:03:00.0) leads back down.
    // The folder must exist by now, which the put calls above see to. An existing link makes this
    // throw, so a root can be filled once.
    if (*l.pci != 0)
        fs::create_directory_symlink("../../../" + fs::path(l.pci).filename().string(),
                                     at / "device");
    fs::create_directories(sys / "class" / "net");
    // For lo this gives "../../devices/virtual/net/lo". Being relative, the link stays inside the
    // root instead of reaching the real /sys.
    fs::create_directory_symlink(fs::path("../..") / fs::relative(at, sys),
                                 sys / "class" / "net" / l.name);
}

void writeFunction(const fs::path& folder, const char* vendor, const char* device,
                   const char* subsystemVendor, const char* subsystemDevice, const char* cls)
{
    put(folder / "vendor", std::string(vendor) + "\n");
    put(folder / "device", std::string(device) + "\n");
    put(folder / "subsystem_vendor", std::string(subsystemVendor) + "\n");
    put(folder / "subsystem_device", std::string(subsystemDevice) + "\n");
    put(folder / "class", std::string(cls) + "\n");
}
}  // namespace

void writeCurrentMachineNetwork(const std::string& root)
{
    const fs::path sys = fs::path(root) / "sys";
    const char* const wired = "pci0000:00/0000:00:1c.2/0000:03:00.0";
    const char* const wifi = "pci0000:00/0000:00:14.3";
    writeFunction(sys / "devices" / wired, "0x10ec", "0x8168", "0x17aa", "0x3098", "0x020000");
    writeFunction(sys / "devices" / wifi, "0x8086", "0x02f0", "0x8086", "0x0034", "0x028000");
    // Addresses repeat on purpose of the layout: the VLAN shares enp3s0's and br0 shares the
    // veth's, so an address does not identify an interface here. ppp0's address file holds just a
    // newline.
    const Link links[] = {
        {"lo", 1, 772, "0x9", "00:00:00:00:00:00", "", ""},
        {"enp3s0", 2, 1, "0x1003", "54:e1:ad:12:34:56", "", wired},
        {"wlp0s20f3", 3, 1, "0x1003", "f8:9e:94:ab:cd:ef", "wlan", wifi},
        {"enp3s0.100", 4, 1, "0x1003", "54:e1:ad:12:34:56", "vlan", ""},
        {"veth4f2a1c0", 5, 1, "0x1003", "3e:a1:5c:77:20:0b", "", ""},
        {"br0", 6, 1, "0x1003", "3e:a1:5c:77:20:0b", "bridge", ""},
        {"ifb0", 7, 1, "0x82", "8e:3b:5d:01:02:03", "", ""},
        {"ppp0", 8, 512, "0x10d1", "", "", ""},
    };
    for (const Link& l : links) writeLink(sys, l);
    const fs::path wlan = sys / "devices" / wifi / "net" / "wlp0s20f3";
    fs::create_directories(wlan / "wireless");
    fs::create_directories(sys / "devices" / wifi / "ieee80211" / "phy0");
    // Two steps up from the interface's folder is the PCI function, where ieee80211/phy0 was made
    // just above.
    fs::create_directory_symlink("../../ieee80211/phy0", wlan / "phy80211");
    fs::create_directories(sys / "devices" / "virtual" / "net" / "br0" / "bridge");
    std::ifstream ids(testsupport::testPath("WEXCM_FIXTURE_DIR") + "/pciids/pci.ids.network");
    std::ostringstream text;
    text << ids.rdbuf();
    put(fs::path(root) / "usr" / "share" / "misc" / "pci.ids", text.str());
}
}  // namespace hardware_test
