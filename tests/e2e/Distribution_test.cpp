// Software distribution end to end: the policy cycle stores the test MP's
// distributed programs with their schedules, the daemon runs them, the
// central provider locates, lists, downloads and checks the package on the
// test MP's distribution point and hands it to the command provider, which
// runs it; the test MP decodes every status event.
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "SystemUnderTest.h"

namespace
{
// The content location request names the client's IPv4 addresses and
// subnets; a machine with loopback alone has none to give.
bool haveIPv4Interface()
{
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return false;
    bool found = false;
    for (const ifaddrs* a = all; a != nullptr && !found; a = a->ifa_next)
    {
        found = a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET &&
                (a->ifa_flags & IFF_UP) != 0 && (a->ifa_flags & IFF_LOOPBACK) == 0;
    }
    ::freeifaddrs(all);
    return found;
}

long peakKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// The status classes of one program's run (download events name its package,
// program events its advertisement), in the order the test MP got them. The
// offer of a new program comes from the policy offer monitor on a thread of
// its own, so it is left out here (offered() finds it).
std::vector<std::string> eventsOf(const e2etest::SystemUnderTest& sut, const std::string& package,
                                  const std::string& advertisement)
{
    auto has =
        [](const std::map<std::string, std::string>& n, const char* key, const std::string& value)
    {
        const auto it = n.find(key);
        return it != n.end() && it->second == value;
    };
    std::vector<std::string> out;
    for (const auto& n : sut.requests("StatusReceiver"))
    {
        const std::string& cls = n.at("status_class");
        if (cls == "SoftDistProgramOfferReceivedEvent") continue;
        if (has(n, "status.PackageID", package) || has(n, "status.PackageId", package) ||
            has(n, "status.AdvertisementId", advertisement))
            out.push_back(cls);
    }
    return out;
}

TEST(DistributionEndToEnd, TheDaemonRunsADistributedProgramFromTheDistributionPoint)
{
    if (!haveIPv4Interface()) GTEST_SKIP() << "no network interface with an IPv4 address is up";
    e2etest::SystemUnderTest sut(
        {"registration=0", "policy_set=base+distribution+distribution-big", "big_mib=300"});
    const std::string failed = sut.start();
    if (failed.find("no user") == 0) GTEST_SKIP() << failed;
    ASSERT_EQ(failed, "") << sut.daemonLogs();
    const long before = peakKiB(sut.cimomdPid());

    base::String error;
    ASSERT_EQ(sut.invoke("updateSMSPolicy", &error), 0) << error << sut.daemonLogs();
    ASSERT_TRUE(e2etest::waitFor(
        [&]
        {
            int ended = 0;
            for (const auto& n : sut.requests("StatusReceiver"))
            {
                const std::string& c = n.at("status_class");
                ended += c == "SoftDistProgramCompletedSuccessfullyEvent" ||
                         c == "SoftDistProgramErrorEvent" ||
                         c == "SoftDistAdvertDownloadFailedEvent";
            }
            return ended >= 2;
        },
        300))
        << sut.daemonLogs();

    EXPECT_EQ(eventsOf(sut, "TST00005", "TST50001"),
              (std::vector<std::string>{
                  "SoftDistDownloadStartedEvent", "SoftDistDownloadCompletedEvent",
                  "SoftDistProgramStartedEvent", "SoftDistProgramCompletedSuccessfullyEvent"}))
        << sut.daemonLogs();
    int offers = 0;
    for (const auto& n : sut.requests("StatusReceiver"))
        offers += n.at("status_class") == "SoftDistProgramOfferReceivedEvent";
    EXPECT_GE(offers, 1) << "the policy offer monitor reported the new programs";
    const auto locations = sut.requests("MP_LocationManager");
    ASSERT_FALSE(locations.empty());
    EXPECT_EQ(locations[0].at("locate"), "ok");
    EXPECT_EQ(locations[0].at("reply"), "inline") << "a signed reply, checked by the client";
    int propfinds = 0;
    for (const auto& r : sut.mp().requests())
    {
        propfinds += r.method == "PROPFIND" && r.notes.count("dp_depth") &&
                     r.notes.at("dp_depth") == "infinity";
    }
    EXPECT_EQ(propfinds, 2);

    // The big package went through the object manager without its size in memory.
    const long grown = peakKiB(sut.cimomdPid()) - before;
    std::cout << "cimomd peak memory: " << before << " kB before, grown by " << grown
              << " kB after a 300 MiB package\n";
#ifdef __SANITIZE_ADDRESS__
    // The address sanitizer keeps what is freed in its quarantine, so the
    // peak there counts every buffer the download used: bounded still well
    // below the package's size.
    EXPECT_LT(grown, 128L * 1024);
#else
    EXPECT_LT(grown, 64L * 1024);
#endif
    const std::vector<std::string> big = eventsOf(sut, "TST0000D", "TST5000E");
    ASSERT_GE(big.size(), 2u);
    EXPECT_EQ(big[0], "SoftDistDownloadStartedEvent");
    EXPECT_EQ(big[1], "SoftDistDownloadCompletedEvent") << "the 300 MiB file matched its hash";

    const std::string logs = sut.daemonLogs();
    EXPECT_NE(logs.find("Finished method doSoftwareDistribution"), std::string::npos)
        << "run by the daemon on its schedule";
    EXPECT_FALSE(std::ifstream(sut.root() + "/var/opt/brindle/wexcm/packagecache/TST00005").good())
        << "the package's files are removed after the run";
}
}  // namespace
