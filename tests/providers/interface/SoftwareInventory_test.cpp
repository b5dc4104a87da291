// Software inventory through the object manager: the detail nodes, the rules
// over a fixture tree of the machine root, and the report the test
// management point receives and decodes (tests/mp/report_pages.py), with the
// failures that must not count as delivered.
#include "SoftwareInventory.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "SMSInterfaceRepository.h"
#include "client-common/KovoConfig.h"
#include "support/TestManagementPoint.h"
#include "wbem/CIMException.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMParamValue.h"
#include "wbem/CIMQualifierType.h"

namespace kovotest
{
namespace
{
using base::String;

std::vector<std::string> childNames(const wbem::XMLNode& node)
{
    std::vector<std::string> out;
    for (const wbem::XMLNode& c : node.getChildren()) out.push_back(c.getName().c_str());
    return out;
}

TEST(SoftwareInventoryNodes, ProductDetailsDefaultsAndCopies)
{
    using OrvaneKovo::addProductDetailsToNode;
    wbem::XMLNode node = OrvaneKovo::createInventoryDetailNode("", "");
    EXPECT_EQ(childNames(node), (std::vector<std::string>{"Name", "Path"}));
    const String company;
    const String language;
    addProductDetailsToNode(node, "", "", "", company, language, false);
    EXPECT_EQ(node.toString(), String("<FileSystemFile><Name/><Path/><ProductVersion/><CompanyName>"
                                      "Unknown Company</CompanyName><ProductLanguage>2048"
                                      "</ProductLanguage><ProductName/></FileSystemFile>"));
    wbem::XMLNode both = OrvaneKovo::createInventoryDetailNode("ls", "/usr/bin");
    addProductDetailsToNode(both, "coreutils", "9.1", "GNU core", " ", "de", true);
    EXPECT_EQ(childNames(both),
              (std::vector<std::string>{"Name", "Path", "ProductVersion", "CompanyName",
                                        "ProductLanguage", "ProductName", "FileDescription",
                                        "FileVersion"}));
    EXPECT_EQ(both.getChildren()[3].getText(), String(" ")) << "only an empty company is replaced";
    EXPECT_EQ(both.getChildren()[7].getText(), String("9.1"));

    wbem::XMLNode copy = OrvaneKovo::deepCopyNode(both);
    EXPECT_EQ(copy.toString(), both.toString());
    copy.addChild(wbem::XMLNode("Extra"));
    both.getChildren()[0].setText("changed");
    EXPECT_EQ(copy.getChildren()[0].getText(), String("ls")) << "the copy shares no element";
    EXPECT_EQ(both.getChildren().size(), 8u);
    EXPECT_TRUE(OrvaneKovo::deepCopyNode(wbem::XMLNode()).isNull());

    OrvaneKovo::matchCountMap counts{{"b*", 1}, {"a*", 3}};
    wbem::CIMInstance result("R");
    OrvaneKovo::setOutputData(counts, result);
    base::StringArray expressions;
    result.getPropertyValue("MatchedExpression").get(expressions);
    EXPECT_EQ(expressions, (base::StringArray{"a*", "b*"}));
    base::UInt32 total = 0;
    result.getPropertyValue("NumMatched").get(total);
    EXPECT_EQ(total, 4u);
}

class SoftwareInventory : public SMSInterfaceRepository
{
protected:
    testsupport::TestManagementPoint mp;
    testsupport::ScopedEnv hostRoot{"WEXCM_HOST_ROOT", root.path().c_str()};

    void SetUp() override
    {
        SMSInterfaceRepository::SetUp();
        install("schema/policy.mof", "kovo/policy");
        install("schema/cim/indications.mof", "kovo/status");
        install("schema/status.mof", "kovo/status");
        // The class of the installed programs; no provider serves it here,
        // so its stored instances are the programs.
        install("schema/installed-programs.mof", "kovo/provider");
        config("wexcm.site_code = TST\nwexcm.mpe = " +
               std::string(testsupport::TestManagementPoint::LOOPBACK_FQDN) +
               "\nwexcm.mpe.port = " + std::to_string(mp.httpPort()) + "\nwexcm.mpe.secureport = " +
               std::to_string(mp.httpsPort()) + "\nwexcm.connect_timeout = 10\n");
        OrvaneKovo::loadConfigFile();
        // The machine's files: /opt/app holds tools, a skipped folder and a
        // folder whose name matches.
        root.write("opt/app/Tool.bin", "12345");
        root.write("opt/app/tool.txt", "x");
        root.write("opt/app/sub/tool2.bin", "");
        root.write("opt/app/skipped/tool3.bin", "y");
        root.write("opt/app/skipped/SKPSWI.DAT", "");
        root.mkdir("opt/app/tools.bin");
        policy("instance of InventoryAction { InventoryActionID = \"" +
               std::string(OrvaneKovo::SINV_ACTION_ID) + "\"; };");
    }

    void policy(const std::string& mof) { wbem::MOF::storeMOF(mof.c_str(), handle, "kovo/policy"); }
    void rule(const char* id, const char* name, const char* extra)
    {
        policy(std::string("instance of OrvaneKovo_InventoryFilteringRule { RuleID = \"") + id +
               "\"; PolicyInstanceID = \"" + id + "\"; Name = \"" + name + "\"; " + extra + " };");
    }

    using Outcome = ActionResult;
    Outcome run(const std::string& trigger = "")
    {
        return callAction("doSoftwareInventory", "{p}", trigger);
    }
    std::vector<std::map<std::string, std::string>> received(const std::string& endpoint)
    {
        std::vector<std::map<std::string, std::string>> out;
        for (const auto& r : mp.requests())
        {
            auto e = r.notes.find("endpoint");
            if (e != r.notes.end() && e->second == endpoint) out.push_back(r.notes);
        }
        return out;
    }
};

TEST_F(SoftwareInventory, ReportsWhatTheRulesFindAndCountsItPerExpression)
{
    rule("R1", "TOOL*.bin",
         "PathType = 1; PathName = \"/opt/app\"; PathSearchSubdirectories = TRUE; "
         "CaseSensitiveMatch = FALSE; ProvideFileDetails = TRUE;");
    rule("R2", "tool.txt",
         "PathType = 1; PathName = \"/opt/app\"; PathSearchSubdirectories = FALSE;");
    rule("R3", "", "PathType = 1; PathName = \"/opt/app\";");       // no Name: left out
    rule("R4", "*.txt", "PathType = 1; PathName = \"relative\";");  // not absolute: left out
    // Two installed programs, one without a publisher.
    for (const std::string extra :
         {"Name = \"editor\"; Version = \"1:2.4-1\"; Publisher = \"Ed Team\";",
          "Name = \"bare\"; Version = \"0.1\";"})
    {
        wbem::MOF::storeMOF(("instance of Orvane_AddRemovePrograms { SoftwareElementState = 1; "
                             "SoftwareElementID = \"1\"; TargetOperatingSystem = 36; " +
                             extra + " };")
                                .c_str(),
                            handle, "kovo/provider");
    }
    const Outcome o = run();
    ASSERT_EQ(o.rval, 0) << o.error;
    base::StringArray expressions;
    o.instance.getPropertyValue("MatchedExpression").get(expressions);
    base::Array<base::UInt32> counts;
    o.instance.getPropertyValue("MatchedCount").get(counts);
    EXPECT_EQ(expressions, (base::StringArray{"TOOL*.bin", "tool.txt"}));
    EXPECT_EQ(counts, (base::Array<base::UInt32>{3, 1}))
        << "Tool.bin, sub/tool2.bin and the folder tools.bin; skipped/ holds the skip file";

    const auto reports = received("MP_SinvEndpoint");
    ASSERT_EQ(reports.size(), 1u);
    const auto& n = reports[0];
    EXPECT_EQ(n.at("report"), "ok");
    EXPECT_EQ(n.at("report_header"), "ok");
    EXPECT_EQ(n.at("report_action_id"), OrvaneKovo::SINV_ACTION_ID);
    const std::string instances = n.at("report_instances");
    EXPECT_NE(instances.find("FileSystemFile|Name=Tool.bin|Path=/opt/app|Size=5|LastWriteDate="),
              std::string::npos)
        << instances;
    EXPECT_NE(instances.find("FileSystemFile|Name=tool2.bin|Path=/opt/app/sub|Size=0|"),
              std::string::npos)
        << instances;
    EXPECT_EQ(instances.find("tool3.bin"), std::string::npos) << "a skipped folder";
    bool collected = false;
    for (const auto& s : received("StatusReceiver"))
    {
        collected =
            collected || s.at("status_class") == "CLIMSG_INV_INFO_GENERIC_COLLECTED_SUCCESSFULLY";
    }
    EXPECT_TRUE(collected);
    EXPECT_TRUE(log->hasMessage("Skipping the inventory rule \"R3\""));
    // The programs follow the files, each with its version and publisher in
    // their own elements.
    const std::string epoch = "|Size=0|LastWriteDate=19700101000000.000000+000";
    const std::size_t editor = instances.find(
        "FileSystemFile|Name=editor|Path=|ProductVersion=1:2.4-1|CompanyName=Ed Team|"
        "ProductLanguage=2048|ProductName=editor" +
        epoch);
    EXPECT_NE(editor, std::string::npos) << instances;
    EXPECT_NE(
        instances.find("FileSystemFile|Name=bare|Path=|ProductVersion=0.1|CompanyName=Unknown "
                       "Company|ProductLanguage=2048|ProductName=bare" +
                       epoch),
        std::string::npos)
        << instances;
    EXPECT_GT(editor, instances.find("Name=tool2.bin")) << "after the files";
}

// The report's rows of each file (its "FileSystemFile|..." lines without the
// programs), the values after Name and Path reduced to their field names:
// "tool.txt" -> {"Size,LastWriteDate"}.
std::map<std::string, std::multiset<std::string>> rowsPerFile(const std::string& instances)
{
    std::map<std::string, std::multiset<std::string>> out;
    std::istringstream in(instances);
    for (std::string line; std::getline(in, line);)
    {
        if (line.find("|Path=/") == std::string::npos) continue;
        std::string name;
        std::string fields;
        std::istringstream parts(line);
        for (std::string part; std::getline(parts, part, '|');)
        {
            const std::string key = part.substr(0, part.find('='));
            if (key == "Name") name = part.substr(5);
            if (key == "Name" || key == "Path" || key == "FileSystemFile") continue;
            fields += (fields.empty() ? "" : ",") + key;
        }
        out[name].insert(fields);
    }
    return out;
}

// Regression: the details that the first rule asked for (by RuleID order)
// were given to the files of every rule, so a rule asking for none sorted
// first took the size, date and product rows from the others, and in the
// other order its files got details and package look-ups they did not ask
// for. Each file gets what the rules that took it ask for, in both orders.
TEST_F(SoftwareInventory, EachFileGetsTheDetailsOfTheRulesThatTookIt)
{
    const std::string plain = "PathType = 1; PathName = \"/opt/app\";";
    const std::string detailed =
        plain + " ProvideFileDetails = TRUE; ProvideProductDetails = TRUE;";
    const std::string fileOnly = plain + " ProvideFileDetails = TRUE;";
    const std::multiset<std::string> none{""};
    // The file's row and its product row (a copy of it; no package owns the
    // file here, so it has no product values).
    const std::multiset<std::string> both{"Size,LastWriteDate", "Size,LastWriteDate"};
    const std::multiset<std::string> sizes{"Size,LastWriteDate"};
    const struct
    {
        const char* first;  // the rule sorted first (RuleID "AAA")
        const char* last;   // the rule sorted last (RuleID "ZZZ")
        std::string firstValues;
        std::string lastValues;
        std::map<std::string, std::multiset<std::string>> rows;
    } cases[] = {
        {"tool.txt", "TOOL.bin", plain, detailed, {{"tool.txt", none}, {"Tool.bin", both}}},
        {"TOOL.bin", "tool.txt", detailed, plain, {{"tool.txt", none}, {"Tool.bin", both}}},
        // tool.txt both take: what either asks for.
        {"*.txt", "tool.*", plain, fileOnly, {{"tool.txt", sizes}, {"Tool.bin", sizes}}},
        {"tool.*", "*.txt", fileOnly, plain, {{"tool.txt", sizes}, {"Tool.bin", sizes}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.first) + " then " + c.last);
        for (const char* id : {"AAA", "ZZZ"})
        {
            wbem::CIMObjectPath path("OrvaneKovo_InventoryFilteringRule", "kovo/policy");
            path.setKeyValue("RuleID", wbem::CIMValue(String(id)));
            try
            {
                handle->deleteInstance("kovo/policy", path);
            }
            catch (const wbem::CIMException&)
            {
            }
        }
        rule("AAA", c.first, c.firstValues.c_str());
        rule("ZZZ", c.last, c.lastValues.c_str());
        const std::size_t before = received("MP_SinvEndpoint").size();
        const Outcome o = run();
        ASSERT_EQ(o.rval, 0) << o.error;
        const auto reports = received("MP_SinvEndpoint");
        ASSERT_EQ(reports.size(), before + 1);
        EXPECT_EQ(rowsPerFile(reports.back().at("report_instances")), c.rows)
            << reports.back().at("report_instances");
    }
}

// A file asking for no details is written into the report without a node:
// its text must be the node's, whatever its name holds (entities, quotes,
// a backslash escape the upload rewrites, characters beyond ASCII), and
// the site must read the same names back, beside files that ask for details.
TEST_F(SoftwareInventory, FilesWrittenWithoutNodesReadAsTheirNodes)
{
    const std::vector<std::string> names{"a&b<c>.odd", "q\"u'o.odd", "x\\u0041y.odd",
                                         "caf\xC3\xA9 \xE2\x82\xAC.odd", "plain.odd"};
    for (const std::string& name : names) root.write("opt/odd/" + name, "z");
    root.write("opt/odd/sub/sized.odd", "123");
    rule("PLAIN", "*.odd",
         "PathType = 1; PathName = \"/opt/odd\"; PathSearchSubdirectories = FALSE;");
    rule("SIZED", "sized.odd",
         "PathType = 1; PathName = \"/opt/odd/sub\"; PathSearchSubdirectories = FALSE; "
         "ProvideFileDetails = TRUE;");
    const wbem::CIMInstanceArray rules =
        handle->enumInstancesA("kovo/policy", "OrvaneKovo_InventoryFilteringRule");
    OrvaneKovo::matchCountMap counts;
    const OrvaneKovo::FoundFileReport files = OrvaneKovo::getDetailsForInstances(rules, counts);
    std::multiset<std::string> written;
    std::string inOrder;
    files.writeNodes(
        [&](std::string_view node)
        {
            written.emplace(node);
            inOrder += "<I>" + std::string(node) + "</I>";
        });
    // Written between an instance's tags, in pieces cut after a node once
    // they hold the piece size: the same nodes in the same order.
    std::string out = "<R>";
    std::string pieces;
    files.writeInstances(out, "<I>", "</I>", 100,
                         [&](std::string_view piece)
                         {
                             EXPECT_GE(piece.size(), 100u);
                             EXPECT_EQ(piece.substr(piece.size() - 4), "</I>");
                             pieces += piece;
                         });
    EXPECT_LT(out.size(), 100u);
    EXPECT_EQ(pieces + out, "<R>" + inOrder);
    std::multiset<std::string> expected;
    for (const std::string& name : names)
    {
        expected.emplace(
            OrvaneKovo::createInventoryDetailNode(name.c_str(), "/opt/odd").toString().c_str());
    }
    EXPECT_EQ(files.nodeCount(), names.size() + 1);
    std::multiset<std::string> plain;
    for (const std::string& w : written)
    {
        if (w.find("<Size>") == std::string::npos)
        {
            plain.insert(w);
            continue;
        }
        EXPECT_EQ(w.find("<FileSystemFile><Name>sized.odd</Name><Path>/opt/odd/sub</Path>"
                         "<Size>3</Size><LastWriteDate>"),
                  0u)
            << w;
    }
    EXPECT_EQ(plain, expected);

    const Outcome o = run();
    ASSERT_EQ(o.rval, 0) << o.error;
    const auto reports = received("MP_SinvEndpoint");
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(reports[0].at("report"), "ok");
    const std::string& instances = reports[0].at("report_instances");
    for (const char* line :
         {"FileSystemFile|Name=a&b<c>.odd|Path=/opt/odd\n",
          "FileSystemFile|Name=q\"u'o.odd|Path=/opt/odd\n",
          "FileSystemFile|Name=x\\\\x0041y.odd|Path=/opt/odd\n",
          "FileSystemFile|Name=caf\xC3\xA9 \xE2\x82\xAC.odd|Path=/opt/odd\n",
          "FileSystemFile|Name=plain.odd|Path=/opt/odd\n",
          "FileSystemFile|Name=sized.odd|Path=/opt/odd/sub|Size=3|LastWriteDate="})
    {
        EXPECT_NE(instances.find(line), std::string::npos) << line << "\n" << instances;
    }
}

// The installed programs are written as text, without nodes: the text must
// be what their nodes gave (the fixed text below is that of
// createInventoryDetailNode, addProductDetailsToNode and addFileDetailsToNode),
// with names, versions and publishers that need escapes, a backslash escape
// the upload rewrites, characters beyond ASCII and empty values.
TEST_F(SoftwareInventory, ProgramsWrittenWithoutNodesReadAsTheirNodes)
{
    for (const std::string extra :
         {"Name = \"a&b<c>\\\"q'\"; Version = \"1:2.4-1~b&\"; Publisher = \"Caf\xC3\xA9 <dev@x>\";",
          "Name = \"x\\\\u0041y \xE2\x82\xAC\"; Version = \"\"; Publisher = \"\";",
          "Name = \"\"; Version = \"2\";"})
    {
        wbem::MOF::storeMOF(("instance of Orvane_AddRemovePrograms { SoftwareElementState = 1; "
                             "SoftwareElementID = \"1\"; TargetOperatingSystem = 36; " +
                             extra + " };")
                                .c_str(),
                            handle, "kovo/provider");
    }
    const OrvaneKovo::InstalledProgramReport programs = OrvaneKovo::getDetailsFromARPData(handle);
    EXPECT_EQ(programs.nodeCount(), 3u);
    std::string out = "<R>";
    programs.writeInstances(out, "<I>", "</I>", std::string::npos,
                            [](std::string_view) { ADD_FAILURE() << "no piece is full"; });
    // The programs in the order the repository hands them on.
    const std::string epoch =
        "<Size>0</Size><LastWriteDate>19700101000000.000000+000</LastWriteDate>"
        "</FileSystemFile></I>";
    EXPECT_EQ(out,
              "<R>"
              "<I><FileSystemFile><Name/><Path/><ProductVersion>2</ProductVersion><CompanyName>"
              "Unknown Company</CompanyName><ProductLanguage>2048</ProductLanguage>"
              "<ProductName/>" +
                  epoch +
                  "<I><FileSystemFile><Name>x\\u0041y \xE2\x82\xAC</Name><Path/><ProductVersion/>"
                  "<CompanyName>Unknown Company</CompanyName><ProductLanguage>2048"
                  "</ProductLanguage><ProductName>x\\u0041y \xE2\x82\xAC</ProductName>" +
                  epoch +
                  "<I><FileSystemFile><Name>a&amp;b&lt;c&gt;&quot;q&apos;</Name><Path/>"
                  "<ProductVersion>1:2.4-1~b&amp;</ProductVersion><CompanyName>Caf\xC3\xA9 "
                  "&lt;dev@x&gt;</CompanyName><ProductLanguage>2048</ProductLanguage>"
                  "<ProductName>a&amp;b&lt;c&gt;&quot;q&apos;</ProductName>" +
                  epoch);
}

// Regression: when the installed programs could not be read (the class
// missing, the provider failing), the run sent its "Full" report without
// them and the success status message, so the site took the machine for one
// without programs. The run fails instead, nothing is posted, and an error
// line says why.
TEST_F(SoftwareInventory, NoProgramListFailsTheRunAndSendsNothing)
{
    handle->deleteClass("kovo/provider", "Orvane_AddRemovePrograms");
    const Outcome o = run();
    EXPECT_EQ(o.rval, 1);
    EXPECT_NE(o.error.indexOf("CIMException raised when collecting software inventory"),
              String::npos)
        << o.error;
    EXPECT_TRUE(o.instance.getPropertyValue("NumMatched").isNull());
    EXPECT_TRUE(received("MP_SinvEndpoint").empty());
    EXPECT_TRUE(received("StatusReceiver").empty());
    EXPECT_TRUE(log->hasMessage("Failed to gather Add/Remove Programs data", base::E_ERROR_LEVEL));
}

// Regression: a trigger whose InventoryAction has no child elements was
// "not parsed" and failed the run; the defaults apply instead.
TEST_F(SoftwareInventory, AnInventoryActionWithoutChildrenKeepsTheDefaults)
{
    const Outcome o =
        run("<InventoryMessage MessageType='InventoryAction'><InventoryAction "
            "ActionType='Predefined'/></InventoryMessage>");
    ASSERT_EQ(o.rval, 0) << o.error;
    const auto reports = received("MP_SinvEndpoint");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].at("report_action_id"), OrvaneKovo::SINV_ACTION_ID);
    EXPECT_EQ(reports[0].at("report_description"), "Software");
}

TEST_F(SoftwareInventory, WhatTheSiteDidNotTakeIsAFailure)
{
    const struct
    {
        const char* fault;
        std::string trigger;
        const char* error;
        bool posted;
    } cases[] = {
        {"message-error-page", "", "error page", true},
        {"message-500", "", "500", true},
        {"", "<InventoryMessage", "Error Collecting Software Inventory", false},
        {"",
         "<InventoryMessage MessageType='InventoryAction'><InventoryAction ActionType='Predefined'>"
         "<InventoryActionID>{00000000-0000-0000-0000-000000000099}</InventoryActionID>"
         "</InventoryAction></InventoryMessage>",
         "Software inventory is disabled.", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.error);
        mp.setFault(c.fault);
        const std::size_t before = received("MP_SinvEndpoint").size();
        const Outcome o = run(c.trigger);
        EXPECT_EQ(o.rval, 1);
        EXPECT_NE(o.error.indexOf(c.error), String::npos) << o.error;
        EXPECT_TRUE(o.instance.getPropertyValue("NumMatched").isNull());
        EXPECT_EQ(received("MP_SinvEndpoint").size(), before + (c.posted ? 1 : 0));
    }
}
}  // namespace
}  // namespace kovotest
