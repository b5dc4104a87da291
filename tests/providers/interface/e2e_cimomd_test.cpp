// The plug-in in the real cimomd: installed schema, the plug-in folder of
// the build, the methods reached over the object manager's unix socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/Timeout.h"
#include "e2e_cimomd_helper.h"
#include "support/ChildProcess.h"
#include "support/HungMount.h"
#include "support/LoopbackPort.h"
#include "support/RunCommand.h"
#include "support/TestManagementPoint.h"
#include "support/TestPaths.h"
#include "wbem/CIMException.h"
#include "wbem/ClientCIMOMHandle.h"
#include "wbem/ClientCIMOMHandleConnectionPool.h"

namespace
{
class CentralProviderInCimomd : public ::testing::Test
{
protected:
    testsupport::TestManagementPoint mp;
    e2e::CimomdProcess daemon;
    wbem::ClientCIMOMHandleRef client;

    void SetUp() override
    {
        if (e2e::cimomdBinary().empty())
        {
            GTEST_SKIP() << "cimomd is not built";
        }
        daemon.systemRoot = daemon.root();
        const std::string schema = testsupport::testPath("WEXCM_SOURCE_DIR") + "/schema/";
        const std::string qualifiers = schema + "cim/qualifiers.mof";
        for (const char* ns :
             {"kovo/policy", "kovo/SoftwareMeteringAgent", "kovo/ccm/LocationServices"})
        {
            mofcomp(ns, {qualifiers});
        }
        mofcomp("kovo/provider",
                {qualifiers, schema + "cim/indications.mof", schema + "cim/subscriptions.mof"});
        mofcomp("kovo", {qualifiers, schema + "cim/indications.mof", schema + "client-common.mof",
                         schema + "kovo-sms-interface.mof"});
        writeClientConfig(std::string("wexcm.site_code = XYZ\nwexcm.mpe = ") +
                          testsupport::TestManagementPoint::LOOPBACK_FQDN +
                          "\nwexcm.mpe.port = " + std::to_string(mp.httpPort()) +
                          "\nwexcm.mpe.secureport = " + std::to_string(mp.httpsPort()) +
                          "\nwexcm.connect_timeout = 10\n");
        ASSERT_TRUE(daemon.start()) << daemon.lastError;
        client = wbem::ClientCIMOMHandleConnectionPool(1).getConnection(
            ("unix:" + daemon.socketPath()).c_str());
        client->getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(30));
    }

    void mofcomp(const char* ns, const std::vector<std::string>& files)
    {
        std::string command = std::string("'") + testsupport::testPath("KOVO_TEST_MOFCOMP") +
                              "' -r '" + daemon.repositoryPath() + "' -n " + ns;
        for (const std::string& f : files)
        {
            command += " '" + f + "'";
        }
        const testsupport::CommandResult r =
            testsupport::runCommand(command, std::chrono::seconds(60));
        ASSERT_TRUE(r.ok()) << command << "\n" << r.output << r.errorOutput;
    }
    void writeClientConfig(const std::string& text)
    {
        const std::string folder = daemon.root() + "/etc/opt/brindle/wexcm";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/wexcm.conf") << text;
    }
    wbem::CIMValue call(const char* method, const wbem::CIMParamValueArray& in = {})
    {
        wbem::CIMParamValueArray out;
        return call(method, in, out);
    }
    wbem::CIMValue call(const char* method, const wbem::CIMParamValueArray& in,
                        wbem::CIMParamValueArray& out)
    {
        return client->invokeMethod("kovo", wbem::CIMObjectPath("Orvane_KovoSMSInterface", "kovo"),
                                    method, in, out);
    }
};

TEST_F(CentralProviderInCimomd, AnswersItsMethodsOverTheSocket)
{
    const base::String id = call("getClientID").toString();
    EXPECT_TRUE(id.startsWith("GUID:")) << id;
    EXPECT_EQ(call("GetClientId").toString(), id) << "stored, and found again in any case";
    EXPECT_EQ(
        call("goOutToLunch", {wbem::CIMParamValue("Minutes", wbem::CIMValue(base::UInt32(0)))})
            .toString(),
        "Brought back a PI: nan");
    try
    {
        call("doNothingAtAll");
        FAIL() << "no error";
    }
    catch (const wbem::CIMException& e)
    {
        EXPECT_EQ(e.getErrNo(), wbem::CIMException::METHOD_NOT_FOUND);
        EXPECT_NE(e.getDescription().indexOf("Cannot find method: doNothingAtAll"),
                  base::String::npos)
            << e.getDescription();
    }
}
// Regression: cimomd did not stop on SIGTERM while a long software inventory
// ran (the server waited for the running request, the request for the
// provider's walk). The stop request reaches the walk: cimomd exits by
// itself within the stop's bound (SIGTERM, SIGKILL after 10 s) and the walk
// of the large tree never got to its end.
TEST_F(CentralProviderInCimomd, SigtermEndsALongSoftwareInventory)
{
    const std::string schema = testsupport::testPath("WEXCM_SOURCE_DIR") + "/schema/";
    ASSERT_EQ(daemon.stop(), 0);
    mofcomp("kovo/policy", {schema + "policy.mof"});
    const std::string tree = daemon.root() + "/tree";
    // Large enough that its walk (with the debug log it writes) outlasts the stop's grace of
    // 2 s by far, also on a fast machine: 250,000 files take more than 5 s.
    for (int d = 0; d < 500; ++d)
    {
        const std::string folder = tree + "/d" + std::to_string(d);
        std::filesystem::create_directories(folder);
        for (int f = 0; f < 500; ++f) std::ofstream(folder + "/file" + std::to_string(f) + ".dat");
    }
    const std::string rules = daemon.root() + "/rules.mof";
    std::ofstream(rules) << "instance of InventoryAction { InventoryActionID = "
                            "\"{00000000-0000-0000-0000-000000000002}\"; };\n"
                            "instance of OrvaneKovo_InventoryFilteringRule { RuleID = \"BIG\"; "
                            "PolicyInstanceID = \"BIG\"; Name = \"*\"; PathType = 1; PathName = \""
                         << tree << "\"; PathSearchSubdirectories = TRUE; };\n";
    mofcomp("kovo/policy", {rules});
    ASSERT_TRUE(daemon.start()) << daemon.lastError;
    std::thread caller(
        [this]
        {
            auto handle = wbem::ClientCIMOMHandleConnectionPool(1).getConnection(
                ("unix:" + daemon.socketPath()).c_str());
            handle->getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(120));
            wbem::CIMParamValueArray out;
            try
            {
                handle->invokeMethod(
                    "kovo", wbem::CIMObjectPath("Orvane_KovoSMSInterface", "kovo"),
                    "doSoftwareInventory",
                    {wbem::CIMParamValue("PolicyID", wbem::CIMValue(base::String("{p}"))),
                     wbem::CIMParamValue("TriggerMessage", wbem::CIMValue(base::String()))},
                    out);
            }
            catch (const std::exception&)
            {
                // the object manager went away under the call
            }
        });
    // The walk's first folders are named near the log's start; reading only its head keeps
    // each look cheap while the walk writes tens of megabytes, so the stop comes at once.
    const std::string walking = "Examining directory \"" + tree + "/d";
    const auto logHead = [&]
    {
        std::ifstream in(daemon.logPath());
        std::string head(256 * 1024, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<std::size_t>(in.gcount()));
        return head;
    };
    const bool started =
        testsupport::waitFor([&] { return logHead().find(walking) != std::string::npos; }, 120);
    EXPECT_TRUE(started) << daemon.logText().substr(0, 4000);
    EXPECT_EQ(daemon.stop(), 0) << "cimomd did not end by itself";
    caller.join();
    const std::string log = daemon.logText();
    EXPECT_EQ(log.find("Done checking starting point: " + tree), std::string::npos)
        << "the walk ran to its end";
}

#ifdef KOVO_TEST_HANGFS
// The FUSE file system that stops answering (tests/support/HungMount.h) at
// root/hung, in mode (HangingFileSystem.cpp).
class HangingMount : public testsupport::HungMount
{
public:
    HangingMount(const std::string& root, const char* mode)
        : HungMount(root + "/hung", root + "/hung.events",
                    testsupport::testPath("KOVO_TEST_HANGFS"), mode)
    {
    }
    int events(const std::string& prefix) const { return count(prefix); }
};

// The walk's lines of a daemon log.
std::string walkLines(const std::string& log)
{
    std::istringstream in(log);
    std::string out;
    for (std::string line; std::getline(in, line);)
    {
        if (line.find("filelocator") != std::string::npos ||
            line.find("boundedreader") != std::string::npos)
            out += line + "\n";
    }
    return out;
}

// Waits (bounded) until PID ended and reaps it: true when it did.
bool reapHungDaemon(pid_t pid)
{
    int status = 0;
    return testsupport::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60);
}

// A provider call whose file system stops answering (the status of one of
// its files is asked for, and never comes) waits for it at most its bound,
// on a reader's thread: the call takes its cancel, a stop ends, the pid file
// and the socket go, and a new cimomd starts; so it does after a SIGKILL,
// while the kernel still holds the killed one's reader thread.
TEST_F(CentralProviderInCimomd, AStopEndsWhileACallWaitsInAFileSystemThatDoesNotAnswer)
{
    // The file systems of this test are mounted in a mount namespace of its
    // own, which the object managers it starts inherit.
    if (const std::string why = testsupport::ownMountNamespace(); !why.empty()) GTEST_SKIP() << why;
    const std::string schema = testsupport::testPath("WEXCM_SOURCE_DIR") + "/schema/";
    ASSERT_EQ(daemon.stop(), 0);
    // The calls' threads end after the file system (declared before it).
    std::jthread first;
    std::jthread second;
    std::optional<HangingMount> mount;
    std::optional<HangingMount> mountB;
    mount.emplace(daemon.root(), "--frozen-file");
    HangingMount& hung = *mount;
    if (!hung.mounted()) GTEST_SKIP() << "no FUSE file system can be mounted here";
    mofcomp("kovo/policy", {schema + "policy.mof"});
    const std::string rules = daemon.root() + "/rules.mof";
    std::ofstream(rules) << "instance of InventoryAction { InventoryActionID = "
                            "\"{00000000-0000-0000-0000-000000000002}\"; };\n"
                            "instance of OrvaneKovo_InventoryFilteringRule { RuleID = \"HUNG\"; "
                            "PolicyInstanceID = \"HUNG\"; Name = \"*.dat\"; PathType = 1; "
                            "PathName = \""
                         << hung.path() << "\"; PathSearchSubdirectories = TRUE; };\n";
    mofcomp("kovo/policy", {rules});
    // The walk gives the folder that does not open up at once and goes on to
    // the file whose status never comes.
    writeClientConfig(std::string("wexcm.site_code = XYZ\nwexcm.mpe = ") +
                      testsupport::TestManagementPoint::LOOPBACK_FQDN +
                      "\nwexcm.mpe.port = " + std::to_string(mp.httpPort()) +
                      "\nwexcm.mpe.secureport = " + std::to_string(mp.httpsPort()) +
                      "\nwexcm.connect_timeout = 10\nwexcm.folder_listing_timeout = 1\n");
    const auto startInventory = [this]
    {
        return std::jthread(
            [socket = daemon.socketPath()]
            {
                auto handle = wbem::ClientCIMOMHandleConnectionPool(1).getConnection(
                    ("unix:" + socket).c_str());
                handle->getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(120));
                wbem::CIMParamValueArray out;
                try
                {
                    handle->invokeMethod(
                        "kovo", wbem::CIMObjectPath("Orvane_KovoSMSInterface", "kovo"),
                        "doSoftwareInventory",
                        {wbem::CIMParamValue("PolicyID", wbem::CIMValue(base::String("{p}"))),
                         wbem::CIMParamValue("TriggerMessage", wbem::CIMValue(base::String()))},
                        out);
                }
                catch (const std::exception&)
                {
                    // the object manager went away under the call
                }
            });
    };
    const auto answers = [this]
    {
        auto handle = wbem::ClientCIMOMHandleConnectionPool(1).getConnection(
            ("unix:" + daemon.socketPath()).c_str());
        handle->getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(60));
        wbem::CIMParamValueArray out;
        try
        {
            return handle
                ->invokeMethod("kovo", wbem::CIMObjectPath("Orvane_KovoSMSInterface", "kovo"),
                               "getClientID", {}, out)
                .toString();
        }
        catch (const std::exception& e)
        {
            return base::String(e.what());
        }
    };
    const auto daemonLines = [this]
    {
        std::istringstream in(daemon.logText());
        std::string out;
        for (std::string line; std::getline(in, line);)
        {
            if (line.find(" cimomd - ") != std::string::npos ||
                line.find("ERROR cimom") != std::string::npos)
                out += line + "\n";
        }
        return out;
    };

    // SIGTERM.
    ASSERT_TRUE(daemon.start()) << daemon.lastError;
    first = startInventory();
    ASSERT_TRUE(testsupport::waitFor([&] { return hung.events("LOOKUP frozen") == 1; }, 120))
        << walkLines(daemon.logText());
    // The folder that does not open up cost the walk that folder only.
    EXPECT_NE(daemon.logText().find("hung/stuck\" is skipped: its listing did not answer in time"),
              std::string::npos)
        << walkLines(daemon.logText());
    const pid_t terminated = daemon.signalAndForget(SIGTERM);
    const std::string pidFile = daemon.root() + "/run/cimomd.pid";
    // The status that never comes is waited for by a reader's thread, not by
    // the call: the call takes its cancel, and the stop ends as for any call.
    EXPECT_TRUE(testsupport::waitFor(
        [&]
        {
            return daemon.logText().find("cimomd stopped") != std::string::npos &&
                   !std::filesystem::exists(pidFile);
        },
        90))
        << daemon.logText();
    EXPECT_EQ(daemon.logText().find("left behind: provider wexsms_kovosmsinterface"),
              std::string::npos)
        << daemon.logText();
    ASSERT_TRUE(daemon.start()) << "after SIGTERM: " << daemon.lastError;
    {
        const base::String id = answers();
        EXPECT_TRUE(id.startsWith("GUID:")) << id << "\n" << daemonLines();
    }

    // SIGKILL, while the kernel holds a thread of the killed one. The first
    // file system stays blocked by the thread it holds (its root cannot be
    // listed now): the rule moves to a second one.
    mountB.emplace(daemon.root() + "/b", "--frozen-file");
    ASSERT_TRUE(mountB->mounted());
    {
        auto handle = wbem::ClientCIMOMHandleConnectionPool(1).getConnection(
            ("unix:" + daemon.socketPath()).c_str());
        wbem::CIMObjectPath rulePath("OrvaneKovo_InventoryFilteringRule", "kovo/policy");
        rulePath.setKeyValue("RuleID", wbem::CIMValue(base::String("HUNG")));
        rulePath.setKeyValue("PolicyInstanceID", wbem::CIMValue(base::String("HUNG")));
        wbem::CIMInstance rule = handle->getInstance("kovo/policy", rulePath);
        rule.setProperty("PathName", wbem::CIMValue(base::String(mountB->path().c_str())));
        handle->modifyInstance("kovo/policy", rule);
    }
    second = startInventory();
    ASSERT_TRUE(testsupport::waitFor([&] { return mountB->events("LOOKUP frozen") == 1; }, 120))
        << walkLines(daemon.logText());
    struct stat before
    {
    };
    ASSERT_EQ(::stat(daemon.socketPath().c_str(), &before), 0);
    const pid_t killed = daemon.signalAndForget(SIGKILL);
    ASSERT_TRUE(daemon.start()) << "after SIGKILL: " << daemon.lastError;
    // The killed one's socket still takes connections (never served) until
    // the new one replaces it.
    EXPECT_TRUE(testsupport::waitFor(
        [&]
        {
            struct stat now
            {
            };
            return ::stat(daemon.socketPath().c_str(), &now) == 0 && now.st_ino != before.st_ino;
        },
        60))
        << daemonLines();
    {
        const base::String id = answers();
        EXPECT_TRUE(id.startsWith("GUID:")) << id << "\n" << daemonLines();
    }
    EXPECT_EQ(daemon.stop(), 0);

    // The file systems' end frees the threads they held: both old ones end.
    mountB.reset();
    mount.reset();
    EXPECT_TRUE(reapHungDaemon(terminated));
    EXPECT_TRUE(reapHungDaemon(killed));
}

// A software inventory whose walk waits on a folder that never opens (a
// network file system whose server stopped), given up by its client as the
// daemon does at an action's deadline: the object manager cancels the call
// where it waits, so the next inventory runs (skipping the folder that is
// given up), and an unrelated call is answered at once meanwhile.
TEST_F(CentralProviderInCimomd, AnInventoryWhoseClientWentIsCancelledInAFolderThatDoesNotOpen)
{
    if (const std::string why = testsupport::ownMountNamespace(); !why.empty()) GTEST_SKIP() << why;
    const std::string schema = testsupport::testPath("WEXCM_SOURCE_DIR") + "/schema/";
    ASSERT_EQ(daemon.stop(), 0);
    std::optional<HangingMount> mount;
    mount.emplace(daemon.root(), "");
    HangingMount& hung = *mount;
    if (!hung.mounted()) GTEST_SKIP() << "no FUSE file system can be mounted here";
    mofcomp("kovo/policy", {schema + "policy.mof"});
    const std::string rules = daemon.root() + "/rules.mof";
    std::ofstream(rules) << "instance of InventoryAction { InventoryActionID = "
                            "\"{00000000-0000-0000-0000-000000000002}\"; };\n"
                            "instance of OrvaneKovo_InventoryFilteringRule { RuleID = \"HUNG\"; "
                            "PolicyInstanceID = \"HUNG\"; Name = \"*.dat\"; PathType = 1; "
                            "PathName = \""
                         << hung.path() << "\"; PathSearchSubdirectories = TRUE; };\n";
    mofcomp("kovo/policy", {rules});
    // The listing of the folder that does not open is waited for ten minutes:
    // only a cancel ends the first call early.
    writeClientConfig(std::string("wexcm.site_code = XYZ\nwexcm.mpe = ") +
                      testsupport::TestManagementPoint::LOOPBACK_FQDN +
                      "\nwexcm.mpe.port = " + std::to_string(mp.httpPort()) +
                      "\nwexcm.mpe.secureport = " + std::to_string(mp.httpsPort()) +
                      "\nwexcm.connect_timeout = 10\nwexcm.folder_listing_timeout = 600\n");
    ASSERT_TRUE(daemon.start()) << daemon.lastError;
    const auto inventory = [this](double timeout)
    {
        auto handle = wbem::ClientCIMOMHandleConnectionPool(1).getConnection(
            ("unix:" + daemon.socketPath()).c_str());
        handle->getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(timeout));
        wbem::CIMParamValueArray out;
        try
        {
            return std::string("value ") +
                   handle
                       ->invokeMethod(
                           "kovo", wbem::CIMObjectPath("Orvane_KovoSMSInterface", "kovo"),
                           "doSoftwareInventory",
                           {wbem::CIMParamValue("PolicyID", wbem::CIMValue(base::String("{p}"))),
                            wbem::CIMParamValue("TriggerMessage", wbem::CIMValue(base::String()))},
                           out)
                       .toString()
                       .c_str();
        }
        catch (const std::exception& e)
        {
            return std::string("failed: ") + e.what();
        }
    };
    std::string first;
    std::thread caller([&] { first = inventory(5); });  // gives up after 5 s
    ASSERT_TRUE(testsupport::waitFor([&] { return hung.events("OPENDIR stuck") == 1; }, 120))
        << walkLines(daemon.logText());
    {
        const auto asked = std::chrono::steady_clock::now();
        const base::String id = call("getClientID").toString();
        EXPECT_TRUE(id.startsWith("GUID:")) << id;
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    }
    caller.join();
    EXPECT_NE(first.find("timed out"), std::string::npos) << first;
    ASSERT_TRUE(testsupport::waitFor(
        [&]
        {
            return daemon.logText().find(
                       "closed its connection during doSoftwareInventory: the "
                       "call is cancelled") != std::string::npos;
        },
        60))
        << daemon.logText();
    // The next inventory runs (its listing of the folder given up after a
    // second): the first one no longer holds it.
    writeClientConfig(std::string("wexcm.site_code = XYZ\nwexcm.mpe = ") +
                      testsupport::TestManagementPoint::LOOPBACK_FQDN +
                      "\nwexcm.mpe.port = " + std::to_string(mp.httpPort()) +
                      "\nwexcm.mpe.secureport = " + std::to_string(mp.httpsPort()) +
                      "\nwexcm.connect_timeout = 10\nwexcm.folder_listing_timeout = 1\n");
    const std::string second = inventory(120);
    EXPECT_EQ(second.rfind("value", 0), 0u) << second << "\n" << walkLines(daemon.logText());
    // The file system's end frees the listings it held: a stop ends at once.
    mount.reset();
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(10));
}

// The client's configuration with a time limit for one read of a file system.
std::string configWithReadLimit(const testsupport::TestManagementPoint& mp, int seconds)
{
    return std::string("wexcm.site_code = XYZ\nwexcm.mpe = ") +
           testsupport::TestManagementPoint::LOOPBACK_FQDN +
           "\nwexcm.mpe.port = " + std::to_string(mp.httpPort()) +
           "\nwexcm.mpe.secureport = " + std::to_string(mp.httpsPort()) +
           "\nwexcm.connect_timeout = 10\nwexcm.folder_listing_timeout = " +
           std::to_string(seconds) + "\n";
}

// A software inventory over a socket of its own, given up by its client
// after `timeout` seconds: "value <n>" or "failed: <why>".
std::string inventoryCall(const std::string& socket, double timeout)
{
    auto handle =
        wbem::ClientCIMOMHandleConnectionPool(1).getConnection(("unix:" + socket).c_str());
    handle->getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(timeout));
    wbem::CIMParamValueArray out;
    try
    {
        return std::string("value ") +
               handle
                   ->invokeMethod(
                       "kovo", wbem::CIMObjectPath("Orvane_KovoSMSInterface", "kovo"),
                       "doSoftwareInventory",
                       {wbem::CIMParamValue("PolicyID", wbem::CIMValue(base::String("{p}"))),
                        wbem::CIMParamValue("TriggerMessage", wbem::CIMValue(base::String()))},
                       out)
                   .toString()
                   .c_str();
    }
    catch (const std::exception& e)
    {
        return std::string("failed: ") + e.what();
    }
}

// The software inventory's enabling action and one rule for *.dat at root.
std::string inventoryRuleMof(const std::string& root)
{
    return "instance of InventoryAction { InventoryActionID = "
           "\"{00000000-0000-0000-0000-000000000002}\"; };\n"
           "instance of OrvaneKovo_InventoryFilteringRule { RuleID = \"HUNG\"; "
           "PolicyInstanceID = \"HUNG\"; Name = \"*.dat\"; PathType = 1; PathName = \"" +
           root + "\"; PathSearchSubdirectories = TRUE; };\n";
}

std::size_t threadsOf(pid_t pid)
{
    std::size_t n = 0;
    std::error_code ec;
    for (auto it =
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// Software inventories whose rule lies behind a file system that answers
// nothing but its root's status (a hard-mounted network file system whose
// server went away), on the way to the rule's start point. While three of
// them wait there (the socket's fourth worker is the one left here), root's
// getClientID answers within 5 s; their clients give up (as the daemon does
// at an action's deadline) and each is cancelled where it waits, so none is
// left running to count against later calls; the next inventory gives that
// start point up within its limit and answers.
TEST_F(CentralProviderInCimomd, CallsWaitingOnTheWayToAStartPointInADeadFileSystemEndInTime)
{
    if (const std::string why = testsupport::ownMountNamespace(); !why.empty()) GTEST_SKIP() << why;
    const std::string schema = testsupport::testPath("WEXCM_SOURCE_DIR") + "/schema/";
    ASSERT_EQ(daemon.stop(), 0);
    std::optional<HangingMount> mount;
    mount.emplace(daemon.root(), "--dead");
    HangingMount& hung = *mount;
    if (!hung.mounted()) GTEST_SKIP() << "no FUSE file system can be mounted here";
    mofcomp("kovo/policy", {schema + "policy.mof"});
    const std::string rules = daemon.root() + "/rules.mof";
    std::ofstream(rules) << inventoryRuleMof(hung.path() + "/software/below");
    mofcomp("kovo/policy", {rules});
    // Only a cancel ends the first calls early.
    writeClientConfig(configWithReadLimit(mp, 600));
    ASSERT_TRUE(daemon.start()) << daemon.lastError;
    const auto answersAt = [this]
    {
        const auto asked = std::chrono::steady_clock::now();
        const base::String id = call("getClientID").toString();
        EXPECT_TRUE(id.startsWith("GUID:")) << id;
        return std::chrono::steady_clock::now() - asked;
    };
    std::vector<std::string> first(3);
    {
        std::vector<std::jthread> callers;
        for (std::string& r : first)
            callers.emplace_back([&r, socket = daemon.socketPath()]
                                 { r = inventoryCall(socket, 6); });
        ASSERT_TRUE(testsupport::waitFor([&] { return hung.count("OPENDIR root") == 3; }, 60))
            << walkLines(daemon.logText());
        EXPECT_LT(answersAt(), std::chrono::seconds(5));
    }
    for (const std::string& r : first) EXPECT_NE(r.find("timed out"), std::string::npos) << r;
    // None is left running: calls are not refused for them (each takes its
    // cancel within a tenth of a second), and the folder given up is not
    // asked again (no thread more in the kernel): the next inventories skip
    // that start point at once and answer.
    const auto abandoned = [&]
    {
        const std::string log = daemon.logText();
        const std::string line = "closed its connection during doSoftwareInventory";
        int n = 0;
        for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++n;
        return n;
    };
    ASSERT_TRUE(testsupport::waitFor([&] { return abandoned() == 3; }, 60)) << daemon.logText();
    // A call that comes before those have taken their cancel (a tenth of a
    // second) asks the folder itself: it gives it up in 2 s.
    writeClientConfig(configWithReadLimit(mp, 2));
    std::string next;
    EXPECT_TRUE(testsupport::waitFor(
        [&]
        {
            next = inventoryCall(daemon.socketPath(), 30);
            return next.find("try again later") == std::string::npos;
        },
        30))
        << next;
    EXPECT_EQ(next.rfind("value", 0), 0u) << next << "\n" << walkLines(daemon.logText());
    for (int i = 0; i < 2; ++i)
    {
        next = inventoryCall(daemon.socketPath(), 30);
        EXPECT_EQ(next.rfind("value", 0), 0u) << next << "\n" << walkLines(daemon.logText());
    }
    EXPECT_LE(hung.count("OPENDIR root"), 4);
    EXPECT_NE(daemon.logText().find("\"" + hung.path() + "\" is not asked"), std::string::npos)
        << walkLines(daemon.logText());
    EXPECT_LT(answersAt(), std::chrono::seconds(5));
    mount.reset();
    EXPECT_EQ(daemon.stop(), 0);
}

// A folder listed ahead of the walk that never answers: walk after walk, it
// is asked once, and the threads of cimomd do not grow by one a walk.
TEST_F(CentralProviderInCimomd, AFolderThatDoesNotAnswerUnderAStartPointIsAskedOnceOverWalks)
{
    if (const std::string why = testsupport::ownMountNamespace(); !why.empty()) GTEST_SKIP() << why;
    const std::string schema = testsupport::testPath("WEXCM_SOURCE_DIR") + "/schema/";
    ASSERT_EQ(daemon.stop(), 0);
    std::optional<HangingMount> mount;
    mount.emplace(daemon.root(), "--open-first");
    HangingMount& hung = *mount;
    if (!hung.mounted()) GTEST_SKIP() << "no FUSE file system can be mounted here";
    mofcomp("kovo/policy", {schema + "policy.mof"});
    const std::string rules = daemon.root() + "/rules.mof";
    std::ofstream(rules) << inventoryRuleMof(hung.path());
    mofcomp("kovo/policy", {rules});
    writeClientConfig(configWithReadLimit(mp, 1));
    ASSERT_TRUE(daemon.start()) << daemon.lastError;
    std::size_t afterFirst = 0;
    for (int walk = 0; walk < 5; ++walk)
    {
        const std::string r = inventoryCall(daemon.socketPath(), 120);
        EXPECT_EQ(r.rfind("value", 0), 0u) << r << "\n" << walkLines(daemon.logText());
        if (walk == 0) afterFirst = threadsOf(daemon.pid());
    }
    EXPECT_EQ(hung.count("OPENDIR stuck"), 1) << walkLines(daemon.logText());
    // (one more may be a call's thread that has not ended yet)
    EXPECT_LE(threadsOf(daemon.pid()), afterFirst + 1);
    mount.reset();
    EXPECT_EQ(daemon.stop(), 0);
}
#endif

TEST_F(CentralProviderInCimomd, EveryTableMethodAnswersWithItsResultAndOutParameters)
{
    // The actions of other subsystems answer that they are not built;
    // maintenance has no stored trust to start from; the state messages have
    // nothing to send; the scheduled message has no policy and the software
    // distribution no trigger, whose reading throws (the frame's result 1, no
    // explanation in ErrorMessage); the
    // policy update finds no policy classes here (and says so), and registration, which
    // waits for a management point, is tested against the test MP.
    const struct
    {
        const char* method;
        base::Int32 rval;
        bool explained;
    } methods[] = {
        {"updateSMSPolicy", 1, true},           {"doComputerCreation", 1, true},
        {"doHardwareInventory", 1, true},       {"doSoftwareInventory", 1, true},
        {"doFileCollection", 1, true},          {"doSoftwareDistribution", 1, false},
        {"doGenerateMeteringReport", 1, true},  {"sendScheduledMessage", 1, false},
        {"runCertificateMaintenance", 1, true}, {"processStateMessages", 0, false},
    };
    for (const auto& m : methods)
    {
        SCOPED_TRACE(m.method);
        wbem::CIMParamValueArray out;
        const wbem::CIMValue v =
            call(m.method,
                 {wbem::CIMParamValue("PolicyID", wbem::CIMValue(base::String(""))),
                  wbem::CIMParamValue("TriggerMessage", wbem::CIMValue(base::String("")))},
                 out);
        ASSERT_EQ(v.getType(), wbem::CIMDataType::SINT32);
        base::Int32 rval = -1;
        v.get(rval);
        EXPECT_EQ(rval, m.rval);
        const base::String mof = wbem::getParamValue(out, "MOFResults").toString();
        EXPECT_NE(mof.indexOf(base::String("ReturnValue = ") + base::String(m.rval) + ";"),
                  base::String::npos)
            << mof;
        EXPECT_EQ(!wbem::getParamValue(out, "ErrorMessage").isNull(), m.explained);
    }
}

#ifdef KOVO_TEST_WEXCMD
// File collection as the system runs it: the policy cycle stores the test
// MP's file collection policy, the client daemon runs the action on that
// policy's schedule through cimomd, and the test MP decodes the upload and
// the status message of the rule the client gave up.
class FileCollectionInCimomd : public ::testing::Test
{
protected:
    testsupport::TempDir tree{"wexcm-fc", 0755};
    std::unique_ptr<testsupport::TestManagementPoint> mp;
    e2e::CimomdProcess daemon;
    wbem::ClientCIMOMHandleRef client;
    pid_t wexcmd = -1;
    int httpPort = 0;
    // The daemon's service account (scripts/service-account.sh).
    std::string serviceUser;
    // The root of the MP's file collection rules (tree when empty) and lines
    // added to wexcm.conf, set before SetUp.
    std::string fcRoot;
    std::string extraConfig;

    void SetUp() override
    {
        if (e2e::cimomdBinary().empty()) GTEST_SKIP() << "cimomd is not built";
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run wexcmd as its service account";
        // The service account, made where it is missing as the demo makes it.
        const testsupport::CommandResult account = testsupport::runCommand(
            "'" + testsupport::testPath("WEXCM_SOURCE_DIR") + "/scripts/service-account.sh'",
            std::chrono::seconds(60));
        ASSERT_TRUE(account.ok()) << account.errorOutput;
        serviceUser = account.output.substr(0, account.output.find('\n'));
        const struct passwd* service = ::getpwnam(serviceUser.c_str());
        ASSERT_NE(service, nullptr) << serviceUser;
        const uid_t serviceUid = service->pw_uid;
        const gid_t serviceGid = service->pw_gid;
        tree.write("etc/a.conf", "alpha");
        tree.write("etc/sub/b.conf", std::string(3000, 'b'));
        tree.write("big/one.big", std::string(2048, 'x'));
        testsupport::TestManagementPoint::Options o;
        o.settings = {"policy_set=none", "file_collection=skip",
                      "fc_root=" + (fcRoot.empty() ? tree.path() : fcRoot), "registration=0"};
        mp = std::make_unique<testsupport::TestManagementPoint>(o);
        const std::string r = daemon.root();
        ASSERT_EQ(::chmod(r.c_str(), 0755), 0);
        daemon.systemRoot = r;
        daemon.config["cimomd.client_users"] = "root " + serviceUser;
        // The loopback TCP port, for wbemcli, with a password no other local
        // user can guess. It is kept in files of mode 0600: wbemcli's host
        // indirection file ("e2e/..." stands for the URL with the
        // credentials), and cimomd.conf (the helper writes it so; the root is
        // open to the service account).
        httpPort = testsupport::freeLoopbackPort();
        std::random_device random;
        const std::string password = std::to_string(random()) + std::to_string(random());
        daemon.config["cimomd.http_port"] = std::to_string(httpPort);
        daemon.config["cimomd.http_user"] = "e2e";
        daemon.config["cimomd.http_password"] = password;
        testsupport::writeFile(
            r + "/wbemcli.ind",
            "e2e: http://e2e:" + password + "@127.0.0.1:" + std::to_string(httpPort) + "\n", 0600);
        daemon.config["cimomd.socket_group"] = std::to_string(serviceGid);
        const std::string schema = testsupport::testPath("WEXCM_SOURCE_DIR") + "/schema/";
        const std::string q = schema + "cim/qualifiers.mof";
        const std::string ind = schema + "cim/indications.mof";
        const std::string sub = schema + "cim/subscriptions.mof";
        mofcomp("kovo/policy", {q, schema + "policy.mof"});
        mofcomp("kovo/localpolicy", {q, schema + "policy.mof"});
        mofcomp("kovo/status", {q, ind, schema + "status.mof"});
        mofcomp("kovo/invagt", {q, schema + "inventory-agent.mof"});
        mofcomp("kovo/provider", {q, ind, sub});
        mofcomp("kovo/SoftwareMeteringAgent", {q});
        mofcomp("kovo/ccm/LocationServices", {q});
        mofcomp("kovo", {q, ind, sub, schema + "client-common.mof",
                         schema + "kovo-sms-interface.mof", schema + "daemon-listener.mof"});
        const std::string conf = r + "/etc/opt/brindle/wexcm";
        std::filesystem::create_directories(conf);
        std::ofstream(conf + "/wexcm.conf")
            << "wexcm.site_code = XYZ\nwexcm.mpe = "
            << testsupport::TestManagementPoint::LOOPBACK_FQDN
            << "\nwexcm.mpe.port = " << mp->httpPort()
            << "\nwexcm.mpe.secureport = " << mp->httpsPort()
            << "\nwexcm.connect_timeout = 10\nwexcm.poll_interval = 300\n"
               "wexcmd.log_location = /var/opt/brindle/wexcm/logs/wexcmd.log\n"
            << extraConfig;
        for (const char* folder : {"/var/opt/brindle/wexcm/logs", "/var/opt/brindle/wexcm/wexcmd"})
        {
            std::filesystem::create_directories(r + folder);
            ASSERT_EQ(::chown((r + folder).c_str(), serviceUid, serviceGid), 0);
        }
        ASSERT_TRUE(daemon.start()) << daemon.lastError;
        client = wbem::ClientCIMOMHandleConnectionPool(1).getConnection(
            ("unix:" + daemon.socketPath()).c_str());
        client->getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(60));
    }
    void TearDown() override { stopWexcmd(); }

    void mofcomp(const char* ns, const std::vector<std::string>& files)
    {
        std::string command = std::string("'") + testsupport::testPath("KOVO_TEST_MOFCOMP") +
                              "' -r '" + daemon.repositoryPath() + "' -n " + ns;
        for (const std::string& f : files) command += " '" + f + "'";
        const testsupport::CommandResult r =
            testsupport::runCommand(command, std::chrono::seconds(60));
        ASSERT_TRUE(r.ok()) << command << "\n" << r.output << r.errorOutput;
    }
    void startWexcmd()
    {
        const std::string r = daemon.root();
        const std::string conf = r + "/etc/opt/brindle/wexcm/wexcm.conf";
        const std::string out = r + "/wexcmd.out";
        const std::string socket = daemon.socketPath();
        const std::string user = serviceUser;
        const std::string program = testsupport::testPath("KOVO_TEST_WEXCMD");
        wexcmd = ::fork();
        if (wexcmd == 0)
        {
            ::setenv("WEXCM_ROOT", r.c_str(), 1);
            ::unsetenv("WEXCM_HOST_ROOT");
            ::setenv("WEXCM_CIMOM_SOCKET", socket.c_str(), 1);
            ::setenv("WEXCM_SERVICE_USER", user.c_str(), 1);
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(o, 1);
            ::dup2(o, 2);
            ::execl(program.c_str(), "wexcmd", "-d", "-c", conf.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    void stopWexcmd()
    {
        if (wexcmd <= 0) return;
        ::kill(wexcmd, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int status = 0;
        while (::waitpid(wexcmd, &status, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() > until)
            {
                ::kill(wexcmd, SIGKILL);
                (void)::waitpid(wexcmd, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        wexcmd = -1;
    }
    std::string daemonLog() const
    {
        std::ifstream a(daemon.root() + "/wexcmd.out");
        std::ifstream b(daemon.root() + "/var/opt/brindle/wexcm/logs/wexcmd.log");
        std::stringstream s;
        s << a.rdbuf() << b.rdbuf();
        return s.str();
    }
    // The first recorded request whose note `key` is `value`, waited for.
    std::optional<testsupport::RecordedRequest> waitForNote(const char* key, const char* value)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < until)
        {
            for (const auto& r : mp->requests())
            {
                const auto it = r.notes.find(key);
                if (it != r.notes.end() && it->second == value) return r;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return std::nullopt;
    }
};

std::string sha256Of(const std::string& path)
{
    const testsupport::CommandResult r =
        testsupport::runCommand("openssl dgst -sha256 -r '" + path + "'", std::chrono::seconds(30));
    return r.output.substr(0, 64);
}

TEST_F(FileCollectionInCimomd, TheDaemonCollectsOnThePolicysScheduleAndTheMPDecodesIt)
{
    wbem::CIMParamValueArray out;
    base::Int32 rval = -1;
    client
        ->invokeMethod("kovo", wbem::CIMObjectPath("Orvane_KovoSMSInterface", "kovo"),
                       "updateSMSPolicy",
                       {wbem::CIMParamValue("PolicyID", wbem::CIMValue(base::String("{e2e}"))),
                        wbem::CIMParamValue("TriggerMessage", wbem::CIMValue(base::String("")))},
                       out)
        .get(rval);
    ASSERT_EQ(rval, 0) << wbem::getParamValue(out, "ErrorMessage").toString();
    EXPECT_EQ(
        client->enumInstancesA("kovo/policy", "OrvaneKovo_FileCollectionFilteringRule").size(), 2u);

    startWexcmd();
    const auto upload = waitForNote("endpoint", "MP_SinvCollFileEndpoint");
    ASSERT_TRUE(upload) << daemonLog();
    EXPECT_EQ(upload->notes.at("upload"), "ok");
    EXPECT_EQ(upload->notes.at("files"), "2");
    std::map<std::string, std::pair<std::string, std::string>> got;
    for (int i = 0; i < 2; ++i)
    {
        const std::string k = "file." + std::to_string(i) + ".";
        got[upload->notes.at(k + "name")] = {upload->notes.at(k + "size"),
                                             upload->notes.at(k + "sha256")};
    }
    EXPECT_EQ(got[tree.file("etc/a.conf")],
              std::make_pair(std::string("5"), sha256Of(tree.file("etc/a.conf"))));
    EXPECT_EQ(got[tree.file("etc/sub/b.conf")],
              std::make_pair(std::string("3000"), sha256Of(tree.file("etc/sub/b.conf"))));
    const auto warning = waitForNote("status_class", "CLIMSG_FILECOLL_WARNING_FILECOL_MAXIMUM");
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->notes.at("status.Data1"), "*.big");
    EXPECT_EQ(warning->notes.at("status.Data3"), "1");
    // The daemon ran the action from its schedule (the action table's method).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (daemonLog().find("Finished method doFileCollection") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(daemonLog().find("Finished method doFileCollection"), std::string::npos)
        << daemonLog();
    EXPECT_EQ(client->enumInstancesA("kovo/invagt", "C00000000_0000_0000_0000_000000000010").size(),
              2u);
    // wbemcli shows the cache instances over the loopback port; its
    // credentials come from the indirection file, not the command line.
    if (::access("/usr/bin/wbemcli", X_OK) == 0)
    {
        const testsupport::CommandResult ei = testsupport::runCommand(
            "WBEMCLI_IND='" + daemon.root() +
                "/wbemcli.ind' /usr/bin/wbemcli ei "
                "e2e/kovo/invagt:C00000000_0000_0000_0000_000000000010 -noverify",
            std::chrono::seconds(30));
        EXPECT_TRUE(ei.ok()) << ei.output << ei.errorOutput;
        EXPECT_NE(ei.output.find("InstanceKey=\"" + tree.file("etc/a.conf") + "\""),
                  std::string::npos)
            << ei.output;
        EXPECT_NE(ei.output.find("FileSize: 3000"), std::string::npos) << ei.output;
    }
    stopWexcmd();
}

#ifdef KOVO_TEST_HANGFS
// The file collection rules' folders behind a file system that answers
// nothing but its root's status, on the way to their start points; each
// read waits up to ten minutes there, the daemon's actions 5 s.
class FileCollectionBehindADeadFileSystem : public FileCollectionInCimomd
{
protected:
    std::optional<HangingMount> mount;

    void SetUp() override
    {
        if (const std::string why = testsupport::ownMountNamespace(); !why.empty())
            GTEST_SKIP() << why;
        mount.emplace(tree.path(), "--dead");
        if (!mount->mounted()) GTEST_SKIP() << "no FUSE file system can be mounted here";
        fcRoot = mount->path() + "/data";
        extraConfig = "wexcm.folder_listing_timeout = 600\nwexcm.action_deadline = 5\n";
        FileCollectionInCimomd::SetUp();
    }
};

// The daemon's scheduled file collection waits on the way to its start
// points; root's getClientID answers meanwhile. The daemon gives the call up
// at its deadline and the object manager cancels it where it waits: its turn
// (one file collection at a time) is free again, so the next collection
// runs, and gives the start points up at once (their folder is not asked
// again while the reads given up have not answered).
TEST_F(FileCollectionBehindADeadFileSystem, ACollectionAbandonedAtItsDeadlineLeavesTheNextOneRun)
{
    wbem::CIMParamValueArray out;
    base::Int32 rval = -1;
    client
        ->invokeMethod("kovo", wbem::CIMObjectPath("Orvane_KovoSMSInterface", "kovo"),
                       "updateSMSPolicy",
                       {wbem::CIMParamValue("PolicyID", wbem::CIMValue(base::String("{e2e}"))),
                        wbem::CIMParamValue("TriggerMessage", wbem::CIMValue(base::String("")))},
                       out)
        .get(rval);
    ASSERT_EQ(rval, 0) << wbem::getParamValue(out, "ErrorMessage").toString();
    startWexcmd();
    ASSERT_TRUE(testsupport::waitFor([&] { return mount->count("OPENDIR root") >= 1; }, 90))
        << daemonLog() << daemon.logText();
    {
        const auto asked = std::chrono::steady_clock::now();
        wbem::CIMParamValueArray none;
        const base::String id =
            client
                ->invokeMethod("kovo", wbem::CIMObjectPath("Orvane_KovoSMSInterface", "kovo"),
                               "getClientID", {}, none)
                .toString();
        EXPECT_TRUE(id.startsWith("GUID:")) << id;
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    }
    ASSERT_TRUE(testsupport::waitFor(
        [&]
        {
            return daemon.logText().find(
                       "closed its connection during doFileCollection: the "
                       "call is cancelled") != std::string::npos;
        },
        60))
        << daemon.logText();
    stopWexcmd();
    // A call that comes before the abandoned one has taken its cancel (a
    // tenth of a second) asks the folder itself: it gives it up in 2 s.
    {
        const std::string conf = daemon.root() + "/etc/opt/brindle/wexcm/wexcm.conf";
        std::ifstream in(conf);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string from = "wexcm.folder_listing_timeout = 600";
        text.replace(text.find(from), from.size(), "wexcm.folder_listing_timeout = 2");
        std::ofstream(conf) << text;
    }
    // The trigger of the site's schedule (tests/mp/policy_pages.py).
    const base::String trigger(
        "<FileCollectionMessage MessageType=\"Collection\"><FileCollectionAction>"
        "<FileCollectionActionID>{00000000-0000-0000-0000-000000000010}</FileCollectionActionID>"
        "<CollectionType>Delta</CollectionType><SkipScan>skpswi.dat</SkipScan>"
        "</FileCollectionAction></FileCollectionMessage>");
    base::String message;
    EXPECT_TRUE(testsupport::waitFor(
        [&]
        {
            wbem::CIMParamValueArray result;
            try
            {
                client
                    ->invokeMethod(
                        "kovo", wbem::CIMObjectPath("Orvane_KovoSMSInterface", "kovo"),
                        "doFileCollection",
                        {wbem::CIMParamValue("PolicyID", wbem::CIMValue(base::String("{e2e}"))),
                         wbem::CIMParamValue("TriggerMessage", wbem::CIMValue(trigger))},
                        result)
                    .get(rval);
            }
            catch (const std::exception& e)
            {
                message = e.what();
                rval = -1;
                return true;
            }
            const wbem::CIMValue e = wbem::getParamValue(result, "ErrorMessage");
            message = e.isNull() ? base::String() : e.toString();
            return message.indexOf("Another file collection is running") == base::String::npos;
        },
        30))
        << message;
    EXPECT_EQ(rval, 0) << message << "\n" << walkLines(daemon.logText());
    EXPECT_LE(mount->count("OPENDIR root"), 2) << "the folder given up is not asked again";
}

// A collected file whose lookup, status and open answer and whose read
// never does (its server went away mid-read); each read waits 2 s there.
class FileCollectionOfAFileWhoseReadDoesNotAnswer : public FileCollectionInCimomd
{
protected:
    std::optional<testsupport::HungMount> mount;

    void SetUp() override
    {
        if (const std::string why = testsupport::ownMountNamespace(); !why.empty())
            GTEST_SKIP() << why;
        mount.emplace(tree.path() + "/etc/frozen", tree.path() + "/hung.events",
                      testsupport::testPath("KOVO_TEST_HANGFS"), "--frozen-read");
        if (!mount->mounted()) GTEST_SKIP() << "no FUSE file system can be mounted here";
        extraConfig = "wexcm.folder_listing_timeout = 2\n";
        FileCollectionInCimomd::SetUp();
    }
};

// The daemon's scheduled collection gives the file up within the bound and
// uploads the others; root's collections, while it waits and after, are
// never refused for another one running: each runs without that file
// (answered at once while its read has not answered), within the bound and
// 5 s, and getClientID answers within 5 s.
TEST_F(FileCollectionOfAFileWhoseReadDoesNotAnswer, TheRunsGoOnWithoutThatFile)
{
    wbem::CIMParamValueArray out;
    base::Int32 rval = -1;
    client
        ->invokeMethod("kovo", wbem::CIMObjectPath("Orvane_KovoSMSInterface", "kovo"),
                       "updateSMSPolicy",
                       {wbem::CIMParamValue("PolicyID", wbem::CIMValue(base::String("{e2e}"))),
                        wbem::CIMParamValue("TriggerMessage", wbem::CIMValue(base::String("")))},
                       out)
        .get(rval);
    ASSERT_EQ(rval, 0) << wbem::getParamValue(out, "ErrorMessage").toString();
    startWexcmd();
    ASSERT_TRUE(testsupport::waitFor([&] { return mount->count("READ frozen.conf") >= 1; }, 90))
        << daemonLog() << daemon.logText();
    const base::String trigger(
        "<FileCollectionMessage MessageType=\"Collection\"><FileCollectionAction>"
        "<FileCollectionActionID>{00000000-0000-0000-0000-000000000010}</FileCollectionActionID>"
        "<CollectionType>Delta</CollectionType><SkipScan>skpswi.dat</SkipScan>"
        "</FileCollectionAction></FileCollectionMessage>");
    for (int call = 0; call < 10; ++call)
    {
        SCOPED_TRACE(call);
        const auto asked = std::chrono::steady_clock::now();
        wbem::CIMParamValueArray result;
        base::String message;
        try
        {
            client
                ->invokeMethod(
                    "kovo", wbem::CIMObjectPath("Orvane_KovoSMSInterface", "kovo"),
                    "doFileCollection",
                    {wbem::CIMParamValue("PolicyID", wbem::CIMValue(base::String("{e2e}"))),
                     wbem::CIMParamValue("TriggerMessage", wbem::CIMValue(trigger))},
                    result)
                .get(rval);
            const wbem::CIMValue e = wbem::getParamValue(result, "ErrorMessage");
            message = e.isNull() ? base::String() : e.toString();
        }
        catch (const std::exception& e)
        {
            message = e.what();
            rval = -1;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2 + 5));
        EXPECT_EQ(message.indexOf("Another file collection is running"), base::String::npos)
            << message;
        EXPECT_EQ(rval, 0) << message;
    }
    {
        const auto asked = std::chrono::steady_clock::now();
        wbem::CIMParamValueArray none;
        const base::String id =
            client
                ->invokeMethod("kovo", wbem::CIMObjectPath("Orvane_KovoSMSInterface", "kovo"),
                               "getClientID", {}, none)
                .toString();
        EXPECT_TRUE(id.startsWith("GUID:")) << id;
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    }
    const auto upload = waitForNote("endpoint", "MP_SinvCollFileEndpoint");
    ASSERT_TRUE(upload) << daemonLog();
    EXPECT_EQ(upload->notes.at("files"), "2") << "the files that answer";
    const std::string log = daemon.logText();
    EXPECT_NE(log.find("/etc/frozen/frozen.conf\" did not answer within 2 s"), std::string::npos)
        << log;
    EXPECT_EQ(mount->count("READ frozen.conf"), 1) << "the file is not asked again";
}
#endif
#endif
}  // namespace
