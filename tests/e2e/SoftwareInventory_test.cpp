// Software inventory end to end: the policy cycle stores the test MP's
// software inventory rules, the daemon runs the action on its schedule, and
// the test MP verifies and decodes the report (tests/mp/report_pages.py).
#include <gtest/gtest.h>

#include <map>
#include <set>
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

// The programs of a decoded report: "name|version|company" of each node
// with an empty Path, from its Name, ProductVersion and CompanyName.
std::multiset<std::string> reportedPrograms(const std::string& instances)
{
    std::multiset<std::string> out;
    for (const std::string& line : lines(instances))
    {
        if (line.find("|Path=|") == std::string::npos) continue;
        std::map<std::string, std::string> values;
        std::string field;
        // Fields are "|"-separated; a "|" inside a value is written "\\|".
        for (std::size_t i = 0; i <= line.size(); ++i)
        {
            if (i == line.size() || line[i] == '|')
            {
                const auto eq = field.find('=');
                if (eq != std::string::npos) values[field.substr(0, eq)] = field.substr(eq + 1);
                field.clear();
            }
            else if (line[i] == '\\' && i + 1 < line.size())
            {
                field += line[++i];
            }
            else
            {
                field += line[i];
            }
        }
        out.insert(values["Name"] + "|" + values["ProductVersion"] + "|" + values["CompanyName"]);
    }
    return out;
}

TEST(SoftwareInventoryEndToEnd, TheDaemonReportsTheFilesTheRulesFindWithTheirPackages)
{
    // With hardware inventory and discovery too, whose report header names
    // when the site last changed the inventory action.
    e2etest::SystemUnderTest sut(
        {"registration=0", "policy_set=base+inventory+software-inventory"});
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
    // The installed programs are the installed packages dpkg-query lists,
    // each with its version and maintainer: "name|version|maintainer".
    std::multiset<std::string> expectedPrograms;
    for (const std::string& line :
         lines(testsupport::runCommand("dpkg-query -W -f '${db:Status-Abbrev}|${Package}|"
                                       "${Version}|${Maintainer}\\n'")
                   .output))
    {
        if (line.size() < 2 || std::string("itW").find(line[1]) == std::string::npos) continue;
        std::string program = line.substr(line.find('|') + 1);
        if (program.back() == '|') program += "Unknown Company";  // no maintainer
        expectedPrograms.insert(program);
    }
    EXPECT_EQ(programs, static_cast<int>(expectedPrograms.size())) << n["report_instances"];
    EXPECT_EQ(reportedPrograms(n["report_instances"]), expectedPrograms);

    // The header of the hardware inventory and discovery reports carries the
    // policy's last update time of the action.
    for (const char* endpoint : {"MP_HinvEndpoint", "MP_DdrEndpoint"})
    {
        const auto hinv = sut.waitForRequests(endpoint, 1, 240);
        ASSERT_EQ(hinv.size(), 1u) << endpoint << sut.daemonLogs();
        EXPECT_EQ(hinv[0].at("report_last_update"), "20261201000000.000000+000") << endpoint;
    }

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
