/*
 * Checks how metered runs are grouped by owning package, file and run id, and how that grouping
 * becomes the arrays of the finished report. Each test says which package owns which file, builds
 * run instances, hands them to populateProductData and reads the nested map or the output instance
 * made from it. Ownership is answered by a package locator that also notes the files of each
 * look-up, so number and order of the queries can be checked too. The locator is shared by the
 * whole process and points into the fixture, so it is installed before a test and reset
 * afterwards.
 */
#include "client-common/SoftwareMeteringReport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "MeteringRepository.h"
#include "base/Clock.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "software/OrvanePackageInformation.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

using base::DateTime;
using base::String;
using base::UInt32;
using TOVIKNS2::getProperty;
using TOVIKNS2::setProperty;
using namespace OrvaneKovo::SoftwareMetering;

namespace
{
// Fixed UTC hours on one day keep the expected times independent of the zone of the machine.
DateTime at(int h) { return DateTime(2026, 5, 4, h, 0, 0, 0, DateTime::E_UTC_TIME); }

TOVIKNS2::PackageInfoRef package(const char* name, const char* vendor, const char* version,
                                 const char* description = "")
{
    TOVIKNS2::PackageInfoRef p(new TOVIKNS2::PackageInformation);
    p->name = name;
    p->vendor = vendor;
    p->version = version;
    p->description = description;
    return p;
}

using Lookup = std::function<TOVIKNS2::PackageInfoArray(const String&)>;

using Batches = std::vector<std::vector<std::string>>;

// A package system that answers reverse lookups with a function, and notes
// the files of each look-up it is asked (in batches when given); the only
// locator of the process while a test runs.
class LookupLocator : public TOVIKNS2::PackageLocatorIFC
{
public:
    // The batches pointer may be null and is not owned; what it points to must outlive the
    // locator.
    LookupLocator(Lookup lookup, Batches* batches) : m_lookup(std::move(lookup)), m_batches(batches)
    {
    }

protected:
    base::Array<TOVIKNS2::PackageInfoArray> doReversePackageLookups(
        const base::StringArray& files) const override
    {
        // Noting comes before answering, so a batch whose look-up throws is recorded as well. The
        // failing-run test relies on this.
        if (m_batches)
        {
            m_batches->emplace_back();
            for (const String& f : files) m_batches->back().push_back(f.c_str());
        }
        // The base class still does the answering; this override only adds the notes.
        return PackageLocatorIFC::doReversePackageLookups(files);
    }
    TOVIKNS2::PackageInfoArray doLocatePackages() const override { return {}; }
    TOVIKNS2::PackageInfoArray doReversePackageLookup(const String& file) const override
    {
        return m_lookup(file);
    }
    TOVIKNS2::PackageInfoArray doGetPackageByName(const String&) const override { return {}; }
    // Reverse look-ups are the one query this locator really answers; the other overrides return
    // nothing.
    bool canDoReverseLookup() const override { return true; }
    bool doGetFilesForPackage(const TOVIKNS2::PackageInfoRef&, base::StringArray&) const override
    {
        return false;
    }
    String doGetName() const override { return "Lookup"; }

private:
    Lookup m_lookup;
    Batches* m_batches;
};

void setPackageLookup(const Lookup& lookup, Batches* batches = nullptr)
{
    // The new locator takes the place of the installed one, so a test can swap the answers midway.
    TOVIKNS2::setPackageLocators({TOVIKNS2::PackageLocatorRef(new LookupLocator(lookup, batches))});
}

class MeteringReport : public clienttest::MeteringRepository
{
protected:
    // Which package owns which file, as the package locators will answer.
    std::map<std::string, TOVIKNS2::PackageInfoRef> owners;
    // The files of each look-up the locator was asked.
    Batches batches;

    void SetUp() override
    {
        // The locator goes in after the base set-up and comes out before the base tear-down. The
        // function reads owners when it is called, so tests may fill the map after SetUp has run.
        MeteringRepository::SetUp();
        setPackageLookup(
            [this](const String& path)
            {
                // An empty array means that no package owns the file, which makes it an unpackaged
                // one.
                TOVIKNS2::PackageInfoArray out;
                auto it = owners.find(path.c_str());
                if (it != owners.end()) out.push_back(it->second);
                return out;
            },
            &batches);
    }
    void TearDown() override
    {
        // The installed locator holds this fixture's address and a pointer to batches, so it must
        // be gone before the fixture is destroyed.
        TOVIKNS2::resetPackageLocators();
        MeteringRepository::TearDown();
    }

    // Source of the ids "1", "2" and so on. Runs need distinct ids because two runs of a file with
    // the same id share one record.
    int next = 0;
    // Builds a finished run from 9:00 to 10:00 UTC with status 0; tests change or remove
    // properties for other situations.
    wbem::CIMInstance run(const char* name, const char* path, const char* id = nullptr,
                          const char* user = "jdoe")
    {
        wbem::CIMInstance r("CCM_HistoricalMeteredData");
        setProperty(r, "MeteredDataID", String(id ? id : std::to_string(++next).c_str()));
        setProperty(r, "StartTime", at(9));
        setProperty(r, "EndTime", at(10));
        setProperty(r, "Status", UInt32(0));
        // The process handle is "1" for each run; the MeteredDataID tells runs apart.
        setProperty(r, "Process", process("1", name, path, user));
        return r;
    }
};
}  // namespace

// The report's example: unpackaged ls and sh, firefox from its package, cp
// and mv from coreutils (whose vendor sorts first).
TEST_F(MeteringReport, TheProductTable)
{
    // A host root without merged /usr: each file is asked for as it is written.
    testsupport::TempDir host;
    testsupport::ScopedEnv root("WEXCM_HOST_ROOT", host.path().c_str());
    owners["/usr/bin/firefox"] = package("firefox", "Mozilla", "115.3", "web browser");
    owners["/bin/cp"] = package("coreutils", "Debian Coreutils", "9.1", "GNU core utilities");
    // Both files point to the same package, so their runs end up under one product.
    owners["/bin/mv"] = owners["/bin/cp"];
    // There is no rule for ls or sh: files without a package are placed whatever the rules say.
    rule("1", "firefox");
    rule("2", "cp");
    rule("3", "mv");
    const wbem::CIMInstanceArray runs = {run("ls", "/bin/ls"),
                                         run("ls", "/bin/ls"),
                                         run("sh", "/bin/sh"),
                                         run("firefox", "/usr/bin/firefox"),
                                         run("firefox", "/usr/bin/firefox"),
                                         run("firefox", "/usr/bin/firefox"),
                                         run("cp", "/bin/cp"),
                                         run("mv", "/bin/mv"),
                                         run("mv", "/bin/mv")};
    ProductInfoMap products;
    // The result counts placed runs, not products or files, so all nine runs are in it.
    EXPECT_EQ(populateProductData(handle, runs, products), 9u);
    // Every run's file in one look-up, in the order of the runs.
    EXPECT_EQ(batches,
              (Batches{{"/bin/ls", "/bin/ls", "/bin/sh", "/usr/bin/firefox", "/usr/bin/firefox",
                        "/usr/bin/firefox", "/bin/cp", "/bin/mv", "/bin/mv"}}));

    wbem::CIMInstance result("Orvane_SoftwareMeteringFinished");
    setOutputData(result, products);
    // Each unpackaged file has an entry of its own, while the files of a package share one. The
    // entries follow the order of the product keys: empty company, Debian Coreutils, Mozilla.
    EXPECT_EQ(getProperty(result, "MeteredApp", base::StringArray()),
              (base::StringArray{"ls", "sh", "cp, mv (coreutils)", "firefox"}));
    // Parallel to MeteredApp: ls 2, sh 1, coreutils 1 for cp plus 2 for mv, firefox 3, which adds
    // up to the nine runs.
    EXPECT_EQ(result.getPropertyValue("MeteredTimes"),
              wbem::CIMValue(base::Array<UInt32>{2, 1, 3, 3}));
    // The default of 9 differs from the expected 4, so a property that was never set fails the
    // check.
    EXPECT_EQ(getProperty(result, "NumMeteredApps", UInt32(9)), 4u);

    // The keys as the report body reads them.
    ASSERT_EQ(products.size(), 3u);
    // ls and sh share the product key with empty fields, which is why three products give four
    // report entries. The empty company sorts first and Mozilla last, so begin() and rbegin() pick
    // the two ends.
    const auto& [unpackaged, unpackagedFiles] = *products.begin();
    std::ostringstream key;
    key << unpackaged;
    EXPECT_EQ(key.str(), "{ Company: , Product: , Version: , Language: 0 }");
    EXPECT_EQ(unpackagedFiles.size(), 2u);
    const auto& [firefox, firefoxFiles] = *products.rbegin();
    EXPECT_EQ(firefox.Company, "Mozilla");
    // The package's description is kept with the file, not in the product key.
    EXPECT_EQ(firefoxFiles.begin()->first.Description, "web browser");
    EXPECT_EQ(firefoxFiles.begin()->second.size(), 3u);
}

// Each case has exactly one rule and one run, so a result of 1 or 0 tells whether that rule let
// the run through.
TEST_F(MeteringReport, WhichRunsMatchARule)
{
    owners["/usr/bin/firefox"] = package("firefox", "Mozilla", "1.5");
    owners["/usr/bin/tool"] = package("tool", "Acme", "1.5.2");
    owners["/usr/bin/plain"] = package("plain", "Acme", "");
    owners["/usr/bin/cased"] = package("cased", "Acme", "2.0a");
    struct Case
    {
        const char* ruleFile;
        // Pattern for the version of the package that owns the path, not for anything stored in
        // the run.
        const char* ruleVersion;
        const char* process;
        const char* path;
        bool placed;
        const char* why;
    };
    const Case cases[] = {
        {"firefox", "*", "FIREFOX", "/usr/bin/firefox", true, "names match ignoring case"},
        {"firefox", "1.?", "firefox", "/usr/bin/firefox", true, "1.? matches 1.5"},
        {"tool", "1.?", "tool", "/usr/bin/tool", false, "1.? does not match 1.5.2"},
        {"tool", "1.5.*", "tool", "/usr/bin/tool", true, "a trailing star"},
        {"tool", "1.5.2", "tool", "/usr/bin/tool", true, "the exact version"},
        {"tool", "1.[5].2", "tool", "/usr/bin/tool", false, "brackets are plain characters"},
        {"cased", "2.0A", "cased", "/usr/bin/cased", false, "the version's letter case counts"},
        {"plain", "9.9", "plain", "/usr/bin/plain", true,
         "an empty version passes any FileVersion"},
        {"other", "*", "firefox", "/usr/bin/firefox", false, "no rule names the executable"},
        {"other", "*", "ls", "/bin/ls", true, "no package: placed whatever the rules"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        // The repository lives through all cases, so the previous rule has to go or it could match
        // in place of the new one.
        for (const auto& r : handle->enumInstancesA("kovo/policy", "CCM_SoftwareMeteringRule"))
            handle->deleteInstance("kovo/policy", wbem::CIMObjectPath("kovo/policy", r));
        rule("1", c.ruleFile, c.ruleVersion);
        ProductInfoMap products;
        EXPECT_EQ(populateProductData(handle, {run(c.process, c.path)}, products),
                  c.placed ? 1u : 0u);
        // A refused run must not leave an empty product behind either.
        EXPECT_EQ(products.size(), c.placed ? 1u : 0u);
    }
}

TEST_F(MeteringReport, RunDetails)
{
    testsupport::TempDir host;
    // The two files lie on either side of one KiB. Sizes are reported in whole KiB rounded down,
    // so 1023 bytes give "0" and 1024 give "1".
    host.write("usr/bin/small", std::string(1023, 'x'));
    host.write("usr/bin/kib", std::string(1024, 'x'));
    // The directory knows jdoe's principal (the AD tool as a fixture command).
    host.write(
        "opt/glent/bin/glenttool",
        "#!/bin/sh\ncase \"$*\" in *sAMAccountName=jdoe*) echo jdoe@EXAMPLE.COM;; *) exit 1;; "
        "esac\n",
        0755);
    testsupport::ScopedEnv root("WEXCM_HOST_ROOT", host.path().c_str());
    // With the clock held at 12:00, the end time filled in for the running process can be compared
    // exactly.
    base::TestClock clock(at(12));
    base::ClockScope clockScope(clock);

    wbem::CIMInstance running = run("kib", "/usr/bin/kib", "r1");
    running.removeProperty("EndTime");
    setProperty(running, "Status", UInt32(1));
    // This record has an id but no process, times or status; it must still be counted and placed.
    wbem::CIMInstance noProcess("CCM_HistoricalMeteredData");
    setProperty(noProcess, "MeteredDataID", String("r4"));
    const wbem::CIMInstanceArray runs = {running, run("small", "/usr/bin/small", "r2", "root"),
                                         run("small", "/usr/bin/small", "r2", "root"),  // same id
                                         noProcess};
    ProductInfoMap products;
    // The repeated r2 counts here as a placed run, although it adds no record: four runs, three
    // records.
    EXPECT_EQ(populateProductData(handle, runs, products), 4u);
    // No owners are set in this test, so everything falls under the unpackaged product.
    ASSERT_EQ(products.size(), 1u);
    std::map<std::string, std::pair<std::string, std::string>> sizes;  // name -> size, user
    std::size_t records = 0;
    for (const auto& [file, fileRuns] : products.begin()->second)
    {
        for (const auto& [id, data] : fileRuns)
        {
            sizes[file.Name.c_str()] = {file.Size.c_str(), data.User.c_str()};
            ++records;
            if (id == "r1")
            {
                EXPECT_EQ(data.End, at(12));  // still running: ends now
                EXPECT_EQ(data.Status, 1u);
                EXPECT_EQ(data.Start, at(9));
            }
        }
    }
    EXPECT_EQ(records, 3u);  // the two r2 runs share one record
    EXPECT_EQ(sizes["kib"], (std::pair<std::string, std::string>{"1", "EXAMPLE.COM\\jdoe"}));
    EXPECT_EQ(sizes["small"], (std::pair<std::string, std::string>{"0", "root"}));
    EXPECT_EQ(sizes[""], (std::pair<std::string, std::string>{"0", ""}));  // no process
}

TEST_F(MeteringReport, EmptyHistoryAndAFailingRun)
{
    ProductInfoMap products;
    EXPECT_EQ(populateProductData(handle, {}, products), 0u);
    wbem::CIMInstance result("Orvane_SoftwareMeteringFinished");
    setOutputData(result, products);
    // The default {"x"} shows that an empty array was really written and the property not just
    // left out.
    EXPECT_EQ(getProperty(result, "MeteredApp", base::StringArray{"x"}), base::StringArray());
    EXPECT_EQ(result.getPropertyValue("MeteredTimes"), wbem::CIMValue(base::Array<UInt32>()));
    EXPECT_EQ(getProperty(result, "NumMeteredApps", UInt32(9)), 0u);

    // A run whose package lookup fails is logged and skipped; the others go on.
    // The look-up of both files at once fails, so each is asked again alone:
    // the run of the bad one fails, the other is placed. The host root has no
    // merged /usr, so no file is asked for under a second spelling.
    testsupport::TempDir host;
    testsupport::ScopedEnv root("WEXCM_HOST_ROOT", host.path().c_str());
    setPackageLookup(
        [](const String& path) -> TOVIKNS2::PackageInfoArray
        {
            // The exception ends the look-up of the whole batch, so at first /bin/ls has no answer
            // either.
            if (path == "/bin/bad") BASE_THROW(base::Exception, "package database unreadable");
            return {};
        },
        &batches);
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::LogAppenderScope scope(log);
    // Only the ls run is counted. The map was still empty from the first half of the test.
    EXPECT_EQ(populateProductData(handle, {run("bad", "/bin/bad"), run("ls", "/bin/ls")}, products),
              1u);
    // The list covers the whole test, so it also shows that the empty history asked for no look-up
    // at all.
    EXPECT_EQ(batches, (Batches{{"/bin/bad", "/bin/ls"}, {"/bin/bad"}, {"/bin/ls"}}));
    EXPECT_TRUE(log->hasMessage("Error processing CCM_HistoricalMeteredData instances:",
                                base::E_ERROR_LEVEL));
    EXPECT_TRUE(log->hasMessage("package database unreadable", base::E_ERROR_LEVEL));
}
