// The network adapter classes on a current machine's network (NetworkHost.h:
// predictable names, Wi-Fi, a VLAN, a veth, a bridge, ifb0, ppp0) through the
// Linux enumerator, with the kernel's address list scripted at the ioctl
// seam, the routes of "/proc/net/route" and the leases of NetworkManager and
// systemd-networkd: whole instances as the providers serve them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "FixtureMachine.h"
#include "NetworkHost.h"
#include "ScriptedAddresses.h"
#include "WholeInstances.h"
#include "base/FileSystem.h"
#include "cimom/CIMOMEngine.h"
#include "hardware/TOVIK_MockIoctl.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "tovikcommon/HostInfo.h"
#include "wbem/MOF.h"

namespace
{
using hardware_providers_test::expectWholeInstances;
using hardware_providers_test::WholeInstance;
using hardware_test::ScriptedAddresses;  // the kernel's IPv4 list and masks
// Namespace the suite creates, fills with the schema and enumerates. onlyInstance() has
// "root/cimv2" written out for its own enumeration, so the two must stay equal or the rows find no
// instances.
const wbem::String NS("root/cimv2");

// "/proc/net/route" of that machine: two default routes through the Wi-Fi
// gateway (NetworkManager's metrics), one through the wired one, and the
// links' own networks.
constexpr const char* ROUTES =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "enp3s0\t00000000\t01B2A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
    "wlp0s20f3\t00000000\t01042A0A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
    "wlp0s20f3\t00000000\t01042A0A\t0003\t0\t0\t20600\t00000000\t0\t0\t0\n"
    "enp3s0\t00B2A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
    "wlp0s20f3\t00042A0A\t00000000\t0001\t0\t0\t600\t00FCFFFF\t0\t0\t0\n"
    "br0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
    "enp3s0.100\t000A000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
    "enp3s0.100\t0000000A\t010A000A\t0003\t0\t0\t0\t000000FF\t0\t0\t0\n";

// The machine and the engine are built once for the suite and shared through static members,
// because copying the schema in and loading the plug-ins is the costly part. Tests may only read
// them: a change to the tree or to the address list made in one test would still be there in the
// next.
class NetworkProviders : public ::testing::Test
{
protected:
    // The order matters: the tree and the two environment variables come first, then the scripted
    // addresses, then the engine, so that the plug-ins find the whole machine in place from the
    // moment they are loaded.
    static void SetUpTestSuite()
    {
        root = new testsupport::TempDir("network-providers", 0755);
        // Both variables name the same folder, so a path looked up through either of them ends in
        // the one scripted tree.
        hostRoot = new testsupport::ScopedEnv("WEXCM_HOST_ROOT", root->path().c_str());
        systemRoot = new testsupport::ScopedEnv("WEXCM_ROOT", root->path().c_str());
        hardware_test::writeCurrentMachineNetwork(root->path());
        root->write("proc/net/route", ROUTES);
        // Two USB Ethernet adapters (no PCI names: the maker is guessed from
        // the address): one with its maker's address, one running DECnet,
        // which sets a locally administered address of DEC's old prefix;
        // the registry excerpt holds both prefixes.
        root->write("usr/share/ieee-data/oui.txt",
                    hardware_providers_test::fixtureText("ieee-data/oui.txt.excerpt"));
        // The USB host controller they hang on (Intel, 8086:02ed) and their
        // USB interfaces, which have no PCI ids of their own.
        const std::string xhci = "sys/devices/pci0000:00/0000:00:14.0";
        // Each attribute becomes a file of its own holding one line, with the newline added here,
        // as sysfs gives them.
        for (const auto& [file, text] :
             std::vector<std::pair<std::string, std::string>>{{"vendor", "0x8086"},
                                                              {"device", "0x02ed"},
                                                              {"subsystem_vendor", "0x17aa"},
                                                              {"subsystem_device", "0x2292"},
                                                              {"class", "0x0c0330"}})
            root->write(std::string(xhci).append("/").append(file), std::string(text).append("\n"));
        // Builds one USB adapter as sysfs lays it out: the interface folder with its uevent, the
        // network folder below it, and the two links that lead from the class folder to the
        // device. The files are written before the links because a link can only be made in a
        // folder that exists.
        const auto usbLink = [&](const char* name, int index, const char* address, const char* port)
        {
            // For port "1-2" this gives sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0. The
            // PCI controller is therefore an ancestor of the adapter, and its Intel ids are within
            // reach of a lookup that climbs too far; the expected rows have ASIX or no maker at
            // all.
            const std::string usb = xhci + std::string("/usb1/").append(port) + "/" + port + ":1.0";
            root->write(usb + "/uevent", "DEVTYPE=usb_interface\nDRIVER=ax88179_178a\n");
            const std::string at = usb + "/net/" + name;
            // The name and the index stand both in files of their own and in the uevent text, so
            // both are made from the same arguments and can't disagree.
            for (const auto& [file, text] : std::vector<std::pair<std::string, std::string>>{
                     {"type", "1"},
                     {"flags", "0x1003"},
                     {"address", address},
                     {"ifindex", std::to_string(index)},
                     {"uevent", std::string("INTERFACE=").append(name).append("\nIFINDEX=") +
                                    std::to_string(index)}})
                root->write(std::string(at).append("/").append(file),
                            std::string(text).append("\n"));
            // A relative link is resolved from the folder that holds it, here
            // 1-2:1.0/net/enx000ec6aabbcc. Three steps up lead to the folder 1-2, and the added
            // 1-2:1.0 goes back down to the USB interface.
            std::filesystem::create_directory_symlink("../../../" + std::string(port) + ":1.0",
                                                      root->path() + "/" + at + "/device");
            // Needed before the link below can be made; a folder that is already there, as on the
            // second adapter, is no error.
            std::filesystem::create_directories(root->path() + "/sys/class/net");
            // substr(4) cuts the leading "sys/", so the target reads ../../devices/... and, seen
            // from sys/class/net, leads back into sys/devices. Being relative, it stays inside the
            // temporary tree.
            std::filesystem::create_directory_symlink("../../" + at.substr(4),
                                                      root->path() + "/sys/class/net/" + name);
        };
        usbLink("enx000ec6aabbcc", 9, "00:0e:c6:aa:bb:cc", "1-2");
        usbLink("enxaa0004000a04", 10, "aa:00:04:00:0a:04", "1-3");
        // A ps that prints its heading and nothing else: a process list without processes. It
        // needs the executable mode, unlike the data files around it.
        root->write("bin/ps", "#!/bin/sh\necho 'USER PID PPID PGID SESS S TT COMMAND'\n", 0755);
        std::ifstream nm(testsupport::testPath("WEXCM_FIXTURE_DIR") + "/dhcp/nm-internal.lease");
        std::ifstream networkd(testsupport::testPath("WEXCM_FIXTURE_DIR") +
                               "/dhcp/networkd-lease.txt");
        std::ostringstream nmText, networkdText;
        nmText << nm.rdbuf();
        networkdText << networkd.rdbuf();
        root->write(
            "var/lib/NetworkManager/internal-0b7c4c5e-8f1d-4b43-9c61-2f0e1d4a7b10-"
            "wlp0s20f3.lease",
            nmText.str());
        // systemd-networkd names a lease file by interface index, not by name: 2 is enp3s0, the
        // Index of the wired row.
        root->write("run/systemd/netif/leases/2", networkdText.str());
        kernel = new ScriptedAddresses;
        kernel->add("lo", "127.0.0.1", "255.0.0.0");
        kernel->add("enp3s0", "192.168.178.34", "255.255.255.0");
        kernel->add("wlp0s20f3", "10.42.7.113", "255.255.252.0");
        // An alias label of enp3s0 and not an interface: it has no folder of its own made here.
        // Its address is expected as the second one of Index 2, with a second mask at the same
        // position in IPSubnet.
        kernel->add("enp3s0:1", "192.168.178.200", "255.255.255.0");
        kernel->add("enp3s0.100", "10.0.10.5", "255.255.255.0");
        kernel->add("br0", "172.17.0.1", "255.255.0.0");

        wbem::CIMOMEngine::Options opt;
        opt.providerDir = testsupport::testPath("HARDWARE_PLUGIN_DIR");
        engine = wbem::CIMOMEngineRef(new wbem::CIMOMEngine(opt));
        // The namespace has to exist before the schema can be stored in it.
        engine->createNameSpace(NS);
        const base::String src(testsupport::testPath("WEXCM_SOURCE_DIR") + "/schema/");
        // The qualifiers go first, since the class declarations in the second file use them.
        for (const char* mof : {"cim/qualifiers.mof", "hardware-inventory.mof"})
            wbem::MOF::storeMOF(base::FileSystem::getFileContents(src + mof),
                                wbem::CIMOMHandleIFCRef(engine.getPtr()), NS, mof);
        (void)engine->loadProviders();
    }
    // Undoes the setup in reverse. The engine is shut down and its reference dropped while the
    // addresses, the variables and the tree still exist, so nothing a plug-in does on its way out
    // meets a machine that is half gone.
    static void TearDownTestSuite()
    {
        engine->shutdown();
        // The member is static and would otherwise hold the engine until the program ends, after
        // the objects deleted below.
        engine = wbem::CIMOMEngineRef();
        delete kernel;
        delete systemRoot;
        delete hostRoot;
        delete root;
    }

    // Owned by the suite: made in SetUpTestSuite(), deleted in TearDownTestSuite(), and static
    // because both of those are static functions.
    static testsupport::TempDir* root;
    static testsupport::ScopedEnv* hostRoot;
    static testsupport::ScopedEnv* systemRoot;
    static ScriptedAddresses* kernel;
    static wbem::CIMOMEngineRef engine;
};
testsupport::TempDir* NetworkProviders::root = nullptr;
testsupport::ScopedEnv* NetworkProviders::hostRoot = nullptr;
testsupport::ScopedEnv* NetworkProviders::systemRoot = nullptr;
ScriptedAddresses* NetworkProviders::kernel = nullptr;
wbem::CIMOMEngineRef NetworkProviders::engine;

// Whole instances (HOST: the host name).
TEST_F(NetworkProviders, WholeInstancesOfACurrentMachine)
{
    // Regression: the link type came from the name (enp3s0 and wlp0s20f3 were
    // "Unknown Network Device" without type, a VLAN named after eth0 was
    // Ethernet), the maker was the board's (Lenovo) rather than the chip's,
    // every route's gateway was a default gateway (a repeated one twice), only
    // dhclient leases were read, and alias addresses were left out.
    const std::vector<WholeInstance> cases = {
        {"TOVIK_NetworkAdapter", "DeviceID", "enp3s0", "a PCI Ethernet chip on a maker's board",
         R"(instance of TOVIK_NetworkAdapter
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_NetworkAdapter";
	DeviceID = "enp3s0";
	Index = 2;
	ServiceName = "enp3s0";
	MACAddress = "54:E1:AD:12:34:56";
	Status = "OK";
	Name = "Ethernet Network Device";
	Description = "Realtek Semiconductor Co., Ltd. Ethernet Network Controller";
	AdapterType = "Ethernet";
	Manufacturer = "Realtek Semiconductor Co., Ltd.";
	ProductName = "RTL8111/8168/8411 PCI Express Gigabit Ethernet Controller";
};)"},
        {"TOVIK_NetworkAdapter", "DeviceID", "wlp0s20f3", "Wi-Fi",
         R"(instance of TOVIK_NetworkAdapter
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_NetworkAdapter";
	DeviceID = "wlp0s20f3";
	Index = 3;
	ServiceName = "wlp0s20f3";
	MACAddress = "F8:9E:94:AB:CD:EF";
	Status = "OK";
	Name = "Wireless Network Device";
	Description = "Intel Corporation Wireless Network Controller";
	AdapterType = "Wireless";
	Manufacturer = "Intel Corporation";
	ProductName = "Comet Lake PCH-LP CNVi WiFi";
};)"},
        {"TOVIK_NetworkAdapter", "DeviceID", "enp3s0.100", "a VLAN: no adapter of its own",
         R"(instance of TOVIK_NetworkAdapter
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_NetworkAdapter";
	DeviceID = "enp3s0.100";
	Index = 4;
	ServiceName = "enp3s0.100";
	MACAddress = "54:E1:AD:12:34:56";
	Status = "OK";
	Name = "Unknown Network Device";
	Description = "Network Controller";
	AdapterType = "";
	Manufacturer = NULL;
	ProductName = NULL;
};)"},
        {"TOVIK_NetworkAdapter", "DeviceID", "enx000ec6aabbcc",
         "a USB adapter: the maker is the registry's name of its address prefix 00-0E-C6",
         R"(instance of TOVIK_NetworkAdapter
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_NetworkAdapter";
	DeviceID = "enx000ec6aabbcc";
	Index = 9;
	ServiceName = "enx000ec6aabbcc";
	MACAddress = "00:0E:C6:AA:BB:CC";
	Status = "OK";
	Name = "Ethernet Network Device";
	Description = "ASIX ELECTRONICS CORP. Ethernet Network Controller";
	AdapterType = "Ethernet";
	Manufacturer = "ASIX ELECTRONICS CORP.";
	ProductName = NULL;
};)"},
        {"TOVIK_NetworkAdapter", "DeviceID", "enxaa0004000a04",
         "a locally administered address (bit 1 of AA set) names no maker, though the "
         "registry lists AA-00-04",
         R"(instance of TOVIK_NetworkAdapter
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_NetworkAdapter";
	DeviceID = "enxaa0004000a04";
	Index = 10;
	ServiceName = "enxaa0004000a04";
	MACAddress = "AA:00:04:00:0A:04";
	Status = "OK";
	Name = "Ethernet Network Device";
	Description = "Ethernet Network Controller";
	AdapterType = "Ethernet";
	Manufacturer = NULL;
	ProductName = NULL;
};)"},
        {"TOVIK_NetworkAdapterConfiguration", "Index", "2",
         "wired: its default gateway, an alias address, the networkd lease",
         R"(instance of TOVIK_NetworkAdapterConfiguration
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_NetworkAdapterConfiguration";
	Index = 2;
	DefaultIPGateway = {"192.168.178.1"};
	IPSubnet = {"255.255.255.0", "255.255.255.0"};
	IPAddress = {"192.168.178.34", "192.168.178.200"};
	DHCPServer = "192.168.178.1";
	DHCPEnabled = true;
	IPEnabled = true;
	IPXEnabled = false;
	IPXAddress = NULL;
	MACAddress = "54:E1:AD:12:34:56";
	ServiceName = "enp3s0";
	Description = "Ethernet";
};)"},
        {"TOVIK_NetworkAdapterConfiguration", "Index", "3",
         "Wi-Fi: one gateway of two default routes, the NetworkManager lease",
         R"(instance of TOVIK_NetworkAdapterConfiguration
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_NetworkAdapterConfiguration";
	Index = 3;
	DefaultIPGateway = {"10.42.4.1"};
	IPSubnet = {"255.255.252.0"};
	IPAddress = {"10.42.7.113"};
	DHCPServer = "10.42.4.2";
	DHCPEnabled = true;
	IPEnabled = true;
	IPXEnabled = false;
	IPXAddress = NULL;
	MACAddress = "F8:9E:94:AB:CD:EF";
	ServiceName = "wlp0s20f3";
	Description = "Wireless";
};)"},
        {"TOVIK_NetworkAdapterConfiguration", "Index", "7", "ifb0: down, no address, no lease",
         R"(instance of TOVIK_NetworkAdapterConfiguration
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_NetworkAdapterConfiguration";
	Index = 7;
	DefaultIPGateway = NULL;
	IPSubnet = NULL;
	IPAddress = NULL;
	DHCPServer = NULL;
	DHCPEnabled = false;
	IPEnabled = false;
	IPXEnabled = false;
	IPXAddress = NULL;
	MACAddress = "8E:3B:5D:01:02:03";
	ServiceName = "ifb0";
	Description = NULL;
};)"},
    };
    // Each row is compared as a whole text, so a property that is added, dropped, reordered or
    // turned from NULL into an empty string fails it. The VLAN row relies on that difference: its
    // AdapterType is "" while its Manufacturer is NULL.
    expectWholeInstances(engine, cases);
    // Seven interfaces of the common network (two physical ones, the VLAN, the veth, the bridge,
    // ifb0 and ppp0) and the two USB adapters made in the setup. The alias enp3s0:1 adds none.
    EXPECT_EQ(engine->enumInstancesA(NS, "TOVIK_NetworkAdapter").size(), 9U)
        << "every interface but the loopback";
}
}  // namespace
