// Hardware inventory, discovery and the software metering report through the
// object manager: the class collection over instances the engine serves, the
// custom inventory folder, the report the test management point receives and
// decodes (tests/mp/report_pages.py), and the failures that must not count
// as delivered.
#include "HardwareInventory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "MeteringReport.h"
#include "SMSInterfaceRepository.h"
#include "base/Clock.h"
#include "client-common/KovoConfig.h"
#include "client-common/SoftwareMeteringHistory.h"
#include "software/OrvanePackageInformation.h"
#include "support/RunCommand.h"
#include "support/TestManagementPoint.h"
#include "text/CIMPropertyHelpers.h"
#include "wbem/CIMDateTime.h"
#include "wbem/CIMQualifierType.h"

namespace kovotest
{
namespace
{
using OrvaneKovo::DDR_ACTION_ID;
using OrvaneKovo::HINV_ACTION_ID;

// Classes a provider would serve, here stored in the repository: the site
// names them Win32_TestDevice (root\cimv2) and CCM_ClientSecurityInformation
// (root\ccm); the mapping finds TOVIK_TestDevice and the kovo/ccm class.
const char* const DEVICES = R"(
class TOVIK_TestDevice { [Key] string DeviceID; string Name; boolean Present;
    string Path; uint32 Size; datetime Since; };
instance of TOVIK_TestDevice { DeviceID = "d1"; Name = "nullmodem"; Present = true;
    Path = "/dev/null"; Size = 5; Since = "00000000000000.000000:000"; };
instance of TOVIK_TestDevice { DeviceID = "d2"; Name = "true"; Present = false; };
)";
// One instance, so that the direct mode counts 1 for this class and the proxy mode, which skips
// it, leaves it out of the counts altogether.
const char* const SECURITY = R"(
class CCM_ClientSecurityInformation { [Key] string ID; };
instance of CCM_ClientSecurityInformation { ID = "s1"; };
)";

// Builds the message that the inventory methods parse, with the given action id as the one
// variable part. The id goes in unescaped, so it must hold no XML markup.
std::string trigger(const char* id)
{
    return std::string(
               "<InventoryMessage MessageType='InventoryAction'><InventoryAction "
               "ActionType='Predefined'><InventoryActionID>") +
           id +
           "</InventoryActionID><ReportType>Full</ReportType></InventoryAction>"
           "</InventoryMessage>";
}

// The machine, its policy and its management point for the tests below. GoogleTest makes a new
// fixture object for each test, so the requests that received() finds were made by that test.
class HardwareInventory : public SMSInterfaceRepository
{
protected:
    // Built with the fixture, before SetUp() runs: useManagementPoint() needs its ports for the
    // configuration.
    testsupport::TestManagementPoint mp;

    void SetUp() override
    {
        SMSInterfaceRepository::SetUp();
        // Schemas go in before instances: an instance can be stored only in a namespace that knows
        // its class, and policy() and item() below write to kovo/policy.
        install("schema/policy.mof", "kovo/policy");
        install("schema/cim/indications.mof", "kovo/status");
        install("schema/status.mof", "kovo/status");
        install("schema/hardware-inventory.mof", "root/cimv2");
        install("schema/client-common.mof", "kovo");
        wbem::MOF::storeMOF(DEVICES, handle, "root/cimv2");
        wbem::MOF::storeMOF(SECURITY, handle, "kovo/ccm");
        useManagementPoint();
        // Only the hardware action has an InventoryActionLastUpdateTime; the delivery test expects
        // this very text back from the report header.
        policy("instance of InventoryAction { InventoryActionID = \"" +
               std::string(HINV_ACTION_ID) +
               "\"; InventoryActionLastUpdateTime = \"20261201120000.000000+000\"; };\n"
               "instance of InventoryAction { InventoryActionID = \"" +
               DDR_ACTION_ID + "\"; };");
        // The list has a space after a comma, an empty entry and a property the class lacks. None
        // of them may leave a trace: d1 is reported with six properties, DeviceID to Since.
        item("i1", HINV_ACTION_ID, "Win32_TestDevice", "root\\cimv2",
             "DeviceID, Name,,Present, Path,Size,Since,Missing");
        // This class exists nowhere. It stands between two good items, so a collection that
        // stopped here would miss the instance of i3.
        item("i2", HINV_ACTION_ID, "Win32_NoSuchClass", "root\\cimv2", "Name");
        item("i3", HINV_ACTION_ID, "CCM_ClientSecurityInformation", "root\\ccm", "ID");
        // An item of the other action on the same class. It must not mix with i1: the hardware
        // report counts two devices, not four, and discovery carries DeviceID alone.
        item("i4", DDR_ACTION_ID, "Win32_TestDevice", "root\\cimv2", "DeviceID");
    }

    // Writes the connection settings and loads them, with extra as the last lines. Later calls
    // change one setting this way; the timeout cases rely on the extra of an earlier call being
    // gone after the next one.
    void useManagementPoint(const std::string& extra = "")
    {
        config("wexcm.site_code = TST\nwexcm.mpe = " +
               std::string(testsupport::TestManagementPoint::LOOPBACK_FQDN) +
               "\nwexcm.mpe.port = " + std::to_string(mp.httpPort()) + "\nwexcm.mpe.secureport = " +
               std::to_string(mp.httpsPort()) + "\nwexcm.connect_timeout = 10\n" + extra);
        OrvaneKovo::loadConfigFile();
    }
    // Adds to what is already stored in kovo/policy, so a test can call it after SetUp() to bring
    // in further instances, such as a second metering rule.
    void policy(const std::string& mof) { wbem::MOF::storeMOF(mof.c_str(), handle, "kovo/policy"); }
    // Sets the properties one by one rather than through MOF text, where the backslash of a
    // namespace such as root\cimv2 would have to be escaped.
    void item(const char* id, const char* action, const char* cls, const char* ns,
              const char* properties)
    {
        wbem::CIMInstance i("InventoryDataItem");
        TOVIKNS2::setProperty(i, "ItemID", base::String(id));
        TOVIKNS2::setProperty(i, "InventoryActionID", base::String(action));
        TOVIKNS2::setProperty(i, "ItemClass", base::String(cls));
        TOVIKNS2::setProperty(i, "Namespace", base::String(ns));
        TOVIKNS2::setProperty(i, "Properties", base::String(properties));
        handle->createInstance("kovo/policy", i);
    }

    using Outcome = ActionResult;
    // Calls the method as the object manager would and returns its outcome: rval is 0 or 1 in
    // these tests, error holds the text and instance the returned figures.
    Outcome run(const char* method, const std::string& trig)
    {
        return callAction(method, "{policy}", trig);
    }

    // The notes of the requests to one endpoint, in order.
    std::vector<std::map<std::string, std::string>> received(const std::string& endpoint)
    {
        // The notes are copied, so a test may read its copy with operator[], which adds an empty
        // string for a missing key. A note the server never made then fails a comparison with
        // "ok".
        std::vector<std::map<std::string, std::string>> out;
        for (const auto& r : mp.requests())
        {
            auto e = r.notes.find("endpoint");
            if (e != r.notes.end() && e->second == endpoint) out.push_back(r.notes);
        }
        return out;
    }

    // Parameters for the direct mode, in which the security information is collected too; the
    // proxy case in the collection test sets the other mode.
    OrvaneKovo::MPParametersRef direct()
    {
        OrvaneKovo::MPParametersRef p(new OrvaneKovo::MPParameters);
        p->m_commMode = OrvaneKovo::E_MP_DIRECT;
        return p;
    }
};

// Checks the rendering alone, without policy or server. The instance holds values whose text could
// mislead a renderer that goes by text and not by type: the string "true", a path holding "null",
// an empty string.
TEST_F(HardwareInventory, XMeLizeWritesValuesByTheirTypes)
{
    wbem::CIMInstance inst("T");
    TOVIKNS2::setProperty(inst, "Flag", true);
    TOVIKNS2::setProperty(inst, "Off", false);
    TOVIKNS2::setProperty(inst, "Word", base::String("true"));
    TOVIKNS2::setProperty(inst, "Dev", base::String("/dev/null"));
    TOVIKNS2::setProperty(inst, "Empty", base::String(""));
    TOVIKNS2::setProperty(inst, "N", base::UInt32(7));
    // Two ways of having no value: Gone is set to null and Absent, named in the list below, is not
    // set at all. Neither gives an element, unlike Empty.
    inst.setProperty("Gone", wbem::CIMValue());
    // Rendered apart from the others further down, because its text is the current time and cannot
    // stand in a table of fixed texts.
    inst.setProperty("Zero", wbem::CIMValue(wbem::CIMDateTime("00000000000000.000000:000")));
    inst.setProperty("Span", wbem::CIMValue(wbem::CIMDateTime("00000001000000.000000:000")));
    wbem::XMLNode node("T");
    // Ten names between spaces and an empty entry; Gone and Absent fall away, which leaves the
    // eight elements of the table. They come in the order of this list, not in the order the
    // properties were set.
    OrvaneKovo::XMeLize(inst, node, " Flag,Off,, Word,Dev,Empty,N,Gone,Absent,Span,N");
    struct Case
    {
        const char* name;
        const char* text;
        const char* why;
    } cases[] = {
        {"Flag", "1", "a boolean is 1"},
        {"Off", "0", "and 0"},
        {"Word", "true", "a string that reads true stays a string"},
        {"Dev", "/dev/null", "a value holding null is still a value"},
        {"Empty", "", "an empty string is an element with no text"},
        {"N", "7", "numbers as their text"},
        {"Span", "00000001000000.000000:000", "an interval other than zero stays"},
        {"N", "7", "a name listed twice gives two elements"},
    };
    const wbem::XMLNodeArray children = node.getChildren();
    // Must stop the test on a mismatch, since the loop indexes the children by the number of the
    // case.
    ASSERT_EQ(children.size(), std::size(cases)) << node.toString();
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(cases[i].why);
        EXPECT_EQ(children[i].getName(), cases[i].name);
        EXPECT_EQ(children[i].getText(), cases[i].text);
    }
    wbem::XMLNode zero("T");
    OrvaneKovo::XMeLize(inst, zero, "Zero");
    ASSERT_EQ(zero.getChildren().size(), 1u);
    EXPECT_NE(zero.getChildren()[0].getText(), "00000000000000.000000:000")
        << "the zero interval is the time of rendering";
}

TEST_F(HardwareInventory, CollectsEachNamedClassUnderTheSiteNamesAndContainsFailures)
{
    // Instances from the custom folder are keyed by class name. These carry the site's name for
    // the class, not TOVIK_TestDevice, and are matched against ItemClass as it stands.
    OrvaneKovo::noIdMOFMap_t custom;
    wbem::CIMInstance local("Win32_TestDevice");
    TOVIKNS2::setProperty(local, "DeviceID", base::String("custom"));
    custom["Win32_TestDevice"].push_back(local);
    custom["win32_testdevice"].push_back(local);  // another case: another class
    wbem::XMLNodeArray nodes;
    OrvaneKovo::ClassCounts counts;
    // Takes the custom instances out of the map as it uses them, so the caller's map shrinks: of
    // the two keys, the one in lower case is left afterwards.
    OrvaneKovo::collectInventoryClasses(handle, HINV_ACTION_ID, direct(), custom, nodes, counts);

    // Three devices are the custom one plus d1 and d2 from the repository. Win32_NoSuchClass has
    // no entry at all, not one with zero.
    EXPECT_EQ(counts, (OrvaneKovo::ClassCounts{{"CCM_ClientSecurityInformation", 1},
                                               {"Win32_TestDevice", 3}}));
    // Three devices and one security instance; the check must stop the test, as nodes[0] is read
    // next.
    ASSERT_EQ(nodes.size(), 4u);
    // The custom instance has DeviceID alone, so the other properties that i1 lists add no
    // elements.
    EXPECT_EQ(nodes[0].toString(),
              "<Instance ParentClass=\"Win32_TestDevice\" Class=\"Win32_TestDevice\" "
              "Namespace=\"root\\cimv2\" Content=\"New\"><Win32_TestDevice><DeviceID>custom"
              "</DeviceID></Win32_TestDevice></Instance>")
        << "custom instances come first, under the site's class and namespace";
    EXPECT_EQ(custom.size(), 1u) << "only the exact class name is taken";
    EXPECT_TRUE(log->hasMessage("HWI class not found")) << "the missing class is logged";

    // Through the proxy the security information is never enumerated.
    OrvaneKovo::MPParametersRef proxy(new OrvaneKovo::MPParameters);
    proxy->m_commMode = OrvaneKovo::E_MP_PROXY_SSL;
    // Emptied so that the figures below belong to the proxy run alone. With no custom instances
    // either, the count falls from three devices to two.
    nodes.clear();
    counts.clear();
    OrvaneKovo::noIdMOFMap_t none;
    OrvaneKovo::collectInventoryClasses(handle, HINV_ACTION_ID, proxy, none, nodes, counts);
    EXPECT_EQ(counts, (OrvaneKovo::ClassCounts{{"Win32_TestDevice", 2}}));
    EXPECT_TRUE(log->hasMessage(
        "Provider \"CCM_ClientSecurityInformation\" should be disabled in the current mode."));
}

// Fills the folder with files that differ in one respect each, loads it once and checks which
// instances came through and what was logged about the rest.
TEST_F(HardwareInventory, TheCustomFolderRunsOnlyTrustedScripts)
{
    const std::string dir = "var/opt/brindle/wexcm/noidmofs";
    // The extension in capitals counts as well: this instance is expected in the result.
    root.write(dir + "/a.MOF", "instance of Win32_Extra { Name = \"from-mof\"; };\n");
    // Does not parse. It must cost no more than a log line, with the other files still loaded.
    root.write(dir + "/bad.mof", "instance of {\n");
    // Valid MOF under another extension, so the file name alone keeps it out; if it were read,
    // "never" would show among the names.
    root.write(dir + "/readme.txt", "instance of Win32_Extra { Name = \"never\"; };\n");
    // The mode is set by chmod after the write, because chmod is not subject to the umask; a mode
    // given at creation could lose the very bit a case depends on.
    const auto script = [&](const char* name, const std::string& body, mode_t mode)
    {
        const std::string path = root.write(dir + "/" + name, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), mode);
    };
    // The single quotes are for the shell, so that the double quotes of the MOF text reach the
    // output.
    const auto printing = [](const char* value)
    { return std::string("echo 'instance of Win32_Extra { Name = \"") + value + "\"; };'"; };
    script("ok.sh", printing("from-script"), 0755);
    // The last digit of 0757 is 4+2+1 and contains the write bit for others, which the 5 of 0755
    // does not. The script would print a good instance, so its mode is the one thing against it.
    script("open.sh", printing("world-writable"), 0757);
    // With exec the sleep takes over the shell's process instead of becoming its child, so ending
    // that process leaves nothing behind. Thirty seconds are far beyond the limit of one set
    // below.
    script("slow.sh", "exec sleep 30", 0755);
    ::symlink((root.path() + "/" + dir + "/ok.sh").c_str(),
              (root.path() + "/" + dir + "/link.sh").c_str());
    ::chmod(root.path().c_str(), 0755);
    // Gives each folder down to the scripts a fixed mode, so that the result does not hang on the
    // umask the test was started with.
    for (const std::string& d :
         {std::string("var"), std::string("var/opt"), std::string("var/opt/brindle"),
          std::string("var/opt/brindle/wexcm"), dir})
    {
        ::chmod((root.path() + "/" + d).c_str(), 0755);
    }
    // Has to come before the load: with a limit of one second slow.sh is cut off early and the
    // test does not wait for its sleep.
    useManagementPoint("wexcm.custom_inventory.timeout = 1\n");

    OrvaneKovo::noIdMOFMap_t map;
    OrvaneKovo::loadNoIDMOFs(map);
    // Both accepted files give instances of the same class, hence one key.
    ASSERT_EQ(map.size(), 1u);
    std::vector<std::string> names;
    for (const wbem::CIMInstance& i : map["Win32_Extra"])
    {
        names.push_back(i.getPropertyValue("Name").toString().c_str());
    }
    // The order in which a folder lists its files is not defined, so the names are sorted before
    // they are compared.
    std::sort(names.begin(), names.end());
    // The whole list is compared, duplicates included: had link.sh been run as well, "from-script"
    // would stand here twice.
    EXPECT_EQ(names, (std::vector<std::string>{"from-mof", "from-script"}));
    EXPECT_TRUE(log->hasMessage("Error Attempting to Compile No ID MOF File: bad.mof"));
    EXPECT_TRUE(log->hasMessage("open.sh\": it is writable by others (mode 0757)"));
    EXPECT_TRUE(log->hasMessage("link.sh\": it is a symbolic link"));
    EXPECT_TRUE(log->hasMessage("Failed to execute noid script")) << "slow.sh met its limit";

    // The time limit: an optional setting, always a usable number.
    struct Case
    {
        // A missing or unreadable number gives 60; a number is held between 1 and 3600, so 0
        // becomes 1, 99999 becomes 3600 and 90 stays.
        const char* conf;
        int seconds;
    } cases[] = {{"", 60},
                 {"wexcm.custom_inventory.timeout = soon\n", 60},
                 {"wexcm.custom_inventory.timeout = 0\n", 1},
                 {"wexcm.custom_inventory.timeout = 99999\n", 3600},
                 {"wexcm.custom_inventory.timeout = 90\n", 90}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.conf);
        useManagementPoint(c.conf);
        EXPECT_EQ(OrvaneKovo::customInventoryTimeout(), c.seconds);
    }
}

// Runs both methods from trigger to server. The two reports go to different endpoints, so each can
// be counted on its own.
TEST_F(HardwareInventory, TheSiteReceivesTheInventoryAndTheDiscoveryReport)
{
    const Outcome hinv = run("doHardwareInventory", trigger(HINV_ACTION_ID));
    ASSERT_EQ(hinv.rval, 0) << hinv.error;
    ASSERT_FALSE(hinv.instance.isNull());
    // One security instance and two devices. ClassName and ClassCount are parallel lists: the
    // first count, 1, belongs to the first class, and the counts add up to NumInstances.
    EXPECT_EQ(hinv.instance.getPropertyValue("NumInstances").toString(), "3");
    EXPECT_EQ(hinv.instance.getPropertyValue("ClassName").toString(),
              "CCM_ClientSecurityInformation,Win32_TestDevice");
    EXPECT_EQ(hinv.instance.getPropertyValue("ClassCount").toString(), "1,2");

    const Outcome ddr = run("doComputerCreation", trigger(DDR_ACTION_ID));
    ASSERT_EQ(ddr.rval, 0) << ddr.error;

    const auto reports = received("MP_HinvEndpoint");
    ASSERT_EQ(reports.size(), 1u);
    auto n = reports[0];
    EXPECT_EQ(n["report"], "ok");
    EXPECT_EQ(n["report_header"], "ok");
    EXPECT_EQ(n["payload_signature"], "ok") << "signed by the client";
    EXPECT_EQ(n["envelope_check"], "ok") << "headers and hooks as the site requires them";
    EXPECT_EQ(n["report_action_id"], HINV_ACTION_ID);
    EXPECT_EQ(n["report_description"], "Hardware");
    EXPECT_EQ(n["report_action_type"], "Predefined");
    EXPECT_EQ(n["report_classes"], "CCM_ClientSecurityInformation=1;Win32_TestDevice=2");
    // The header against the envelope (the client id it is signed for), the
    // host name up to its first dot and the action's policy.
    char host[256] = {};
    // The buffer is zeroed and one byte is held back from the call, so the name ends in a null
    // even if it was cut, a case in which POSIX does not promise one.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    // A host name without a dot is kept whole: find() then returns npos and substr() takes
    // everything.
    const std::string shortName = std::string(host).substr(0, std::string(host).find('.'));
    EXPECT_EQ(n["report_client_id"], n["source_id"]);
    // Needed beside the comparison above, which two missing ids would also pass.
    EXPECT_FALSE(n["report_client_id"].empty());
    EXPECT_EQ(n["report_netbios"], shortName);
    EXPECT_EQ(n["report_last_update"], "20261201120000.000000+000")
        << "InventoryActionLastUpdateTime of the action's policy";
    // One line per instance, expected in the order of the items i1 and i3, whereas the class
    // counts above put CCM_ClientSecurityInformation first.
    const base::StringArray lines = base::String(n["report_instances"].c_str()).tokenize("\n");
    ASSERT_EQ(lines.size(), 3u) << n["report_instances"];
    // Compared only as far as "Since=", because the text after it is the time of the report.
    EXPECT_TRUE(
        lines[0].startsWith("Win32_TestDevice|DeviceID=d1|Name=nullmodem|Present=1|"
                            "Path=/dev/null|Size=5|Since="))
        << lines[0];
    EXPECT_EQ(lines[0].indexOf("00000000000000.000000:000"), base::String::npos)
        << "the zero interval went out as the time of the report";
    // Path, Size and Since were never set for d2 and leave no field, while Present=0 shows that
    // false is a value and not a missing one.
    EXPECT_EQ(lines[1], "Win32_TestDevice|DeviceID=d2|Name=true|Present=0");
    EXPECT_EQ(lines[2], "CCM_ClientSecurityInformation|ID=s1");
    const auto discovery = received("MP_DdrEndpoint");
    ASSERT_EQ(discovery.size(), 1u);
    n = discovery[0];
    EXPECT_EQ(n["report"], "ok");
    EXPECT_EQ(n["report_description"], "Discovery");
    EXPECT_EQ(n["hook"], "clientauth") << "signed: the policy names no signing of its own";
    EXPECT_EQ(n["payload_signature"], "ok");
    EXPECT_EQ(n["envelope_check"], "ok") << "headers and hooks as the site requires them";
    EXPECT_EQ(n["report_classes"], "Win32_TestDevice=2");
    EXPECT_EQ(n["report_instances"], "Win32_TestDevice|DeviceID=d1\nWin32_TestDevice|DeviceID=d2")
        << "the one property the discovery item names, of each device";
    EXPECT_EQ(n["report_client_id"], n["source_id"]);
    EXPECT_EQ(n["report_netbios"], shortName);
}

// Two cases fail at the server, two before anything is sent. In all of them the caller must see an
// error and no figures.
TEST_F(HardwareInventory, WhatTheSiteDidNotTakeIsAFailure)
{
    struct Case
    {
        // An empty fault means the server behaves normally; posted tells whether a request is
        // expected to arrive at all.
        const char* fault;
        std::string trig;
        const char* error;
        bool posted;
    } cases[] = {
        {"message-500", trigger(HINV_ACTION_ID), "500", true},
        {"message-error-page", trigger(HINV_ACTION_ID), "error page", true},
        {"", "<InventoryMessage", "could not be parsed", false},
        {"", trigger("{00000000-0000-0000-0000-000000000099}"), "Hardware inventory is disabled.",
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.error);
        // Set for every case, so the empty string also clears the fault of the case before.
        mp.setFault(c.fault);
        // The server keeps its requests across the loop, so each case is measured by the increase.
        const std::size_t before = received("MP_HinvEndpoint").size();
        const Outcome o = run("doHardwareInventory", c.trig);
        EXPECT_EQ(o.rval, 1);
        EXPECT_NE(o.error.indexOf(c.error), base::String::npos) << o.error;
        // Null rather than 0: a zero would read as a report that was delivered with nothing in it.
        EXPECT_TRUE(o.instance.getPropertyValue("NumInstances").isNull());
        EXPECT_EQ(received("MP_HinvEndpoint").size(), before + (c.posted ? 1 : 0));
    }
}

// Adds to the inventory machine a metering policy and a history of two runs, which each test then
// reports, fails to report or leaves alone.
class MeteringReport : public HardwareInventory
{
protected:
    void SetUp() override
    {
        // Goes first, as policy() below needs the schemas it installs.
        HardwareInventory::SetUp();
        policy(
            "instance of CCM_SoftwareMeteringClientConfig { SiteSettingsKey = 1; Enabled = "
            "true; };\n"
            "instance of CCM_SoftwareMeteringRule { RuleID = \"TST00001\"; ExplorerFilename = "
            "\"tool\"; FileVersion = \"*\"; };");
        // Two runs of an unpackaged program: one ended, one whose process
        // (this test) still runs.
        wbem::CIMInstance proc("TOVIK_Process");
        TOVIKNS2::setProperty(proc, "Name", base::String("tool"));
        // No file and no package stands behind this path, so the product fields are expected empty
        // and the file size 0.
        TOVIKNS2::setProperty(proc, "ModulePath", base::String("/nonexistent/tool"));
        TOVIKNS2::setProperty(proc, "UserName", base::String("jdoe"));
        TOVIKNS2::setProperty(proc, "Handle", base::String("1"));
        const base::DateTime start = base::getClock().now();
        // Start and stop share one time, which a later test uses: for {run-1} the two must come
        // back equal.
        OrvaneKovo::SoftwareMetering::saveStartTime(handle, "{run-1}", start, proc);
        OrvaneKovo::SoftwareMetering::saveStopTime(handle, "{run-1}", start, proc);
        // The same instance is used again with the handle of this test's own process, which is
        // sure to be alive when the report is made.
        TOVIKNS2::setProperty(proc, "Handle", base::String(std::to_string(::getpid())));
        // No stop time follows, so this run stays open and is reported with status 1.
        OrvaneKovo::SoftwareMetering::saveStartTime(handle, "{run-2}", start, proc);
    }
    // Counts the runs still held: two after SetUp(), still two when a report fails, one after a
    // successful report, when the ended run is dropped.
    std::size_t history()
    {
        return OrvaneKovo::SoftwareMetering::getHistoricalMeteringInstances(handle).size();
    }
};

TEST_F(MeteringReport, TheUsageReportReachesTheSiteAndOnlyThenFinishedRunsGo)
{
    const Outcome o = run("doGenerateMeteringReport", "");
    ASSERT_EQ(o.rval, 0) << o.error;
    // The two runs belong to one program and count as one.
    EXPECT_EQ(o.instance.getPropertyValue("NumMeteredApps").toString(), "1");
    const auto reports = received("MP_RelayEndpoint");
    ASSERT_EQ(reports.size(), 1u);
    auto n = reports[0];
    EXPECT_EQ(n["file_type"], "SWM");
    EXPECT_EQ(n["swm"], "ok");
    EXPECT_EQ(n["swm_header"], "ok");
    EXPECT_EQ(n["swm_products"], "//");
    // The last field is the status: 0 for the run that ended, 1 for the one still going.
    EXPECT_EQ(n["swm_runs"], "tool|{run-1}|jdoe|0;tool|{run-2}|jdoe|1");
    EXPECT_EQ(history(), 1u) << "the ended run went, the running one stays";
}

// Every field of the usage report as the site decodes it (swm_records),
// with a run of a program that a package of this machine owns: the product
// and file fields against dpkg-query's answer for that package (Maintainer,
// Package, Version, and the summary: the first line of Description), the
// file's size against its size on disk
// (KiB, rounded down), the times against those the test saved (swm_times,
// the site's reading of the DMTF texts). The running run's end is the time
// of the report, which changes by itself: it is only bounded.
TEST_F(MeteringReport, EveryFieldOfTheUsageReportAgainstItsSource)
{
    // The path the package database names (on a merged-/usr machine dpkg
    // knows /bin/sleep, not /usr/bin/sleep).
    const char* const program = "/bin/sleep";
    // The package locators are made once per process, under the host root
    // set at the time; an earlier test of this program may have made them
    // under its own machine's folder. This one asks the real machine's.
    TOVIKNS2::resetPackageLocators();
    // The answer has the form "package: path", and the part before the first colon is the package.
    // Where dpkg-query is missing or knows no owner there is no colon, and the test is skipped.
    const std::string owner =
        testsupport::runOutput(std::string("dpkg-query -S ") + program + " 2>/dev/null");
    if (owner.find(':') == std::string::npos) GTEST_SKIP() << "no package owns " << program;
    const std::string package = owner.substr(0, owner.find(':'));
    // The single quotes around the format keep the shell from expanding ${...} as a variable of
    // its own; dpkg-query has to see it.
    const auto field = [&](const char* name)
    {
        return testsupport::runOutput("dpkg-query -W -f '${" + std::string(name) + "}' '" +
                                      package + "'");
    };
    // The rule from SetUp() names only "tool"; without this one the run of sleep would match no
    // rule.
    policy(
        "instance of CCM_SoftwareMeteringRule { RuleID = \"TST00002\"; ExplorerFilename = "
        "\"sleep\"; FileVersion = \"*\"; };");
    wbem::CIMInstance proc("TOVIK_Process");
    TOVIKNS2::setProperty(proc, "Name", base::String("sleep"));
    TOVIKNS2::setProperty(proc, "ModulePath", base::String(program));
    TOVIKNS2::setProperty(proc, "UserName", base::String("asmith"));
    TOVIKNS2::setProperty(proc, "Handle", base::String("2"));
    // The second argument is microseconds. 250000 and 750000 are a quarter and three quarters of a
    // second, which a double holds exactly, so the times can be compared as numbers below.
    const base::DateTime start(std::time_t(1797000000), 250000);
    const base::DateTime end(std::time_t(1797000042), 750000);
    OrvaneKovo::SoftwareMetering::saveStartTime(handle, "{run-3}", start, proc);
    OrvaneKovo::SoftwareMetering::saveStopTime(handle, "{run-3}", end, proc);
    // Taken on both sides of the call, to bound the one time that cannot be known beforehand.
    const std::time_t before = std::time(nullptr);
    const Outcome o = run("doGenerateMeteringReport", "");
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(o.rval, 0) << o.error;
    const auto reports = received("MP_RelayEndpoint");
    ASSERT_EQ(reports.size(), 1u);
    auto n = reports[0];
    ASSERT_EQ(n["swm"], "ok");
    EXPECT_EQ(n["swm_elements"], "ok");
    // Writes a field the way the records do, so that a bar or a line break inside it cannot pass
    // for a separator: "a|b" becomes "a\|b".
    const auto escaped = [](const std::string& t)
    {
        std::string out;
        for (const char c : t)
            out += c == '|'    ? std::string("\\|")
                   : c == '\n' ? std::string("\\n")
                               : std::string(1, c);
        return out;
    };
    const std::string version = escaped(field("Version"));
    // The integer division drops the rest: 35000 bytes are 34 KiB.
    const std::string size = std::to_string(std::filesystem::file_size(program) / 1024);
    // The records without their times, which swm_times checks.
    std::vector<std::string> records;
    std::istringstream lines(n["swm_records"]);
    for (std::string line; std::getline(lines, line);)
    {
        for (const char* t : {"|StartTime=", "|EndTime="})
        {
            const std::size_t at = line.find(t);
            // Must stop the test here, as erase() throws when given npos for a position.
            ASSERT_NE(at, std::string::npos) << line;
            // Removes the field from its own bar up to the next one; the search starts at at + 1
            // to step over the first. If the field were last, the length would come out past the
            // end and erase() would stop there.
            line.erase(at, line.find('|', at + 1) - at);
        }
        records.push_back(line);
    }
    EXPECT_EQ(records,
              (std::vector<std::string>{
                  "CompanyName=|ProductName=|ProductVersion=|ProductLanguage=0|FileDescription=|"
                  "FileVersion=|FileName=tool|FileSize=0|MeteredDataID={run-1}|UserName=jdoe|"
                  "Status=0",
                  "CompanyName=|ProductName=|ProductVersion=|ProductLanguage=0|FileDescription=|"
                  "FileVersion=|FileName=tool|FileSize=0|MeteredDataID={run-2}|UserName=jdoe|"
                  "Status=1",
                  "CompanyName=" + escaped(field("Maintainer")) + "|ProductName=" + package +
                      "|ProductVersion=" + version +
                      "|ProductLanguage=0|FileDescription=" + escaped(field("binary:Summary")) +
                      "|FileVersion=" + version + "|FileName=sleep|FileSize=" + size +
                      "|MeteredDataID={run-3}|UserName=asmith|Status=0",
              }))
        << "unpackaged: no product, no file size (the file is missing); run-2 still runs";
    std::map<std::string, std::pair<double, double>> times;
    std::istringstream timeText(n["swm_times"]);
    for (std::string t; std::getline(timeText, t, ';');)
    {
        // An entry reads id, start and end between bars. In "{run-3}|1797000000.25|1797000042.75"
        // a is 7 and b is 21, so the start is the 13 characters from position 8.
        const std::size_t a = t.find('|');
        const std::size_t b = t.find('|', a + 1);
        times[t.substr(0, a)] = {std::stod(t.substr(a + 1, b - a - 1)), std::stod(t.substr(b + 1))};
    }
    // Without this check a missing {run-1} would be added by operator[] as a pair of zeros, and
    // the comparison of its two times would pass.
    ASSERT_EQ(times.size(), 3u) << n["swm_times"];
    EXPECT_DOUBLE_EQ(times["{run-3}"].first, 1797000000.25) << "the saved start";
    EXPECT_DOUBLE_EQ(times["{run-3}"].second, 1797000042.75) << "the saved end";
    EXPECT_EQ(times["{run-1}"].first, times["{run-1}"].second) << "saved with one time";
    EXPECT_GE(times["{run-2}"].second, double(before)) << "still running: the report's time";
    // time() cuts to whole seconds, so a report made at after + 0.9 is still in time; hence the
    // one second added. The lower bound needs none, being cut downwards already.
    EXPECT_LE(times["{run-2}"].second, double(after) + 1);
}

TEST_F(MeteringReport, AFailedPostKeepsTheHistoryAndTellsTheSite)
{
    mp.setFault("message-500");
    const Outcome o = run("doGenerateMeteringReport", "");
    EXPECT_EQ(o.rval, 1);
    // The failure status message met the same refusal: the outer handler
    // reports the run.
    EXPECT_TRUE(o.error.startsWith("Error reporting Metering Report to MP")) << o.error;
    // Even the ended run stays, since the site never took the report that held it.
    EXPECT_EQ(history(), 2u);
    mp.setFault("");
    const Outcome again = run("doGenerateMeteringReport", "");
    EXPECT_EQ(again.rval, 0) << again.error;
    // The latest request is the one that counts, whatever the failed attempt left on record.
    EXPECT_EQ(received("MP_RelayEndpoint").back()["swm_runs"],
              "tool|{run-1}|jdoe|0;tool|{run-2}|jdoe|1")
        << "the run the failed report held is reported again";
}

// Unlike the refusal in the previous test, this fault lets the status message through to its own
// endpoint, where its contents can be checked.
TEST_F(MeteringReport, TheFailureStatusMessageCarriesTheError)
{
    mp.setFault("message-error-page");
    const Outcome o = run("doGenerateMeteringReport", "");
    EXPECT_EQ(o.rval, 1);
    std::size_t statuses = 0;
    for (const auto& n : received("StatusReceiver"))
    {
        // Other status messages may arrive at the same endpoint, so the class decides. at() is
        // used because the notes are const here; a missing note throws and fails the test.
        if (n.at("status_class") != "SWMtr_Status_Send_UsageReport_Failed") continue;
        ++statuses;
        EXPECT_EQ(n.at("status.UsageReportFilename"), "not used");
        EXPECT_NE(n.at("status.ErrorCode").find("error page"), std::string::npos);
    }
    // Guards the loop above, which would check nothing if no such message had come.
    EXPECT_EQ(statuses, 1u);
    EXPECT_EQ(history(), 2u);
}

TEST_F(MeteringReport, DisabledMeteringSendsNothing)
{
    // Takes away the configuration but leaves the rule and both runs in place, so the missing
    // configuration alone explains the silence. The key must match the SiteSettingsKey = 1 stored
    // in SetUp().
    handle->deleteInstance("kovo/policy",
                           wbem::CIMObjectPath("CCM_SoftwareMeteringClientConfig", "kovo/policy")
                               .setKeyValue("SiteSettingsKey", wbem::CIMValue(base::UInt32(1))));
    const Outcome o = run("doGenerateMeteringReport", "");
    EXPECT_EQ(o.rval, 0);
    EXPECT_EQ(o.error, "") << "success keeps no error text in the out-parameter";
    EXPECT_EQ(o.instance.getPropertyValue("ErrorMessage").toString(), "")
        << "the frame's text, not the handler's";
    EXPECT_TRUE(received("MP_RelayEndpoint").empty());
    // Nothing was reported, so even the ended run is still held.
    EXPECT_EQ(history(), 2u);
}
}  // namespace
}  // namespace kovotest
