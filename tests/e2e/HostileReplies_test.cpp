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
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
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
// The CPU time (user and system) a process has used so far, in seconds.
double hostileCPUSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The fields after the command's name (which may hold spaces): state is
    // the first, utime the 12th, stime the 13th.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i)
    {
        if (i == 12) utime = std::stoull(field);
        if (i == 13) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// One reply shape; each is a test of its own, one run of the system each, so that a run's time
// on a loaded machine is not added to the others' under one test's time limit.
struct HostileReply
{
    const char* name;
    const char* setting;
    long maxGrowthKiB;  // of cimomd's peak
    const char* why;
};

const HostileReply HOSTILE_REPLIES[] = {
    {"RootAttributes", "hostile_listing=root-attributes", 64L * 1024,
     "a UTF-8 listing of 65,536 entries under a root tag of 350 attributes (48 s before)"},
    {"WideRootAttributes", "hostile_listing=wide-root-attributes", 64L * 1024,
     "a UTF-16 listing of 400 entries under a root tag of 10,000 attributes (84 s before)"},
    {"WideListing", "hostile_listing=wide", 96L * 1024,
     "a UTF-16 listing of 65,536 entries, 33 MB (4.8 times its size in memory before)"},
    {"LocationRecords", "hostile_location=records", 240L * 1024,
     "a content location reply of 320,000 records, 35 MB (340 MB in memory before)"},
    {"EnvelopeAttributes", "hostile_envelope=MP_LocationManager", 64L * 1024,
     "a content location reply whose envelope's Msg tag has 50,000 attributes (72 s before)"},
};

class HostileRepliesEndToEnd : public ::testing::TestWithParam<HostileReply>
{
};

// Named by its shape in the test's name (CTest's name shows the printed parameter).
void PrintTo(const HostileReply& reply, std::ostream* out) { *out << reply.name; }
}  // namespace

INSTANTIATE_TEST_SUITE_P(Replies, HostileRepliesEndToEnd, ::testing::ValuesIn(HOSTILE_REPLIES));

TEST_P(HostileRepliesEndToEnd, ListingsAndLocationRepliesCostWhatTheyHold)
{
    // Of cimomd's CPU time over one run: the slowest case (the 33 MB listing)
    // takes a few seconds of it, the quadratic readings took a minute and more.
    constexpr double CPU_BOUND_SECONDS = 20.0;
    if (!hostileHaveIPv4()) GTEST_SKIP() << "no network interface with an IPv4 address is up";
    const HostileReply& c = GetParam();
    SCOPED_TRACE(c.why);
    e2etest::SystemUnderTest sut({"registration=0", "policy_set=base+distribution", c.setting});
    // The cost of what a reply holds, as the object manager runs by
    // default: at debug level the element searches log a text form of
    // every node they look at, many times the listing's own size.
    sut.cimomdLogLevel = "info";
    const std::string failed = sut.start();
    if (failed.find("no user") == 0) GTEST_SKIP() << failed;
    ASSERT_EQ(failed, "") << sut.daemonLogs();
    const long before = hostilePeakKiB(sut.cimomdPid());
    const double cpuBefore = hostileCPUSeconds(sut.cimomdPid());
    const auto started = std::chrono::steady_clock::now();
    // The object manager's other callers meanwhile: a plain enumeration
    // on a connection of its own, again and again until the run ends.
    // About twenty calls a second: each waits for the end of the run or
    // for 50 ms, whichever comes first.
    std::mutex lock;
    std::condition_variable stop;
    bool running = true;
    std::vector<double> calls;
    std::thread caller(
        [&]
        {
            std::unique_lock<std::mutex> held(lock);
            while (!stop.wait_for(held, std::chrono::milliseconds(50), [&] { return !running; }))
            {
                const auto at = std::chrono::steady_clock::now();
                try
                {
                    (void)sut.client()->enumInstanceNamesA("kovo/ccm", "Orvane_CCM_Client");
                    calls.push_back(
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - at)
                            .count());
                }
                catch (const std::exception&)
                {
                    calls.push_back(-1);
                }
            }
        });
    base::String error;
    const base::Int32 updated = sut.invoke("updateSMSPolicy", &error);
    std::string ended;
    (void)e2etest::waitFor(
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
        updated == 0 ? 300 : 0);
    {
        const std::lock_guard<std::mutex> held(lock);
        running = false;
    }
    stop.notify_all();
    caller.join();
    ASSERT_EQ(updated, 0) << error << sut.daemonLogs();
    ASSERT_FALSE(ended.empty()) << sut.daemonLogs();
    ASSERT_FALSE(calls.empty());
    const double slowest = *std::max_element(calls.begin(), calls.end());
    EXPECT_GE(*std::min_element(calls.begin(), calls.end()), 0.0);
    EXPECT_LT(slowest, 5.0) << "the object manager's other calls meanwhile";
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const long grown = hostilePeakKiB(sut.cimomdPid()) - before;
    const double cpu = hostileCPUSeconds(sut.cimomdPid()) - cpuBefore;
    std::cout << c.setting << ": ended with " << ended << " after " << seconds << " s, cimomd "
              << cpu << " s of CPU, its peak grown by " << grown << " kB, " << calls.size()
              << " other calls meanwhile, the slowest " << slowest << " s\n";
    EXPECT_EQ(ended, "SoftDistAdvertDownloadFailedEvent") << sut.daemonLogs();
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer every allocation is padded and freed memory
    // is held in quarantine: the cost is measured in the plain build.
    (void)cpu;
    (void)CPU_BOUND_SECONDS;
    (void)grown;
#else
    // The object manager's own CPU time, not the time on the clock: the
    // run's wall time grows with the machine's load, the work done does
    // not. A reply that costs many times its size takes a minute and more
    // of it; the largest replies read in a few seconds.
    EXPECT_LT(cpu, CPU_BOUND_SECONDS) << "the policy cycle, the location and the listing";
    EXPECT_LT(grown, c.maxGrowthKiB);
#endif
}
