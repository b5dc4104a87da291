// The nine client information providers in the engine: the site's names
// reach them through the central provider's class mapping, names,
// instances and single reads agree, and the values are this machine's.
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "ClientProviders.h"
#include "ProviderMapping.h"
#include "base/Clock.h"
#include "client-common/IPv4Subnet.h"
#include "client-common/KovoStateData.h"
#include "hardware/TOVIK_MockNetwork.h"
#include "support/RunCommand.h"
#include "wbem/CIMException.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMValue.h"

using clienttest::ClientProviders;
using wbem::CIMInstance;
using wbem::CIMInstanceArray;
using wbem::String;

namespace
{
// The instance without the values that follow the clock.
String stable(CIMInstance i)
{
    // The parameter is a copy, so the caller's instance keeps both values. Two reads a moment
    // apart would otherwise differ in their MOF text.
    i.removeProperty("LocalDateTime");
    i.removeProperty("ClientIdChangeDate");
    return i.toMOF();
}

// Compares a value by its text, whatever its type. Where null must be told from an empty string,
// the tests ask isNull on the property itself.
String value(const CIMInstance& i, const char* name) { return i.getPropertyValue(name).toString(); }
}  // namespace

// The site names each class CCM_<the local name after its first underscore>
// in root/ccm; the mapping finds the local class in kovo/ccm. Each class
// answers with one instance (the network class: one per usable interface),
// and its names and single reads give the same instance.
TEST_F(ClientProviders, TheSiteNamesReachEveryClassAndReadsAgree)
{
    // In most rows the prefix changes from CCM_ to Orvane_, but CCM_ClientSecurityInformation
    // keeps its name. Replacing the prefix alone would therefore miss a class; the mapping has to
    // look at what kovo/ccm really holds.
    const struct
    {
        const char* site;
        const char* local;
    } classes[] = {
        {"CCM_System", "Orvane_System"},
        {"CCM_CCM_AD_Site_Info", "Orvane_CCM_AD_Site_Info"},
        {"CCM_SMS_Authority", "Orvane_SMS_Authority"},
        {"CCM_CCM_Computer_System", "Orvane_CCM_Computer_System"},
        {"CCM_CCM_Client", "Orvane_CCM_Client"},
        {"CCM_CCM_Discovery_Data", "Orvane_CCM_Discovery_Data"},
        {"CCM_ClientSecurityInformation", "CCM_ClientSecurityInformation"},
        {"CCM_CCM_Client_Identification", "Orvane_CCM_Client_Identification"},
        {"CCM_CCM_Network_Adapter_Config", "Orvane_CCM_Network_Adapter_Config"},
    };
    for (const auto& c : classes)
    {
        SCOPED_TRACE(c.site);
        String ns("root/ccm");
        String cls(c.site);
        // Both arguments are changed in place, which is why ns and cls are made afresh in each
        // pass.
        OrvaneKovo::remapProviderName(handle, ns, cls);
        EXPECT_EQ(ns, "kovo/ccm");
        EXPECT_EQ(cls, c.local);
        const CIMInstanceArray all = handle->enumInstancesA("kovo/ccm", c.local);
        const wbem::CIMObjectPathArray names = handle->enumInstanceNamesA("kovo/ccm", c.local);
        // These two checks end the test when they fail, because names[0] and all[0] are read
        // below. For the network class they also mean that the machine needs at least one
        // interface that is up and not loopback.
        ASSERT_EQ(names.size(), all.size());
        ASSERT_FALSE(all.empty());
        if (cls != "Orvane_CCM_Network_Adapter_Config")
        {
            EXPECT_EQ(all.size(), 1u);
            // The path comes from the name enumeration and the expected instance from the instance
            // enumeration, so this one line ties all three kinds of read together.
            EXPECT_EQ(stable(handle->getInstance("kovo/ccm", names[0])), stable(all[0]));
        }
    }
}

// This machine: the host name up to its first dot, its architecture, no AD
// tool, the subnets "ip" lists for the interfaces that are up, and a
// hardware id made once, stored and reported again.
TEST_F(ClientProviders, DescribeThisMachine)
{
    const CIMInstance system = handle->enumInstancesA("kovo/ccm", "Orvane_System")[0];
    char host[256] = {};
    // One byte less than the buffer is offered, and the buffer starts zeroed, so the name ends in
    // a null even if it is cut short.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    std::string shortName(host);
    // For "node7.example.org" the dot is at 5 and "node7" is left. Without a dot find gives npos,
    // and substr then keeps the whole name.
    shortName = shortName.substr(0, shortName.find('.'));
    EXPECT_EQ(value(system, "Name"), shortName.c_str());
    EXPECT_EQ(value(system, "CreationClassName"), "Orvane_System");
    EXPECT_EQ(value(system, "SystemRole"), "Server");
    // The command's output keeps its newline, so the comparison includes it. On other
    // architectures SystemType is not checked.
    if (testsupport::runOutput("uname -m") == "x86_64\n")
    {
        EXPECT_EQ(value(system, "SystemType"), "X86-based PC (64-Bit)");
    }
    EXPECT_TRUE(value(system, "SMSID").startsWith("GUID:"));
    EXPECT_EQ(value(handle->enumInstancesA("kovo/ccm", "Orvane_System")[0], "SMSID"),
              value(system, "SMSID"))
        << "the client id is stored";
    // A CIM datetime has 25 characters: 14 digits, a point, 6 digits of microseconds, a sign and 3
    // digits of offset.
    EXPECT_EQ(value(system, "LocalDateTime").length(), 25u);

    const CIMInstance site = handle->enumInstancesA("kovo/ccm", "Orvane_CCM_AD_Site_Info")[0];
    ASSERT_FALSE(site.getPropertyValue("ADSiteName").isNull()) << "empty, not null";
    // The shell prints a path only if it finds the tool. Where it is installed, the site name
    // depends on the machine and is not compared.
    if (testsupport::runOutput("command -v glenttool").empty())
    {
        EXPECT_EQ(value(site, "ADSiteName"), "");
    }
    EXPECT_EQ(value(handle->enumInstancesA("kovo/ccm", "Orvane_SMS_Authority")[0], "Name"),
              "SMS:TST");
    const CIMInstance client = handle->enumInstancesA("kovo/ccm", "Orvane_CCM_Client")[0];
    EXPECT_EQ(value(client, "PreviousClientId"), "");
    // Ten characters of date, six for the escaped space \x0020 and eight of time make 24.
    EXPECT_EQ(value(client, "ClientIdChangeDate").length(), 24u);
    EXPECT_NE(value(client, "ClientIdChangeDate").indexOf("\\x0020"), String::npos);

    // "ip -4 -o addr show up": "<n>: <if> inet <a.b.c.d>/<prefix> ..."
    std::multiset<std::string> expected;
    std::istringstream lines(testsupport::runOutput("ip -4 -o addr show up"));
    std::map<std::string, std::vector<std::string>> byInterface;
    for (std::string line; std::getline(lines, line);)
    {
        std::istringstream w(line);
        std::string n, nic, inet, cidr;
        w >> n >> nic >> inet >> cidr;
        if (nic.rfind("lo", 0) == 0 || inet != "inet") continue;
        const std::string address = cidr.substr(0, cidr.find('/'));
        const int prefix = std::stoi(cidr.substr(cidr.find('/') + 1));
        // Shifting a 32-bit value by 32 is undefined, so prefix 0 has its own branch. Prefix 22
        // shifts by 10 and leaves 0xfffffc00.
        const unsigned mask = prefix == 0 ? 0u : ~0u << (32 - prefix);
        std::string dotted;
        for (int b = 3; b >= 0; --b)
            dotted += std::to_string((mask >> (8 * b)) & 0xff) + (b ? "." : "");
        // The function under the provider's subnets is used for the expected value too, so this
        // part checks which addresses are listed and in what order. The arithmetic has its own
        // test with fixed results below.
        byInterface[nic].push_back(OrvaneKovo::ipv4SubnetOf(address, dotted).c_str());
    }
    // Each interface's index as "ip -o link" numbers it ("<n>: <if>: ...").
    std::map<std::string, std::string> indexOf;
    std::istringstream links(testsupport::runOutput("ip -o link show"));
    for (std::string line; std::getline(links, line);)
    {
        const std::size_t colon = line.find(": ");
        const std::size_t end = line.find_first_of(":@", colon + 2);
        // For "2: eth0: <UP>" colon is 1 and end is 7, so the name is the 4 characters from
        // position 3. The "@" ends names such as "veth1@if2". If no colon was found, colon + 2
        // wraps round to 1, which is harmless because the line is dropped here.
        if (colon == std::string::npos || end == std::string::npos) continue;
        indexOf[line.substr(colon + 2, end - colon - 2)] = line.substr(0, colon);
    }
    // A multiset, because byInterface is sorted by name while the provider follows its enumerator.
    // Within one interface the order of the subnets still counts, since they are joined into one
    // string.
    std::multiset<std::string> got;
    for (const auto& [nic, subnets] : byInterface)
    {
        // An interface that the link list did not name gets "?", which shows up as a mismatch
        // below instead of an exception from at().
        std::string joined = (indexOf.count(nic) ? indexOf.at(nic) : "?") + ":";
        for (const auto& s : subnets) joined += s + ",";
        expected.insert(joined);
    }
    for (const CIMInstance& i :
         handle->enumInstancesA("kovo/ccm", "Orvane_CCM_Network_Adapter_Config"))
    {
        base::StringArray subnets;
        i.getPropertyValue("IPSubnet").get(subnets);
        std::string joined = std::string(i.getPropertyValue("Index").toString().c_str()) + ":";
        for (const auto& s : subnets) joined += std::string(s.c_str()) + ",";
        got.insert(joined);
    }
    EXPECT_EQ(got, expected) << "index:subnets of each interface";

    base::String stored;
    // Has to come before the first read of the identification class: it proves that the id found
    // afterwards was made by that read.
    EXPECT_FALSE(OrvaneKovo::getStateData(handle, "HardwareID", stored));
    const String id = value(
        handle->enumInstancesA("kovo/ccm", "Orvane_CCM_Client_Identification")[0], "HardwareID1");
    // "GUID:{" has 6 characters, the GUID 36 and the closing brace 1, together 43.
    EXPECT_EQ(id.length(), 43u) << id;
    EXPECT_TRUE(id.startsWith("GUID:{")) << id;
    ASSERT_TRUE(OrvaneKovo::getStateData(handle, "HardwareID", stored));
    EXPECT_EQ(stored, id) << "stored on the first call";
    // A value that no computation would give, so that seeing it again proves the provider read the
    // store.
    OrvaneKovo::setStateData(handle, "HardwareID", "GUID:{kept}");
    EXPECT_EQ(value(handle->enumInstancesA("kovo/ccm", "Orvane_CCM_Client_Identification")[0],
                    "HardwareID1"),
              "GUID:{kept}")
        << "the stored id is reported, not computed again";

    const String key = value(handle->enumInstancesA("kovo/ccm", "CCM_ClientSecurityInformation")[0],
                             "EncodedSigningPublicKey");
    EXPECT_EQ(key.length(), 296u);
    EXPECT_EQ(value(handle->enumInstancesA("kovo/ccm", "CCM_ClientSecurityInformation")[0],
                    "EncodedSigningPublicKey"),
              key)
        << "the stored certificate is used again";
    EXPECT_FALSE(
        value(handle->enumInstancesA("kovo/ccm", "Orvane_CCM_Discovery_Data")[0], "PlatformID")
            .empty());
}

TEST_F(ClientProviders, ClientIdChangeDateIsWhenTheClientIdChanged)
{
    // Regression: the change date was the time of each enumeration, so every
    // discovery told the site the client ID had just changed.
    base::TestClock clock(base::DateTime(2026, 3, 7, 14, 5, 9, 0, base::DateTime::E_LOCAL_TIME));
    const base::ClockScope scope(clock);
    // Each call enumerates the class anew, because the enumeration is what could wrongly move the
    // date.
    const auto changeDate = [&]
    {
        return std::string(
            value(handle->enumInstancesA("kovo/ccm", "Orvane_CCM_Client")[0], "ClientIdChangeDate")
                .c_str());
    };
    OrvaneKovo::setClientID(handle, "GUID:11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(changeDate(), "03/07/2026\\x002014:05:09") << "first seen: now";
    // Crosses midnight, so a date taken at enumeration would differ in both day and hour.
    clock.step(base::Time::TimeDuration::hours(26));
    EXPECT_EQ(changeDate(), "03/07/2026\\x002014:05:09") << "the same ID: the date kept";
    OrvaneKovo::setClientID(handle, "GUID:66666666-7777-8888-9999-000000000000");
    EXPECT_EQ(changeDate(), "03/08/2026\\x002016:05:09") << "a new ID: its own date";
    // With the time of the enumeration the next line would read 16:10:09.
    clock.step(base::Time::TimeDuration::minutes(5));
    EXPECT_EQ(changeDate(), "03/08/2026\\x002016:05:09");
}

// Two mock interfaces are listed by name, and each path is then read on its own. The wireless one
// has two addresses with different masks, so a read that returned the wrong interface could not
// pass.
TEST_F(ClientProviders, EachNetworkInstanceHasAPathOfItsOwn)
{
    // Regression: the class had no key, so the instances of two interfaces
    // shared one object path and a read by path found only the first.
    namespace mock = TOVIKNS2::Test;
    TOVIKNS2::network_enumerator_ref network = mock::createMockEnumerator();
    mock::MockNetworkDetails wired;
    wired.up = true;
    wired.ipv4_addresses = {"192.168.178.34"};
    wired.ipv4_subnet_masks = {"255.255.255.0"};
    mock::MockNetworkDetails wifi;
    wifi.up = true;
    wifi.ipv4_addresses = {"10.42.7.113", "10.42.9.9"};
    wifi.ipv4_subnet_masks = {"255.255.252.0", "255.255.255.0"};
    mock::addMockInterface(network, "enp3s0", wired);
    mock::addMockInterface(network, "wlp0s20f3", wifi);
    (void)mock::MockNetworkChanger()(network);
    // The mock is taken out again right after this call and before the assertions, since a failed
    // ASSERT leaves the function at once and would leave the mock in place for later tests.
    const wbem::CIMObjectPathArray names =
        handle->enumInstanceNamesA("kovo/ccm", "Orvane_CCM_Network_Adapter_Config");
    (void)mock::MockNetworkChanger()(TOVIKNS2::network_enumerator_ref());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names[0].toString(), names[1].toString());
    (void)mock::MockNetworkChanger()(network);
    std::vector<std::string> subnets;
    for (const wbem::CIMObjectPath& p : names)
    {
        base::StringArray got;
        // The provider has to find the interface from the path's keys alone; nothing else says
        // which of the two is meant.
        handle->getInstance("kovo/ccm", p).getPropertyValue("IPSubnet").get(got);
        std::string joined;
        for (const auto& g : got) joined += std::string(g.c_str()) + ",";
        subnets.push_back(joined);
    }
    (void)mock::MockNetworkChanger()(TOVIKNS2::network_enumerator_ref());
    EXPECT_EQ(subnets, (std::vector<std::string>{"192.168.178.0,", "10.42.4.0,10.42.9.0,"}));
}

// Subnet entries: the address ANDed with its mask part by part; a part
// without a number empties the entry.
TEST(IPv4Subnet, EachPartIsTheAddressAndItsMask)
{
    // In the third row 240 keeps only the four high bits, so 5 becomes 0. In the last row the
    // empty part is dropped before the parts are paired with the mask: 10, 1, 2 and 3 meet 255,
    // 255, 255 and 0.
    const struct
    {
        const char* address;
        const char* mask;
        const char* subnet;
        const char* why;
    } cases[] = {
        {"192.168.10.37", "255.255.255.0", "192.168.10.0", "a class C net"},
        {"10.1.2.3", "255.0.0.0", "10.0.0.0", "a class A net"},
        {"172.16.5.9", "255.255.240.0", "172.16.0.0", "a mask inside an octet"},
        {"0x0A.1.2.3", "255.0.0.0", "10.0.0.0", "a 0x part is hexadecimal"},
        {"10.1.2", "255.255.255.0", "10.1.2", "as many parts as the shorter text"},
        {"10.x.2.3", "255.255.255.0", "", "a part without digits empties the entry"},
        {"10..1.2.3", "255.255.255.0", "10.1.2.0", "empty parts are dropped"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(OrvaneKovo::ipv4SubnetOf(c.address, c.mask), c.subnet);
    }
}

// One instance per interface that is up and not loopback, in the
// enumerator's order, with one entry per address that has a mask.
TEST_F(ClientProviders, OneNetworkInstancePerUsableInterface)
{
    using namespace TOVIKNS2::Test;
    auto e = createMockEnumerator();
    MockNetworkDetails lo;
    // Up like a usable interface and with an address, so that only the loopback flag can keep it
    // out.
    lo.up = lo.loopback = true;
    lo.ipv4_addresses = {"127.0.0.1"};
    lo.ipv4_subnet_masks = {"255.0.0.0"};
    // Has an address and a mask but is never set up, so its state alone excludes it.
    MockNetworkDetails down;
    down.ipv4_addresses = {"10.9.9.9"};
    down.ipv4_subnet_masks = {"255.0.0.0"};
    MockNetworkDetails a;
    a.up = true;
    a.ipv4_addresses = {"192.168.10.37", "192.168.10.38", "172.16.5.9"};
    a.ipv4_subnet_masks = {"255.255.255.0", "255.255.255.0"};
    MockNetworkDetails b;
    // Up but without addresses: it still counts as usable and has to appear.
    b.up = true;
    addMockInterface(e, "eth0", a);
    addMockInterface(e, "eth1", down);
    addMockInterface(e, "eth2", b);
    addMockInterface(e, "lo", lo);
    // The changer hands back the enumerator that was in place, which is restored below before the
    // first assertion can leave the test.
    const auto before = MockNetworkChanger()(e);
    const CIMInstanceArray all =
        handle->enumInstancesA("kovo/ccm", "Orvane_CCM_Network_Adapter_Config");
    MockNetworkChanger()(before);
    // eth0 and eth2 remain, in that order, so all[0] and all[1] can be read by position.
    ASSERT_EQ(all.size(), 2u);
    base::StringArray first;
    all[0].getPropertyValue("IPSubnet").get(first);
    EXPECT_EQ(first, (base::StringArray{"192.168.10.0", "192.168.10.0"}))
        << "equal entries stay; the address without a mask is left out";
    ASSERT_FALSE(all[1].getPropertyValue("IPSubnet").isNull());
    base::StringArray second;
    all[1].getPropertyValue("IPSubnet").get(second);
    EXPECT_TRUE(second.empty()) << "an interface without an address: an empty array";
}
