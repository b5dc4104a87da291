// The Linux network enumerator and interfaces: on this machine's interfaces
// through the real calls, and on scripted kernel answers through the ioctl
// seam where the real ones cannot be chosen.
#include "hardware/LinuxNetworkInterface.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "NetworkHost.h"
#include "ScriptedAddresses.h"
#include "base/Clock.h"
#include "base/Format.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "hardware/LinuxNetworkEnumerator.h"
#include "hardware/MacVendors.h"
#include "hardware/TOVIK_MockIoctl.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace
{
using hardware_test::ScriptedAddresses;
using TOVIKNS2::network_interface_ref;
using TOVIKNS2::Platform::linux_network_enumerator;
using TOVIKNS2::Platform::linux_network_interface;

// Collects what the code under test logs while one of these is in scope. The members are built
// from top to bottom, so the appender exists when the scope receives it, and they are destroyed in
// reverse, so the scope ends before this reference to the appender is released.
struct Log
{
    base::IntrusiveReference<base::TestLogAppender> appender{new base::TestLogAppender};
    base::LogAppenderScope scope{appender};
};

// Gives the first line without its line feed. A file that cannot be opened, or is empty, gives an
// empty string: getline then fails and the text stays as it was built.
std::string readFact(const std::string& path)
{
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

// The facts of one interface as getifaddrs (netlink) sees them, by label.
struct IPv4Fact
{
    // The two lists run in parallel: masks[n] belongs to addresses[n], because ipv4Facts appends
    // to both for each entry it keeps.
    std::vector<std::string> addresses;
    std::vector<std::string> masks;
};
std::map<std::string, IPv4Fact> ipv4Facts()
{
    std::map<std::string, IPv4Fact> facts;
    ifaddrs* list = nullptr;
    // On failure the map is empty, which a caller sees as no interface having IPv4.
    if (getifaddrs(&list) != 0) return facts;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next)
    {
        // getifaddrs gives one entry per address, and an interface without one can have a null
        // ifa_addr, so the null test must come before the family is read. Entries of other
        // families, such as link-layer and IPv6, are passed over.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        char address[INET_ADDRSTRLEN] = {};
        char mask[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, address,
                  sizeof address);
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr, mask,
                  sizeof mask);
        // An alias label ("eth0:1") names an address of its interface.
        const std::string label = a->ifa_name;
        // For "eth0:1" find gives 4 and the key is "eth0". Without a colon find gives npos and
        // substr takes the whole label, so aliases and plain entries collect under one key in the
        // order of the list.
        IPv4Fact& fact = facts[label.substr(0, label.find(':'))];
        fact.addresses.push_back(address);
        fact.masks.push_back(mask);
    }
    // The addresses and labels were copied into strings above, so the map needs nothing from the
    // list any more.
    freeifaddrs(list);
    return facts;
}

// Converts to standard strings, so that lists from the interfaces can be sorted and compared with
// the expected vectors.
std::vector<std::string> toVector(const base::StringArray& a)
{
    std::vector<std::string> v;
    for (const base::String& s : a) v.push_back(s.toStdString());
    return v;
}

TEST(LinuxNetworkEnumerator, ListsTheKernelsInterfacesInItsOrderWithTheirIndexes)
{
    // The log has to be in place before the enumerator runs, since the "Found" message checked
    // further down is written during these calls.
    Log log;
    const auto e = linux_network_enumerator::create_network_enumerator();
    // Names and objects come from two separate calls. The comparison by position below needs both
    // in the same order, with the machine's set of interfaces unchanged in between.
    const base::StringArray names = e->getInterfaceNames();
    const base::Array<network_interface_ref> all = e->getAllInterfaces();
    ASSERT_FALSE(names.empty()) << "every machine has at least the loopback";
    ASSERT_EQ(names.size(), all.size());

    struct if_nameindex* kernel = if_nameindex();
    ASSERT_NE(kernel, nullptr);
    std::size_t n = 0;
    // The array of if_nameindex has no length: an entry with index 0 marks its end. It is released
    // with if_freenameindex, not with free.
    for (const struct if_nameindex* i = kernel; i->if_index != 0; ++i, ++n)
    {
        // Guards the subscripts below for both lists, as their sizes were found equal above. It
        // stops the test if the kernel names more interfaces than the enumerator.
        ASSERT_LT(n, all.size());
        EXPECT_EQ(names[n], i->if_name);
        EXPECT_EQ(all[n]->name(), i->if_name);
        EXPECT_EQ(all[n]->index(), i->if_index);
        // Sysfs serves as a further source for the index, apart from if_nameindex.
        EXPECT_EQ(readFact("/sys/class/net/" + std::string(i->if_name) + "/ifindex"),
                  std::to_string(i->if_index));
    }
    if_freenameindex(kernel);
    // The loop has only shown that each kernel interface is in the list. Equal counts show that
    // the list has no extra ones either.
    EXPECT_EQ(n, all.size()) << "nothing is filtered: down interfaces and the loopback count";
    EXPECT_TRUE(log.appender->hasMessage(
        base::Format("linux_network_enumerator: Found %1 network interfaces", all.size())
            .toString(),
        base::E_DEBUG_LEVEL));

    // The equal index shows that the lookup found the same interface. The differing pointers then
    // show a new object: first is still held during the comparison, so the other object cannot
    // have been given its address again.
    const network_interface_ref first = e->getInterface(names[0]);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first->index(), all[0]->index());
    EXPECT_NE(first.get(), e->getAllInterfaces()[0].get()) << "every call makes new objects";

    // With "lo" as the first name this asks for "LO". The check needs a first name with a
    // lower-case letter and no interface that bears the upper-case form.
    base::String upper = names[0];
    upper.toUpperCase();
    EXPECT_TRUE(e->getInterface(upper).isNull()) << "names compare case-sensitively";
    EXPECT_TRUE(log.appender->hasMessage(
        "linux_network_enumerator: No matching interface for " + upper, base::E_ERROR_LEVEL));
}

TEST(LinuxNetworkInterface, NamesGiveLoopbackAndLinkDescription)
{
    // A machine without sysfs entries for these names: the name decides.
    testsupport::TempDir root("network-test", 0755);
    // Points the host root at the empty directory for this test. It is declared after the
    // directory, so the environment is put back before the directory object is destroyed.
    const testsupport::ScopedEnv host("WEXCM_HOST_ROOT", root.path().c_str());
    const struct
    {
        const char* name;
        bool loopback;
        const char* link;
        const char* why;
    } cases[] = {
        {"lo", true, "Loopback", "the loopback"},
        {"loop7", true, "Loopback", "any name beginning with lo"},
        {"eth0", false, "Ethernet", ""},
        {"tr1", false, "Token Ring", ""},
        {"trunk0", false, "Token Ring", "any name beginning with tr"},
        {"ppp0", false, "PPP", ""},
        {"wlan0", false, "Wireless", ""},
        {"wlp2s0", false, "", "only wlan names are wireless"},
        {"enp0s3", false, "", "predictable names are not in the table"},
        {"sit0", false, "", ""},
        {"bond0", false, "", ""},
        {"xlo", false, "", "lo must stand at the start"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " " + c.why);
        // The index 7 is arbitrary: it only has to come back unchanged from index().
        const linux_network_interface i(c.name, 7);
        EXPECT_EQ(i.is_loopback(), c.loopback);
        EXPECT_EQ(i.link_description(), c.link);
        EXPECT_EQ(i.index(), 7U) << "as built, without asking the kernel";
        EXPECT_EQ(i.name(), c.name);
    }
}

TEST(LinuxNetworkInterface, SysfsGivesTheLinkTypeAddressAndStateOfACurrentMachine)
{
    // Regression: the link type came from the name alone, so the predictable
    // names of every current distribution (enp3s0, wlp0s20f3) were of no
    // known type, while a VLAN or veth named after an eth link was Ethernet.
    testsupport::TempDir root("network-test", 0755);
    // Fills the directory with the simulated machine's files. This has to precede the queries
    // below, which read them through the host root set on the next line.
    hardware_test::writeCurrentMachineNetwork(root.path());
    const testsupport::ScopedEnv host("WEXCM_HOST_ROOT", root.path().c_str());
    const struct
    {
        const char* name;
        const char* link;
        const char* mac;
        bool up;
        const char* why;
    } cases[] = {
        {"lo", "Loopback", "00:00:00:00:00:00", true, "type 772"},
        {"enp3s0", "Ethernet", "54:E1:AD:12:34:56", true, "a PCI Ethernet function"},
        {"wlp0s20f3", "Wireless", "F8:9E:94:AB:CD:EF", true, "a wireless folder"},
        {"enp3s0.100", "", "54:E1:AD:12:34:56", true, "a VLAN is no adapter of its own"},
        {"veth4f2a1c0", "", "3E:A1:5C:77:20:0B", true, "a veth link has no device"},
        {"br0", "", "3E:A1:5C:77:20:0B", true, "a bridge"},
        {"ifb0", "", "8E:3B:5D:01:02:03", false, "down, NOARP"},
        {"ppp0", "PPP", "", true, "type 512, no hardware address in sysfs"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        // Each case gets the same index, since the three answers checked here are expected to
        // follow from the name and its sysfs entry.
        const linux_network_interface i(c.name, 1);
        EXPECT_EQ(i.link_description(), c.link);
        // An empty address in the table means that it is not compared, as for ppp0.
        if (*c.mac != 0)
        {
            EXPECT_EQ(i.mac_address(), c.mac) << "the sysfs address, for a name the kernel lacks";
        }
        EXPECT_EQ(i.is_up(), c.up);
    }
    // The output starts with a marker value, so the check can tell an untouched string from one
    // that was cleared on failure.
    base::String description = "kept";
    EXPECT_FALSE(TOVIKNS2::Platform::sysfs_link_description("eth9", description));
    EXPECT_EQ(description, "kept") << "no sysfs entry: the name rule decides";

    // The enumerator lists the machine's interfaces in index order.
    const auto e = linux_network_enumerator::create_network_enumerator();
    EXPECT_EQ(e->getInterfaceNames(), (base::StringArray{"lo", "enp3s0", "wlp0s20f3", "enp3s0.100",
                                                         "veth4f2a1c0", "br0", "ifb0", "ppp0"}));
    // wlp0s20f3 is the third name in the list above, and its index is 3, read from the simulated
    // machine and not from the kernel that runs the test.
    const network_interface_ref wifi = e->getInterface("wlp0s20f3");
    ASSERT_FALSE(wifi.isNull());
    EXPECT_EQ(wifi->index(), 3U);
}

// Compares each real interface with two other sources: sysfs for the hardware address and the
// flags, getifaddrs for IPv4. The expected values depend on the machine, so none are written here.
TEST(LinuxNetworkInterface, HardwareAddressStateAndIPv4AgreeWithTheKernel)
{
    Log log;  // interfaces without IPv4 log errors
    // Taken once before the loop, so the addresses must not change while the test runs.
    const auto facts = ipv4Facts();
    for (const network_interface_ref& i : linux_network_enumerator().getAllInterfaces())
    {
        const std::string name = i->name().toStdString();
        SCOPED_TRACE(name);
        const std::string sys = "/sys/class/net/" + name;
        std::string address = readFact(sys + "/address");
        // Sysfs prints the hex digits in lower case while mac_address() gives upper case. The cast
        // to unsigned char is needed because toupper is undefined for a negative char.
        for (char& c : address) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Six pairs of hex digits and five colons make 17 characters. An interface with no address
        // in sysfs, or with one of another length, is not compared.
        if (address.size() == 17)
        {
            EXPECT_EQ(i->mac_address(), address);
        }
        // The file holds a hex number such as 0x1003, and base 16 accepts the 0x prefix. IFF_UP is
        // the lowest bit, so 0x1003 means up and 0x1002 means down.
        const unsigned long flags = std::stoul(readFact(sys + "/flags"), nullptr, 16);
        EXPECT_EQ(i->is_up(), (flags & IFF_UP) != 0);

        const auto fact = facts.find(name);
        const std::vector<std::string> none;
        // The lists are compared in order, not as sets, so both sides must keep the kernel's
        // order. An interface missing from the facts has to answer with empty lists.
        EXPECT_EQ(toVector(i->ipv4_address()), fact == facts.end() ? none : fact->second.addresses);
        EXPECT_EQ(toVector(i->ipv4_subnet_masks()),
                  fact == facts.end() ? none : fact->second.masks);
        EXPECT_TRUE(i->ipv6_address().empty()) << "IPv6 is not read";
        EXPECT_TRUE(i->ipx_address().empty()) << "current kernels have no IPX";
    }
}

// The "via" addresses of the default routes of the main routing table for one
// device, as ip prints them, each once; nullopt when ip cannot be run.
std::optional<std::vector<std::string>> ipRouteGateways(const std::string& name)
{
    // The time limit keeps a hanging ip from blocking the test, and error output is dropped so
    // that only routes are parsed.
    FILE* p = ::popen(
        ("timeout 10 ip -4 route show table main dev " + name + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) return std::nullopt;
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) text += buffer;
    // A status other than 0 covers a missing command, the time limit and an error from ip itself.
    // A successful run that prints nothing goes on and returns an empty list, which is a real
    // answer: no default gateway.
    if (::pclose(p) != 0) return std::nullopt;
    std::vector<std::string> gateways;
    for (const base::String& line : base::String(text).tokenize("\n"))
    {
        const base::StringArray words = line.tokenize(" ");
        if (words.empty() || words[0] != "default") continue;
        // The bound w + 1 keeps words[w + 1] inside the line, even if "via" were its last word.
        for (std::size_t w = 0; w + 1 < words.size(); ++w)
        {
            if (words[w] == "via") gateways.push_back(words[w + 1].toStdString());
        }
    }
    // unique removes only neighbours that are equal, so the sort must come first. It makes one
    // entry of a gateway that serves two default routes with different metrics.
    std::sort(gateways.begin(), gateways.end());
    gateways.erase(std::unique(gateways.begin(), gateways.end()), gateways.end());
    return gateways;
}

TEST(LinuxNetworkInterface, GatewaysAgreeWithIp)
{
    Log log;
    for (const network_interface_ref& i : linux_network_enumerator().getAllInterfaces())
    {
        SCOPED_TRACE(i->name().toStdString());
        const auto expected = ipRouteGateways(i->name().toStdString());
        // Skipping returns from the test, so the remaining interfaces are not compared either.
        if (!expected) GTEST_SKIP() << "ip cannot be run here";
        std::vector<std::string> found = toVector(i->ipv4_gateways());
        // The order is made equal to that of ipRouteGateways, but duplicates are left in: a
        // gateway that the interface lists twice fails the comparison.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, *expected);
    }
}

TEST(LinuxNetworkInterface, LoopbackAnswersAsTheConsumersExpect)
{
    const network_interface_ref lo = linux_network_enumerator().getInterface("lo");
    if (lo.isNull()) GTEST_SKIP() << "this machine has no loopback interface";
    // Declared after the lookup, so the enumerator's own messages are not among those checked or
    // counted below.
    Log log;
    EXPECT_EQ(lo->mac_address(), "00:00:00:00:00:00");
    EXPECT_TRUE(log.appender->hasMessage(
        "linux_network_interface: First 24 bits (manufacturer number) are 0"));
    EXPECT_EQ(lo->model(), "") << "no PCI function drives the loopback";
    EXPECT_TRUE(
        log.appender->hasMessage("get_interface_index_pci() bailing -- Driver failed to "
                                 "report resources"));
    // The count covers only the calls made so far, mac_address() and model(). It has to stay ahead
    // of the queries below, whose messages are checked without regard to level.
    EXPECT_EQ(log.appender->countAtLevel(base::E_ERROR_LEVEL), 0U)
        << "a driver without resources is no error";
    EXPECT_EQ(lo->manufacturer(), "")
        << "the all-zero address is no maker's (the table names XEROX for prefix 0)";
    EXPECT_TRUE(lo->ipv6_gateways().empty());
    EXPECT_TRUE(
        log.appender->hasMessage("linux_network_interface:   ipv6 is not currently supported!"));
    EXPECT_TRUE(lo->ipx_address().empty());
    EXPECT_TRUE(log.appender->hasMessage("Unable to open an IPX socket. ioctl failed:"));
    EXPECT_TRUE(log.appender->hasMessage("Found 0 ipx addresses for lo"));
}

TEST(LinuxNetworkInterface, NamesTooLongOrUnknownGiveEmptyAnswers)
{
    Log log;
    // The kernel's limit for an interface name is 16 bytes with the closing NUL, so 15 characters
    // are the longest valid name and 16 are the first too many.
    const linux_network_interface fifteen("abcdefghijklmno", 1);
    const linux_network_interface sixteen("abcdefghijklmnop", 2);
    EXPECT_EQ(fifteen.mac_address(), "");
    EXPECT_TRUE(
        log.appender->hasMessage("  Unable to get MAC address. ioctl failed: No such device"))
        << "15 characters are asked for";
    EXPECT_FALSE(fifteen.is_up());
    EXPECT_TRUE(log.appender->hasMessage("  Unable to get INET flags. ioctl failed:"));

    // Drops the messages of the shorter name, so that the checks below can only be met by the
    // longer one.
    log.appender->clear();
    EXPECT_EQ(sixteen.mac_address(), "");
    EXPECT_TRUE(
        log.appender->hasMessage("Length of interface name \"abcdefghijklmnop\" is too "
                                 "long to be valid."));
    // Each query refuses the long name for itself and returns its empty value. The wording of the
    // message differs between them, so the texts below cannot be shared.
    EXPECT_FALSE(sixteen.is_up());
    EXPECT_TRUE(sixteen.ipv4_address().empty());
    EXPECT_TRUE(
        log.appender->hasMessage("Interface name \"abcdefghijklmnop\" is too large to be "
                                 "valid",
                                 base::E_ERROR_LEVEL));
    EXPECT_TRUE(log.appender->hasMessage("  Unable to recover IP addresses for abcdefghijklmnop",
                                         base::E_DEBUG_LEVEL));
    EXPECT_TRUE(sixteen.ipx_address().empty());
    EXPECT_TRUE(log.appender->hasMessage("Interface name abcdefghijklmnop is too large to be valid",
                                         base::E_ERROR_LEVEL));
    EXPECT_EQ(sixteen.model(), "");
    EXPECT_TRUE(
        log.appender->hasMessage("get_interface_index_pci() bailing -- interface name "
                                 "empty or too large",
                                 base::E_ERROR_LEVEL));
}

// Of the seven scripted entries three are kept: the first, the alias and the last. The last one
// stands after the entry without a mask, which shows that a failed entry is skipped without ending
// the reading.
TEST(LinuxNetworkInterface, IPv4ListsKeepOwnEntriesWithTheirMasksInKernelOrder)
{
    Log log;
    ScriptedAddresses kernel;
    kernel.add("mock0", "10.0.0.1", "255.0.0.0");
    kernel.add("mock0:1", "10.0.0.2", "255.255.0.0");  // an alias address of mock0
    kernel.add("mock0x", "10.9.0.1", "255.0.0.0");     // another interface's
    kernel.add("mock0:", "10.9.0.2", "255.0.0.0");     // no label after the colon
    kernel.add("other0", "10.1.1.1", "255.255.255.0");
    kernel.add("mock0", "10.0.0.3");  // its mask cannot be read: left out of both lists
    kernel.add("mock0", "192.168.5.5", "255.255.255.128");
    const linux_network_interface i("mock0", 3);
    // Regression: the alias address was left out, so discovery never
    // reported its subnet.
    EXPECT_EQ(toVector(i.ipv4_address()),
              (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "192.168.5.5"}));
    EXPECT_EQ(toVector(i.ipv4_subnet_masks()),
              (std::vector<std::string>{"255.0.0.0", "255.255.0.0", "255.255.255.128"}));
    EXPECT_TRUE(log.appender->hasMessage("  Skipping interface mock0x: incorrect interface"));
    // The first of the two colons belongs to the scripted label "mock0:", the second to the
    // message.
    EXPECT_TRUE(log.appender->hasMessage("  Skipping interface mock0:: incorrect interface"));
    EXPECT_TRUE(log.appender->hasMessage(
        "  Failed to get netmask, or ip address (ipv4): Cannot assign requested address"));
    EXPECT_EQ(kernel.listings, 1) << "the masks come from the addresses' cache";

    // Without an address of its own nothing is kept: each query asks again.
    const linux_network_interface none("none0", 4);
    EXPECT_TRUE(none.ipv4_address().empty());
    EXPECT_TRUE(none.ipv4_subnet_masks().empty());
    // One listing for mock0 and one for each of the two queries of none0 make three.
    EXPECT_EQ(kernel.listings, 3);
    EXPECT_TRUE(
        log.appender->hasMessage("  Unable to recover IP subnets for none0", base::E_DEBUG_LEVEL));
    // Regression: each query of an interface without IPv4 (a spare port,
    // ifb0) logged an error, four for each enumeration.
    EXPECT_FALSE(log.appender->hasMessage("  Unable to recover IP", base::E_ERROR_LEVEL));

    kernel.failSize = true;
    // A new object is needed here: the earlier one still holds its lists and could answer without
    // meeting the failure.
    const linux_network_interface failing("mock0", 3);
    EXPECT_TRUE(failing.ipv4_address().empty());
    EXPECT_TRUE(
        log.appender->hasMessage("Failed to get ipv4 configuration data for mock0: "
                                 "Invalid argument",
                                 base::E_ERROR_LEVEL));
}

TEST(LinuxNetworkInterface, IPv4ListsAreReusedForFourSecondsAfterTheirRead)
{
    base::TestClock clock;
    // The scope comes before the interface is queried, so that the time of the read and the later
    // ages are taken from the test clock and no real waiting is needed.
    const base::ClockScope clockScope(clock);
    Log log;
    ScriptedAddresses kernel;
    kernel.add("mock0", "10.0.0.1", "255.0.0.0");
    const linux_network_interface i("mock0", 3);
    const base::StringArray first = i.ipv4_address();
    EXPECT_EQ(kernel.listings, 1);

    // The kernel's answer changes while the lists are cached, so an old value shows reuse and a
    // new one shows a fresh read.
    kernel.clear();
    kernel.add("mock0", "10.9.9.9", "255.255.255.0");
    clock.step(base::Time::TimeDuration::seconds(4));
    EXPECT_EQ(toVector(i.ipv4_subnet_masks()), (std::vector<std::string>{"255.0.0.0"}));
    EXPECT_TRUE(log.appender->hasMessage("Using cached values (4 seconds old)."));
    EXPECT_EQ(kernel.listings, 1);

    clock.step(base::Time::TimeDuration::seconds(1));
    EXPECT_EQ(toVector(i.ipv4_address()), (std::vector<std::string>{"10.9.9.9"}));
    EXPECT_EQ(kernel.listings, 2) << "five seconds after the read the kernel is asked again";
    EXPECT_EQ(toVector(first), (std::vector<std::string>{"10.0.0.1"}))
        << "an array once returned keeps its contents";

    // A clock set back makes the age negative: the lists are reused.
    clock.setNow(clock.now() - base::Time::TimeDuration::hours(1));
    EXPECT_EQ(toVector(i.ipv4_address()), (std::vector<std::string>{"10.9.9.9"}));
    // The scripted address has not changed since the last read, so the address alone proves
    // nothing here. The unchanged count shows the reuse.
    EXPECT_EQ(kernel.listings, 2);
}

TEST(LinuxNetworkInterface, ExtractAddressFormatsIPv4AndIPXFromTheRequest)
{
    ifreq entry;
    std::memset(&entry, 0, sizeof entry);
    // The request is written by byte offset: 16 bytes of name, then the socket address with its
    // family at 16, the port at 18 and the address from 20 on.
    auto* bytes = reinterpret_cast<unsigned char*>(&entry);
    const unsigned char ipv4[] = {192, 168, 1, 10};
    std::memcpy(bytes + 20, ipv4, 4);
    EXPECT_EQ(TOVIKNS2::Platform::extract_address(&entry, AF_INET), "192.168.1.10");

    // IPX: network 00 00 00 01, node 00:1b:21:0a:0b:0c, port 04 51, all as
    // stored on the wire (network byte order).
    const unsigned char network[] = {0, 0, 0, 1};
    const unsigned char node[] = {0x00, 0x1b, 0x21, 0x0a, 0x0b, 0x0c};
    const unsigned char port[] = {0x04, 0x51};
    // The network number takes the four bytes that held the IPv4 address, and the node follows it
    // directly: 20 to 23, then 24 to 29. The port lies ahead of both, at 18, although it is
    // printed last.
    std::memcpy(bytes + 20, network, 4);
    std::memcpy(bytes + 24, node, 6);
    std::memcpy(bytes + 18, port, 2);
    EXPECT_EQ(TOVIKNS2::Platform::extract_address(&entry, 4), "00000001:001b210a0b0c:0451")
        << "the numbers read in network byte order";
    // The bytes are still those of the IPX address. A family that the function does not format
    // gives an empty string, whatever the request holds.
    EXPECT_EQ(TOVIKNS2::Platform::extract_address(&entry, AF_INET6), "");
}

// "/proc/net/route" as this machine printed it (first three lines), with the
// cases the gateway reading must tell apart added after them.
constexpr const char* ROUTE =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT"
    "                                                       \n"
    "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0"
    "                                                                               \n"
    "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0"
    "                                                                               \n"
    "eth0.100\t00000000\t0164A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
    "eth0\t0000000A\tFE0200C0\t0003\t0\t0\t0\t000000FF\t0\t0\t0\n"
    "eth0\t0000000B\tnothex\t0003\t0\t0\t0\t000000FF\t0\t0\t0\n"
    "eth0\t0000000C\t010200C0\t0003\t0\t0\t0\t000000FF\t0\t0\n"
    "eth0\t0000000D\t010200C0\t0003\t0\t0\t0\t000000FF\t0\t0\t0\n"
    "eth0\t00000000\tFE0200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
    "eth0\t00000000\t010200C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
    "eth0\t00000000\tnothex\t0003\t0\t0\t700\t00000000\t0\t0\t0\n"
    "eth1\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
    "ppp0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n";

TEST(LinuxNetworkInterface, GatewaysComeFromTheRoutesOfTheInterfaceOnly)
{
    testsupport::TempDir root("network-test", 0755);
    root.write("proc/net/route", ROUTE);
    const testsupport::ScopedEnv host("WEXCM_HOST_ROOT", root.path().c_str());
    Log log;
    // Regression: every route with a gateway counted (the routes to
    // 10.0.0.0/8 and 11.0.0.0/8 too), and a gateway of two default routes
    // (two metrics) was listed twice.
    EXPECT_EQ(toVector(linux_network_interface("eth0", 2).ipv4_gateways()),
              (std::vector<std::string>{"192.0.2.1", "192.0.2.254"}))
        << "the gateways of the default routes, in file order, each once";
    EXPECT_TRUE(log.appender->hasMessage("    Line belongs to eth0.100, not eth0"));
    // This is the default route with metric 700. Its unreadable gateway is passed over, and the
    // two found before it are still returned.
    EXPECT_TRUE(log.appender->hasMessage("  Unable to extract gateway from \"nothex\""));
    // The row for destination 0000000C ends one column early. It is dropped for its length, before
    // its fields are used.
    EXPECT_TRUE(log.appender->hasMessage("    Skipping: Expected 11 tokens, found 10"));
    EXPECT_TRUE(log.appender->hasMessage("    Not a default route. Skipping."));
    EXPECT_TRUE(log.appender->hasMessage("ipv4_gateways(eth0) done.  Found 2 gateways."));
    log.appender->clear();
    EXPECT_TRUE(linux_network_interface("ppp0", 7).ipv4_gateways().empty());
    EXPECT_TRUE(log.appender->hasMessage("    Route entry shows no gateway (0). Skipping."))
        << "a default route through a point-to-point link has no gateway";

    EXPECT_EQ(toVector(linux_network_interface("eth1", 3).ipv4_gateways()),
              (std::vector<std::string>{"192.168.1.1"}));
    // Cleared so that the message checked next comes from the query for wlan0, which has no row in
    // the table.
    log.appender->clear();
    EXPECT_TRUE(linux_network_interface("wlan0", 4).ipv4_gateways().empty());
    EXPECT_TRUE(
        log.appender->hasMessage("  Unable to find gateway entry for wlan0 in "
                                 "/proc/net/route"));
    // Pattern characters in a name are taken literally.
    EXPECT_TRUE(linux_network_interface("e(h", 5).ipv4_gateways().empty());
    // Read as a pattern, "eth." would match the rows of eth0 and eth1 and return their gateways,
    // while the lone parenthesis in the name before it would be a malformed pattern.
    EXPECT_TRUE(linux_network_interface("eth.", 6).ipv4_gateways().empty());
}
}  // namespace
