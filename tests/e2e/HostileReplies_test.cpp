// Hostile replies end to end: the test MP's distribution point and content
// location reply serve shapes that cost what they hold (a root start tag of
// many attributes, a large UTF-16 listing, a reply of many location records,
// an envelope of many attributes);
// the object manager refuses or reads each within its bounds, in about the
// time of its size and without its size many times over in memory, and the
// program's run ends with a download failure.
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "SystemUnderTest.h"

namespace
{
bool hostileHaveIPv4()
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

long hostilePeakKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}
}  // namespace

TEST(HostileRepliesEndToEnd, ListingsAndLocationRepliesCostWhatTheyHold)
{
    if (!hostileHaveIPv4()) GTEST_SKIP() << "no network interface with an IPv4 address is up";
    const struct
    {
        const char* setting;
        long maxGrowthKiB;  // of cimomd's peak
        const char* why;
    } cases[] = {
        {"hostile_listing=root-attributes", 64L * 1024,
         "a UTF-8 listing of 65,536 entries under a root tag of 350 attributes (48 s before)"},
        {"hostile_listing=wide-root-attributes", 64L * 1024,
         "a UTF-16 listing of 400 entries under a root tag of 10,000 attributes (84 s before)"},
        {"hostile_listing=wide", 96L * 1024,
         "a UTF-16 listing of 65,536 entries, 33 MB (4.8 times its size in memory before)"},
        {"hostile_location=records", 240L * 1024,
         "a content location reply of 320,000 records, 35 MB (340 MB in memory before)"},
        {"hostile_envelope=MP_LocationManager", 64L * 1024,
         "a content location reply whose envelope's Msg tag has 50,000 attributes (72 s "
         "before)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        e2etest::SystemUnderTest sut({"registration=0", "policy_set=base+distribution", c.setting});
        const std::string failed = sut.start();
        if (failed.find("no user") == 0) GTEST_SKIP() << failed;
        ASSERT_EQ(failed, "") << sut.daemonLogs();
        const long before = hostilePeakKiB(sut.cimomdPid());
        const auto started = std::chrono::steady_clock::now();
        base::String error;
        ASSERT_EQ(sut.invoke("updateSMSPolicy", &error), 0) << error << sut.daemonLogs();
        std::string ended;
        ASSERT_TRUE(e2etest::waitFor(
            [&]
            {
                for (const auto& n : sut.requests("StatusReceiver"))
                {
                    const std::string& cls = n.at("status_class");
                    if (cls == "SoftDistProgramCompletedSuccessfullyEvent" ||
                        cls == "SoftDistProgramErrorEvent" ||
                        cls == "SoftDistAdvertDownloadFailedEvent")
                        ended = cls;
                }
                return !ended.empty();
            },
            300))
            << sut.daemonLogs();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const long grown = hostilePeakKiB(sut.cimomdPid()) - before;
        std::cout << c.setting << ": ended with " << ended << " after " << seconds
                  << " s, cimomd peak grown by " << grown << " kB\n";
        EXPECT_EQ(ended, "SoftDistAdvertDownloadFailedEvent") << sut.daemonLogs();
        EXPECT_LT(seconds, 40.0) << "the policy cycle, the location and the listing";
        EXPECT_LT(grown, c.maxGrowthKiB);
    }
}
