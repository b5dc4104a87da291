// The actions' reads of the machine's own fixed paths (the package
// databases, the custom inventory scripts' folder, the X server's log
// folder, the DHCP leases' folder, utmp's folder) in a file system that
// answers nothing but its root's status (a hard-mounted network file system
// whose server went away): a call that
// meets it gives up within the file system bound, naming the path, the calls
// after it are answered at once while it has not answered, and root's
// getClientID stays answered.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "SystemUnderTest.h"
#include "support/HungMount.h"
#include "support/Slowdown.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/ClientCIMOMHandle.h"

#ifdef KOVO_TEST_HANGFS
namespace
{
constexpr int BOUND_SECONDS = 2;

// A method of the central provider over a connection of its own, given up
// by the test after `seconds`: its return value (-1: the call failed) and
// error text.
base::Int32 invokeWithin(const e2etest::SystemUnderTest& sut, const char* method, int seconds,
                         base::String& error)
{
    wbem::ClientCIMOMHandleRef h(
        new wbem::ClientCIMOMHandle("unix:" + base::String(sut.root().c_str()) +
                                    "/var/opt/brindle/wexcm/cimomd/cimomd.socket"));
    h->getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(seconds));
    base::Int32 result = -1;
    error = base::String();
    try
    {
        wbem::CIMParamValueArray out;
        const bool plain = std::string(method) == "getClientID";
        const wbem::CIMValue v = h->invokeMethod(
            "kovo", wbem::CIMObjectPath("Orvane_KovoSMSInterface", "kovo"), method,
            plain ? wbem::CIMParamValueArray{}
                  : wbem::CIMParamValueArray{wbem::CIMParamValue(
                                                 "PolicyID", wbem::CIMValue(base::String("{e2e}"))),
                                             wbem::CIMParamValue("TriggerMessage",
                                                                 wbem::CIMValue(base::String("")))},
            out);
        if (plain)
        {
            error = v.toString();
            return v.toString().startsWith("GUID:") ? 0 : -1;
        }
        v.get(result);
        const wbem::CIMValue e = wbem::getParamValue(out, "ErrorMessage");
        if (!e.isNull()) error = e.toString();
    }
    catch (const std::exception& e)
    {
        error = e.what();
    }
    return result;
}

// A machine root (WEXCM_HOST_ROOT) that is the real machine but for the
// folders the test mounts: its top folders lead to the real ones.
void linkTheMachine(testsupport::TempDir& machine)
{
    for (const char* top :
         {"usr", "bin", "sbin", "lib", "lib64", "lib32", "etc", "proc", "sys", "dev", "run"})
    {
        if (std::filesystem::exists(std::string("/") + top))
            std::filesystem::create_directory_symlink(std::string("/") + top,
                                                      machine.path() + "/" + top);
    }
}

struct Case
{
    const char* name;
    const char* why;
    const char* policy;      // the test management point's policy sets
    const char* mountBelow;  // "host" (the machine root) or "system" (the system's root)
    const char* folder;      // the folder the file system is mounted on
    const char* action;      // the central provider's method that reads it
    // The call fails naming the path; false: the action goes on without what
    // it could not read (the hardware inventory's report leaves out a class
    // whose provider failed), and the log names the path.
    bool failsTheCall;
    // What the log says, on a line with the folder, of what the action went
    // on without (nullptr: nothing more than the bound's lines).
    const char* passedOver;
};

// Whether a line of logs holds both texts.
bool lineWith(const std::string& logs, const std::string& one, const std::string& other)
{
    for (std::size_t at = logs.find(one); at != std::string::npos; at = logs.find(one, at + 1))
    {
        const std::size_t begin = logs.rfind('\n', at);
        const std::size_t start = begin == std::string::npos ? 0 : begin + 1;
        const std::string line = logs.substr(start, logs.find('\n', at) - start);
        if (line.find(other) != std::string::npos) return true;
    }
    return false;
}

class StuckReadsEndToEnd : public ::testing::TestWithParam<Case>
{
};

TEST_P(StuckReadsEndToEnd, CallsAfterTheFirstAreAnsweredWithinTheBoundNamingThePath)
{
    const Case c = GetParam();
    SCOPED_TRACE(c.why);
    if (const std::string why = testsupport::ownMountNamespace(); !why.empty()) GTEST_SKIP() << why;
    testsupport::TempDir machine("e2e-machine", 0755);
    linkTheMachine(machine);
    e2etest::SystemUnderTest sut({"registration=0", c.policy, "inventory_items=all"});
    sut.extraClientConfig =
        "wexcm.folder_listing_timeout = " + std::to_string(BOUND_SECONDS) + "\n";
    const bool host = std::string(c.mountBelow) == "host";
    if (host) sut.hostRoot = machine.path();
    const std::string mountPoint = (host ? machine.path() : sut.root()) + c.folder;
    std::filesystem::create_directories(mountPoint);
    testsupport::HungMount hung(mountPoint, sut.root() + "/hung.events",
                                testsupport::testPath("KOVO_TEST_HANGFS"), "--dead");
    if (!hung.mounted()) GTEST_SKIP() << "no FUSE file system can be mounted here";
    const std::string failed = sut.start();
    if (failed.find("no user") == 0) GTEST_SKIP() << failed;
    ASSERT_EQ(failed, "") << sut.daemonLogs();
    base::String error;
    // The daemon runs the action on the policy's schedule too, beside root's
    // calls.
    ASSERT_EQ(sut.invoke("updateSMSPolicy", &error), 0) << error << sut.daemonLogs();
    // Within the bound and 5 s: the call waits for no read of the mount,
    // only for its own work.
    const auto limit = testsupport::scaled(std::chrono::seconds(BOUND_SECONDS + 5));
    for (int call = 0; call < 10; ++call)
    {
        SCOPED_TRACE(call);
        const auto asked = std::chrono::steady_clock::now();
        const base::Int32 rval = invokeWithin(sut, c.action, 60, error);
        const auto took = std::chrono::steady_clock::now() - asked;
        if (call > 0)
        {
            EXPECT_LT(took, limit) << error;
        }
        if (!c.failsTheCall)
        {
            EXPECT_EQ(rval, 0) << error;
            continue;
        }
        EXPECT_NE(rval, 0) << "the action cannot have read what it needs";
        EXPECT_NE(error.indexOf(c.folder), base::String::npos) << error;
        if (call > 0)
        {
            EXPECT_NE(error.indexOf("has not answered for"), base::String::npos) << error;
        }
    }
    // Each call after the first is answered at once, naming the path, in the
    // log too (the daemon's scheduled calls add theirs).
    {
        const std::string logs = sut.daemonLogs();
        const std::string line = std::string(c.folder) + "\" is not asked: it has not answered for";
        int answered = 0;
        for (std::size_t at = logs.find(line); at != std::string::npos;
             at = logs.find(line, at + 1))
            ++answered;
        EXPECT_GE(answered, 9) << "of 10 calls";
    }
    EXPECT_GE(hung.count("LOOKUP") + hung.count("OPENDIR") + hung.count("STATFS"), 1)
        << "the action went into the folder";
    for (const char* other : {"getClientID", "updateSMSPolicy"})
    {
        SCOPED_TRACE(other);
        const auto asked = std::chrono::steady_clock::now();
        const base::Int32 rval = invokeWithin(sut, other, 60, error);
        EXPECT_EQ(rval, 0) << error;
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    }
    EXPECT_NE(sut.daemonLogs().find(std::string(c.folder) + "\" did not answer within"),
              std::string::npos)
        << "the call that gave it up logs it";
    if (c.passedOver != nullptr)
    {
        EXPECT_TRUE(lineWith(sut.daemonLogs(), c.passedOver, c.folder))
            << "the action's log says what it went on without";
    }
}

INSTANTIATE_TEST_SUITE_P(
    FixedPaths, StuckReadsEndToEnd,
    ::testing::Values(
        Case{"PackageDatabase", "the package database's stamp is read before any tool runs",
             "policy_set=base+software-inventory", "host", "/var/lib/dpkg", "doSoftwareInventory",
             true, nullptr},
        Case{"InventoryScripts",
             "the custom inventory scripts' folder is listed at every enumeration of the installed "
             "programs",
             "policy_set=base+software-inventory", "system", "/var/opt/brindle/wexcm/sinv_scripts",
             "doSoftwareInventory", true, nullptr},
        Case{"XServerLog",
             "the X server's log is read by the hardware inventory's video and input classes",
             "policy_set=base+inventory", "host", "/var/log", "doHardwareInventory", false,
             "is left out of the report"},
        Case{"RPMDatabase",
             "the rpm database's folders are looked in before the dpkg database, by every "
             "software inventory",
             "policy_set=base+software-inventory", "host", "/var/lib/rpm", "doSoftwareInventory",
             true, nullptr},
        Case{"DHCPLeases",
             "the DHCP client's lease folder is read for the network adapters' DHCP servers",
             "policy_set=base+inventory", "host", "/var/lib/dhcp", "doHardwareInventory", false,
             "DHCP Locator: Passing over"},
        Case{"ConsoleUser", "the console user is read from utmp for the computer system's class",
             "policy_set=base+inventory", "host", "/var/run", "doHardwareInventory", false,
             "is left out of the report"}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });
}  // namespace
#endif
