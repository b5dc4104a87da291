// Software inventory end to end: the policy cycle stores the test MP's
// software inventory rules, the daemon runs the action on its schedule, and
// the test MP verifies and decodes the report (tests/mp/report_pages.py).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "SystemUnderTest.h"
#include "support/RunCommand.h"

namespace
{
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

TEST(SoftwareInventoryEndToEnd, TheDaemonReportsTheFilesTheRulesFindWithTheirPackages)
{
    e2etest::SystemUnderTest sut({"registration=0", "policy_set=base+software-inventory"});
    const std::string failed = sut.start();
    if (failed.find("no user") == 0) GTEST_SKIP() << failed;
    ASSERT_EQ(failed, "") << sut.daemonLogs();
    base::String error;
    ASSERT_EQ(sut.invoke("updateSMSPolicy", &error), 0) << error << sut.daemonLogs();

    const auto reports = sut.waitForRequests("MP_SinvEndpoint", 1, 240);
    ASSERT_EQ(reports.size(), 1u) << sut.daemonLogs();
    auto n = reports[0];
    EXPECT_EQ(n["report"], "ok");
    EXPECT_EQ(n["report_header"], "ok");
    EXPECT_EQ(n["payload_signature"], "ok");
    EXPECT_EQ(n["report_action_id"], "{00000000-0000-0000-0000-000000000002}");
    EXPECT_EQ(n["report_description"], "Software");

    // Every dpkg program directly in /usr/bin, found case-insensitively by
    // "DPKG*", once with its file details and once more with its package.
    const std::vector<std::string> expected =
        lines(testsupport::runCommand("cd /usr/bin && ls -1d dpkg* | sort").output);
    int fileNodes = 0;
    int productNodes = 0;
    int programs = 0;
    for (const std::string& line : lines(n["report_instances"]))
    {
        if (line.find("|Path=|") != std::string::npos)
        {
            ++programs;
            continue;
        }
        if (line.find("|Path=/usr/bin|") == std::string::npos) continue;
        EXPECT_NE(line.find("|Size="), std::string::npos) << line;
        if (line.find("|ProductName=") != std::string::npos)
        {
            ++productNodes;
            EXPECT_NE(line.find("|ProductName=dpkg"), std::string::npos) << line;
        }
        else
        {
            ++fileNodes;
        }
    }
    EXPECT_EQ(fileNodes, static_cast<int>(expected.size())) << n["report_instances"];
    EXPECT_GE(productNodes, 1);
    EXPECT_NE(n["report_instances"].find("Name=dpkg.cfg|Path=/etc/dpkg|"), std::string::npos)
        << "the recursive *.cfg rule";
    // The installed programs are the packages dpkg-query lists.
    const auto installed = lines(testsupport::runCommand("dpkg-query -W").output);
    EXPECT_EQ(programs, static_cast<int>(installed.size())) << n["report_instances"];

    bool collected = false;
    for (const auto& s : sut.waitForRequests("StatusReceiver", 1, 60))
    {
        if (s.at("status_class") == "CLIMSG_INV_INFO_GENERIC_COLLECTED_SUCCESSFULLY")
        {
            collected = true;
            EXPECT_EQ(s.at("status.Data3"), "Software Inventory");
            EXPECT_EQ(s.at("status.InventoryActionID"), "{00000000-0000-0000-0000-000000000002}");
        }
    }
    EXPECT_TRUE(collected);
    EXPECT_NE(sut.daemonLogs().find("Finished method doSoftwareInventory"), std::string::npos);
}
}  // namespace
