// Software distribution through the object manager and the test management
// point: the hashers against md5sum and sha1sum, the package hash against the
// test MP's own computation, the listing and location replies, the download
// into the package cache, and each refused package with its status events.
#include "SoftwareDistribution.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SMSInterfaceRepository.h"
#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "client-common/KovoConfig.h"
#include "client-common/MPParameters.h"
#include "client-common/PolicyQuery.h"
#include "client-common/SoftwareDistribution.h"
#include "hardware/TOVIK_MockNetwork.h"
#include "support/ChildProcess.h"
#include "support/RunCommand.h"
#include "support/StatusEvent.h"
#include "support/TestManagementPoint.h"
#include "support/TestPaths.h"
#include "wbem/CIMException.h"
#include "wbem/CIMParamValue.h"

namespace kovotest
{
namespace
{
using base::String;

std::string firstWord(const std::string& text) { return text.substr(0, text.find(' ')); }

std::string hashOfFile(OrvaneKovo::Hasher& h, const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buf(7000);
    while (in)
    {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        h.update(buf.data(), static_cast<std::size_t>(in.gcount()));
    }
    return h.finish().c_str();
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

TEST(PackageHashers, AgreeWithMd5sumAndSha1sumOfTheSameFiles)
{
    testsupport::TempDir dir;
    const struct
    {
        const char* name;
        std::size_t size;
        const char* why;
    } cases[] = {{"empty", 0, "no input at all"},
                 {"one", 1, "a single byte"},
                 {"piece", 32768, "exactly one read of the package hash"},
                 {"odd", 100003, "several reads and a short last one"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        std::string data;
        for (std::size_t i = 0; i < c.size; ++i) data += static_cast<char>((i * 31 + 7) & 0xFF);
        const std::string path = dir.write(c.name, data);
        OrvaneKovo::MD5Hasher md5;
        OrvaneKovo::SHA1Hasher sha1;
        EXPECT_EQ(lower(hashOfFile(md5, path)),
                  firstWord(testsupport::runCommand("md5sum " + path).output));
        EXPECT_EQ(lower(hashOfFile(sha1, path)),
                  firstWord(testsupport::runCommand("sha1sum " + path).output));
        EXPECT_EQ(md5.length(), 16u);
        EXPECT_EQ(sha1.length(), 20u);
    }
}

TEST(PackageHashers, TheNameOrderIgnoresCaseAndTheLocale)
{
    const OrvaneKovo::LocaleIndependentSort less;
    const struct
    {
        const char* a;
        const char* b;
        bool aFirst;
        bool bFirst;
        const char* why;
    } cases[] = {
        {"readme.txt", "Setup.EXE", true, false, "lower-cased before comparing"},
        {"_data", "Alpha", true, false, "0x5F is below 0x61"},
        {"a", "a.txt", true, false, "a prefix comes first"},
        {"", "a", true, false, "the empty text first"},
        {"README", "readme", false, false, "equal after lower-casing: equivalent"},
        {"B.txt", "a.txt", false, true, "B after a"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(less(c.a, c.b), c.aFirst);
        EXPECT_EQ(less(c.b, c.a), c.bFirst);
    }
}

TEST(PackageHash, MatchesTheValueTheTestMPComputesForTheSamePackage)
{
    testsupport::TempDir dir;
    const std::string folder = dir.mkdir("TST00005");
    const testsupport::CommandResult r =
        testsupport::runCommand("/usr/bin/python3 " + testsupport::testPath("WEXCM_SOURCE_DIR") +
                                    "/tests/mp/distribution_pages.py TST00005 " + folder,
                                std::chrono::seconds(60));
    ASSERT_TRUE(r.ok()) << r.errorOutput;
    std::istringstream words(r.output);
    std::string md5;
    std::string sha1;
    words >> md5 >> sha1;
    EXPECT_EQ(OrvaneKovo::hashDirectoryFiles(folder.c_str(), "1"), String(md5.c_str()));
    EXPECT_EQ(OrvaneKovo::hashDirectoryFiles(folder.c_str(), "2"), String(sha1.c_str()));
    EXPECT_EQ(OrvaneKovo::hashDirectoryFiles(folder.c_str(), "3"), String(sha1.c_str()))
        << "every version but 1 is SHA-1";
    // One changed byte changes the hash.
    dir.write("TST00005/data/A.bin", std::string(4999, 'A') + "B");
    EXPECT_NE(OrvaneKovo::hashDirectoryFiles(folder.c_str(), "2"), String(sha1.c_str()));
    EXPECT_THROW(OrvaneKovo::hashDirectoryFiles((folder + "/none").c_str(), "1"),
                 OrvaneKovo::SWDException);
    EXPECT_TRUE(OrvaneKovo::hashesMatch("ABCDEF01", "abcdef01")) << "lower-case hex is accepted";
    EXPECT_FALSE(OrvaneKovo::hashesMatch("ABCDEF01", "ABCDEF02"));
}

TEST(WebDAVListing, HrefsMapToEntriesOfThePackage)
{
    const char* const DP = "http://dp.example/share/PKG1/";
    auto listing = [](const std::string& responses, const char* prefix = "D")
    {
        return std::string("<?xml version=\"1.0\"?><") + prefix + ":multistatus xmlns:" + prefix +
               "=\"DAV:\">" + responses + "</" + prefix + ":multistatus>";
    };
    // length: the getcontentlength text, none when null.
    auto response = [](const std::string& href, const char* p = "D", const char* length = nullptr)
    {
        const std::string P(p);
        const std::string size =
            length ? "<" + P + ":getcontentlength>" + length + "</" + P + ":getcontentlength>"
                   : std::string();
        return "<" + P + ":response><" + P + ":href>" + href + "</" + P + ":href><" + P +
               ":propstat><" + P + ":prop><" + P + ":iscollection>0</" + P + ":iscollection>" +
               size + "</" + P + ":prop></" + P + ":propstat></" + P + ":response>";
    };
    const base::UInt64 none = OrvaneKovo::UNKNOWN_ENTRY_SIZE;
    const struct
    {
        std::string dp;
        std::string reply;
        std::vector<std::string> entries;
        std::vector<base::UInt64> sizes;
        const char* why;
    } cases[] = {
        {DP,
         listing(response(DP) + response("http://dp.example/share/PKG1/bin/setup.sh", "D", "42") +
                 response("/share/PKG1/a%20b.txt") +
                 response("http://dp2/share/PKG1/c.txt", "D", "x") +
                 response("http://dp.example/share/PKG1/bin/", "D", " 0 ")),
         {"bin/setup.sh", "a%20b.txt", "c.txt", "bin/"},
         {42, none, none, 0},
         "the folder itself is skipped; absolute, path-only and other-host hrefs map; sizes "
         "that are no number are unknown"},
        {"http://dp.example/share/PKG1",
         listing(response("http://dp.example/share/PKG1/x")),
         {"/x"},
         {none},
         "without a final slash entries start with one"},
        {DP,
         listing(response("http://dp.example/share/PKG1/y", "a", "18446744073709551616"), "a"),
         {"y"},
         {none},
         "any prefix bound to DAV:; a size beyond 64 bits is unknown"},
        {DP,
         "<multistatus xmlns=\"DAV:\"><response><href>x</href></response></multistatus>",
         {},
         {},
         "DAV: as the default namespace: nothing is found"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        base::Array<base::UInt64> sizes;
        const base::StringArray got = OrvaneKovo::getRelativeFileURLsFromWebDAVResponse(
            c.dp.c_str(), c.reply.c_str(), &sizes);
        std::vector<std::string> entries;
        for (const String& e : got) entries.push_back(e.c_str());
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(std::vector<base::UInt64>(sizes.begin(), sizes.end()), c.sizes);
    }
    const struct
    {
        std::string dp;
        std::string reply;
        const char* message;
        const char* why;
    } refused[] = {
        {DP, listing(response("/share/PKG1/../../etc/passwd")), "leads outside the package",
         "a .. segment"},
        {DP, listing(response("/share/PKG1/%2e%2e/x")), "leads outside the package",
         "an escaped .. segment"},
        {DP, listing(response("http://dp.example/other/file")), "DP URL differs greatly",
         "an href outside the package"},
        {"https://dp.example/share/PKG1/", listing(""), "Malformed DP URL", "https"},
        {DP, listing(response("/share/PKG1/" + std::string(2100, 'a'))),
         "an element of it has more than 2048 bytes", "one entry past the element bound"},
        {DP, listing(response("/share/PKG1/a")).substr(0, 150),
         "it ends before its \"D:multistatus\" element does", "a listing cut inside an entry"},
        {DP,
         listing(response("/share/PKG1/a") + response("/share/PKG1/b"))
             .substr(0, 51 + 2 * response("/share/PKG1/a").size()),
         "it ends before its \"D:multistatus\" element does",
         "a listing cut between entries: the rest of the package is unknown"},
    };
    // Entries past the bound are counted as the text is read: the listing is
    // refused for its length before anything is parsed (the rest of this one
    // is not even a document).
    std::string many;
    for (std::size_t i = 0; i <= OrvaneKovo::MAX_LISTING_ENTRIES + 1; ++i)
        many += "<D:response><D:href>/share/PKG1/f</D:href></D:response>";
    const std::string head = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">";
    const std::string unprefixed = "<?xml version=\"1.0\"?><multistatus xmlns=\"DAV:\">";
    std::string manyUnprefixed;
    for (std::size_t i = 0; i <= OrvaneKovo::MAX_LISTING_ENTRIES + 1; ++i)
        manyUnprefixed += "<response><href>/share/PKG1/f</href></response>";
    const struct
    {
        std::string reply;
        const char* why;
    } tooLong[] = {
        {head + many + "<D:response><", "one entry past the bound, then a torn end"},
        {unprefixed + manyUnprefixed + "<<<", "the same in the default namespace"},
    };
    for (const auto& c : tooLong)
    {
        SCOPED_TRACE(c.why);
        try
        {
            (void)OrvaneKovo::getRelativeFileURLsFromWebDAVResponse(DP, c.reply.c_str());
            ADD_FAILURE() << "accepted";
        }
        catch (const OrvaneKovo::SWDDownloadException& e)
        {
            EXPECT_NE(std::string(e.getMessage()).find("it has more than 65536 entries"),
                      std::string::npos)
                << e.getMessage();
        }
        catch (const std::exception& e)
        {
            ADD_FAILURE() << "parsed before it was counted: " << e.what();
        }
    }
    for (const auto& c : refused)
    {
        SCOPED_TRACE(c.why);
        try
        {
            (void)OrvaneKovo::getRelativeFileURLsFromWebDAVResponse(c.dp.c_str(), c.reply.c_str());
            ADD_FAILURE() << "accepted";
        }
        catch (const OrvaneKovo::SWDDownloadException& e)
        {
            EXPECT_NE(std::string(e.getMessage()).find(c.message), std::string::npos)
                << e.getMessage();
        }
    }
    EXPECT_ANY_THROW(OrvaneKovo::getRelativeFileURLsFromWebDAVResponse(DP, "not xml"));
}

TEST(ContentLocation, TheReplyGivesTheFirstUsableURL)
{
    using OrvaneKovo::getDistributionURLFromContentLocationQueryXML;
    const std::string head = "<ContentLocationReply><Sites><Site><LocationRecords><LocationRecord>";
    const std::string tail =
        "</LocationRecord></LocationRecords></Site></Sites></ContentLocationReply>";
    EXPECT_EQ(getDistributionURLFromContentLocationQueryXML(
                  String((head +
                          "<URL Name=\"http://dp/NOCERT_SMS_DP_SMSPKG/P/\"/><SMBPath Name=\"x\"/>"
                          "<URL Name=\"http://dp/SMSPKG/P/\"/>" +
                          tail)
                             .c_str())),
              String("http://dp/SMSPKG/P/"));
    const struct
    {
        std::string reply;
        const char* message;
        bool note;
        const char* why;
    } cases[] = {
        {head + "<SMBPath Name=\"\\\\dp\\P\"/>" + tail, "No download location was returned", true,
         "only an SMB path: the seven lines and the note"},
        {head + tail, "No download location was returned", false, "nothing at all"},
        {head + "<URL Name=\"\"/>" + tail, "Got back empty URL from MP", false, "an empty name"},
        {"<ContentLocationReply>", "Error parsing content location reply", false, "not XML"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        try
        {
            (void)getDistributionURLFromContentLocationQueryXML(String(c.reply.c_str()));
            ADD_FAILURE() << "accepted";
        }
        catch (const OrvaneKovo::SWDDownloadException& e)
        {
            const std::string m = e.getMessage();
            EXPECT_NE(m.find(c.message), std::string::npos) << m;
            EXPECT_EQ(m.find("NOTE: An SMB download location") != std::string::npos, c.note) << m;
        }
    }
    // Package, version and site are attribute values: escaped, never markup.
    const String request = OrvaneKovo::buildContentLocationRequest(
        "P\"/><Evil", "3", "TST", "Site&Co", "<IPAddress SubnetAddress=\"a\" Address=\"b\"/>");
    EXPECT_NE(request.indexOf("ID=\"P&quot;/&gt;&lt;Evil\""), String::npos) << request;
    EXPECT_NE(request.indexOf("Name=\"Site&amp;Co\""), String::npos) << request;
}

TEST(ContentLocation, AddressesOfInterfacesThatAreUpWithTheirSubnets)
{
    auto e = TOVIKNS2::Test::createMockEnumerator();
    TOVIKNS2::Test::MockNetworkDetails eth0;
    eth0.up = true;
    eth0.ipv4_addresses = {"192.168.10.37", "10.1.2.3"};
    eth0.ipv4_subnet_masks = {"255.255.255.0"};
    TOVIKNS2::Test::MockNetworkDetails lo;
    lo.up = true;
    lo.loopback = true;
    lo.ipv4_addresses = {"127.0.0.1"};
    lo.ipv4_subnet_masks = {"255.0.0.0"};
    TOVIKNS2::Test::MockNetworkDetails down = eth0;
    down.up = false;
    TOVIKNS2::Test::addMockInterface(e, "eth0", eth0);
    TOVIKNS2::Test::addMockInterface(e, "eth1", down);
    TOVIKNS2::Test::addMockInterface(e, "lo", lo);
    const auto before = TOVIKNS2::Test::MockNetworkChanger()(e);
    EXPECT_EQ(OrvaneKovo::getIPAddressesAndSubnets(),
              String("<IPAddress SubnetAddress=\"192.168.10.0\" Address=\"192.168.10.37\"/>"))
        << "one mask: the second address is left out; down and loopback give nothing";
    auto only = TOVIKNS2::Test::createMockEnumerator();
    TOVIKNS2::Test::addMockInterface(only, "lo", lo);
    TOVIKNS2::Test::MockNetworkChanger()(only);
    EXPECT_THROW(OrvaneKovo::getIPAddressesAndSubnets(), TOVIKNS2::KovoLibraryException);
    TOVIKNS2::Test::MockNetworkChanger()(before);
}

// The whole action in the engine, against the test MP's distribution point.
// The command provider is not loaded here: a program whose content is
// accepted ends in the error of the missing RunSoftwareDistCommand, so a
// fault that let a package through would show as a program error, not as the
// download failure it must be.
class Distribution : public SMSInterfaceRepository
{
protected:
    testsupport::TestManagementPoint mp;
    TOVIKNS2::network_enumerator_ref savedNetwork;

    void SetUp() override
    {
        SMSInterfaceRepository::SetUp();
        install("schema/policy.mof", "kovo/policy");
        install("schema/policy.mof", "kovo/localpolicy");
        install("schema/cim/indications.mof", "kovo/status");
        install("schema/status.mof", "kovo/status");
        config(baseConfig());
        OrvaneKovo::loadConfigFile();
        auto e = TOVIKNS2::Test::createMockEnumerator();
        TOVIKNS2::Test::MockNetworkDetails eth0;
        eth0.up = true;
        eth0.ipv4_addresses = {"192.0.2.2"};
        eth0.ipv4_subnet_masks = {"255.255.255.0"};
        TOVIKNS2::Test::addMockInterface(e, "eth0", eth0);
        savedNetwork = TOVIKNS2::Test::MockNetworkChanger()(e);
        mp.set("registration", "0");
        mp.set("big_mib", "300");
        mp.set("policy_set", "distribution+distribution-faults");
        wbem::CIMParamValueArray out;
        base::Int32 rv = -1;
        call("updateSMSPolicy",
             {wbem::CIMParamValue("PolicyID", wbem::CIMValue(String("{p}"))),
              wbem::CIMParamValue("TriggerMessage", wbem::CIMValue(String("")))},
             out)
            .get(rv);
        ASSERT_EQ(rv, 0) << wbem::getParamValue(out, "ErrorMessage").toString();
    }
    std::string baseConfig() const
    {
        return "wexcm.site_code = TST\nwexcm.mpe = " +
               std::string(testsupport::TestManagementPoint::LOOPBACK_FQDN) +
               "\nwexcm.mpe.port = " + std::to_string(mp.httpPort()) +
               "\nwexcm.mpe.secureport = " + std::to_string(mp.httpsPort()) +
               "\nwexcm.connect_timeout = 10\n";
    }
    // The distribution point URL of a package on the test MP's plain port.
    String dpURL(const char* package) const
    {
        return String(
            ("http://127.0.0.1:" + std::to_string(mp.httpPort()) + "/SMSPKG/" + package + "/")
                .c_str());
    }

    void TearDown() override
    {
        OrvaneKovo::forgetMPParameters();
        TOVIKNS2::Test::MockNetworkChanger()(savedNetwork);
        SMSInterfaceRepository::TearDown();
    }

    struct Outcome
    {
        base::Int32 rval = -1;
        std::string error;
        std::vector<std::string> events;  // status classes, in order
        // Each status event as the test MP decoded it: status_class,
        // status_properties, status.<Name> and the envelope's source_id.
        std::vector<std::map<std::string, std::string>> statuses;
        int locations = 0;  // content location requests
        int downloads = 0;  // file GETs on the distribution point
    };

    Outcome run(const char* adv, const char* pkg, const char* prg = "Install")
    {
        const std::size_t before = mp.requests().size();
        const std::string trigger =
            std::string(
                "<?xml version='1.0' ?><SoftwareDeploymentMessage MessageType='Execution'>"
                "<AdvertisementID>") +
            adv + "</AdvertisementID><PackageID>" + pkg + "</PackageID><ProgramID>" + prg +
            "</ProgramID></SoftwareDeploymentMessage>";
        wbem::CIMParamValueArray out;
        Outcome o;
        call("doSoftwareDistribution",
             {wbem::CIMParamValue("PolicyID", wbem::CIMValue(String("P"))),
              wbem::CIMParamValue("TriggerMessage", wbem::CIMValue(String(trigger.c_str())))},
             out)
            .get(o.rval);
        o.error = wbem::getParamValue(out, "ErrorMessage").toString().c_str();
        const auto all = mp.requests();
        for (std::size_t i = before; i < all.size(); ++i)
        {
            const auto& notes = all[i].notes;
            const auto endpoint = notes.find("endpoint");
            if (endpoint != notes.end() && endpoint->second == "StatusReceiver")
            {
                o.events.push_back(notes.at("status_class"));
                auto& fields = o.statuses.emplace_back();
                for (const auto& [k, v] : notes)
                    if (k == "status_class" || k == "status_properties" || k == "source_id" ||
                        k.rfind("status.", 0) == 0)
                        fields[k] = v;
            }
            if (endpoint != notes.end() && endpoint->second == "MP_LocationManager") ++o.locations;
            if (all[i].method == "GET" && all[i].path.rfind("/SMSPKG/", 0) == 0) ++o.downloads;
        }
        return o;
    }

    bool cacheFolderExists(const char* pkg)
    {
        return base::FileSystem::exists(base::fixedPath(OrvaneKovo::packageCacheFolder(pkg)));
    }
};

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
bool someoneWaitsFor(const std::string& path)
{
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0) return false;
    std::ifstream in("/proc/locks");
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    for (std::string line; std::getline(in, line);)
    {
        if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
            line.find(inode) != std::string::npos)
            return true;
    }
    return false;
}

using OrvaneKovo::DistributionLock;

// The key of the program of P5.
const String P5_PROGRAM = OrvaneKovo::distributionProgramKey("TST50001", "TST00005", "Install");

// A call of a program that another run holds waits for that run's end and
// takes its result from the history it wrote: nothing is located, fetched,
// run or reported twice. A call of another program of the same package
// waits for the folder's writer, and then starts from an empty folder: what
// another run left there is not hashed into this package.
TEST_F(Distribution, RunsOfOneProgramAndWritersOfOneFolderTakeTurns)
{
    auto waiterOn = [](DistributionLock::Kind kind, const String& id)
    {
        const std::string path = DistributionLock::recordPath(kind, id).c_str();
        return testsupport::waitFor([&] { return someoneWaitsFor(path); }, 120);
    };
    Outcome joined;
    std::thread first;
    {
        DistributionLock other(DistributionLock::E_PROGRAM, P5_PROGRAM);
        other.begin("run", base::DateTime::getCurrent());
        first = std::thread([&] { joined = run("TST50001", "TST00005"); });
        EXPECT_TRUE(waiterOn(DistributionLock::E_PROGRAM, P5_PROGRAM));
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
        DistributionLock writer(DistributionLock::E_PACKAGE, "TST00005");
        (void)root.write("var/opt/brindle/wexcm/packagecache/TST00005/stray.txt", "left\n");
        second = std::thread([&] { after = run("TST50001", "TST00005"); });
        EXPECT_TRUE(waiterOn(DistributionLock::E_PACKAGE, "TST00005"));
    }
    second.join();
    EXPECT_EQ(after.events, (std::vector<std::string>{"SoftDistDownloadStartedEvent",
                                                      "SoftDistDownloadCompletedEvent",
                                                      "SoftDistProgramErrorEvent"}))
        << "the stray file of another run is no part of the package: " << after.error;
    EXPECT_FALSE(base::FileSystem::exists(stray));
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
    const struct
    {
        std::string record;
        const char* rule;
        std::vector<std::string> events;
        int rval;
        int history;
        bool cut;
        const char* why;
    } cases[] = {
        {"run " + at,
         "RerunNever",
         {"SoftDistProgramErrorEvent"},
         -1,
         -1,
         true,
         "cut while it ran"},
        {"download " + at,
         "RerunIfSuccess",
         {"SoftDistDownloadFailedEvent", "SoftDistAdvertDownloadFailedEvent"},
         -1,
         -1,
         true,
         "cut while it downloaded"},
        {"run " + at,
         "RerunIfFail",
         {"SoftDistProgramErrorEvent", "SoftDistDownloadStartedEvent",
          "SoftDistDownloadCompletedEvent", "SoftDistProgramErrorEvent"},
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
    wbem::CIMObjectPath program("CCM_SoftwareDistribution", "kovo/policy");
    program.setKeyValue("ADV_AdvertisementID", wbem::CIMValue(String("TST50001")));
    program.setKeyValue("PKG_PackageID", wbem::CIMValue(String("TST00005")));
    program.setKeyValue("PRG_ProgramID", wbem::CIMValue(String("Install")));
    wbem::CIMObjectPath history("CCM_Scheduler_ScheduledMessageState", "kovo/policy");
    history.setKeyValue("ScheduledMessageID", wbem::CIMValue(String("P5")));
    const std::string path =
        DistributionLock::recordPath(DistributionLock::E_PROGRAM, P5_PROGRAM).c_str();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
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
        (void)DistributionLock(DistributionLock::E_PROGRAM, P5_PROGRAM);  // its folder
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << c.record;
        }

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
        const DistributionLock after(DistributionLock::E_PROGRAM, P5_PROGRAM,
                                     DistributionLock::E_TRY);
        ASSERT_TRUE(after.held()) << "the record's lock went with the call";
        EXPECT_EQ(after.unfinishedStage(), "") << "reported once: the record is closed";
        struct stat st
        {
        };
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, static_cast<off_t>(OrvaneKovo::RUN_RECORD_WIDTH));
        EXPECT_GT(st.st_blocks, 0) << "the record keeps its block";
    }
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

// --- Every field of the central provider's status events ---------------------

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

TEST(PackageCache, RemovalTakesTheTreeAndLeavesWhatLinksPointTo)
{
    testsupport::TempDir root;
    testsupport::ScopedEnv systemRoot{"WEXCM_ROOT", root.path().c_str()};
    const std::string outside = root.mkdir("outside");
    root.write("outside/keep.txt", "keep");
    root.write("var/opt/brindle/wexcm/packagecache/P1/a/b/c.txt", "c");
    root.write("var/opt/brindle/wexcm/packagecache/P1/.hidden", "h");
    ASSERT_EQ(::symlink(outside.c_str(),
                        (root.path() + "/var/opt/brindle/wexcm/packagecache/P1/a/link").c_str()),
              0);
    OrvaneKovo::recursiveDeleteFiles("/var/opt/brindle/wexcm/packagecache/P1", true);
    EXPECT_FALSE(
        base::FileSystem::exists((root.path() + "/var/opt/brindle/wexcm/packagecache/P1").c_str()));
    EXPECT_TRUE(base::FileSystem::exists((outside + "/keep.txt").c_str()));
    OrvaneKovo::recursiveDeleteFiles("/var/opt/brindle/wexcm/packagecache/none", true);
    for (const char* id : {"", ".", "..", "a/b", "TST00001"})
    {
        SCOPED_TRACE(id);
        EXPECT_EQ(OrvaneKovo::isValidPackageID(id), std::string(id) == "TST00001");
    }
}
}  // namespace
}  // namespace kovotest
