// Software distribution through the object manager and the test management
// point: the download into the package cache, the runs of one program and the
// writers of one package folder taking turns, the runs that never ended, and
// each refused package with its status events.
#include "distribution/SoftwareDistribution.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DistributionFixture.h"
#include "SMSInterfaceRepository.h"
#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "client-common/KovoConfig.h"
#include "client-common/MPParameters.h"
#include "client-common/PolicyQuery.h"
#include "support/ChildProcess.h"
#include "support/RunCommand.h"
#include "support/StatusEvent.h"
#include "support/TempDir.h"
#include "wbem/CIMException.h"
#include "wbem/CallerIdentity.h"

namespace kovotest
{
namespace
{
using base::String;

TEST_F(Distribution, RefusedPackagesReportTheirFailureAndNothingRuns)
{
    const std::vector<std::string> startedThenFailed = {"SoftDistDownloadStartedEvent",
                                                        "SoftDistDownloadFailedEvent",
                                                        "SoftDistAdvertDownloadFailedEvent"};
    const struct
    {
        const char* adv;
        const char* pkg;
        std::vector<std::string> events;
        const char* message;
        const char* why;
    } cases[] = {
        {"TST50007",
         "TST00007",
         {"SoftDistDownloadStartedEvent", "SoftDistAdvertHashMismatchEvent",
          "SoftDistProgramErrorEvent"},
         "Hashes are not equal!",
         "a tampered file: hash mismatch"},
        {"TST50008", "TST00008", startedThenFailed, "404", "a listed file answered 404"},
        {"TST50009", "TST00009", startedThenFailed, "WebDAV request failed", "PROPFIND 405"},
        {"TST5000A", "TST0000A", startedThenFailed, "leads outside the package",
         "a listing entry with .."},
        {"TST5000B", "TST0000B", startedThenFailed, "only http:// locations",
         "an https distribution point URL is refused before anything is sent to it"},
        {"TST5000D", "TST0000C", startedThenFailed, "", "a body shorter than announced"},
        {"TST5000C",
         "TST/0012",
         {"SoftDistProgramErrorEvent"},
         "Invalid package ID",
         "a package id with a slash: refused before any use"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        const Outcome o = run(c.adv, c.pkg);
        EXPECT_NE(o.rval, 0);
        EXPECT_EQ(o.events, c.events) << o.error;
        EXPECT_NE(o.error.find(c.message), std::string::npos) << o.error;
        EXPECT_EQ(o.error.find("RunSoftwareDistCommand"), std::string::npos)
            << "the command provider was never asked";
        if (std::string(c.pkg).find('/') == std::string::npos)
        {
            EXPECT_FALSE(cacheFolderExists(c.pkg)) << "the package's files are removed";
        }
    }
    // The https package never reached the distribution point.
    const Outcome https = run("TST5000B", "TST0000B");
    EXPECT_EQ(https.locations, 1);
    EXPECT_EQ(https.downloads, 0);
    // A location reply without the signature it needs locates nothing.
    mp.setFault("reply-unsigned");
    const Outcome unsigned_ = run("TST50006", "TST00006");
    mp.setFault("");
    EXPECT_EQ(unsigned_.events, (std::vector<std::string>{"SoftDistDownloadFailedEvent",
                                                          "SoftDistAdvertDownloadFailedEvent"}))
        << unsigned_.error;
    EXPECT_NE(unsigned_.error.find("content location request failed"), std::string::npos)
        << unsigned_.error;
    EXPECT_EQ(unsigned_.downloads, 0);
    const Outcome slash = run("TST5000C", "TST/0012");
    EXPECT_EQ(slash.locations, 0) << "nothing is asked for an unusable package id";
    EXPECT_EQ(slash.rval, -1);
}

// Two programs that depend on each other: refused before either program's
// lock is taken, alone and when both are called at once (each call holding
// its program while it waits for the other's would never end).
TEST_F(Distribution, ACycleOfDependenciesIsRefused)
{
    const Outcome o = run("TST5000F", "TST00005", "CycleA");
    EXPECT_EQ(o.rval, -1);
    EXPECT_EQ(o.events, (std::vector<std::string>{"SoftDistProgramErrorEvent"})) << o.error;
    EXPECT_NE(o.error.find("the dependencies form a cycle"), std::string::npos) << o.error;
    EXPECT_EQ(o.locations, 0) << "neither program's content was located";
    for (const char* id : {"P30", "P31"})
    {
        base::DateTime when;
        base::Int32 result = -100;
        String message;
        EXPECT_FALSE(OrvaneKovo::getLastSchedulerItems(handle, id, when, result, message))
            << id << ": a refused cycle ran nothing, and writes no history: " << message;
    }

    // Neither has run before (a failed run that is never to run again is no
    // dependency to wait for).
    for (const char* id : {"P30", "P31"})
    {
        wbem::CIMObjectPath history("CCM_Scheduler_ScheduledMessageState", "kovo/policy");
        history.setKeyValue("ScheduledMessageID", wbem::CIMValue(String(id)));
        try
        {
            handle->deleteInstance("kovo/policy", history);
        }
        catch (const wbem::CIMException&)
        {
        }
    }
    Outcome a;
    Outcome b;
    std::atomic<int> done{0};
    std::thread first(
        [&]
        {
            a = run("TST5000F", "TST00005", "CycleA");
            ++done;
        });
    std::thread second(
        [&]
        {
            b = run("TST5000F", "TST00005", "CycleB");
            ++done;
        });
    const bool ended = testsupport::waitFor([&] { return done == 2; }, 120);
    if (!ended)
    {
        first.detach();
        second.detach();
        FAIL() << "the two calls wait for each other";
    }
    first.join();
    second.join();
    for (const Outcome* one : {&a, &b})
    {
        EXPECT_EQ(one->rval, -1);
        EXPECT_NE(one->error.find("the dependencies form a cycle"), std::string::npos)
            << one->error;
    }
}

TEST_F(Distribution, ALowerCaseExpectedHashIsAcceptedAndTheContentHandedOver)
{
    const Outcome o = run("TST50006", "TST00006");
    EXPECT_EQ(o.events, (std::vector<std::string>{"SoftDistDownloadStartedEvent",
                                                  "SoftDistDownloadCompletedEvent",
                                                  "SoftDistProgramErrorEvent"}))
        << o.error;
    EXPECT_EQ(o.downloads, 6) << "every file of the package";
    EXPECT_NE(o.error.find("Orvane_SoftwareDistribution"), std::string::npos)
        << "the content reached the hand-over: " << o.error;
    EXPECT_FALSE(cacheFolderExists("TST00006"));
    for (const auto& r : mp.requests())
    {
        if (r.method == "PROPFIND")
        {
            EXPECT_EQ(r.notes.at("dp_depth"), "infinity");
        }
        const auto locate = r.notes.find("locate");
        if (locate != r.notes.end())
        {
            EXPECT_EQ(locate->second, "ok");
            EXPECT_EQ(r.notes.at("locate_version"), "3") << "the source version";
            EXPECT_EQ(r.notes.at("locate_site"), "TST");
            EXPECT_EQ(r.notes.at("locate_addresses"), "192.0.2.0/192.0.2.2");
        }
    }
}

TEST_F(Distribution, ThroughTheSSLProxyTheProxyPagesServeTheContent)
{
    // Through the SSL proxy the location, the listing and the files come from
    // the management point's proxy pages over TLS.
    mp.set("mode", "proxy-ssl");
    OrvaneKovo::forgetMPParameters();  // the mode found by the policy cycle
    const Outcome viaSSL = run("TST50006", "TST00006");
    EXPECT_EQ(viaSSL.events, (std::vector<std::string>{"SoftDistDownloadStartedEvent",
                                                       "SoftDistDownloadCompletedEvent",
                                                       "SoftDistProgramErrorEvent"}))
        << viaSSL.error;
    int listings = 0;
    int files = 0;
    for (const auto& r : mp.requests())
    {
        if (r.path == "/WEXCM_MP_Proxy/list_swd_files.aspx")
        {
            ++listings;
            EXPECT_EQ(r.scheme, "https");
            EXPECT_EQ(r.notes.at("proxy_dp"), "127.0.0.1");
        }
        if (r.path == "/WEXCM_MP_Proxy/get_file_from_dp.aspx")
        {
            ++files;
            EXPECT_EQ(r.scheme, "https");
        }
    }
    EXPECT_EQ(listings, 1);
    EXPECT_EQ(files, 6);
}

TEST_F(Distribution, ThroughThePlainProxyNoLocationIsAccepted)
{
    // Nothing would vouch for a location that came over plain HTTP.
    mp.set("mode", "proxy");
    OrvaneKovo::forgetMPParameters();
    const Outcome plain = run("TST50006", "TST00006");
    EXPECT_EQ(plain.events, (std::vector<std::string>{"SoftDistDownloadFailedEvent",
                                                      "SoftDistAdvertDownloadFailedEvent"}))
        << plain.error;
    EXPECT_NE(plain.error.find("without SSL"), std::string::npos) << plain.error;
    EXPECT_EQ(plain.locations, 0);
}

TEST_F(Distribution, DownloadsOfEmptyFilesFoldersAndBigFiles)
{
    OrvaneKovo::SoftwareDistributionInformation record;
    record.packageID = "TST00005";
    const String dp = String("http://127.0.0.1:") + String(std::to_string(mp.httpPort()).c_str()) +
                      "/SMSPKG/TST00005/";
    OrvaneKovo::MPParametersRef direct(new OrvaneKovo::MPParameters);
    const String folder = base::fixedPath(OrvaneKovo::packageCacheFolder("TST00005"));

    const String empty =
        OrvaneKovo::downloadHTTPFileToCache(dp, "empty.txt", handle, record, direct);
    EXPECT_EQ(empty, folder + "/empty.txt");
    base::UInt64 size = 99;
    ASSERT_TRUE(base::FileSystem::getFileSize(empty, size)) << "an empty body gives an empty file";
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(OrvaneKovo::downloadHTTPFileToCache(dp, "bin/", handle, record, direct),
              folder + "/bin");
    EXPECT_TRUE(base::FileSystem::isDirectory(folder + "/bin"));
    EXPECT_THROW(OrvaneKovo::downloadHTTPFileToCache(dp, "%2e%2e/escape", handle, record, direct),
                 OrvaneKovo::SWDDownloadException);
    EXPECT_FALSE(
        base::FileSystem::exists(base::fixedPath(OrvaneKovo::PACKAGE_CACHE_DIR) + "escape"));

    // A file of 300 MiB: the memory of the process grows by a bounded amount.
    auto peak = []
    {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
        return 0L;
    };
    // (This test's own log keeps every record in memory: only the action's
    // category is kept while the big file streams.)
    base::IntrusiveReference<base::TestLogAppender> quiet(
        new base::TestLogAppender(base::StringArray{"wex.softwareDistribution"}));
    base::ThreadLogAppenderScope quietScope(quiet);
    const long before = peak();
    OrvaneKovo::SoftwareDistributionInformation big;
    big.packageID = "TST0000D";
    const String bigDP = String("http://127.0.0.1:") +
                         String(std::to_string(mp.httpPort()).c_str()) + "/SMSPKG/TST0000D/";
    const String path = OrvaneKovo::downloadHTTPFileToCache(bigDP, "big.bin", handle, big, direct);
    ASSERT_TRUE(base::FileSystem::getFileSize(path, size));
    EXPECT_EQ(size, 300u << 20);
    const long grown = peak() - before;
    EXPECT_LT(grown, 32L * 1024) << "kB of peak memory added by the download";
    std::cout << "peak memory added by a 300 MiB download: " << grown << " kB\n";
    OrvaneKovo::recursiveDeleteFiles(OrvaneKovo::packageCacheFolder("TST0000D"), true);
    OrvaneKovo::recursiveDeleteFiles(OrvaneKovo::packageCacheFolder("TST00005"), true);
    EXPECT_FALSE(base::FileSystem::exists(folder));
}

// A download lasts as long as data keeps coming: the management point's
// request deadline does not end it, a silence longer than the download's
// inactivity bound does. (Both bounds are small here; the test MP sends the
// trickled file in 8 pieces 0.3 s apart, over more than twice the deadline.)
TEST_F(Distribution, ADownloadEndsOnSilenceNotAtTheRequestDeadline)
{
    OrvaneKovo::MPParametersRef direct(new OrvaneKovo::MPParameters);
    OrvaneKovo::SoftwareDistributionInformation record;
    record.packageID = "TST0000E";
    config(baseConfig() + "wexcm.mpe.request_deadline = 1\nwexcm.swd.download_inactivity = 20\n");
    OrvaneKovo::loadConfigFile();
    String path;
    try
    {
        path = OrvaneKovo::downloadHTTPFileToCache(dpURL("TST0000E"), "slow.bin", handle, record,
                                                   direct);
    }
    catch (const base::Exception& e)
    {
        ADD_FAILURE() << "the trickled file failed: " << e.getMessage();
    }
    base::UInt64 size = 0;
    EXPECT_TRUE(base::FileSystem::getFileSize(path, size));
    EXPECT_EQ(size, 8192u);
    OrvaneKovo::recursiveDeleteFiles(OrvaneKovo::packageCacheFolder("TST0000E"), true);

    // The stalled file: 1000 of 8192 bytes, then silence; with a deadline far
    // away, the inactivity bound ends it.
    record.packageID = "TST0000F";
    config(baseConfig() + "wexcm.mpe.request_deadline = 600\nwexcm.swd.download_inactivity = 1\n");
    OrvaneKovo::loadConfigFile();
    try
    {
        (void)OrvaneKovo::downloadHTTPFileToCache(dpURL("TST0000F"), "stall.bin", handle, record,
                                                  direct);
        ADD_FAILURE() << "a stalled download succeeded";
    }
    catch (const OrvaneKovo::SWDDownloadException& e)
    {
        const std::string message = e.getMessage();
        EXPECT_NE(message.find("timed out"), std::string::npos) << message;
        EXPECT_EQ(message.find("deadline"), std::string::npos) << message;
    }
    OrvaneKovo::recursiveDeleteFiles(OrvaneKovo::packageCacheFolder("TST0000F"), true);
}

// A package brings no more than its listing gives: a file sent past its
// listed size is cut there, one announced larger is refused before it is
// read, and a package larger than the cache's free space is refused before
// anything is fetched, with the insufficient-cache event.
TEST_F(Distribution, DownloadsAreBoundByTheListedSizesAndTheFreeSpace)
{
    // The package cache's file system as the machine's own tool sees it:
    // block size, size and blocks available, in bytes.
    const testsupport::CommandResult fs = testsupport::runCommand(
        "stat -f -c '%S %b %a' '" + root.path() + "'", std::chrono::seconds(30));
    ASSERT_TRUE(fs.ok()) << fs.errorOutput;
    std::istringstream fields(fs.output);
    unsigned long long block = 0;
    unsigned long long blocks = 0;
    unsigned long long available = 0;
    fields >> block >> blocks >> available;
    ASSERT_GT(block, 0u);
    // huge.bin (1 PiB) and empty.txt, which costs one block.
    const std::string cost = std::to_string((1ULL << 50) + block);
    const std::vector<std::string> startedThenFailed = {"SoftDistDownloadStartedEvent",
                                                        "SoftDistDownloadFailedEvent",
                                                        "SoftDistAdvertDownloadFailedEvent"};
    const struct
    {
        const char* adv;
        const char* pkg;
        std::vector<std::string> events;
        std::string message;
        int downloads;
        const char* why;
    } cases[] = {
        {"TST50010", "TST00010", startedThenFailed, "more than the 10240 bytes expected", 6,
         "payload.bin streams 16 MiB without a length; 10240 bytes are listed"},
        {"TST50011", "TST00011", startedThenFailed, "announced a body of 3221225472 bytes", 6,
         "payload.bin announces 3 GiB; 10240 bytes are listed"},
        {"TST50012",
         "TST00012",
         {"SoftDistDownloadStartedEvent", "SoftDistErrorInsufficientCacheEvent",
          "SoftDistDownloadFailedEvent", "SoftDistAdvertDownloadFailedEvent"},
         "The package needs " + cost + " bytes",
         0,
         "a file listed as 1 PiB"},
        {"TST50016", "TST00016", startedThenFailed, "it has more than 65536 entries", 0,
         "a listing of 65537 one-byte files is refused before anything is fetched"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        const Outcome o = run(c.adv, c.pkg);
        EXPECT_EQ(o.rval, -1);
        EXPECT_EQ(o.events, c.events) << o.error;
        EXPECT_NE(o.error.find(c.message), std::string::npos) << o.error;
        EXPECT_EQ(o.downloads, c.downloads) << "files asked for, in listing order";
        EXPECT_FALSE(cacheFolderExists(c.pkg));
    }
    int insufficient = 0;
    for (const auto& r : mp.requests())
    {
        const auto cls = r.notes.find("status_class");
        if (cls == r.notes.end() || cls->second != "SoftDistErrorInsufficientCacheEvent") continue;
        ++insufficient;
        EXPECT_EQ(r.notes.at("status.SizeRequired"), cost) << "bytes on disk, blocks counted";
        EXPECT_EQ(r.notes.at("status.AdvertisementId"), "TST50012");
        EXPECT_EQ(r.notes.at("status.PackageName"), "Huge");
        EXPECT_EQ(r.notes.at("status.ProgramName"), "Huge install");
        // In MiB: the size of the cache's file system (it has no bound of
        // its own) as stat -f gives it; the free space changes by itself
        // (other writers on the machine), so it is compared within 1 GiB.
        EXPECT_EQ(r.notes.at("status.TotalCacheSize"), std::to_string(blocks * block >> 20));
        const long long freeMiB = std::stoll(r.notes.at("status.FreeDiskSpace"));
        EXPECT_NEAR(static_cast<double>(freeMiB), static_cast<double>(available * block >> 20),
                    1024.0);
        EXPECT_EQ(r.notes.at("status.CacheSpaceAvailable"), r.notes.at("status.FreeDiskSpace"))
            << "the cache may take all of its file system's free space";
    }
    EXPECT_EQ(insufficient, 1);

    // Straight to one file: what reached the disk is at most the listed size
    // (the piece that would pass it is not written).
    OrvaneKovo::SoftwareDistributionInformation record;
    record.packageID = "TST00010";
    OrvaneKovo::MPParametersRef direct(new OrvaneKovo::MPParameters);
    EXPECT_THROW((void)OrvaneKovo::downloadHTTPFileToCache(dpURL("TST00010"), "data/payload.bin",
                                                           handle, record, direct, 10240),
                 OrvaneKovo::SWDDownloadException);
    base::UInt64 size = 0;
    EXPECT_TRUE(base::FileSystem::getFileSize(
        base::fixedPath(OrvaneKovo::packageCacheFolder("TST00010")) + "/data/payload.bin", size));
    EXPECT_LE(size, 10240u);
    EXPECT_GE(size, 10240u - 4096u);
    OrvaneKovo::recursiveDeleteFiles(OrvaneKovo::packageCacheFolder("TST00010"), true);
}

// A listing is read as it arrives: 350,000 one-byte entries (some 90 MB)
// are refused at the first entry past the bound, and only what one entry
// needs is held while it is read.
TEST_F(Distribution, AListingPastItsBoundIsRefusedAsItIsRead)
{
    auto status = [](const char* field)
    {
        std::ifstream in("/proc/self/status");
        const std::string name = std::string(field) + ":";
        for (std::string line; std::getline(in, line);)
            if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
        return 0L;
    };
    mp.set("many_entries", "350000");
    // (This test's own log would keep every record of every entry, in every
    // thread: only a quiet category is kept.)
    base::IntrusiveReference<base::TestLogAppender> quiet(
        new base::TestLogAppender(base::StringArray{"wex.none"}));
    base::LogAppenderScope quietScope(quiet);
    // The peak is reset to what the process holds now (Linux 4.0 on).
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = std::max(status("VmRSS"), status("VmHWM"));
    const Outcome o = run("TST50016", "TST00016");
    const long grown = status("VmHWM") - before;
    EXPECT_EQ(o.rval, -1);
    EXPECT_EQ(o.events, (std::vector<std::string>{"SoftDistDownloadStartedEvent",
                                                  "SoftDistDownloadFailedEvent",
                                                  "SoftDistAdvertDownloadFailedEvent"}))
        << o.error;
    EXPECT_NE(o.error.find("it has more than 65536 entries"), std::string::npos) << o.error;
    EXPECT_EQ(o.downloads, 0);
    EXPECT_FALSE(cacheFolderExists("TST00016"));
#ifndef __SANITIZE_ADDRESS__
    // (The address sanitizer keeps what is freed in quarantine: not measured there.)
    EXPECT_LT(grown, 32L * 1024) << "kB of peak memory added by the listing";
#endif
    std::cout << "peak memory added by a listing of 350,000 entries: " << grown << " kB\n";
    bool served = false;
    for (const auto& r : mp.requests())
    {
        const auto entries = r.notes.find("dp_entries");
        if (entries == r.notes.end()) continue;
        served = true;
        EXPECT_EQ(entries->second, "350001") << "the whole listing was offered";
    }
    EXPECT_TRUE(served);
}

// Whether a lock on the file at path has a waiter (a blocked flock in
// /proc/locks, "->" before its type, with the file's inode).
// Whether a call waits for the lock of a run record of KIND ("program" or
// "package folder"), from the line it logs once it has found the lock held
// (it then looks again a few times a second).
bool someoneWaitsFor(const base::TestLogAppender& log, const char* kind)
{
    return log.hasMessage(base::String("Another run of the ") + kind + " \"") &&
           log.hasMessage("is in progress; waiting for its end");
}

using OrvaneKovo::RunRecord;

// The key of the program of P5.
const String P5_PROGRAM = OrvaneKovo::distributionProgramKey("TST50001", "TST00005", "Install");

// A call of a program that another run holds waits for that run's end and
// takes its result from the history it wrote: nothing is located, fetched,
// run or reported twice. A call of another program of the same package
// waits for the folder's writer, and then starts from an empty folder: what
// another run left there is not hashed into this package.
TEST_F(Distribution, RunsOfOneProgramAndWritersOfOneFolderTakeTurns)
{
    auto waiterOn = [&](const char* kind)
    { return testsupport::waitFor([&] { return someoneWaitsFor(*log, kind); }, 120); };
    Outcome joined;
    std::thread first;
    {
        RunRecord other(RunRecord::E_PROGRAM, P5_PROGRAM);
        other.begin("run", base::DateTime::getCurrent());
        first = std::thread([&] { joined = run("TST50001", "TST00005"); });
        EXPECT_TRUE(waiterOn("program"));
        other.end(0, base::DateTime::getCurrent());
    }
    first.join();
    EXPECT_EQ(joined.rval, 0) << joined.error;
    EXPECT_TRUE(joined.events.empty()) << joined.events.size() << " events";
    EXPECT_EQ(joined.locations, 0);
    EXPECT_EQ(joined.downloads, 0);

    const std::string stray =
        std::string(base::fixedPath(OrvaneKovo::packageCacheFolder("TST00005")).c_str()) +
        "/stray.txt";
    Outcome after;
    std::thread second;
    {
        RunRecord writer(RunRecord::E_PACKAGE, "TST00005");
        (void)root.write("var/opt/brindle/wexcm/packagecache/TST00005/stray.txt", "left\n");
        second = std::thread([&] { after = run("TST50001", "TST00005"); });
        EXPECT_TRUE(waiterOn("package folder"));
    }
    second.join();
    EXPECT_EQ(after.events, (std::vector<std::string>{"SoftDistDownloadStartedEvent",
                                                      "SoftDistDownloadCompletedEvent",
                                                      "SoftDistProgramErrorEvent"}))
        << "the stray file of another run is no part of the package: " << after.error;
    EXPECT_FALSE(base::FileSystem::exists(stray));
}

// Calls of a program that a call of this object manager runs join that run
// and take its result, without waiting on its lock; one past the bound is
// refused at once, saying why, unless it is root's.
TEST_F(Distribution, CallsOfARunningProgramJoinItUpToABound)
{
    constexpr int CALLS = OrvaneKovo::MAX_JOINED_CALLS + 1;
    Outcome first;
    Outcome more[CALLS];
    Outcome rootJoined;
    std::atomic<int> done{0};
    std::thread owner;
    std::vector<std::thread> joiners;
    {
        RunRecord other(RunRecord::E_PROGRAM, P5_PROGRAM);
        other.begin("run", base::DateTime::getCurrent());
        owner = std::thread([&] { first = run("TST50001", "TST00005"); });
        ASSERT_TRUE(testsupport::waitFor([&] { return someoneWaitsFor(*log, "program"); }, 120));
        // The bound is on the calls of callers other than root (the daemon's
        // account, a client user): root's call joins past it.
        wbem::CallerIdentity clientUser;
        clientUser.channel = wbem::CallerIdentity::Channel::unixSocket;
        clientUser.uid = 65534;
        for (Outcome& o : more)
            joiners.emplace_back(
                [&]
                {
                    const wbem::CallerScope as(clientUser);
                    o = run("TST50001", "TST00005");
                    ++done;
                });
        const bool refused = testsupport::waitFor([&] { return done >= 1; }, 60);
        EXPECT_TRUE(refused) << "every call waits";
        joiners.emplace_back([&] { rootJoined = run("TST50001", "TST00005"); });
        EXPECT_TRUE(testsupport::waitFor(
            [&]
            {
                const base::StringArray lines = log->messages();
                return std::count_if(lines.begin(), lines.end(),
                                     [](const base::String& l) {
                                         return l.indexOf("(this call joins it)") !=
                                                base::String::npos;
                                     }) >= CALLS;
            },
            60))
            << "root's call joins the run";
        other.end(0, base::DateTime::getCurrent());
    }
    owner.join();
    for (auto& t : joiners) t.join();
    EXPECT_EQ(rootJoined.rval, 0) << rootJoined.error;
    EXPECT_EQ(first.rval, 0) << first.error;
    int refusals = 0;
    for (const Outcome& o : more)
    {
        if (o.rval == 0) continue;
        ++refusals;
        EXPECT_NE(o.error.find("is already running and 2 more calls wait for its end"),
                  std::string::npos)
            << o.error;
    }
    EXPECT_EQ(refusals, 1);
    for (const Outcome& o : more) EXPECT_TRUE(o.events.empty()) << o.events.size() << " events";
}

// A run that never reached its end (its record stays, as a killed object
// manager leaves it) is reported once, by the next call of the program, with
// a history of its own: a program that ended meanwhile with its own end, a
// cut run (or a record that does not parse, as a torn write leaves it)
// failed; the program then runs again only when its rerun rule says so. A
// run that ended but could not write its history gets that history, and no
// status. Each leaves the record free and in its place (a line of its own
// width: the next run's first write needs no new block).
TEST_F(Distribution, AnUnfinishedRunIsReportedOnceAndRunAgainByItsRule)
{
    const base::DateTime started(base::DateTime::getCurrent().get() - 3600);
    const std::string at = std::to_string(started.get());
    struct Case
    {
        std::string record;
        const char* rule;
        std::vector<std::string> events;
        int rval;
        int history;
        bool cut;
        const char* why;
        std::string note = {};  // beside the record: what the command provider left of the start
    };
    const std::string startedMOF =
        "instance of SoftDistProgramStartedEvent{ AdvertisementId=\"TST50001\"; "
        "PackageName=\"as noted\"; ProgramName=\"Install\"; UserContext=\"root\";};";
    const Case cases[] = {
        {"run " + at,
         "RerunNever",
         {"SoftDistProgramStartedEvent", "SoftDistProgramErrorEvent"},
         -1,
         -1,
         true,
         "cut before its program's start went out: its start first, then its end"},
        {"run " + at,
         "RerunNever",
         {"SoftDistProgramErrorEvent"},
         -1,
         -1,
         true,
         "cut after its program's start went out: its end alone",
         at + " sent\n" + startedMOF},
        {"run " + at,
         "RerunNever",
         {"SoftDistProgramStartedEvent", "SoftDistProgramErrorEvent"},
         -1,
         -1,
         true,
         "cut while its program's start was being sent: that start, then its end",
         at + " pending\n" + startedMOF},
        {"run " + at,
         "RerunNever",
         {"SoftDistProgramStartedEvent", "SoftDistProgramErrorEvent"},
         -1,
         -1,
         true,
         "a note of an earlier run's start counts for nothing",
         std::to_string(started.get() - 60) + " sent\n" + startedMOF},
        {"locate " + at,
         "RerunNever",
         {},
         -1,
         -1,
         true,
         "cut before its download started: the site saw nothing start"},
        {"start " + at, "RerunNever", {}, -1, -1, true, "cut before anything started"},
        {"download " + at,
         "RerunIfSuccess",
         {"SoftDistDownloadFailedEvent", "SoftDistAdvertDownloadFailedEvent"},
         -1,
         -1,
         true,
         "cut while it downloaded"},
        {"run " + at,
         "RerunIfFail",
         {"SoftDistProgramStartedEvent", "SoftDistProgramErrorEvent",
          "SoftDistDownloadStartedEvent", "SoftDistDownloadCompletedEvent",
          "SoftDistProgramErrorEvent"},
         5,
         5,
         false,
         "cut, and to run again after a failure: it runs at once (up to the hand-over, which "
         "this engine lacks: INVALID_CLASS)"},
        {"ended:0 " + at, "RerunNever", {}, 0, 0, false, "ended, only its history was missing"},
        {"exited:0 " + at + " 4194304 1",
         "RerunIfFail",
         {"SoftDistProgramCompletedSuccessfullyEvent"},
         0,
         0,
         false,
         "its program ended after the object manager stopped: its end goes out, once"},
        {"exited:7 " + at,
         "RerunNever",
         {"SoftDistProgramErrorEvent"},
         7,
         7,
         false,
         "its program failed after the object manager stopped"},
        {"run 99999999999999",
         "RerunNever",
         {"SoftDistProgramErrorEvent"},
         -1,
         -1,
         false,
         "a start time out of range (a torn write): an unfinished run of unknown stage"},
        {std::string("\0\0\0\0", 4),
         "RerunNever",
         {"SoftDistProgramErrorEvent"},
         -1,
         -1,
         false,
         "a record of NUL bytes"},
    };
    // Records of a run whose process is not its wrapper: pid 1, this
    // process (the object manager's), a live process of no or of another
    // start time. None is taken for the run, and none gets a signal,
    // although the run's start is past the program's limit.
    testsupport::ChildProcess sleeper;
    sleeper.start({"/usr/bin/setsid", "sleep", "600"}, {}, root.file("sleeper.out"));
    base::UInt64 ticks = 0;
    ASSERT_TRUE(testsupport::waitFor(
        [&]
        {
            ticks = OrvaneKovo::distributionProcessStart(sleeper.pid());
            return ticks != 0 && testsupport::readFile("/proc/" + std::to_string(sleeper.pid()) +
                                                       "/comm") == "sleep\n";
        }));
    const std::string other = std::to_string(sleeper.pid());
    const std::string self = std::to_string(::getpid());
    const std::string strangers[] = {
        "run " + at + " 1 " + std::to_string(OrvaneKovo::distributionProcessStart(1)),
        "run " + at + " " + self + " " +
            std::to_string(OrvaneKovo::distributionProcessStart(::getpid())),
        "run " + at + " " + other + " 0",
        "run " + at + " " + other + " " + std::to_string(ticks + 1),
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    for (const std::string& line : strangers)
        all.push_back({line,
                       "RerunNever",
                       {"SoftDistProgramErrorEvent"},
                       -1,
                       -1,
                       line.find(" 1 ") == std::string::npos,
                       "a record naming a process that is not its wrapper"});
    wbem::CIMObjectPath program("CCM_SoftwareDistribution", "kovo/policy");
    program.setKeyValue("ADV_AdvertisementID", wbem::CIMValue(String("TST50001")));
    program.setKeyValue("PKG_PackageID", wbem::CIMValue(String("TST00005")));
    program.setKeyValue("PRG_ProgramID", wbem::CIMValue(String("Install")));
    wbem::CIMObjectPath history("CCM_Scheduler_ScheduledMessageState", "kovo/policy");
    history.setKeyValue("ScheduledMessageID", wbem::CIMValue(String("P5")));
    const std::string path = RunRecord::recordPath(RunRecord::E_PROGRAM, P5_PROGRAM).c_str();
    for (const auto& c : all)
    {
        SCOPED_TRACE(c.why + (": " + c.record));
        wbem::CIMInstance policy = handle->getInstance("kovo/policy", program);
        policy.setProperty("ADV_RepeatRunBehavior", wbem::CIMValue(String(c.rule)));
        handle->modifyInstance("kovo/policy", policy);
        try
        {
            handle->deleteInstance("kovo/policy", history);
        }
        catch (const wbem::CIMException&)
        {
        }
        (void)RunRecord(RunRecord::E_PROGRAM, P5_PROGRAM);  // its folder
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << c.record;
        }
        const std::string notePath = path + ".started";
        std::filesystem::remove(notePath);
        if (!c.note.empty()) testsupport::writeFile(notePath, c.note, 0600);

        const Outcome o = run("TST50001", "TST00005");
        EXPECT_EQ(o.events, c.events) << o.error;
        EXPECT_EQ(o.rval, c.rval) << o.error;
        base::DateTime when;
        base::Int32 result = -100;
        String message;
        ASSERT_TRUE(OrvaneKovo::getLastSchedulerItems(handle, "P5", when, result, message));
        EXPECT_EQ(result, c.history) << message;
        if (c.cut)
        {
            EXPECT_EQ(when.get(), started.get()) << "the history of the cut run";
            EXPECT_NE(std::string(message.c_str()).find("did not reach its end"), std::string::npos)
                << message;
        }
        const RunRecord after(RunRecord::E_PROGRAM, P5_PROGRAM, RunRecord::E_TRY);
        ASSERT_TRUE(after.held()) << "the record's lock went with the call";
        EXPECT_EQ(after.unfinishedStage(), "") << "reported once: the record is closed";
        EXPECT_FALSE(std::filesystem::exists(notePath)) << "the note went with the report";
        struct stat st
        {
        };
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, static_cast<off_t>(
                                  OrvaneKovo::RUN_RECORD_WIDTH +
                                  OrvaneKovo::distributionRecordKeySection(P5_PROGRAM).length()));
        EXPECT_GT(st.st_blocks, 0) << "the record keeps its block";
    }
    EXPECT_TRUE(sleeper.running()) << "a process that was no run's got a signal";
}

// A failure keeps its own cause when more goes wrong after it: a history
// that cannot be written (as on a full disk) leaves the run's result and
// names both, and a disk that takes no more bytes is named as the cause of
// a failed download.
TEST_F(Distribution, AFailureNamesItsCauseWhenTheDiskTakesNoMore)
{
    handle->deleteClass("kovo/policy", "CCM_Scheduler_ScheduledMessageState");
    const Outcome o = run("TST50008", "TST00008");
    EXPECT_EQ(o.rval, -1) << "the run's own result: " << o.error;
    EXPECT_NE(o.error.find("404"), std::string::npos) << o.error;
    EXPECT_NE(o.error.find("history could not be written"), std::string::npos) << o.error;

    struct rlimit before
    {
    };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit small = before;
    small.rlim_cur = 4096;
    void (*const previous)(int) = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    OrvaneKovo::SoftwareDistributionInformation record;
    record.packageID = "TST00005";
    OrvaneKovo::MPParametersRef direct(new OrvaneKovo::MPParameters);
    std::string message;
    try
    {
        (void)OrvaneKovo::downloadHTTPFileToCache(dpURL("TST00005"), "data/payload.bin", handle,
                                                  record, direct, 10240);
    }
    catch (const std::exception& e)
    {
        message = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, previous);
    EXPECT_NE(message.find("Failed writing to disk downloaded file"), std::string::npos) << message;
    EXPECT_NE(message.find(std::strerror(EFBIG)), std::string::npos) << message;
    OrvaneKovo::recursiveDeleteFiles(OrvaneKovo::packageCacheFolder("TST00005"), true);
}

// The events an unfinished run's record gives, every field against P5's
// policy (package "Tools", program "Tools install", run as root): a program
// that ended after the object manager stopped, with its exit code, and a run
// cut while it ran (no note of its start beside the record) or downloaded.
TEST_F(Distribution, EveryFieldOfTheEventsOfAnUnfinishedRun)
{
    const std::string at = std::to_string(base::DateTime::getCurrent().get() - 3600);
    using Fields = std::map<std::string, std::string>;
    const Fields program = {{"AdvertisementId", "TST50001"},
                            {"PackageName", "Tools"},
                            {"ProgramName", "Tools install"}};
    const auto with = [&](Fields extra)
    {
        extra.insert(program.begin(), program.end());
        return extra;
    };
    const Fields package = {{"PackageName", "Tools"}, {"PackageVersion", "1"}};
    const struct
    {
        std::string record;
        std::vector<std::pair<std::string, Fields>> events;
        const char* why;
    } cases[] = {
        {"exited:0 " + at + " 4194304 1",
         {{"SoftDistProgramCompletedSuccessfullyEvent", with({{"UserContext", "root"}})}},
         "ended with 0 while the object manager was down"},
        {"exited:7 " + at,
         {{"SoftDistProgramErrorEvent", with({{"ExitCode", "7"}, {"UserContext", "root"}})}},
         "ended with 7 while the object manager was down"},
        {"run " + at,
         {{"SoftDistProgramStartedEvent",
           with({{"CommandLine", "wex:script install.sh"}, {"UserContext", "root"}})},
          {"SoftDistProgramErrorEvent", with({{"ExitCode", "-1"}, {"UserContext", "root"}})}},
         "cut while it ran, its start not noted as sent: the start rebuilt, then the end"},
        {"download " + at,
         {{"SoftDistDownloadFailedEvent", package},
          {"SoftDistAdvertDownloadFailedEvent",
           {{"AdvertisementId", "TST50001"}, {"PackageName", "Tools"}, {"PackageVersion", "1"}}}},
         "cut while it downloaded"},
    };
    wbem::CIMObjectPath policyPath("CCM_SoftwareDistribution", "kovo/policy");
    policyPath.setKeyValue("ADV_AdvertisementID", wbem::CIMValue(String("TST50001")));
    policyPath.setKeyValue("PKG_PackageID", wbem::CIMValue(String("TST00005")));
    policyPath.setKeyValue("PRG_ProgramID", wbem::CIMValue(String("Install")));
    wbem::CIMInstance policy = handle->getInstance("kovo/policy", policyPath);
    policy.setProperty("ADV_RepeatRunBehavior", wbem::CIMValue(String("RerunNever")));
    handle->modifyInstance("kovo/policy", policy);
    wbem::CIMObjectPath history("CCM_Scheduler_ScheduledMessageState", "kovo/policy");
    history.setKeyValue("ScheduledMessageID", wbem::CIMValue(String("P5")));
    const std::string path = RunRecord::recordPath(RunRecord::E_PROGRAM, P5_PROGRAM).c_str();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        try
        {
            handle->deleteInstance("kovo/policy", history);
        }
        catch (const wbem::CIMException&)
        {
        }
        (void)RunRecord(RunRecord::E_PROGRAM, P5_PROGRAM);  // its folder
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << c.record;
        }
        const std::time_t before = std::time(nullptr);
        const Outcome o = run("TST50001", "TST00005");
        const std::time_t after = std::time(nullptr) + 1;
        ASSERT_EQ(o.statuses.size(), c.events.size()) << o.error;
        for (std::size_t i = 0; i < c.events.size(); ++i)
            testsupport::expectStatusEvent(o.statuses[i], c.events[i].first, c.events[i].second,
                                           before, after);
    }
}
}  // namespace
}  // namespace kovotest
