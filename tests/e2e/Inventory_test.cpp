// Hardware inventory, discovery and the metering report end to end: the
// policy cycle stores the test MP's inventory policy, the daemon runs the
// three actions on their schedules, and the test MP verifies and decodes what
// it receives (tests/mp/report_pages.py).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "SystemUnderTest.h"
#include "support/TempDir.h"
#include "wbem/CIMInstance.h"

namespace
{
// The site's class names of the test MP's inventory items, with the local
// class the client's mapping gives each (root/cimv2).
const struct
{
    const char* site;
    const char* local;
} HARDWARE_CLASSES[] = {
    {"Win32_Processor", "TOVIK_Processor"},
    {"Win32_LogicalDisk", "TOVIK_LogicalDisk"},
    {"Win32_NetworkAdapter", "TOVIK_NetworkAdapter"},
    {"Win32_BIOS", "TOVIK_BIOS"},
    {"Win32_ComputerSystem", "TOVIK_ComputerSystem"},
    {"Win32_OperatingSystem", "TOVIK_OperatingSystem"},
};

// The client information classes discovery reports (root\ccm at the site,
// kovo/ccm here).
const struct
{
    const char* site;
    const char* local;
} DISCOVERY_CLASSES[] = {
    {"CCM_System", "Orvane_System"},
    {"CCM_CCM_AD_Site_Info", "Orvane_CCM_AD_Site_Info"},
    {"CCM_SMS_Authority", "Orvane_SMS_Authority"},
    {"CCM_CCM_Computer_System", "Orvane_CCM_Computer_System"},
    {"CCM_CCM_Client", "Orvane_CCM_Client"},
    {"CCM_CCM_Discovery_Data", "Orvane_CCM_Discovery_Data"},
    {"CCM_ClientSecurityInformation", "CCM_ClientSecurityInformation"},
    {"CCM_CCM_Client_Identification", "Orvane_CCM_Client_Identification"},
    {"CCM_CCM_Network_Adapter_Config", "Orvane_CCM_Network_Adapter_Config"},
};

std::map<std::string, int> parseCounts(const std::string& text)
{
    std::map<std::string, int> out;
    std::istringstream in(text);
    std::string piece;
    while (std::getline(in, piece, ';'))
    {
        const auto eq = piece.find('=');
        if (eq != std::string::npos) out[piece.substr(0, eq)] = std::stoi(piece.substr(eq + 1));
    }
    return out;
}

TEST(InventoryEndToEnd, TheDaemonReportsInventoryDiscoveryAndUsageToTheSite)
{
    e2etest::SystemUnderTest sut({"registration=0", "policy_set=base+inventory"});
    const std::string failed = sut.start();
    if (failed.find("no user") == 0) GTEST_SKIP() << failed;
    ASSERT_EQ(failed, "") << sut.daemonLogs();

    sut.recordFinishedMeteredRun();

    // The policy cycle: from here on the daemon schedules the actions.
    base::String error;
    ASSERT_EQ(sut.invoke("updateSMSPolicy", &error), 0) << error << sut.daemonLogs();

    const auto hinv = sut.waitForRequests("MP_HinvEndpoint", 1, 240);
    const auto ddr = sut.waitForRequests("MP_DdrEndpoint", 1, 240);
    const auto swm = sut.waitForRequests("MP_RelayEndpoint", 1, 240);
    ASSERT_EQ(hinv.size(), 1u) << sut.daemonLogs();
    ASSERT_EQ(ddr.size(), 1u) << sut.daemonLogs();
    ASSERT_EQ(swm.size(), 1u) << sut.daemonLogs();

    auto n = hinv[0];
    EXPECT_EQ(n["report"], "ok");
    EXPECT_EQ(n["report_header"], "ok");
    EXPECT_EQ(n["payload_signature"], "ok");
    EXPECT_EQ(n["clientid_signature"], "ok");
    EXPECT_EQ(n["report_action_id"], "{00000000-0000-0000-0000-000000000001}");
    const std::map<std::string, int> counts = parseCounts(n["report_classes"]);
    for (const auto& c : HARDWARE_CLASSES)
    {
        SCOPED_TRACE(c.site);
        const auto found = counts.find(c.site);
        const int count = found == counts.end() ? 0 : found->second;
        EXPECT_EQ(count, sut.wbemcliCount("root/cimv2", c.local))
            << "as many as the standard client enumerates";
    }
    n = ddr[0];
    EXPECT_EQ(n["report"], "ok");
    EXPECT_EQ(n["report_action_id"], "{00000000-0000-0000-0000-000000000003}");
    EXPECT_EQ(n["report_description"], "Discovery");
    const std::map<std::string, int> discovered = parseCounts(n["report_classes"]);
    for (const auto& c : DISCOVERY_CLASSES)
    {
        SCOPED_TRACE(c.site);
        const auto found = discovered.find(c.site);
        EXPECT_EQ(found == discovered.end() ? 0 : found->second,
                  sut.wbemcliCount("kovo/ccm", c.local));
        if (std::string(c.local) != "Orvane_CCM_Network_Adapter_Config")
        {
            EXPECT_EQ(found == discovered.end() ? 0 : found->second, 1) << "one instance each";
        }
    }
    EXPECT_NE(n["report_instances"].find("CCM_System|Name="), std::string::npos)
        << n["report_instances"];

    n = swm[0];
    EXPECT_EQ(n["file_type"], "SWM");
    EXPECT_EQ(n["swm"], "ok");
    EXPECT_EQ(n["swm_runs"], "metered-tool|{e2e-run}|jdoe|0");
    EXPECT_TRUE(e2etest::waitFor(
        [&]
        {
            return sut.client()
                ->enumInstancesA("kovo/SoftwareMeteringAgent", "CCM_HistoricalMeteredData")
                .empty();
        },
        60))
        << "the reported, finished run is deleted after delivery";

    const std::string logs = sut.daemonLogs();
    EXPECT_NE(logs.find("Finished method doHardwareInventory"), std::string::npos)
        << "run by the daemon on its schedule";
    EXPECT_NE(logs.find("Finished method doComputerCreation"), std::string::npos);
    EXPECT_NE(logs.find("Finished method doGenerateMeteringReport"), std::string::npos);
    EXPECT_GT(counts.at("Win32_Processor"), 0) << "every machine has a processor";
    EXPECT_EQ(counts.at("Win32_OperatingSystem"), 1);
    EXPECT_EQ(counts.at("Win32_ComputerSystem"), 1);
}
}  // namespace

namespace
{
// A hardware plug-in cut short (a half-copied upgrade, a full disk): cimomd
// skips it and says so on standard error, and the hardware inventory, which
// always reports every class, fails naming the plug-in instead of telling
// the site the machine has no processor; the site gets no report.
TEST(InventoryEndToEnd, AClassWhosePluginWasSkippedFailsTheInventoryNamingThePlugin)
{
    e2etest::SystemUnderTest sut({"registration=0", "policy_set=base+inventory"});
    const std::string failed = sut.start();
    if (failed.find("no user") == 0) GTEST_SKIP() << failed;
    ASSERT_EQ(failed, "") << sut.daemonLogs();

    const std::string plugin = sut.root() + "/providers/libtovik_processor.so";
    const std::string whole = std::filesystem::canonical(plugin);
    std::ifstream in(whole, std::ios::binary);
    std::string head(20000, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    ASSERT_EQ(in.gcount(), 20000);
    std::filesystem::remove(plugin);
    testsupport::writeFile(plugin, head, 0755);
    ASSERT_EQ(sut.restartCimomd(), "");
    std::ifstream errors(sut.root() + "/cimomd.out");
    const std::string said((std::istreambuf_iterator<char>(errors)),
                           std::istreambuf_iterator<char>());
    EXPECT_NE(said.find("cimomd: warning: skipped plug-in tovik_processor: not a whole shared "
                        "object"),
              std::string::npos)
        << said;

    base::String error;
    ASSERT_EQ(sut.invoke("updateSMSPolicy", &error), 0) << error << sut.daemonLogs();
    EXPECT_EQ(sut.invoke("doHardwareInventory", &error), 1) << sut.daemonLogs();
    EXPECT_NE(error.indexOf("Win32_Processor"), base::String::npos) << error;
    EXPECT_NE(error.indexOf("its plug-in tovik_processor was skipped"), base::String::npos)
        << error;
    // The daemon's own run, on its schedule, fails as well.
    EXPECT_TRUE(e2etest::waitFor(
        [&]
        {
            const std::string logs = sut.daemonLogs();
            return logs.find("Finished method doHardwareInventory") != std::string::npos;
        },
        240))
        << sut.daemonLogs();
    EXPECT_EQ(sut.waitForRequests("MP_DdrEndpoint", 1, 240).size(), 1u)
        << "discovery claims no class of that plug-in";
    EXPECT_TRUE(sut.requests("MP_HinvEndpoint").empty()) << sut.daemonLogs();
}
}  // namespace
