// The client plug-ins in the real cimomd, beside the central provider: the
// policy cycle stores the test MP's programs, RunSoftwareDistCommand runs
// them as root and the MP decodes their status events (and the policy
// monitor's offers of them, through the status exporter); the information
// classes answer wbemcli; only root gets the method.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "base/Timeout.h"
#include "e2e_cimomd_helper.h"
#include "support/LoopbackPort.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"
#include "support/TestManagementPoint.h"
#include "support/TestPaths.h"
#include "support/Wbemcli.h"
#include "wbem/CIMException.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMParamValue.h"
#include "wbem/CIMValue.h"
#include "wbem/ClientCIMOMHandle.h"
#include "wbem/ClientCIMOMHandleConnectionPool.h"

namespace
{
namespace fs = std::filesystem;
using wbem::CIMParamValue;
using wbem::CIMValue;
using wbem::String;

// SetUp() builds a complete site around a real daemon: plug-in folder, repository, configuration
// and test MP first, then the process, then a client on its socket. Members are destroyed in
// reverse order, so the client goes before the daemon it talks to, and the daemon before the
// plug-in folder and the MP. Keep the declarations in that order.
class ClientProvidersInCimomd : public ::testing::Test
{
protected:
    testsupport::TestManagementPoint mp;
    testsupport::TempDir plugins{"wexcm-plugins", 0755};
    e2e::CimomdProcess daemon;
    wbem::ClientCIMOMHandleRef client;
    int port = -1;
    const std::string password = testsupport::randomPassword();

    void SetUp() override
    {
        // A skip in SetUp() also keeps the test body from running, so both conditions are checked
        // before anything is created.
        if (e2e::cimomdBinary().empty()) GTEST_SKIP() << "cimomd is not built";
        if (::geteuid() != 0) GTEST_SKIP() << "programs run as root";
        // The central provider and the eleven client plug-ins in one folder.
        for (const std::string& dir :
             {testsupport::testPath("CLIENT_PLUGIN_DIR"), testsupport::testPath("KOVO_PLUGIN_DIR")})
            for (const auto& f : fs::directory_iterator(dir))
                if (f.path().extension() == ".so")
                    fs::create_symlink(f.path(), plugins.file(f.path().filename().string()));
        // Paths such as /etc/opt and /var/opt are then taken below the daemon's own root. The
        // wexcm.conf written below and the package cache filled by the test both rely on it, and
        // the machine's real folders stay out of play.
        daemon.systemRoot = daemon.root();
        daemon.config["cimomd.provider_dir"] = plugins.path();
        // Uid 65534, used in the first test, has to be let in as a client so that its call is
        // refused by the method's own access check and not at the connection.
        daemon.config["cimomd.client_users"] = "nobody";
        daemon.config["cimomd.socket_group"] = "nogroup";
        // The port is kept in a member because the tests hand it to wbemcli later.
        port = testsupport::freeLoopbackPort();
        daemon.config["cimomd.http_port"] = std::to_string(port);
        daemon.config["cimomd.http_user"] = "admin";
        daemon.config["cimomd.http_password"] = password;
        const std::string schema = testsupport::testPath("WEXCM_SOURCE_DIR") + "/schema/";
        // Qualifiers have to be declared before the classes that use them, so this file leads the
        // list in each namespace.
        const std::string q = schema + "cim/qualifiers.mof";
        const std::string ind = schema + "cim/indications.mof";
        for (const char* ns :
             {"kovo/SoftwareMeteringAgent", "kovo/ccm/LocationServices", "kovo/ccm"})
            mofcomp(ns, {q});
        for (const char* ns : {"kovo/policy", "kovo/localpolicy"})
            mofcomp(ns, {q, schema + "policy.mof"});
        mofcomp("kovo/provider", {q, ind, schema + "cim/subscriptions.mof"});
        mofcomp("kovo/status", {q, ind, schema + "status.mof"});
        mofcomp("kovo", {q, ind, schema + "client-common.mof", schema + "kovo-sms-interface.mof",
                         schema + "client-providers.mof"});
        // The key goes into a quoted MOF string on one line, so line breaks and other white space
        // in the hex file have to be removed first.
        std::string trk = mp.readFile("site.blob.hex");
        trk.erase(std::remove_if(trk.begin(), trk.end(), ::isspace), trk.end());
        const std::string trkFile = daemon.root() + "/trk.mof";
        std::ofstream(trkFile) << "#pragma namespace(\"kovo/ccm/LocationServices\")\n"
                                  "instance of TrustedRootKey { SiteCode = \"TST\"; "
                                  "TrustedRootKey = \""
                               << trk << "\"; };\n";
        mofcomp("kovo", {trkFile});
        const std::string etc = daemon.root() + "/etc/opt/brindle/wexcm";
        fs::create_directories(etc);
        // The ports come from the running test MP, so this is written afresh for each test, and
        // before the daemon starts.
        std::ofstream(etc + "/wexcm.conf")
            << "wexcm.site_code = TST\nwexcm.mpe = "
            << testsupport::TestManagementPoint::LOOPBACK_FQDN
            << "\nwexcm.mpe.port = " << mp.httpPort()
            << "\nwexcm.mpe.secureport = " << mp.httpsPort() << "\nwexcm.connect_timeout = 10\n";
        // The MP has to know what to answer before the daemon and the tests begin to ask it.
        mp.set("registration", "0");
        mp.set("policy_set", "softdist");
        // mofcomp() writes directly into the repository folder, so the loading above has to be
        // finished before the daemon opens it.
        ASSERT_TRUE(daemon.start()) << daemon.lastError;
        daemon.letOthersIn();
        client = wbem::ClientCIMOMHandleConnectionPool(1).getConnection(
            ("unix:" + daemon.socketPath()).c_str());
        // Sixty seconds is longer than the 30 of the sleeping script, so the provider's timeout is
        // what ends that call, not the client's.
        client->getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(60));
    }

    // Compiles the files into one namespace of the daemon's repository, in the order given. It
    // returns void because ASSERT_TRUE needs that. A failure leaves this function only: SetUp()
    // carries on, but the test is marked as failed and its body does not run.
    void mofcomp(const char* ns, const std::vector<std::string>& files)
    {
        std::string command = std::string("'") + testsupport::testPath("CIMOM_MOFCOMP") + "' -r '" +
                              daemon.repositoryPath() + "' -n " + ns;
        for (const std::string& f : files) command += " '" + f + "'";
        const testsupport::CommandResult r =
            testsupport::runCommand(command, std::chrono::seconds(60));
        ASSERT_TRUE(r.ok()) << command << "\n" << r.output << r.errorOutput;
    }

    // Calls a method of the central provider and returns its code. The start value -100 cannot be
    // taken for the 0 that the test expects.
    int central(const char* method, const char* trigger = "")
    {
        wbem::CIMParamValueArray out;
        int rc = -100;
        client
            ->invokeMethod("kovo", wbem::CIMObjectPath("Orvane_KovoSMSInterface", "kovo"), method,
                           {CIMParamValue("PolicyID", CIMValue(String("{p}"))),
                            CIMParamValue("TriggerMessage", CIMValue(String(trigger)))},
                           out)
            .get(rc);
        return rc;
    }

    // The package is the same for each program, so the advertisement and the program name are
    // enough to pick one. Both have to match the policy set served by the MP.
    static std::string trigger(const char* adv, const char* prg)
    {
        return std::string(
                   "<SoftwareDeploymentMessage MessageType=\"Execution\"><AdvertisementID>") +
               adv + "</AdvertisementID><PackageID>TST00003</PackageID><ProgramID>" + prg +
               "</ProgramID></SoftwareDeploymentMessage>";
    }

    // Returns the method's code together with its ErrorMessage output. Files may be left out for
    // programs that are expected to be turned down before any script is needed.
    std::pair<int, std::string> run(const char* adv, const char* prg,
                                    const base::StringArray& files = {})
    {
        wbem::CIMParamValueArray out;
        int rc = -100;
        client
            ->invokeMethod(
                "kovo", wbem::CIMObjectPath("Orvane_SoftwareDistribution", "kovo"),
                "RunSoftwareDistCommand",
                {CIMParamValue("PolicyID", CIMValue(String("{p}"))),
                 CIMParamValue("TriggerMessage", CIMValue(String(trigger(adv, prg).c_str()))),
                 CIMParamValue("LocalFilePaths", CIMValue(files))},
                out)
            .get(rc);
        // The c_str() pointer belongs to a temporary, but the pair copies the text before the
        // statement ends.
        return {rc, wbem::getParamValue(out, "ErrorMessage").toString().c_str()};
    }

    // "class:AdvertisementId" of every status message the MP decoded.
    // The status events the test MP decoded, "class:advertisement": the
    // offers of the policy monitor, or all the others.
    std::vector<std::string> events(bool offers = false)
    {
        std::vector<std::string> out;
        // The comparison with offers picks one of two groups: for a started event the inner test
        // is false, so it is kept when offers is false and dropped when it is true. Each call goes
        // through the full list again, so results grow over a test. An event without an
        // advertisement is shown as its class and a bare colon.
        for (const auto& r : mp.requests())
            if (r.notes.count("status_class") &&
                (r.notes.at("status_class") == "SoftDistProgramOfferReceivedEvent") == offers)
                out.push_back(r.notes.at("status_class") + ":" +
                              (r.notes.count("status.AdvertisementId")
                                   ? r.notes.at("status.AdvertisementId")
                                   : std::string()));
        return out;
    }
};
}  // namespace

TEST_F(ClientProvidersInCimomd, ProgramsFromThePolicyCycleRunAsRootAndReportToTheSite)
{
    // Registration comes before the policy request; without a 0 from both, the rest of the test
    // has no programs to run.
    ASSERT_EQ(central("doRegistration"), 0);
    ASSERT_EQ(central("updateSMSPolicy", "<RequestAssignments ResourceType=\"Machine\"/>"), 0);
    // The three key values together name one stored program, the same one that is run first below.
    wbem::CIMObjectPath path("CCM_SoftwareDistribution", "kovo/policy");
    path.setKeyValue("ADV_AdvertisementID", CIMValue(String("TST30001")));
    path.setKeyValue("PKG_PackageID", CIMValue(String("TST00003")));
    path.setKeyValue("PRG_ProgramID", CIMValue(String("Run")));
    const wbem::CIMInstance stored = client->getInstance("kovo/policy", path);
    EXPECT_EQ(stored.getPropertyValue("PRG_WorkingDirectory").toString(), "bin")
        << "the policy cycle stored the program";
    // The policy monitor offers each stored program to the site, through the
    // status exporter.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Offers reach the MP some time after updateSMSPolicy returns, so the test polls every 50 ms.
    // If 60 seconds pass, the loop just ends and the comparison below shows which offers are
    // missing.
    while (events(true).size() < 5 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<std::string> offers = events(true);
    // The order in which the offers arrive is not part of the check.
    std::sort(offers.begin(), offers.end());
    EXPECT_EQ(offers, (std::vector<std::string>{"SoftDistProgramOfferReceivedEvent:TST30001",
                                                "SoftDistProgramOfferReceivedEvent:TST30002",
                                                "SoftDistProgramOfferReceivedEvent:TST30003",
                                                "SoftDistProgramOfferReceivedEvent:TST30004",
                                                "SoftDistProgramOfferReceivedEvent:TST30005"}));

    const std::string folder = daemon.root() + "/var/opt/brindle/wexcm/packagecache/TST00003";
    fs::create_directories(folder + "/bin");
    const std::string out = folder + "/out.txt";
    const std::string script = folder + "/bin/run.sh";
    std::ofstream(script) << "#!/bin/sh\n{ id -u; pwd; env | sort; for a in \"$@\"; do echo "
                             "\"[$a]\"; done; } > "
                          << out << "\n";
    const std::string sleeper = folder + "/bin/sleep.sh";
    std::ofstream(sleeper) << "#!/bin/sh\nexec sleep 30\n";
    ::chmod(script.c_str(), 0755);
    ::chmod(sleeper.c_str(), 0755);

    const auto ok = run("TST30001", "Run", {script.c_str()});
    // This is fatal because without a successful run there is no output file to read.
    ASSERT_EQ(ok.first, 0) << ok.second;
    std::ifstream in(out);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // Guards the indexes used below, both from the front and from the end.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "0") << "as root";
    EXPECT_EQ(lines[1], folder + "/bin") << "in the program's working directory";
    // Of the printed lines, the environment entries are the ones expected to contain an equals
    // sign, so counting those gives the size of the environment. With two lines before and two
    // arguments after, a good run prints 2 + 6 + 2 = 10 lines.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find('=') != std::string::npos; }),
              6)
        << "PATH, PWD and the four entries, nothing of the daemon's";
    // The brackets make the word limits visible. Had the quoted argument been split at its space,
    // this line would read [b] instead of [a b].
    EXPECT_EQ(lines[lines.size() - 2], "[a b]") << "the quoted argument arrives whole";
    EXPECT_EQ(lines.back(), "[c]");

    const auto slow = run("TST30002", "Sleep", {sleeper.c_str()});
    EXPECT_NE(slow.first, 0);
    // rfind with position 0 tests the start of the message, so whatever text follows the prefix
    // does not matter.
    EXPECT_EQ(slow.second.rfind("Timeout Exception", 0), 0u) << slow.second;
    // These two are refused with -5 and leave no event, which the list below confirms by not
    // naming TST30003 or TST30004.
    EXPECT_EQ(run("TST30003", "Off").first, -5);
    EXPECT_EQ(run("TST30004", "Old").first, -5);
    EXPECT_EQ(run("TST30005", "Empty").first, -3);
    // Unlike the offers, these are compared unsorted: the programs ran one after the other, so the
    // order of arrival is checked as well.
    const std::vector<std::string> expected = {"SoftDistProgramStartedEvent:TST30001",
                                               "SoftDistProgramCompletedSuccessfullyEvent:TST30001",
                                               "SoftDistProgramStartedEvent:TST30002",
                                               "SoftDistProgramExceededTime:TST30002",
                                               "SoftDistErrorNoContent:TST30005"};
    EXPECT_EQ(events(), expected);

    // Another client user on the socket, and the Basic user on TCP: refused.
    EXPECT_EQ(e2e::invokeAs(65534, 65534, daemon.socketPath(), "kovo",
                            "Orvane_SoftwareDistribution", "RunSoftwareDistCommand",
                            {{"PolicyID", "{p}"}, {"TriggerMessage", trigger("TST30001", "Run")}})
                  .rfind("CIM error 2:", 0),
              0u);
    // wbemcli is optional, so without it just the TCP half of the refusal is left out. The
    // arguments are plain x values, since access has to be denied before they matter. CIM error 2,
    // expected on the socket above, is the same access denied status.
    if (!testsupport::runOutput("command -v wbemcli").empty())
    {
        const std::string cm =
            testsupport::Wbemcli(port, "admin", password, daemon.root())
                .output({"cm", "cimomd/kovo:Orvane_SoftwareDistribution",
                         "RunSoftwareDistCommand.PolicyID=\"x\",TriggerMessage=\"x\""},
                        std::chrono::seconds(60));
        EXPECT_NE(cm.find("CIM_ERR_ACCESS_DENIED"), std::string::npos) << cm;
    }
    // Still five events after both refused calls, so neither of them started a program.
    EXPECT_EQ(events().size(), expected.size()) << "nothing ran for them";
}

// The nine classes over the loopback TCP port, as a standard client sees
// them, and the daemon's peak memory with the eleven plug-ins loaded.
TEST_F(ClientProvidersInCimomd, TheInformationClassesAnswerWbemcli)
{
    if (testsupport::runOutput("command -v wbemcli").empty())
        GTEST_SKIP() << "wbemcli is not installed";
    // Goes through the HTTP port with the user and password that SetUp() put into the daemon's
    // configuration.
    const testsupport::Wbemcli wbemcli(port, "admin", password, daemon.root());
    for (const char* cls :
         {"Orvane_System", "Orvane_CCM_AD_Site_Info", "Orvane_SMS_Authority",
          "Orvane_CCM_Computer_System", "Orvane_CCM_Client", "Orvane_CCM_Discovery_Data",
          "CCM_ClientSecurityInformation", "Orvane_CCM_Client_Identification",
          "Orvane_CCM_Network_Adapter_Config"})
    {
        // Adds the class name to any failure in this round of the loop.
        SCOPED_TRACE(cls);
        const std::string ei =
            wbemcli.output({"ei", "cimomd/kovo/ccm:" + std::string(cls)}, std::chrono::seconds(60));
        // An enumeration without instances would print nothing, so finding the class name also
        // shows that there is at least one. The next check is still needed, because an error
        // message could contain the name too.
        EXPECT_NE(ei.find(cls), std::string::npos) << ei;
        EXPECT_EQ(ei.find("wbemcli: Cim"), std::string::npos) << ei;
    }
    // VmHWM is the highest resident memory the process has reached so far. It is read after the
    // enumerations so that their use of memory is included.
    std::ifstream status("/proc/" + std::to_string(daemon.pid()) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
        {
            std::cout << "cimomd with the client plug-ins: " << line << "; "
                      << testsupport::runOutput("uptime");
            // The value is recorded in the test report and not compared with a limit, so higher
            // memory use does not fail the test.
            RecordProperty("VmHWM", line);
        }
}
