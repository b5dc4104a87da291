// Discovery end to end on a computer whose host name is a dotted one: the
// daemon runs discovery on its schedule, the test MP decodes the report
// (tests/mp/report_pages.py), and its values are the computer's: the name up
// to its first dot, a client ID change date that is not the time of the
// report, and the IPv4 subnets ip lists, alias addresses included.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "SystemUnderTest.h"
#include "support/RunCommand.h"
#include "wbem/CIMInstance.h"

namespace
{
// One report_instances line: the class, then the properties by name. The
// note writes "\" as "\\", "|" as "\|" and a line feed as "\n".
std::pair<std::string, std::map<std::string, std::string>> instanceOf(const std::string& line)
{
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i)
    {
        if (line[i] == '\\' && i + 1 < line.size())
        {
            ++i;
            fields.back() += line[i] == 'n' ? '\n' : line[i];
        }
        else if (line[i] == '|')
        {
            fields.emplace_back();
        }
        else
        {
            fields.back() += line[i];
        }
    }
    std::map<std::string, std::string> properties;
    for (std::size_t f = 1; f < fields.size(); ++f)
    {
        const std::size_t eq = fields[f].find('=');
        properties[fields[f].substr(0, eq)] =
            eq == std::string::npos ? "" : fields[f].substr(eq + 1);
    }
    return {fields[0], properties};
}

// The host name of this process for the test's length, in a name space of
// its own (cimomd and the daemon, started later, inherit it).
class DottedHostName
{
public:
    explicit DottedHostName(const std::string& name)
    {
        char old[HOST_NAME_MAX + 1] = {};
        if (::gethostname(old, sizeof old - 1) != 0) return;
        m_old = old;
        m_set = ::unshare(CLONE_NEWUTS) == 0 && ::sethostname(name.c_str(), name.size()) == 0;
    }
    ~DottedHostName()
    {
        if (m_set) (void)::sethostname(m_old.c_str(), m_old.size());
    }
    bool set() const { return m_set; }

private:
    std::string m_old;
    bool m_set = false;
};

// The subnets of the addresses "ip" lists for each interface that is up and
// not a loopback, alias addresses with their interface, as
// "a.b.c.d,e.f.g.h" (the report's array text).
std::multiset<std::string> ipSubnets()
{
    std::map<std::string, std::string> byInterface;
    std::istringstream lines(testsupport::runOutput("ip -4 -o addr show up"));
    for (std::string line; std::getline(lines, line);)
    {
        std::istringstream w(line);
        std::string n, nic, inet, cidr;
        w >> n >> nic >> inet >> cidr;
        if (nic.rfind("lo", 0) == 0 || inet != "inet") continue;
        const std::string address = cidr.substr(0, cidr.find('/'));
        const int prefix = std::stoi(cidr.substr(cidr.find('/') + 1));
        const std::uint32_t mask = prefix == 0 ? 0u : ~0u << (32 - prefix);
        in_addr a{};
        if (inet_pton(AF_INET, address.c_str(), &a) != 1) continue;
        in_addr net{};
        net.s_addr = htonl(ntohl(a.s_addr) & mask);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &net, text, sizeof text);
        std::string& joined = byInterface[nic];
        joined += (joined.empty() ? "" : ",") + std::string(text);
    }
    std::multiset<std::string> subnets;
    for (const auto& entry : byInterface) subnets.insert(entry.second);
    return subnets;
}

TEST(DiscoveryEndToEnd, TheSiteLearnsTheShortNameTheChangeDateAndEverySubnet)
{
    const DottedHostName host("client7.example.org");
    if (!host.set()) GTEST_SKIP() << "no host name of the test's own (needs CAP_SYS_ADMIN)";
    e2etest::SystemUnderTest sut({"registration=0", "policy_set=base+inventory"});
    const std::string failed = sut.start();
    if (failed.find("no user") == 0) GTEST_SKIP() << failed;
    ASSERT_EQ(failed, "") << sut.daemonLogs();
    base::String error;
    ASSERT_EQ(sut.invoke("updateSMSPolicy", &error), 0) << error << sut.daemonLogs();
    const auto ddr = sut.waitForRequests("MP_DdrEndpoint", 1, 240);
    ASSERT_EQ(ddr.size(), 1u) << sut.daemonLogs();
    const auto n = ddr[0];
    ASSERT_EQ(n.at("report"), "ok");
    EXPECT_EQ(n.at("report_netbios"), "client7") << "the host name up to its first dot";
    EXPECT_EQ(n.at("envelope_check"), "ok") << "headers and hooks as the site requires them";

    std::map<std::string, std::map<std::string, std::string>> single;
    std::multiset<std::string> subnets;
    std::istringstream lines(n.at("report_instances"));
    for (std::string line; std::getline(lines, line);)
    {
        const auto [cls, properties] = instanceOf(line);
        if (cls == "CCM_CCM_Network_Adapter_Config")
        {
            const auto found = properties.find("IPSubnet");
            subnets.insert(found == properties.end() ? "" : found->second);
        }
        else
        {
            single[cls] = properties;
        }
    }
    EXPECT_EQ(single["CCM_System"]["Name"], "client7");

    // Regression: the date was the time of each discovery; it is the date
    // the client ID last changed, one backslash before x0020.
    const std::string date = single["CCM_CCM_Client"]["ClientIdChangeDate"];
    EXPECT_TRUE(std::regex_match(date, std::regex(R"(\d\d/\d\d/\d{4}\\x0020\d\d:\d\d:\d\d)")))
        << date;
    const wbem::CIMInstanceArray clients =
        sut.client()->enumInstancesA("kovo/ccm", "Orvane_CCM_Client");
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(std::string(clients[0].getPropertyValue("ClientIdChangeDate").toString().c_str()),
              date)
        << "asked again later: the same date";

    // Regression: alias addresses ("eth0:1") were left out, and the
    // instances of the interfaces shared one object path.
    EXPECT_EQ(subnets, ipSubnets());
    std::set<std::string> paths;
    for (const auto& p :
         sut.client()->enumInstanceNamesA("kovo/ccm", "Orvane_CCM_Network_Adapter_Config"))
        paths.insert(p.toString().c_str());
    EXPECT_EQ(paths.size(), subnets.size()) << "a path of its own for each interface";
}
}  // namespace
