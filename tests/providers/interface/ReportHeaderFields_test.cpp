// Every field of the report headers the site receives, as the test
// management point decodes them (report_header_fields, swm_header_fields),
// against its truth: the hardware inventory's and the metering report's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "HardwareInventory.h"
#include "SMSInterfaceRepository.h"
#include "SoftwareInventory.h"
#include "client-common/KovoConfig.h"
#include "client-common/SoftwareMeteringHistory.h"
#include "support/StatusEvent.h"
#include "support/TestManagementPoint.h"
#include "support/TestPaths.h"
#include "text/CIMPropertyHelpers.h"
#include "wbem/CIMParamValue.h"

namespace kovotest
{
// Fixture holding a client with one hardware inventory item and one metering rule. A test triggers
// a report with run, fetches what the management point noted about it with lastTo, and compares
// the decoded header with expectFields.
class ReportHeaders : public SMSInterfaceRepository
{
protected:
    // Being a member, it exists before SetUp runs, which needs its port numbers for the
    // configuration text.
    testsupport::TestManagementPoint mp;

    // The order matters: the base SetUp comes first, the schemas go in before instances of their
    // classes are stored, and the configuration is written before it is loaded.
    void SetUp() override
    {
        SMSInterfaceRepository::SetUp();
        install("schema/policy.mof", "kovo/policy");
        install("schema/cim/indications.mof", "kovo/status");
        install("schema/status.mof", "kovo/status");
        install("schema/hardware-inventory.mof", "root/cimv2");
        install("schema/client-common.mof", "kovo");
        // The device is stored under the TOVIK name only, while the inventory item below asks for
        // Win32_HeaderDevice in the same namespace.
        wbem::MOF::storeMOF(
            "class TOVIK_HeaderDevice { [Key] string DeviceID; };\n"
            "instance of TOVIK_HeaderDevice { DeviceID = \"d1\"; };",
            handle, "root/cimv2");
        config("wexcm.site_code = TST\nwexcm.mpe = " +
               std::string(testsupport::TestManagementPoint::LOOPBACK_FQDN) +
               "\nwexcm.mpe.port = " + std::to_string(mp.httpPort()) + "\nwexcm.mpe.secureport = " +
               std::to_string(mp.httpsPort()) + "\nwexcm.connect_timeout = 10\n");
        OrvaneKovo::loadConfigFile();
        // The last update time set here comes back unchanged as the final field expected in the
        // hardware inventory header. The metering rule names "tool", the same name the test later
        // gives its process.
        policy("instance of InventoryAction { InventoryActionID = \"" +
               std::string(OrvaneKovo::HINV_ACTION_ID) +
               "\"; InventoryActionLastUpdateTime = \"20261201120000.000000+000\"; };\n"
               "instance of InventoryDataItem { ItemID = \"i1\"; InventoryActionID = \"" +
               OrvaneKovo::HINV_ACTION_ID +
               "\"; ItemClass = \"Win32_HeaderDevice\"; Namespace = \"root\\\\cimv2\"; "
               "Properties = \"DeviceID\"; };\n"
               "instance of CCM_SoftwareMeteringClientConfig { SiteSettingsKey = 1; Enabled = "
               "true; };\n"
               "instance of CCM_SoftwareMeteringRule { RuleID = \"TST00001\"; ExplorerFilename = "
               "\"tool\"; FileVersion = \"*\"; };");
    }
    // Stores policy instances directly in kovo/policy without a policy cycle. Their classes must
    // already be installed there.
    void policy(const std::string& mof) { wbem::MOF::storeMOF(mof.c_str(), handle, "kovo/policy"); }

    // Calls a provider method with the two parameters a policy trigger passes and returns its
    // result code. The output parameters are dropped.
    base::Int32 run(const char* method, const std::string& trig)
    {
        wbem::CIMParamValueArray out;
        // Starts at a value other than 0, so success is seen only if the call's result really sets
        // it.
        base::Int32 rval = -1;
        call(method,
             {wbem::CIMParamValue("PolicyID", wbem::CIMValue(base::String("{policy}"))),
              wbem::CIMParamValue("TriggerMessage", wbem::CIMValue(base::String(trig)))},
             out)
            .get(rval);
        return rval;
    }
    // Returns the notes of the latest request to the endpoint: each match overwrites the one
    // before. With no match the map is empty, and the callers' check for "ok" then fails, because
    // looking up a missing key yields an empty string.
    std::map<std::string, std::string> lastTo(const std::string& endpoint)
    {
        std::map<std::string, std::string> last;
        for (const auto& r : mp.requests())
        {
            auto e = r.notes.find("endpoint");
            if (e != r.notes.end() && e->second == endpoint) last = r.notes;
        }
        return last;
    }

    // The host name up to its first dot, so "pc042.lab" gives "pc042". A name without a dot is
    // kept whole, because substr accepts npos as its length.
    static std::string shortHostName()
    {
        // The zeroed buffer and the size less one keep a terminating zero even if the system cuts
        // off a long name.
        char host[256] = {};
        EXPECT_EQ(::gethostname(host, sizeof host - 1), 0);
        const std::string name(host);
        return name.substr(0, name.find('.'));
    }
    // The version the project is built as (its top-level project()).
    static std::string projectVersion()
    {
        std::ifstream in(testsupport::testPath("WEXCM_SOURCE_DIR") + "/CMakeLists.txt");
        std::stringstream text;
        text << in.rdbuf();
        std::smatch m;
        // The match refers to characters inside this string, so it has to be a named variable that
        // lives until the version is copied out.
        const std::string all = text.str();
        // The part before VERSION may span several lines but cannot pass the closing parenthesis,
        // so project(demo VERSION 1.2.3 LANGUAGES CXX) gives "1.2.3". If the file cannot be read
        // or nothing matches, the test is marked failed and an empty string is returned.
        EXPECT_TRUE(std::regex_search(all, m, std::regex(R"(project\([^)]*VERSION\s+([0-9.]+))")));
        return m.size() > 1 ? m[1].str() : std::string();
    }

    // The fields as decoded, against the truths, in order; "Date" lies in
    // [before, after].
    static void expectFields(const std::string& decoded,
                             const std::vector<std::pair<std::string, std::string>>& truths,
                             std::time_t before, std::time_t after)
    {
        std::vector<std::pair<std::string, std::string>> got;
        std::istringstream lines(decoded);
        for (std::string line; std::getline(lines, line);)
        {
            const std::size_t eq = line.find('=');
            // Splits at the first equals sign only, so a value may contain more of them. A line
            // without one keeps its full text as the name and gets a marker, which tells it apart
            // from a field whose value is empty.
            got.emplace_back(line.substr(0, eq),
                             eq == std::string::npos ? "<no value>" : line.substr(eq + 1));
        }
        // Checked first because the loop indexes both lists together. A failure here leaves only
        // this function, and the calling test goes on.
        ASSERT_EQ(got.size(), truths.size()) << decoded;
        for (std::size_t i = 0; i < got.size(); ++i)
        {
            SCOPED_TRACE(truths[i].first);
            EXPECT_EQ(got[i].first, truths[i].first);
            // The moment of creation cannot be known in advance, so the truth listed for this
            // field is just an empty placeholder that is never compared.
            if (truths[i].first == "ReportDetails/Date")
            {
                const long long made = testsupport::epochOfDmtf(got[i].second);
                EXPECT_GE(made, static_cast<long long>(before)) << got[i].second;
                EXPECT_LE(made, static_cast<long long>(after)) << got[i].second;
                continue;
            }
            EXPECT_EQ(got[i].second, truths[i].second);
        }
    }
};

TEST_F(ReportHeaders, EveryHeaderFieldOfTheInventoryAndTheMeteringReportAgainstItsTruth)
{
    // Taken before the first report is triggered. Both reports of this test are checked against
    // the same interval.
    const std::time_t before = std::time(nullptr);
    // The message names the action stored by SetUp and asks for a full report, and both values
    // must reappear in the header.
    ASSERT_EQ(run("doHardwareInventory",
                  std::string("<InventoryMessage MessageType='InventoryAction'><InventoryAction "
                              "ActionType='Predefined'><InventoryActionID>") +
                      OrvaneKovo::HINV_ACTION_ID +
                      "</InventoryActionID><ReportType>Full</ReportType></InventoryAction>"
                      "</InventoryMessage>"),
              0);
    // A made-up process stands for a metered program. Its name equals the rule's ExplorerFilename,
    // and no such program has to run or exist on disk.
    wbem::CIMInstance proc("TOVIK_Process");
    TOVIKNS2::setProperty(proc, "Name", base::String("tool"));
    TOVIKNS2::setProperty(proc, "ModulePath", base::String("/nonexistent/tool"));
    TOVIKNS2::setProperty(proc, "UserName", base::String("jdoe"));
    TOVIKNS2::setProperty(proc, "Handle", base::String("1"));
    const base::DateTime start = base::DateTime::getCurrent();
    // The shared identifier ties the start and the stop to one run. Both use the same time, so the
    // run has finished and has no length by the time the report is generated.
    OrvaneKovo::SoftwareMetering::saveStartTime(handle, "{run-1}", start, proc);
    OrvaneKovo::SoftwareMetering::saveStopTime(handle, "{run-1}", start, proc);
    ASSERT_EQ(run("doGenerateMeteringReport", ""), 0);
    // One second is added to widen the upper bound of the accepted interval.
    const std::time_t after = std::time(nullptr) + 1;

    auto hinv = lastTo("MP_HinvEndpoint");
    ASSERT_EQ(hinv["report"], "ok");
    // This value becomes the truth for ClientID below. Without the check, a report with no
    // identifier at all would match an empty expectation.
    ASSERT_FALSE(hinv["source_id"].empty());
    // The seven fields that open each header. Their order counts twice: expectFields compares by
    // position, and the metering part below replaces entries by index.
    const std::vector<std::pair<std::string, std::string>> machine = {
        {"Identification/Machine/ClientInstalled", "1"},
        {"Identification/Machine/ClientType", "1"},
        {"Identification/Machine/ClientID", hinv["source_id"]},
        {"Identification/Machine/ClientVersion", "WEX for ConfigMgr " + projectVersion()},
        {"Identification/Machine/NetBIOSName", shortHostName()},
        {"Identification/Machine/CodePage", "0409"},
        {"Identification/Machine/SystemDefaultLCID", "1033"},
    };
    // Takes the report's own fields by value and puts the machine's in front. The hardware
    // inventory thus expects 7 + 9 = 16 fields, the metering report 7 + 5 = 12.
    auto with = [&](std::vector<std::pair<std::string, std::string>> fields)
    {
        fields.insert(fields.begin(), machine.begin(), machine.end());
        return fields;
    };
    {
        SCOPED_TRACE("hardware inventory");
        expectFields(
            hinv["report_header_fields"],
            with({{"ReportDetails/ReportContent", "Inventory Data"},
                  {"ReportDetails/ReportType", "Full"},
                  {"ReportDetails/Date", ""},
                  {"ReportDetails/Version", "1.0"},
                  {"ReportDetails/Format", "1.0"},
                  {"InventoryAction@ActionType", "Predefined"},
                  {"InventoryAction/InventoryActionID", OrvaneKovo::HINV_ACTION_ID},
                  {"InventoryAction/Description", "Hardware"},
                  {"InventoryAction/InventoryActionLastUpdateTime", "20261201120000.000000+000"}}),
            before, after);
    }
    // The metering report arrives at another endpoint, and its result and header are noted under
    // keys of their own.
    auto swm = lastTo("MP_RelayEndpoint");
    ASSERT_EQ(swm["swm"], "ok");
    {
        SCOPED_TRACE("metering report");
        // The doubled backslash makes the expected text contain the characters \x0020 literally
        // where a space would be, unlike the plain space in "Inventory Data".
        auto fields = with({{"ReportDetails/ReportContent", "Software\\x0020Metering\\x0020Data"},
                            {"ReportDetails/ReportType", "Full"},
                            {"ReportDetails/Date", ""},
                            {"ReportDetails/Version", "1.0"},
                            {"ReportDetails/Format", "1.0"}});
        // Index 2 is ClientID and index 3 is ClientVersion in the machine list. The metering
        // report must carry the same identifier as the inventory, but the bare version: "1.2.3"
        // instead of "WEX for ConfigMgr 1.2.3".
        fields[2].second = hinv["source_id"];
        fields[3].second = projectVersion();
        expectFields(swm["swm_header_fields"], fields, before, after);
    }
}

// The software inventory's and the discovery report's headers, field by field
// as the hardware inventory's above: each names its own action, description
// and report type, and the machine's identification.
TEST_F(ReportHeaders, EveryHeaderFieldOfTheSoftwareInventoryAndTheDiscoveryAgainstItsTruth)
{
    install("schema/installed-programs.mof", "kovo/provider");
    // Adds two actions beside the hardware one from SetUp. The three update times differ, so a
    // discovery header that took its time from another action would not match.
    policy("instance of InventoryAction { InventoryActionID = \"" +
           std::string(OrvaneKovo::SINV_ACTION_ID) +
           "\"; InventoryActionLastUpdateTime = \"20261202120000.000000+000\"; };\n"
           "instance of InventoryAction { InventoryActionID = \"" +
           OrvaneKovo::DDR_ACTION_ID +
           "\"; InventoryActionLastUpdateTime = \"20261203120000.000000+000\"; };");
    // Builds the same trigger message as the hardware inventory test, with only the action and the
    // report type left open.
    const auto trigger = [](const char* id, const char* type)
    {
        return std::string(
                   "<InventoryMessage MessageType='InventoryAction'><InventoryAction "
                   "ActionType='Predefined'><InventoryActionID>") +
               id + "</InventoryActionID><ReportType>" + type +
               "</ReportType></InventoryAction></InventoryMessage>";
    };
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(run("doSoftwareInventory", trigger(OrvaneKovo::SINV_ACTION_ID, "Full")), 0);
    // The discovery report is sent by doComputerCreation and is looked up below under
    // MP_DdrEndpoint.
    ASSERT_EQ(run("doComputerCreation", trigger(OrvaneKovo::DDR_ACTION_ID, "Full")), 0);
    const std::time_t after = std::time(nullptr) + 1;

    auto sinv = lastTo("MP_SinvEndpoint");
    ASSERT_EQ(sinv["report"], "ok");
    ASSERT_FALSE(sinv["source_id"].empty());
    auto ddr = lastTo("MP_DdrEndpoint");
    ASSERT_EQ(ddr["report"], "ok");
    // ClientID comes from the software inventory request but is expected in both headers, so the
    // discovery report must identify the client by the same value.
    const std::vector<std::pair<std::string, std::string>> machine = {
        {"Identification/Machine/ClientInstalled", "1"},
        {"Identification/Machine/ClientType", "1"},
        {"Identification/Machine/ClientID", sinv["source_id"]},
        {"Identification/Machine/ClientVersion", "WEX for ConfigMgr " + projectVersion()},
        {"Identification/Machine/NetBIOSName", shortHostName()},
        {"Identification/Machine/CodePage", "0409"},
        {"Identification/Machine/SystemDefaultLCID", "1033"},
    };
    // Each row pairs a decoded header with the fields expected after the machine's seven: 8 for
    // the software inventory, 9 for the discovery. An update time appearing in the software
    // inventory would therefore already fail the count.
    const struct
    {
        const char* what;
        std::string decoded;
        std::vector<std::pair<std::string, std::string>> fields;  // after the machine's
    } reports[] = {
        {"software inventory",
         sinv["report_header_fields"],
         {{"ReportDetails/ReportContent", "Inventory Data"},
          {"ReportDetails/ReportType", "Full"},
          {"ReportDetails/Date", ""},
          {"ReportDetails/Version", "1.0"},
          {"ReportDetails/Format", "1.0"},
          {"InventoryAction@ActionType", "Predefined"},
          {"InventoryAction/InventoryActionID", OrvaneKovo::SINV_ACTION_ID},
          {"InventoryAction/Description", "Software"}}},
        {"discovery",
         ddr["report_header_fields"],
         {{"ReportDetails/ReportContent", "Inventory Data"},
          {"ReportDetails/ReportType", "Full"},
          {"ReportDetails/Date", ""},
          {"ReportDetails/Version", "1.0"},
          {"ReportDetails/Format", "1.0"},
          {"InventoryAction@ActionType", "Predefined"},
          {"InventoryAction/InventoryActionID", OrvaneKovo::DDR_ACTION_ID},
          {"InventoryAction/Description", "Discovery"},
          {"InventoryAction/InventoryActionLastUpdateTime", "20261203120000.000000+000"}}},
    };
    for (const auto& r : reports)
    {
        SCOPED_TRACE(r.what);
        // A new copy for each report, so the version replaced for the software inventory does not
        // carry over to the discovery, which keeps the long form.
        std::vector<std::pair<std::string, std::string>> fields = machine;
        // The software inventory names the bare version, as the metering
        // report does, and no last update time.
        if (std::string(r.what) == "software inventory") fields[3].second = projectVersion();
        fields.insert(fields.end(), r.fields.begin(), r.fields.end());
        expectFields(r.decoded, fields, before, after);
    }
}
}  // namespace kovotest
