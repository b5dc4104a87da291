// doFileCollection through the object manager in-process, against the test
// management point: what it uploads (decoded by the MP), the cache, delta
// runs, refused uploads, bad rules and triggers, and the temporary copies.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "SMSInterfaceRepository.h"
#include "support/TestManagementPoint.h"
#include "wbem/CIMDateTime.h"
#include "wbem/CIMParamValue.h"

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

    struct Outcome
    {
        base::Int32 rval = -1;
        wbem::CIMInstance result;
        base::String error;
    };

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

    Outcome run(const std::string& trig)
    {
        wbem::CIMParamValueArray out;
        Outcome o;
        call("doFileCollection",
             {wbem::CIMParamValue("PolicyID", wbem::CIMValue(base::String(FC_ID))),
              wbem::CIMParamValue("TriggerMessage", wbem::CIMValue(base::String(trig)))},
             out)
            .get(o.rval);
        o.error = wbem::getParamValue(out, "ErrorMessage").toString();
        const base::String mof = wbem::getParamValue(out, "MOFResults").toString();
        wbem::CIMInstanceArray insts;
        wbem::CIMClassArray classes;
        wbem::CIMQualifierTypeArray quals;
        wbem::MOF::compileMOF(mof, handle, "kovo", insts, classes, quals);
        if (insts.size() == 1)
        {
            o.result = insts[0];
        }
        return o;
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
    Outcome o = run(trigger("Delta", "skpswi.dat"));
    ASSERT_EQ(o.rval, 0) << o.error;
    std::vector<testsupport::RecordedRequest> up = uploads();
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].notes.at("upload"), "ok");
    EXPECT_EQ(up[0].notes.at("report_content"), "FILECOLL");
    EXPECT_EQ(up[0].notes.at("report_type"), "Full") << "no cache yet: a full report";
    const auto sent = files(up[0]);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent.at("/data/etc/a.conf"), std::make_pair(std::string("5"), sha256("alpha")));
    EXPECT_EQ(sent.at("/data/etc/sub/b.conf"),
              std::make_pair(std::string("3000"), sha256(std::string(3000, 'b'))));
    EXPECT_EQ(cacheCount(), 2u);
    // The result: rejected files with their reasons, the aborted rule.
    EXPECT_EQ(o.result.getPropertyValue("NumMatched").toString(), "2");
    const std::vector<std::string> rf = strings(o.result, "RejectedFile");
    const std::vector<std::string> rr = strings(o.result, "RejectedReason");
    ASSERT_EQ(rf.size(), 2u);
    std::map<std::string, std::string> reasons;
    for (std::size_t i = 0; i < rf.size(); ++i) reasons[rf[i]] = rr.at(i);
    EXPECT_EQ(reasons["/data/etc/empty.conf"], "File is empty");
    EXPECT_EQ(reasons["/data/etc/huge.conf"],
              "file size (71680) exceeded max individual file size (65536)");
    EXPECT_EQ(strings(o.result, "RejectedRulesExpression"), std::vector<std::string>{"*.big"});
    EXPECT_EQ(strings(o.result, "RejectedRulesReason"),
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
    EXPECT_EQ(strings(o.result, "UnchangedFile"), std::vector<std::string>{"/data/etc/sub/b.conf"});

    // Nothing changed: no upload at all, result 0.
    o = run(trigger("Delta", "skpswi.dat"));
    ASSERT_EQ(o.rval, 0) << o.error;
    EXPECT_EQ(uploads().size(), 2u);
    EXPECT_EQ(o.result.getPropertyValue("NumUnchanged").toString(), "2");
}

TEST_F(FileCollection, ARefusedUploadWritesNoCacheAndTheNextRunSendsAgain)
{
    for (const char* fault : {"upload-500", "upload-error-body"})
    {
        SCOPED_TRACE(fault);
        mp.setFault(fault);
        const std::size_t before = statuses("CLIMSG_FILECOLL_ERROR_COLLECTIONFAILURE").size();
        const Outcome o = run(trigger("Delta", "skpswi.dat"));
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
    const Outcome o = run(trigger("Delta", "skpswi.dat"));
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
    Outcome o = run(trigger("Full", nullptr));
    ASSERT_EQ(o.rval, 0) << o.error;
    struct stat st;
    ASSERT_EQ(::lstat(work.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_TRUE(workFiles().empty());
    const std::vector<std::string> reasons = strings(o.result, "RejectedRulesReason");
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
    const Outcome o = run(trigger("Delta", "skpswi.dat"));
    ASSERT_EQ(o.rval, 0) << o.error;
    EXPECT_EQ(files(uploads().back()).size(), 2u) << "a stale cache value counts as changed";
    EXPECT_EQ(cacheCount(), 2u) << "the stale instance was updated";
}

TEST_F(FileCollection, ASecondCallWhileOneRunsFailsAndChangesNothing)
{
    // The first run is held in its upload by the test MP until released.
    mp.setFault("upload-hold");
    auto first =
        std::async(std::launch::async, [this] { return run(trigger("Delta", "skpswi.dat")); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!log->hasMessage("Wrote output data to:") && std::chrono::steady_clock::now() < until)
    {
        std::this_thread::yield();
    }
    ASSERT_TRUE(log->hasMessage("Wrote output data to:"));
    const Outcome second = run(trigger("Delta", "skpswi.dat"));
    EXPECT_EQ(second.rval, 1);
    EXPECT_NE(second.error.indexOf("Another file collection is running."), base::String::npos)
        << second.error;
    EXPECT_EQ(workFiles().size(), 3u) << "the first run's marker and two copies are untouched";
    mp.set("upload_release", "1");
    const Outcome o = first.get();
    EXPECT_EQ(o.rval, 0) << o.error;
    EXPECT_EQ(cacheCount(), 2u);
    EXPECT_EQ(uploads().size(), 1u);
}
}  // namespace
}  // namespace kovotest
