// Software distribution's status events through the object manager and the
// test management point: every field of every event the central provider
// sends, against the policy that named the program, the test MP's package and
// the cache's file system as stat -f and df see it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "DistributionFixture.h"
#include "SMSInterfaceRepository.h"
#include "client-common/MPParameters.h"
#include "client-common/SoftwareDistributionPolicy.h"
#include "distribution/SoftwareDistribution.h"
#include "support/RunCommand.h"
#include "support/StatusEvent.h"
#include "support/TestPaths.h"
#include "wbem/CIMException.h"

namespace kovotest
{
namespace
{
using base::String;

using Event = std::map<std::string, std::string>;

// The package cache's file system as the machine's own tools see it: the
// block size (stat -f), the size and the bytes available to the process
// (df -B1), each in bytes.
struct CacheFileSystem
{
    unsigned long long block = 0;
    unsigned long long size = 0;
    unsigned long long available = 0;
};

CacheFileSystem cacheFileSystem(const std::string& path)
{
    CacheFileSystem fs;
    const testsupport::CommandResult stat =
        testsupport::runCommand("stat -f -c %S '" + path + "'", std::chrono::seconds(30));
    const testsupport::CommandResult df = testsupport::runCommand(
        "df -B1 --output=size,avail '" + path + "' | tail -n 1", std::chrono::seconds(30));
    EXPECT_TRUE(stat.ok() && df.ok()) << stat.errorOutput << df.errorOutput;
    std::istringstream(stat.output) >> fs.block;
    std::istringstream(df.output) >> fs.size >> fs.available;
    return fs;
}

// A field's truth that changes by itself: the free space of the cache's
// file system in MiB, which other writers on the machine change while the
// run goes on. Compared with df's Avail within 1 GiB (reserved blocks, the
// usual wrong source, are 5 % of a file system: several GiB on this one).
constexpr const char* FREE_MIB = "<df's Avail in MiB, within 1 GiB>";

// expectEvent: testsupport::expectStatusEvent, with FREE_MIB fields
// compared with df's Avail of the cache's file system.
void expectEvent(const Event& e, const std::string& cls, std::map<std::string, std::string> fields,
                 std::time_t before, std::time_t after, const CacheFileSystem& fs)
{
    testsupport::expectStatusEvent(
        e, cls, std::move(fields), before, after,
        [&](const std::string& name, const std::string& expected, const std::string& got)
        {
            if (expected != FREE_MIB) return false;
            EXPECT_NEAR(std::stod(got.empty() || got == "<absent>" ? "-1" : got),
                        static_cast<double>(fs.available >> 20), 1024.0)
                << name;
            return true;
        });
}

// The programs of this test, stored as their policy states them: ids,
// names and versions all differ from each other (and from every other
// policy's), and a package name with a quote, so that a field that takes
// its neighbour's value, or loses its escaping, shows.
struct Program
{
    const char* adv;
    const char* pkg;
    const char* prg;
    const char* packageName;  // nullptr: the policy names none
    const char* programName;
    const char* version;
    const char* command;
    const char* dependsOn;  // "package/program", or nullptr
};

constexpr Program GOOD = {"TST7E0A1",
                          "TST00005",
                          "PRG-Good",
                          "Good \"Q\" Package",
                          "Good Program",
                          "17",
                          "wex:script install.sh",
                          nullptr};
constexpr Program TAMPERED = {"TST7E0A2",
                              "TST00007",
                              "PRG-Tamper",
                              "Tampered Package",
                              "Tampered Program",
                              "18",
                              "wex:script install.sh",
                              nullptr};
constexpr Program MISSING = {
    "TST7E0A3",        "TST00008", "PRG-Missing",           "Missing Package",
    "Missing Program", "19",       "wex:script install.sh", nullptr};
constexpr Program HUGE = {"TST7E0A4",
                          "TST00012",
                          "PRG-Huge",
                          "Huge Package",
                          "Huge Program",
                          "20",
                          "wex:script install.sh",
                          nullptr};
constexpr Program NO_COMMAND = {
    "TST7E0A5", "TST0E0C5", "PRG-NoCmd", "Commandless Package", "Commandless Program",
    "21",       "",         nullptr};
constexpr Program NAMELESS = {"TST7E0A6", "TST0E0C6", "PRG-Nameless", nullptr, nullptr,
                              "22",       "",         nullptr};
constexpr Program WAITS = {"TST7E0A7",
                           "TST00005",
                           "PRG-Waits",
                           "Waiting Package",
                           "Waiting Program",
                           "23",
                           "wex:script install.sh",
                           "TST0E0C6/PRG-Nameless"};

class DistributionEvents : public Distribution
{
protected:
    // The package hash of the good files, as the test MP computes it (its
    // tampered package serves the same files but one byte).
    std::string goodHash;

    void SetUp() override
    {
        Distribution::SetUp();
        if (HasFatalFailure()) return;
        const std::string folder = root.mkdir("hashed");
        const testsupport::CommandResult r = testsupport::runCommand(
            "/usr/bin/python3 " + testsupport::testPath("WEXCM_SOURCE_DIR") +
                "/tests/mp/distribution_pages.py TST00005 " + folder,
            std::chrono::seconds(60));
        ASSERT_TRUE(r.ok()) << r.errorOutput;
        std::istringstream words(r.output);
        std::string md5;
        words >> md5 >> goodHash;
        ASSERT_EQ(goodHash.size(), 40u) << r.output;
        for (const Program& p : {GOOD, TAMPERED, MISSING, HUGE, NO_COMMAND, NAMELESS, WAITS})
            store(p);
    }

    void store(const Program& p)
    {
        const std::string dependency =
            p.dependsOn == nullptr
                ? std::string()
                : std::string("PRG_DependentProgramPackageID = \"") +
                      std::string(p.dependsOn).substr(0, std::string(p.dependsOn).find('/')) +
                      "\"; PRG_DependentProgramProgramID = \"" +
                      std::string(p.dependsOn).substr(std::string(p.dependsOn).find('/') + 1) +
                      "\"; ";
        const auto quoted = [](const char* text)
        {
            std::string out;
            for (const char* c = text; *c != '\0'; ++c)
                out += *c == '"' ? "\\\"" : std::string(1, *c);
            return out;
        };
        std::string mof =
            std::string("instance of CCM_SoftwareDistribution { ADV_AdvertisementID = \"") + p.adv +
            "\"; PKG_PackageID = \"" + p.pkg + "\"; PRG_ProgramID = \"" + p.prg +
            "\"; PKG_Version = \"" + p.version +
            "\"; PKG_SourceVersion = \"3\"; PRG_CommandLine = \"" + p.command +
            "\"; PRG_MaxDuration = 120; PKG_PSF_ContainsSourceFiles = TRUE; "
            "PRG_Requirements = \"<SWDReserved><PackageHashVersion>2</"
            "PackageHashVersion><PackageHash.2>" +
            goodHash + "</PackageHash.2></SWDReserved>\"; PolicyID = \"{EV-" + p.prg +
            "}\"; PolicySource = \"SMS:TST\"; " + dependency;
        if (p.packageName != nullptr) mof += "PKG_Name = \"" + quoted(p.packageName) + "\"; ";
        if (p.programName != nullptr)
            mof += "PRG_ProgramName = \"" + quoted(p.programName) + "\"; ";
        wbem::MOF::storeMOF((mof + "};").c_str(), handle, "kovo/policy", "events");
    }
};

// Each status event the central provider sends, every field against the
// policy that named the program (Program above), the test MP's package
// (its hash, its listed sizes, its file lengths) and the cache's file
// system as stat -f and df see it.
TEST_F(DistributionEvents, EveryFieldOfEveryEventAgainstItsTruth)
{
    const auto mib = [](unsigned long long bytes) { return std::to_string(bytes >> 20); };
    // The fields each kind of event carries, from the program's policy.
    const auto package = [](const Program& p) -> std::map<std::string, std::string> {
        return {
            {"PackageName", p.packageName}, {"PackageId", p.pkg}, {"PackageVersion", p.version}};
    };
    const auto downloadFailed = [](const Program& p) -> std::map<std::string, std::string> {
        return {{"PackageName", p.packageName}, {"PackageVersion", p.version}};
    };
    const auto advertFailed = [](const Program& p) -> std::map<std::string, std::string>
    {
        return {{"PackageName", p.packageName},
                {"PackageVersion", p.version},
                {"AdvertisementId", p.adv}};
    };
    // The programs run as root; the exit code is the run's error code.
    const auto programError = [](const Program& p, const std::string& exitCode)
    {
        return std::map<std::string, std::string>{
            {"AdvertisementId", p.adv},
            {"PackageName", p.packageName != nullptr ? p.packageName : "unknown_package"},
            {"ProgramName", p.programName != nullptr ? p.programName : "unknown_program"},
            {"ExitCode", exitCode},
            {"UserContext", "root"}};
    };
    const auto noContent = [](const Program& p) -> std::map<std::string, std::string>
    {
        return {{"AdvertisementId", p.adv},
                {"PackageName", p.packageName != nullptr ? p.packageName : ""},
                {"ProgramName", p.programName != nullptr ? p.programName : ""},
                {"PackageVersion", p.version}};
    };
    struct Expected
    {
        std::string cls;
        std::map<std::string, std::string> fields;
    };
    CacheFileSystem fs = cacheFileSystem(root.path());
    ASSERT_GT(fs.block, 0u);
    const struct
    {
        Program program;
        std::vector<Expected> events;
        const char* why;
    } cases[] = {
        {GOOD,
         {{"SoftDistDownloadStartedEvent", package(GOOD)},
          {"SoftDistDownloadCompletedEvent", package(GOOD)},
          // The hand-over to the command provider, which this engine lacks:
          // the object manager's error code for a missing class.
          {"SoftDistProgramErrorEvent",
           programError(GOOD, std::to_string(wbem::CIMException::INVALID_CLASS))}},
         "the package's hash is the test MP's: downloaded and handed over"},
        {TAMPERED,
         {{"SoftDistDownloadStartedEvent", package(TAMPERED)},
          {"SoftDistAdvertHashMismatchEvent", package(TAMPERED)},
          {"SoftDistProgramErrorEvent", programError(TAMPERED, "-1")}},
         "one byte changed on the way: the hash differs"},
        {MISSING,
         {{"SoftDistDownloadStartedEvent", package(MISSING)},
          {"SoftDistDownloadFailedEvent", downloadFailed(MISSING)},
          {"SoftDistAdvertDownloadFailedEvent", advertFailed(MISSING)}},
         "a listed file answers 404"},
        {HUGE,
         {{"SoftDistDownloadStartedEvent", package(HUGE)},
          // huge.bin is listed as 1 PiB; empty.txt costs one block.
          {"SoftDistErrorInsufficientCacheEvent",
           {{"AdvertisementId", HUGE.adv},
            {"PackageName", HUGE.packageName},
            {"ProgramName", HUGE.programName},
            {"SizeRequired", std::to_string((1ULL << 50) + fs.block)},
            {"TotalCacheSize", mib(fs.size)},
            {"FreeDiskSpace", FREE_MIB},
            {"CacheSpaceAvailable", FREE_MIB}}},
          {"SoftDistDownloadFailedEvent", downloadFailed(HUGE)},
          {"SoftDistAdvertDownloadFailedEvent", advertFailed(HUGE)}},
         "a package larger than the cache's free space"},
        {NO_COMMAND,
         {{"SoftDistErrorNoContent", noContent(NO_COMMAND)},
          {"SoftDistProgramErrorEvent", programError(NO_COMMAND, "-1")}},
         "a program without a command line"},
        {WAITS,
         {{"SoftDistProgramWaitingForAnotherProgram",
           {{"AdvertisementId", WAITS.adv},
            {"PackageName", WAITS.packageName},
            {"ProgramName", WAITS.programName},
            {"BlockingPackageID", NAMELESS.pkg}}},
          {"SoftDistErrorNoContent", noContent(NAMELESS)},
          {"SoftDistProgramErrorEvent", programError(NAMELESS, "-1")},
          {"SoftDistProgramErrorEvent", programError(WAITS, "-1")}},
         "a program waits for its dependency, a nameless program without a command line, "
         "which fails, and then fails itself"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        const std::time_t before = std::time(nullptr);
        const Outcome o = run(c.program.adv, c.program.pkg, c.program.prg);
        const std::time_t after = std::time(nullptr) + 1;
        EXPECT_NE(o.rval, 0);
        fs.available = cacheFileSystem(root.path()).available;
        ASSERT_EQ(o.statuses.size(), c.events.size()) << o.error;
        for (std::size_t i = 0; i < c.events.size(); ++i)
            expectEvent(o.statuses[i], c.events[i].cls, c.events[i].fields, before, after, fs);
    }

    // A disk that takes no more bytes: the size required is the file's
    // length as the distribution point announces it (the test MP's dp_size).
    const OrvaneKovo::SoftwareDistributionInformation record = OrvaneKovo::getInfoForDistribution(
        handle, GOOD.adv, GOOD.pkg, GOOD.prg, base::DateTime::getCurrent());
    const std::size_t seen = mp.requests().size();
    struct rlimit limit
    {
    };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    struct rlimit small = limit;
    small.rlim_cur = 4096;
    void (*const previous)(int) = ::signal(SIGXFSZ, SIG_IGN);
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_THROW(
        (void)OrvaneKovo::downloadHTTPFileToCache(dpURL(GOOD.pkg), "data/payload.bin", handle,
                                                  record, OrvaneKovo::getMPParameters(handle)),
        OrvaneKovo::SWDDownloadException);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, previous);
    const std::time_t after = std::time(nullptr) + 1;
    fs.available = cacheFileSystem(root.path()).available;
    std::string served;
    std::vector<Event> sent;
    const auto all = mp.requests();
    for (std::size_t i = seen; i < all.size(); ++i)
    {
        const auto& notes = all[i].notes;
        if (notes.count("dp_size") != 0) served = notes.at("dp_size");
        if (notes.count("status_class") == 0) continue;
        Event& e = sent.emplace_back();
        for (const auto& [k, v] : notes)
            if (k == "status_class" || k == "status_properties" || k == "source_id" ||
                k.rfind("status.", 0) == 0)
                e[k] = v;
    }
    EXPECT_EQ(served, "10240") << "payload.bin's length in the test MP";
    ASSERT_EQ(sent.size(), 1u);
    expectEvent(sent[0], "SoftDistErrorInsufficientCacheEvent",
                {{"AdvertisementId", GOOD.adv},
                 {"PackageName", GOOD.packageName},
                 {"ProgramName", GOOD.programName},
                 {"SizeRequired", served},
                 {"TotalCacheSize", mib(fs.size)},
                 {"FreeDiskSpace", FREE_MIB},
                 {"CacheSpaceAvailable", FREE_MIB}},
                before, after, fs);
    OrvaneKovo::recursiveDeleteFiles(OrvaneKovo::packageCacheFolder(GOOD.pkg), true);
}
}  // namespace
}  // namespace kovotest
