// The DHCP server map on a machine tree: lease folders, lease files, running
// DHCP clients (a fixture ps and /proc/<pid>/exe links) and their programs.
#include "hardware/DHCPServerMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "hardware/PublicHardware.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace
{
using TOVIKNS2::Platform::get_dhcp_server_map;
using TOVIKNS2::Platform::get_possible_dhcp_directories;

// A machine with the given processes ("pid exe command line" each).
class Machine
{
public:
    Machine() : m_host("WEXCM_HOST_ROOT", m_root.path().c_str()) { m_root.mkdir("proc"); }
    void file(const std::string& path, const std::string& content, unsigned mode = 0644) const
    {
        const std::string placed = m_root.write(path.substr(1), content, mode);
        std::filesystem::permissions(placed, std::filesystem::perms(mode));
    }
    void folder(const std::string& path) const { m_root.mkdir(path.substr(1)); }
    std::string path(const std::string& path) const { return m_root.file(path.substr(1)); }
    // A root process of the process table (its /proc files as the kernel
    // writes them), its arguments the blank-separated words of commandLine.
    void process(int pid, const std::string& exe, const std::string& commandLine)
    {
        const std::string dir = "proc/" + std::to_string(pid);
        std::string args = commandLine + '\0';
        std::replace(args.begin(), args.end(), ' ', '\0');
        const std::string command = commandLine.substr(0, commandLine.find(' '));
        const std::string comm = command.substr(command.rfind('/') + 1).substr(0, 15);
        m_root.write(dir + "/stat", std::to_string(pid) + " (" + comm + ") S 1 " +
                                        std::to_string(pid) + " " + std::to_string(pid) +
                                        " 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 100 0 0\n");
        m_root.write(dir + "/status", "Name:\t" + comm + "\nUid:\t0\t0\t0\t0\n");
        m_root.write(dir + "/cmdline", args);
        if (!exe.empty()) m_root.symlink(dir + "/exe", exe);
    }

    base::IntrusiveReference<base::TestLogAppender> log{new base::TestLogAppender};

private:
    testsupport::TempDir m_root{"network-test", 0755};
    testsupport::ScopedEnv m_host;
    base::LogAppenderScope m_scope{log};
};

std::string fixture(const std::string& relative)
{
    std::ifstream in(testsupport::testPath("WEXCM_FIXTURE_DIR") + "/" + relative);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string lease(const char* interface, const char* server)
{
    return std::string("lease {\n  interface \"") + interface +
           "\";\n  fixed-address 10.0.0.9;\n  option dhcp-server-identifier " + server +
           ";\n  expire 4 2026/12/17 03:31:02;\n}\n";
}

std::map<std::string, std::string> asStd(const base::Map<base::String, base::String>& m)
{
    std::map<std::string, std::string> r;
    for (const auto& [k, v] : m) r[k.toStdString()] = v.toStdString();
    return r;
}

TEST(DHCPServerMap, NothingToReadGivesAnEmptyMap)
{
    Machine machine;
    base::StringArray files{"left over"};
    EXPECT_TRUE(get_possible_dhcp_directories(files).empty());
    EXPECT_TRUE(files.empty()) << "the out-list is emptied first";
    EXPECT_TRUE(machine.log->hasMessage(
        "Returning 0 potential directories, and 0 command-line based files"));
    EXPECT_TRUE(TOVIKNS2::get_dhcp_server_map().empty());
    EXPECT_TRUE(
        machine.log->hasMessage("DHCP Locator: Found 0 interface mappings for DHCP servers"));
    EXPECT_TRUE(machine.log->hasMessage("DHCP Locator: get_dhcp_servers() done"));
}

TEST(DHCPServerMap, LeaseFilesInPathOrderFirstWinsUnlessTheNameCarriesTheInterface)
{
    Machine machine;
    machine.folder("/var/lib/dhcpc");
    // Two leases of eth0, the later one with an MTU option before its server.
    machine.file("/var/lib/dhcp/dhclient.eth0.leases", fixture("dhcp/dhclient.eth0.leases"));
    machine.file("/var/lib/dhcp/dhclient.leases",
                 lease("eth0", "10.9.9.9") + lease("eth1", "10.1.0.1"));
    machine.file("/var/lib/dhcp/a.leases", lease("eth2", "10.2.0.1"));
    machine.file("/var/lib/dhcp/dhclient-eth2.leases", lease("eth2", "10.2.0.2"));
    machine.file("/var/lib/dhcp/x-eth10.leases", lease("eth1", "10.10.0.1"));
    machine.file("/var/lib/dhcp/orphan", "option dhcp-server-identifier 10.7.0.1;\n");
    machine.file("/var/lib/dhcp/old/dhclient-eth3.leases", lease("eth3", "10.3.0.1"));
    EXPECT_EQ(asStd(get_dhcp_server_map()), (std::map<std::string, std::string>{
                                                {"", "10.7.0.1"},
                                                {"eth0", "192.168.1.1"},
                                                {"eth1", "10.1.0.1"},
                                                {"eth2", "10.2.0.2"},
                                            }));
    EXPECT_TRUE(
        machine.log->hasMessage("  Ignoring DHCP server listing for eth0 from "
                                "/var/lib/dhcp/dhclient.leases (already set)"));
    EXPECT_TRUE(
        machine.log->hasMessage("  Overwriting interface dhcp server for \"eth2\" as "
                                "10.2.0.2 due to filename (/var/lib/dhcp/dhclient-eth2.leases)"));
    EXPECT_TRUE(
        machine.log->hasMessage("  Ignoring DHCP server listing for eth1 from "
                                "/var/lib/dhcp/x-eth10.leases (already set)"))
        << "-eth10 does not name eth1";
    EXPECT_FALSE(machine.log->hasMessage("old/dhclient-eth3.leases")) << "no subfolder is read";
}

TEST(DHCPServerMap, OnlyTheSystemsClientNamesLeaseFilesInLeaseFolders)
{
    Machine machine;
    machine.file("/sbin/dhclient", "#!/bin/sh\n", 0755);
    machine.file("/usr/sbin/dhclient", "#!/bin/sh\n", 0777);  // anyone may change it
    machine.file("/home/u/sbin/dhclient", "#!/bin/sh\n", 0755);
    machine.file("/var/lib/dhcp/dhclient.eth0.leases", lease("eth0", "10.0.0.1"));
    machine.file("/var/lib/dhclient/dhclient-eth5.leases", lease("eth5", "10.5.0.1"));
    machine.file("/var/lib/dhclient/other.lease", lease("eth6", "10.6.0.1"));
    machine.file("/tmp/evil/dhclient.leases", lease("eth7", "10.66.6.6"));
    machine.file("/tmp/evil/more", lease("eth8", "10.66.6.7"));
    machine.process(612, "/sbin/dhclient",
                    "/sbin/dhclient -4 -v -i -pf /run/dhclient.eth0.pid -lf "
                    "/var/lib/dhcp/dhclient.eth0.leases -I -df /var/lib/dhcp/dhclient6.eth0.leases "
                    "eth0");
    machine.process(700, "/sbin/dhclient",
                    "dhclient -lf /var/lib/dhclient/dhclient-eth5.leases eth5");
    machine.process(701, "/sbin/dhclient", "dhclient -lf /tmp/evil/dhclient.leases eth7");
    machine.process(702, "/home/u/sbin/dhclient", "dhclient -lf /var/lib/dhclient/other.lease");
    machine.process(703, "/usr/sbin/dhclient", "dhclient -lf /tmp/evil/more");
    machine.process(704, "/sbin/dhclient", "dhclient -lf dhclient.leases eth0");
    machine.process(705, "/sbin/dhclient", "dhclient -lf /var/lib/dhcp/../../../tmp/evil/more");
    machine.process(706, "/usr/bin/sleep", "sleep 300 dhclient -lf /tmp/evil/more");

    base::StringArray files;
    EXPECT_EQ(get_possible_dhcp_directories(files),
              (base::StringArray{"/var/lib/dhclient", "/var/lib/dhcp"}));
    EXPECT_EQ(files, (base::StringArray{"/var/lib/dhcp/dhclient.eth0.leases",
                                        "/var/lib/dhclient/dhclient-eth5.leases"}));
    EXPECT_TRUE(
        machine.log->hasMessage("  Ignoring /tmp/evil/dhclient.leases: not in a lease "
                                "directory of the system"));
    EXPECT_TRUE(machine.log->hasMessage("  Line did not match")) << "a relative lease path";
    EXPECT_FALSE(machine.log->hasMessage("Obtaining path from PID 702"))
        << "a program elsewhere is not the system's client";
    EXPECT_FALSE(machine.log->hasMessage("Obtaining path from PID 703"))
        << "nor one that others may change";

    EXPECT_EQ(asStd(get_dhcp_server_map()), (std::map<std::string, std::string>{
                                                {"eth0", "10.0.0.1"},
                                                {"eth5", "10.5.0.1"},
                                                {"eth6", "10.6.0.1"},
                                            }))
        << "the named file once, and the rest of its lease folder";
}
TEST(DHCPServerMap, NetworkManagerAndNetworkdLeasesNameTheServersOfTheirInterfaces)
{
    // Regression: only ISC dhclient leases were read, so a machine run by
    // NetworkManager or systemd-networkd reported no DHCP server at all.
    Machine machine;
    const std::string nm = "/var/lib/NetworkManager/";
    const std::string wifi = "-wlp0s20f3.lease";
    machine.file(nm + "internal-0b7c4c5e-8f1d-4b43-9c61-2f0e1d4a7b10" + wifi,
                 fixture("dhcp/nm-internal.lease"));
    // An older lease of another connection (another Wi-Fi network).
    machine.file(nm + "internal-5a1e2f33-0c4d-4e7b-a2b1-9d8c7e6f5a40" + wifi,
                 "SERVER_ADDRESS=172.20.0.1\n");
    std::filesystem::last_write_time(
        machine.path(nm + "internal-5a1e2f33-0c4d-4e7b-a2b1-9d8c7e6f5a40" + wifi),
        std::filesystem::last_write_time(
            machine.path(nm + "internal-0b7c4c5e-8f1d-4b43-9c61-2f0e1d4a7b10" + wifi)) -
            std::chrono::hours(24));
    machine.file(nm + "dhclient-4d3e1a0b-3c2f-4d7e-8a9b-1c2d3e4f5a6b-eth1.lease",
                 lease("eth1", "10.1.0.1"));
    machine.file(nm + "NetworkManager.state", "[main]\nNetworkingEnabled=true\n");
    machine.file(nm + "internal-short-eth2.lease", "SERVER_ADDRESS=10.2.0.1\n");
    machine.file("/run/systemd/netif/leases/2", fixture("dhcp/networkd-lease.txt"));
    machine.file("/run/systemd/netif/leases/9", "SERVER_ADDRESS=10.9.0.1\n");
    machine.file("/sys/class/net/enp3s0/ifindex", "2\n");
    machine.file("/sys/class/net/wlp0s20f3/ifindex", "3\n");
    // An ifindex that is no index names no lease, even one whose file name is that text.
    machine.file("/sys/class/net/bogus0/ifindex", "x\n");
    machine.file("/run/systemd/netif/leases/x", "SERVER_ADDRESS=10.7.0.1\n");
    // A stale lease of the installer's client: the running client's wins.
    machine.file("/var/lib/dhcp/dhclient.enp3s0.leases", lease("enp3s0", "10.0.0.1"));
    EXPECT_EQ(asStd(get_dhcp_server_map()), (std::map<std::string, std::string>{
                                                {"enp3s0", "192.168.178.1"},
                                                {"eth1", "10.1.0.1"},
                                                {"wlp0s20f3", "10.42.4.2"},
                                            }))
        << "no interface has index 9; bogus0 has no index; a name without a connection id is no "
           "lease";
}

TEST(DHCPServerMap, KeyValueLeaseGivesItsLastServerAddress)
{
    const struct
    {
        base::StringArray lines;
        const char* server;
        const char* why;
    } cases[] = {
        {{"SERVER_ADDRESS=10.0.0.1"}, "10.0.0.1", "one line"},
        {{"SERVER_ADDRESS=10.0.0.1", "SERVER_ADDRESS= 10.0.0.2 "}, "10.0.0.2", "the last, trimmed"},
        {{"SERVER_ADDRESS=not an address"}, "", "no dotted quad"},
        {{"ROUTER=10.0.0.1", "NEXT_SERVER=10.0.0.3"}, "", "other keys"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(TOVIKNS2::Platform::serverOfKeyValueLease(c.lines), c.server);
    }
}
}  // namespace
