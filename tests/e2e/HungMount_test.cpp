// Software distribution end to end with the package's folder of the cache in
// a file system that answers nothing but its root's status (a hard-mounted
// network file system whose server went away): the daemon runs the program
// on its schedule, and every wait of the distribution there is bounded.
#include "support/HungMount.h"

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <chrono>
#include <map>
#include <string>

#include "SystemUnderTest.h"
#include "support/TestPaths.h"
#include "wbem/CIMObjectPath.h"

#ifdef KOVO_TEST_HANGFS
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

// The good package's folder does not answer: its run fails with the
// download's error within the bound of its reads (2 s each), and root's
// getClientID answers at once afterwards.
TEST(HungMountEndToEnd, ADistributionWhosePackageFolderDoesNotAnswerFailsInTime)
{
    if (!haveIPv4Interface()) GTEST_SKIP() << "no network interface with an IPv4 address is up";
    // The mount in a namespace of this thread's own, which the daemons it
    // starts inherit.
    if (const std::string why = testsupport::ownMountNamespace(); !why.empty()) GTEST_SKIP() << why;
    e2etest::SystemUnderTest sut({"registration=0", "policy_set=base+distribution"});
    sut.extraClientConfig = "wexcm.folder_listing_timeout = 2\n";
    testsupport::HungMount hung(sut.root() + "/var/opt/brindle/wexcm/packagecache/TST00005",
                                sut.root() + "/hung.events",
                                testsupport::testPath("KOVO_TEST_HANGFS"), "--dead");
    if (!hung.mounted()) GTEST_SKIP() << "no FUSE file system can be mounted here";
    const std::string failed = sut.start();
    if (failed.find("no user") == 0) GTEST_SKIP() << failed;
    ASSERT_EQ(failed, "") << sut.daemonLogs();
    base::String error;
    ASSERT_EQ(sut.invoke("updateSMSPolicy", &error), 0) << error << sut.daemonLogs();
    const auto runEnded = [&]
    {
        for (const auto& n : sut.requests("StatusReceiver"))
        {
            const std::string& c = n.at("status_class");
            const auto adv = n.find("status.AdvertisementId");
            const auto pkg = n.find("status.PackageID");
            const bool ours = (adv != n.end() && adv->second == "TST50001") ||
                              (pkg != n.end() && pkg->second == "TST00005");
            if (ours &&
                (c == "SoftDistAdvertDownloadFailedEvent" || c == "SoftDistProgramErrorEvent" ||
                 c == "SoftDistProgramCompletedSuccessfullyEvent"))
                return c;
        }
        return std::string();
    };
    ASSERT_TRUE(e2etest::waitFor([&] { return !runEnded().empty(); }, 90)) << sut.daemonLogs();
    EXPECT_EQ(runEnded(), "SoftDistAdvertDownloadFailedEvent") << sut.daemonLogs();
    EXPECT_GE(hung.count("OPENDIR") + hung.count("LOOKUP") + hung.count("STATFS"), 1)
        << "the run went into the folder";
    const auto asked = std::chrono::steady_clock::now();
    wbem::CIMParamValueArray out;
    const base::String id =
        sut.client()
            ->invokeMethod("kovo", wbem::CIMObjectPath("Orvane_KovoSMSInterface", "kovo"),
                           "getClientID", {}, out)
            .toString();
    EXPECT_TRUE(id.startsWith("GUID:")) << id;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    EXPECT_TRUE(e2etest::waitFor(
        [&] {
            return sut.daemonLogs().find("Finished method doSoftwareDistribution") !=
                   std::string::npos;
        },
        60))
        << sut.daemonLogs();
}
}  // namespace
#endif
