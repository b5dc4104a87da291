// doFileCollection through the object manager in-process, against the test
// management point: what it uploads (decoded by the MP), the cache, delta
// runs, refused uploads, bad rules and triggers, and the temporary copies.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "SMSInterfaceRepository.h"
#include "base/FileSystem.h"
#include "base/TestLogAppender.h"
#include "base/Thread.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnv.h"
#include "support/StatusEvent.h"
#include "support/TestManagementPoint.h"
#include "support/TestPaths.h"
#include "wbem/CIMDateTime.h"

namespace kovotest
{
namespace
{
const char* const FC_ID = "{00000000-0000-0000-0000-000000000010}";

std::string trigger(const char* type, const char* skip)
{
    std::string t =
        std::string("<FileCollectionMessage><FileCollectionAction><FileCollectionActionID>") +
        FC_ID + "</FileCollectionActionID><CollectionType>" + type + "</CollectionType>";
    if (skip != nullptr)
    {
        t += std::string("<SkipScan>") + skip + "</SkipScan>";
    }
    return t + "</FileCollectionAction></FileCollectionMessage>";
}

std::string sha256(const std::string& data)
{
    testsupport::TempDir d("wexcm-sha");
    const std::string f = d.write("f", data);
    const testsupport::CommandResult r =
        testsupport::runCommand("openssl dgst -sha256 -r '" + f + "'", std::chrono::seconds(30));
    return r.output.substr(0, 64);
}

class FileCollection : public SMSInterfaceRepository
{
protected:
    testsupport::TestManagementPoint mp;
    testsupport::TempDir host{"wexcm-host"};
    testsupport::ScopedEnv hostRoot{"WEXCM_HOST_ROOT", host.path().c_str()};

    void SetUp() override
    {
        SMSInterfaceRepository::SetUp();
        engine->createNameSpace("kovo/invagt");
        install("schema/cim/qualifiers.mof", "kovo/invagt");
        install("schema/inventory-agent.mof", "kovo/invagt");
        install("schema/policy.mof", "kovo/policy");
        install("schema/cim/indications.mof", "kovo/status");
        install("schema/status.mof", "kovo/status");
        config(std::string("wexcm.site_code = XYZ\nwexcm.mpe = ") +
               testsupport::TestManagementPoint::LOOPBACK_FQDN +
               "\nwexcm.mpe.port = " + std::to_string(mp.httpPort()) + "\nwexcm.mpe.secureport = " +
               std::to_string(mp.httpsPort()) + "\nwexcm.connect_timeout = 10\n");
        policy(
            "instance of InventoryAction { InventoryActionID = "
            "\"{00000000-0000-0000-0000-000000000002}\"; };");
        host.write("data/etc/a.conf", "alpha");
        host.write("data/etc/sub/b.conf", std::string(3000, 'b'));
        for (const auto& [file, when] :
             {std::pair<const char*, const char*>{"data/etc/a.conf", "2026-03-04 05:06:07"},
              {"data/etc/sub/b.conf", "2025-11-22 23:34:45"}})
            ASSERT_EQ(std::system(
                          ("TZ=UTC touch -d '" + std::string(when) + "' '" + host.file(file) + "'")
                              .c_str()),
                      0);
        host.write("data/etc/empty.conf", "");
        host.write("data/etc/huge.conf", std::string(std::size_t{70} * 1024, 'h'));
        host.write("data/big/one.big", std::string(2048, 'x'));
        rule("FC1", "*.conf", "/data/etc", true, 64, 1024);
        rule("FC2", "*.big", "/data/big", false, 0, 1);
    }

    void policy(const std::string& mof)
    {
        wbem::MOF::storeMOF(base::String(mof), handle, "kovo/policy", "policy");
    }
    void rule(const char* id, const char* name, const char* searchRoot, bool subdirs,
              int individualKB, int totalKB, const char* extra = "")
    {
        policy(std::string("instance of OrvaneKovo_FileCollectionFilteringRule { RuleID = \"") +
               id + "\"; PolicyInstanceID = \"" + id + "\"; Name = \"" + name +
               "\"; PathType = 1; PathName = \"" + searchRoot +
               "\"; PathSearchSubdirectories = " + (subdirs ? "TRUE" : "FALSE") +
               "; CaseSensitiveMatch = FALSE; MaximumIndividualFileSize = " +
               std::to_string(individualKB) + "; MaximumTotalSizeOfMatchingFilesToUpload = " +
               std::to_string(totalKB) + "; " + extra + "};");
    }

    ActionResult run(const std::string& trig)
    {
        return callAction("doFileCollection", FC_ID, base::String(trig));
    }

    // The uploads the test MP decoded, in order.
    std::vector<testsupport::RecordedRequest> uploads() const
    {
        std::vector<testsupport::RecordedRequest> out;
        for (const auto& r : mp.requests())
        {
            const auto e = r.notes.find("endpoint");
            if (e != r.notes.end() && e->second == "MP_SinvCollFileEndpoint")
            {
                out.push_back(r);
            }
        }
        return out;
    }
    std::vector<testsupport::RecordedRequest> statuses(const char* cls) const
    {
        std::vector<testsupport::RecordedRequest> out;
        for (const auto& r : mp.requests())
        {
            const auto c = r.notes.find("status_class");
            if (c != r.notes.end() && c->second == cls)
            {
                out.push_back(r);
            }
        }
        return out;
    }
    // name -> size, sha256 of one upload.
    static std::map<std::string, std::pair<std::string, std::string>> files(
        const testsupport::RecordedRequest& r)
    {
        std::map<std::string, std::pair<std::string, std::string>> out;
        const int n = std::stoi(r.notes.at("files"));
        for (int i = 0; i < n; ++i)
        {
            const std::string k = "file." + std::to_string(i) + ".";
            out[r.notes.at(k + "name")] = {r.notes.at(k + "size"), r.notes.at(k + "sha256")};
        }
        return out;
    }
    std::size_t cacheCount()
    {
        return handle->enumInstancesA("kovo/invagt", "C00000000_0000_0000_0000_000000000010")
            .size();
    }
    std::vector<std::string> workFiles() const
    {
        std::vector<std::string> out;
        for (const auto& e :
             std::filesystem::directory_iterator(root.file("var/opt/brindle/wexcm/fileColTmp")))
        {
            out.push_back(e.path().filename().string());
        }
        return out;
    }
    static std::vector<std::string> strings(const wbem::CIMInstance& i, const char* name)
    {
        std::vector<std::string> out;
        const wbem::CIMValue v = i.getPropertyValue(name);
        if (v.isNull()) return out;
        base::StringArray a;
        v.get(a);
        for (const base::String& s : a) out.push_back(s.toStdString());
        return out;
    }
};

TEST_F(FileCollection, SendsNewFilesThenOnlyWhatChanged)
{
    const testsupport::ScopedTimeZone utc("UTC");  // the dates as the site reads them
    ActionResult o = run(trigger("Delta", "skpswi.dat"));
    ASSERT_EQ(o.rval, 0) << o.error;
    std::vector<testsupport::RecordedRequest> up = uploads();
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].notes.at("upload"), "ok");
    EXPECT_EQ(up[0].notes.at("report_content"), "FILECOLL");
    EXPECT_EQ(up[0].notes.at("report_type"), "Full") << "no cache yet: a full report";
    const auto sent = files(up[0]);
    ASSERT_EQ(sent.size(), 2u);
    // Every field of each collected file: the name and folder as the test
    // wrote them, the size of its bytes, the time touch(1) set (UTC, as a
    // DMTF datetime), the item new.
    std::set<std::string> fields;
    for (const char* i : {"0", "1"})
    {
        // The numbers follow the scan's order; the site matches each to its
        // attachment (the "upload" check).
        std::string f = up[0].notes.at(std::string("file.") + i + ".fields");
        f.replace(f.find("|@ID=" + std::string(i)), 6, "|@ID=n");
        fields.insert(f);
    }
    EXPECT_EQ(fields, (std::set<std::string>{
                          "@Content=New|@ID=n|LastWriteDate=20260304050607.000000+000|Name=a.conf|"
                          "Path=/data/etc|Size=5",
                          "@Content=New|@ID=n|LastWriteDate=20251122233445.000000+000|Name=b.conf|"
                          "Path=/data/etc/sub|Size=3000"}));
    EXPECT_EQ(sent.at("/data/etc/a.conf"), std::make_pair(std::string("5"), sha256("alpha")));
    EXPECT_EQ(sent.at("/data/etc/sub/b.conf"),
              std::make_pair(std::string("3000"), sha256(std::string(3000, 'b'))));
    EXPECT_EQ(cacheCount(), 2u);
    // The result: rejected files with their reasons, the aborted rule.
    EXPECT_EQ(o.instance.getPropertyValue("NumMatched").toString(), "2");
    const std::vector<std::string> rf = strings(o.instance, "RejectedFile");
    const std::vector<std::string> rr = strings(o.instance, "RejectedReason");
    ASSERT_EQ(rf.size(), 2u);
    std::map<std::string, std::string> reasons;
    for (std::size_t i = 0; i < rf.size(); ++i) reasons[rf[i]] = rr.at(i);
    EXPECT_EQ(reasons["/data/etc/empty.conf"], "File is empty");
    EXPECT_EQ(reasons["/data/etc/huge.conf"],
              "file size (71680) exceeded max individual file size (65536)");
    EXPECT_EQ(strings(o.instance, "RejectedRulesExpression"), std::vector<std::string>{"*.big"});
    EXPECT_EQ(strings(o.instance, "RejectedRulesReason"),
              std::vector<std::string>{"file size (2048) exceeded max size filter (1024)"});
    // The aborted rule's status message reached the MP, decoded there.
    const auto warn = statuses("CLIMSG_FILECOLL_WARNING_FILECOL_MAXIMUM");
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_EQ(warn[0].notes.at("status.Data1"), "*.big");
    EXPECT_EQ(warn[0].notes.at("status.Data2"), "/data/big");
    EXPECT_EQ(warn[0].notes.at("status.Data3"), "1");
    EXPECT_EQ(warn[0].notes.at("status.InventoryActionID"), FC_ID);
    EXPECT_EQ(warn[0].notes.at("status.SiteCode"), "XYZ");
    EXPECT_EQ(workFiles(), std::vector<std::string>{"skpswi.dat"}) << "copies removed";

    // A second run sends only the changed file.
    host.write("data/etc/a.conf", "alpha, changed");
    o = run(trigger("Delta", "skpswi.dat"));
    ASSERT_EQ(o.rval, 0) << o.error;
    up = uploads();
    ASSERT_EQ(up.size(), 2u);
    EXPECT_EQ(up[1].notes.at("report_type"), "Delta");
    const auto second = files(up[1]);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second.at("/data/etc/a.conf").second, sha256("alpha, changed"));
    EXPECT_EQ(strings(o.instance, "UnchangedFile"),
              std::vector<std::string>{"/data/etc/sub/b.conf"});

    // Nothing changed: no upload at all, result 0.
    o = run(trigger("Delta", "skpswi.dat"));
    ASSERT_EQ(o.rval, 0) << o.error;
    EXPECT_EQ(uploads().size(), 2u);
    EXPECT_EQ(o.instance.getPropertyValue("NumUnchanged").toString(), "2");
}

TEST_F(FileCollection, ARefusedUploadWritesNoCacheAndTheNextRunSendsAgain)
{
    for (const char* fault : {"upload-500", "upload-error-body"})
    {
        SCOPED_TRACE(fault);
        mp.setFault(fault);
        const std::size_t before = statuses("CLIMSG_FILECOLL_ERROR_COLLECTIONFAILURE").size();
        const ActionResult o = run(trigger("Delta", "skpswi.dat"));
        EXPECT_EQ(o.rval, 1);
        EXPECT_NE(o.error.indexOf("File Collection Failed."), base::String::npos) << o.error;
        EXPECT_EQ(cacheCount(), 0u);
        EXPECT_EQ(workFiles(), std::vector<std::string>{"skpswi.dat"})
            << "copies removed after the failure too";
        const auto failed = statuses("CLIMSG_FILECOLL_ERROR_COLLECTIONFAILURE");
        ASSERT_EQ(failed.size(), before + 1);
        EXPECT_EQ(failed.back().notes.at("status.InventoryActionID"), FC_ID);
    }
    mp.setFault("");
    const ActionResult o = run(trigger("Delta", "skpswi.dat"));
    ASSERT_EQ(o.rval, 0) << o.error;
    EXPECT_EQ(files(uploads().back()).size(), 2u) << "everything is sent again";
    EXPECT_EQ(cacheCount(), 2u);
}

TEST_F(FileCollection, BadRulesTriggersAndTheWorkFolder)
{
    // A bad rule is refused and listed; the others run.
    rule("BAD", "*.txt", "relative/root", true, 1, 1);
    policy(
        "instance of OrvaneKovo_FileCollectionFilteringRule { RuleID = \"NOSIZE\"; "
        "PolicyInstanceID = \"NOSIZE\"; Name = \"*.x\"; PathType = 1; PathName = \"/data\"; "
        "PathSearchSubdirectories = TRUE; CaseSensitiveMatch = TRUE; };");
    // Without SkipScan no marker is made, and the run goes on.
    // The work folder as another user's folder of mode 0777: made again.
    const std::string work = root.file("var/opt/brindle/wexcm/fileColTmp");
    std::filesystem::create_directories(work);
    ASSERT_EQ(::chmod(work.c_str(), 0777), 0);
    ASSERT_EQ(::chown(work.c_str(), 65534, 65534), 0);
    std::ofstream(work + "/leftover") << "x";
    ActionResult o = run(trigger("Full", nullptr));
    ASSERT_EQ(o.rval, 0) << o.error;
    struct stat st;
    ASSERT_EQ(::lstat(work.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_TRUE(workFiles().empty());
    const std::vector<std::string> reasons = strings(o.instance, "RejectedRulesReason");
    ASSERT_EQ(reasons.size(), 3u);
    EXPECT_NE(reasons[0].find("not an absolute path"), std::string::npos) << reasons[0];
    EXPECT_NE(reasons[1].find("MaximumIndividualFileSize is missing"), std::string::npos)
        << reasons[1];
    EXPECT_EQ(files(uploads().back()).size(), 2u);
    EXPECT_TRUE(log->hasMessage("Error=MaximumIndividualFileSize is missing (rule \"NOSIZE\")",
                                base::E_ERROR_LEVEL));

    // Triggers that are not XML, or lack elements: result 1, nothing sent.
    const struct
    {
        std::string trigger;
        const char* why;
    } bad[] = {
        {"not xml <", "not XML"},
        {"<FileCollectionMessage/>", "no FileCollectionAction"},
        {"<FileCollectionMessage><FileCollectionAction><FileCollectionActionID>"
         "{00000000-0000-0000-0000-000000000001}</FileCollectionActionID>"
         "</FileCollectionAction></FileCollectionMessage>",
         "another action's id"},
    };
    const std::size_t sent = uploads().size();
    for (const auto& b : bad)
    {
        SCOPED_TRACE(b.why);
        o = run(b.trigger);
        EXPECT_EQ(o.rval, 1);
        EXPECT_NE(o.error.indexOf("File Collection Failed."), base::String::npos);
    }
    EXPECT_EQ(uploads().size(), sent);
    EXPECT_NE(o.error.indexOf("is invalid."), base::String::npos) << o.error;

    // Without the enabling policy: disabled.
    handle->deleteInstance("kovo/policy",
                           handle->enumInstanceNamesA("kovo/policy", "InventoryAction")[0]);
    o = run(trigger("Full", "skpswi.dat"));
    EXPECT_EQ(o.rval, 1);
    EXPECT_NE(o.error.indexOf("File collection is disabled."), base::String::npos) << o.error;
}

TEST_F(FileCollection, TheLimitsOfTheRulesAndTheCountsOfTheResult)
{
    // A file that fills its rule's budget exactly is collected.
    host.write("data/fit/exact.fit", std::string(1024, 'f'));
    rule("EX", "*.fit", "/data/fit", false, 0, 1);
    // A rule with a date limit refuses the files modified before it.
    host.write("data/logs/new.log", "new");
    const std::string old = host.write("data/logs/old.log", "from 2001");
    const struct timeval in2001[2] = {{978307200, 0}, {978307200, 0}};
    ASSERT_EQ(::utimes(old.c_str(), in2001), 0);
    rule("DT", "*.log", "/data/logs", true, 0, 64,
         "ModificationDate = \"20200101000000.000000+000\";");
    ActionResult o = run(trigger("Delta", "skpswi.dat"));
    ASSERT_EQ(o.rval, 0) << o.error;
    const auto sent = files(uploads().back());
    std::vector<std::string> names;
    names.reserve(sent.size());
    for (const auto& f : sent) names.push_back(f.first);
    EXPECT_EQ(names, (std::vector<std::string>{"/data/etc/a.conf", "/data/etc/sub/b.conf",
                                               "/data/fit/exact.fit", "/data/logs/new.log"}));
    EXPECT_EQ(sent.count("/data/fit/exact.fit") == 1 ? sent.at("/data/fit/exact.fit").first : "",
              "1024");
    const std::vector<std::string> rf = strings(o.instance, "RejectedFile");
    const std::vector<std::string> rr = strings(o.instance, "RejectedReason");
    std::map<std::string, std::string> reasons;
    for (std::size_t i = 0; i < rf.size() && i < rr.size(); ++i) reasons[rf[i]] = rr[i];
    EXPECT_NE(reasons["/data/logs/old.log"].find("was older than the limit allowed"),
              std::string::npos)
        << reasons["/data/logs/old.log"];
    EXPECT_EQ(strings(o.instance, "RejectedRulesExpression"), std::vector<std::string>{"*.big"})
        << "the rule whose file fits exactly is not given up";
    // Counts that differ from one another: 4 sent, 3 rejected (empty, too
    // large, too old), nothing unchanged; then nothing sent, 4 unchanged.
    const auto count = [&](const char* name)
    { return o.instance.getPropertyValue(name).toString().toStdString(); };
    EXPECT_EQ(count("NumMatched"), "4");
    EXPECT_EQ(count("NumRejected"), "3");
    EXPECT_EQ(count("NumUnchanged"), "0");
    o = run(trigger("Delta", "skpswi.dat"));
    ASSERT_EQ(o.rval, 0) << o.error;
    EXPECT_EQ(count("NumMatched"), "0");
    EXPECT_EQ(count("NumRejected"), "3");
    EXPECT_EQ(count("NumUnchanged"), "4");
}

TEST_F(FileCollection, AFileTwoRulesTakeIsSentOnceForBoth)
{
    // Regression: the second rule's commit of a file the first had copied
    // failed, and when the first rule then ran out of budget the file was
    // dropped: sent nowhere, listed nowhere (two of three files lost).
    for (const char* name : {"s1.dat", "s2.dat", "s3.dat"})
    {
        host.write(std::string("data/two/") + name, std::string(400, name[1]));
    }
    rule("D1", "*.dat", "/data/two", false, 0, 1);
    rule("D2", "s*.dat", "/data/two", false, 0, 10);
    const ActionResult o = run(trigger("Delta", "skpswi.dat"));
    ASSERT_EQ(o.rval, 0) << o.error;
    const auto sent = files(uploads().back());
    for (const char* name : {"s1.dat", "s2.dat", "s3.dat"})
    {
        const std::string path = std::string("/data/two/") + name;
        ASSERT_EQ(sent.count(path), 1u) << path;
        EXPECT_EQ(sent.at(path).second, sha256(std::string(400, name[1]))) << path;
    }
    std::vector<std::string> given = strings(o.instance, "RejectedRulesExpression");
    std::sort(given.begin(), given.end());
    EXPECT_EQ(given, (std::vector<std::string>{"*.big", "*.dat"}));
    EXPECT_EQ(workFiles(), std::vector<std::string>{"skpswi.dat"}) << "copies removed";
}

TEST_F(FileCollection, TheWorkFolderIsNeverCollected)
{
    // Regression: without SkipScan a rule over the system's own folders
    // found the run's temporary copies ("tmp" and six more characters) and
    // sent them as collected files.
    // One root for the machine and the system, as on a real machine.
    const testsupport::ScopedEnv sameRoot("WEXCM_HOST_ROOT", root.path().c_str());
    root.write("data/one/a.conf", "alpha");
    rule("WK", "tmp*", "/var/opt/brindle/wexcm", true, 0, 1024);
    // Searched before WK (the rule stored last comes first), so its copy is
    // in the work folder when WK's search reaches it.
    rule("A0", "*.conf", "/data/one", true, 0, 1024);
    const ActionResult o = run(trigger("Full", nullptr));
    ASSERT_EQ(o.rval, 0) << o.error;
    for (const auto& f : files(uploads().back()))
    {
        EXPECT_EQ(f.first.find("/var/opt/brindle/wexcm/fileColTmp"), std::string::npos) << f.first;
    }
    EXPECT_EQ(files(uploads().back()).count("/data/one/a.conf"), 1u);
}

TEST_F(FileCollection, AStaleCacheValueCountsAsChanged)
{
    handle->createInstance(
        "kovo/invagt",
        []
        {
            wbem::CIMInstance i("C00000000_0000_0000_0000_000000000010");
            i.setProperty("InstanceKey", wbem::CIMValue(base::String("/data/etc/a.conf")));
            i.setProperty("Value", wbem::CIMValue(base::String("ChangeDate: nonsense")));
            return i;
        }());
    const ActionResult o = run(trigger("Delta", "skpswi.dat"));
    ASSERT_EQ(o.rval, 0) << o.error;
    EXPECT_EQ(files(uploads().back()).size(), 2u) << "a stale cache value counts as changed";
    EXPECT_EQ(cacheCount(), 2u) << "the stale instance was updated";
}

// The index of the first log message holding text at or after from; -1.
long messageIndex(const base::TestLogAppender& log, const char* text, long from = 0)
{
    const base::StringArray all = log.messages();
    for (std::size_t i = static_cast<std::size_t>(from); i < all.size(); ++i)
    {
        if (all[i].indexOf(text) != base::String::npos) return static_cast<long>(i);
    }
    return -1;
}

TEST_F(FileCollection, ASecondCallWhileOneRunsFailsAndChangesNothing)
{
    // Every temporary file of the run outside the work folder lands here.
    testsupport::TempDir tmp("wexcm-tmp");
    const testsupport::ScopedEnv tmpDir("TMPDIR", tmp.path().c_str());
    // The first run is held in its upload by the test MP until released.
    mp.setFault("upload-hold");
    auto first =
        std::async(std::launch::async, [this] { return run(trigger("Delta", "skpswi.dat")); });
    // Held once its upload request is on its way (after the report was written).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto sending = [&]
    {
        const long wrote = messageIndex(*log, "Wrote output data to:");
        return wrote >= 0 && messageIndex(*log, "makeMPRequest(", wrote) >= 0;
    };
    while (!sending() && std::chrono::steady_clock::now() < until)
    {
        std::this_thread::yield();
    }
    ASSERT_TRUE(sending());
    const ActionResult second = run(trigger("Delta", "skpswi.dat"));
    EXPECT_EQ(second.rval, 1);
    EXPECT_NE(second.error.indexOf("Another file collection is running."), base::String::npos)
        << second.error;
    EXPECT_EQ(workFiles().size(), 3u) << "the first run's marker and two copies are untouched";
    // Regression: the upload copied every collected file a second time (a
    // 2 GiB file wrote 4 GiB). The work folder's copies are sent as they are:
    // no other temporary file holds a collected file's bytes.
    for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
    {
        const std::string bytes = base::FileSystem::getFileContents(e.path().c_str()).toStdString();
        EXPECT_NE(bytes, "alpha") << e.path();
        EXPECT_NE(bytes, std::string(3000, 'b')) << e.path();
    }
    mp.set("upload_release", "1");
    const ActionResult o = first.get();
    EXPECT_EQ(o.rval, 0) << o.error;
    EXPECT_EQ(cacheCount(), 2u);
    EXPECT_EQ(uploads().size(), 1u);
}

// A run whose call was abandoned (its thread cancelled, as the object manager
// cancels a call whose client went) gives its turn up: the next call runs,
// whether the first takes the cancel where it waits or only once its upload
// answers, and the first writes no cache after that.
TEST_F(FileCollection, ARunWhoseCallWasAbandonedLeavesTheNextOneRun)
{
    mp.setFault("upload-hold");
    class Caller : public base::Thread
    {
    public:
        explicit Caller(std::function<ActionResult()> body) : m_body(std::move(body)) {}
        ActionResult outcome;

    protected:
        base::Int32 run() override
        {
            outcome = m_body();
            return 0;
        }

    private:
        std::function<ActionResult()> m_body;
    };
    base::IntrusiveReference<Caller> first(
        new Caller([this] { return run(trigger("Delta", "skpswi.dat")); }));
    first->start();
    const auto sending = [&](long from)
    {
        const long wrote = messageIndex(*log, "Wrote output data to:", from);
        return wrote >= 0 && messageIndex(*log, "makeMPRequest(", wrote) >= 0;
    };
    ASSERT_TRUE(testsupport::waitFor([&] { return sending(0); }, 60));
    first->cooperativeCancel();
    // The cancel reaches the first run's provider worker from its caller's
    // thread once that thread wakes: until then the first still holds its
    // turn, as a run whose call was not abandoned would. The next call is
    // asked again until the turn is given up (the daemon asks on its next
    // schedule), within a bound.
    auto second = std::async(
        std::launch::async,
        [this]
        {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            for (;;)
            {
                ActionResult o = run(trigger("Delta", "skpswi.dat"));
                if (o.error.indexOf("Another file collection is running") == base::String::npos ||
                    std::chrono::steady_clock::now() > until)
                    return o;
            }
        });
    // Both uploads answer once the second one is on its way (or the second
    // run has ended without one).
    ASSERT_TRUE(testsupport::waitFor(
        [&]
        {
            const long again = messageIndex(*log, "Wrote output data to:");
            return (again >= 0 && sending(again + 1)) ||
                   second.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        },
        60));
    mp.set("upload_release", "1");
    const ActionResult o = second.get();
    EXPECT_EQ(o.rval, 0) << o.error;
    EXPECT_EQ(o.error.indexOf("Another file collection is running"), base::String::npos);
    (void)first->join();
    EXPECT_NE(first->outcome.rval, 0) << "the abandoned run does not end as a success";
    EXPECT_EQ(cacheCount(), 2u) << "written once, by the second run";
}

// Every field of the collection report's header against its truth, for a
// full and then a delta report: the machine's identification (the bare
// product version), the report's details and the collection action.
TEST_F(FileCollection, EveryHeaderFieldOfTheReportAgainstItsTruth)
{
    char machine[256] = {};
    ASSERT_EQ(::gethostname(machine, sizeof machine - 1), 0);
    const std::string shortName = std::string(machine).substr(0, std::string(machine).find('.'));
    std::ifstream in(testsupport::testPath("WEXCM_SOURCE_DIR") + "/CMakeLists.txt");
    std::stringstream cmake;
    cmake << in.rdbuf();
    const std::string cmakeText = cmake.str();
    std::smatch version;
    ASSERT_TRUE(
        std::regex_search(cmakeText, version, std::regex(R"(project\([^)]*VERSION\s+([0-9.]+))")));
    for (const char* type : {"Full", "Delta"})
    {
        SCOPED_TRACE(type);
        if (std::string(type) == "Delta") host.write("data/etc/a.conf", "alpha, changed");
        const std::time_t before = std::time(nullptr);
        const ActionResult o = run(trigger("Delta", "skpswi.dat"));
        const std::time_t after = std::time(nullptr) + 1;
        ASSERT_EQ(o.rval, 0) << o.error;
        const auto up = uploads();
        ASSERT_FALSE(up.empty());
        const auto& notes = up.back().notes;
        const std::vector<std::pair<std::string, std::string>> truths = {
            {"Identification/Machine/ClientInstalled", "1"},
            {"Identification/Machine/ClientType", "1"},
            {"Identification/Machine/ClientID", notes.at("source_id")},
            {"Identification/Machine/ClientVersion", version[1].str()},
            {"Identification/Machine/NetBIOSName", shortName},
            {"Identification/Machine/CodePage", "0409"},
            {"Identification/Machine/SystemDefaultLCID", "1033"},
            {"ReportDetails/ReportContent", "FILECOLL"},
            {"ReportDetails/ReportType", type},
            {"ReportDetails/Date", ""},
            {"ReportDetails/Version", "1.0"},
            {"ReportDetails/Format", "1.0"},
            {"FileCollectionAction@ActionType", "Predefined"},
            {"FileCollectionAction/FileCollectionActionID", FC_ID},
            {"FileCollectionAction/Description", "File Collection"},
        };
        std::vector<std::pair<std::string, std::string>> got;
        std::istringstream lines(notes.at("report_header_fields"));
        for (std::string line; std::getline(lines, line);)
        {
            const std::size_t eq = line.find('=');
            got.emplace_back(line.substr(0, eq),
                             eq == std::string::npos ? "<no value>" : line.substr(eq + 1));
        }
        ASSERT_EQ(got.size(), truths.size()) << notes.at("report_header_fields");
        for (std::size_t i = 0; i < got.size(); ++i)
        {
            SCOPED_TRACE(truths[i].first);
            EXPECT_EQ(got[i].first, truths[i].first);
            if (truths[i].first != "ReportDetails/Date")
            {
                EXPECT_EQ(got[i].second, truths[i].second);
                continue;
            }
            const long long made = testsupport::epochOfDmtf(got[i].second);
            EXPECT_GE(made, static_cast<long long>(before)) << got[i].second;
            EXPECT_LE(made, static_cast<long long>(after)) << got[i].second;
        }
    }
}
}  // namespace
}  // namespace kovotest
