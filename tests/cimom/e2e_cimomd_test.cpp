// cimomd for real: a child process on a temporary root with the test
// plug-ins, reached over its unix socket by the client handle, by curl and
// by wbemcli on the loopback TCP listener; indications delivered to a
// CIMXMLListener; data surviving kill -9.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "CimomTestUtil.h"
#include "TestSchema.h"
#include "base/FixedPath.h"
#include "e2e_cimomd_helper.h"
#include "support/ChildProcess.h"
#include "support/LoopbackPort.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"
#include "support/Wbemcli.h"
#include "wbem/CIMXMLListener.h"
#include "wbem/ClientCIMOMHandleConnectionPool.h"
#include "wbem/ConfigOpts.h"

using namespace wbem;
using cimomtest::cimErrorOf;

namespace
{

const String NS("root/cimv2");

class CimomdE2E : public ::testing::Test
{
protected:
    e2e::CimomdProcess daemon;
    ClientCIMOMHandleRef client;

    void SetUp() override
    {
        if (e2e::cimomdBinary().empty()) GTEST_SKIP() << "cimomd is not built";
        daemon.createNameSpace(NS.c_str());
        ASSERT_TRUE(daemon.start()) << daemon.lastError;
        connect();
        cimomtest::installTestSchema(*client, NS);
    }
    void connect()
    {
        client = ClientCIMOMHandleConnectionPool(3).getConnection(
            ("unix:" + daemon.socketPath()).c_str());
        client->getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(30));
    }
    CIMInstance base(const char* cls, const char* id, UInt32 count)
    {
        CIMInstance i{CIMName(cls)};
        i.setProperty("Id", CIMValue(String(id)));
        i.setProperty("Count", CIMValue(count));
        i.setProperty("Note", CIMValue(String("n")));
        return i;
    }
};

class Recorder : public CIMListenerCallback
{
public:
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<std::pair<std::string, std::string>> seen;  // "<class>:<source id>", path

protected:
    void doIndicationOccurred(CIMInstance& indication, const String& path) override
    {
        CIMInstance source;
        indication.getPropertyValue("SourceInstance").get(source);
        std::lock_guard<std::mutex> lock(mutex);
        seen.emplace_back(std::string(indication.getClassName().c_str()) + ":" +
                              source.getPropertyValue("Id").toString().c_str(),
                          path.c_str());
        cond.notify_all();
    }
};

}  // namespace

TEST_F(CimomdE2E, ServesInstancesMethodsAndPluginsOverTheUnixSocket)
{
    CIMObjectPath p = client->createInstance(NS, base("Test_Base", "a", 1));
    CIMInstance sub = base("Test_Sub", "b", 5);
    sub.setProperty("Extra", CIMValue(String("x")));
    client->createInstance(NS, sub);
    EXPECT_EQ(client->enumInstancesA(NS, "Test_Base").size(), 2u) << "deep enumeration";
    EXPECT_EQ(client->execQueryA(NS, "select * from Test_Base where Count >= 5", "WQL").size(), 1u);
    StringArray only{"Count"};
    CIMInstance change = base("Test_Base", "a", 9);
    change.setProperty("Note", CIMValue(String("ignored")));
    client->modifyInstance(NS, change, WBEMFlags::E_INCLUDE_QUALIFIERS, &only);
    CIMInstance back = client->getInstance(NS, p);
    EXPECT_EQ(back.getPropertyValue("Count").toString(), "9");
    EXPECT_EQ(back.getPropertyValue("Note").toString(), "n");
    client->deleteInstance(NS, p);
    EXPECT_EQ(cimErrorOf([&] { client->getInstance(NS, p); }), CIMException::NOT_FOUND);

    CIMParamValueArray out;
    client->invokeMethod(
        NS, CIMObjectPath("Test_Calculator", NS), "Add",
        {CIMParamValue("A", CIMValue(UInt32(20))), CIMParamValue("B", CIMValue(UInt32(22)))}, out);
    EXPECT_EQ(getParamValue(out, "Sum").toString(), "42");
    CIMParamValueArray out2;
    CIMValue cb = client->invokeMethod(NS, CIMObjectPath("Test_Calculator", NS), "CallBack",
                                       {CIMParamValue("Id", CIMValue(String("nested")))}, out2);
    EXPECT_EQ(std::string(cb.toString().c_str()).substr(0, 7), "nested/")
        << "the plug-in called back";

    CIMParamValueArray out3;
    EXPECT_EQ(
        cimErrorOf(
            [&]
            { client->invokeMethod(NS, CIMObjectPath("Test_Calculator", NS), "Fail", {}, out3); }),
        CIMException::FAILED);
    EXPECT_EQ(client->enumInstancesA(NS, "Test_Base").size(), 1u)
        << "the daemon serves on after a throwing plug-in";
    EXPECT_TRUE(daemon.running());
}

// A polled provider whose polls fail for a while (a setting refused at
// start) is polled again on its schedule; the failure is logged once.
TEST_F(CimomdE2E, APollThatFailsIsTriedAgainOnItsSchedule)
{
    const CIMObjectPath calc("Test_Calculator", NS);
    auto polls = [&]
    {
        CIMParamValueArray out;
        return client->invokeMethod(NS, calc, "Polls", {}, out).toString().toStdString();
    };
    CIMParamValueArray out;
    client->invokeMethod(NS, calc, "FailPolls", {CIMParamValue("Count", CIMValue(UInt32(2)))}, out);
    const int before = std::stoi(polls());
    // Two failing polls and two good ones, a second apart.
    EXPECT_TRUE(testsupport::waitFor([&] { return std::stoi(polls()) >= before + 4; }, 60))
        << polls() << " polls, " << before << " before\n"
        << daemon.logText();
    const std::string log = daemon.logText();
    const std::string failed =
        "ERROR cimom.indications - polled provider cimomtest_provider failed";
    const auto first = log.find(failed);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(failed, first + 1), std::string::npos) << "logged once\n" << log;
    EXPECT_NE(log.find("polled again without failure"), std::string::npos) << log;
}

TEST_F(CimomdE2E, DeliversALifecycleIndicationToAListenerOnAUnixSocket)
{
    // The destination names a socket among the system's files: the daemon
    // finds it below its root, as every fixed path.
    client = ClientCIMOMHandleRef();
    ASSERT_EQ(daemon.stop(), 0);
    daemon.systemRoot = daemon.root();
    ASSERT_TRUE(daemon.start()) << daemon.lastError;
    connect();
    const std::string destination = "/var/opt/brindle/wexcm/listener.socket";
    const std::string listenerSocket = daemon.root() + destination;
    std::filesystem::create_directories(daemon.root() + "/var/opt/brindle/wexcm");
    auto* recorder = new Recorder;
    CIMListenerCallbackRef cb(recorder);
    ConfigFile::ConfigMap items;
    ConfigFile::setConfigItem(items, ConfigOpts::HTTP_SERVER_HTTP_PORT_opt, "-1");
    ConfigFile::setConfigItem(items, ConfigOpts::HTTP_SERVER_USE_UDS_opt, "true");
    ConfigFile::setConfigItem(items, ConfigOpts::HTTP_SERVER_UDS_FILENAME_opt,
                              listenerSocket.c_str());
    CIMXMLListener listener(items, cb);
    cimomtest::subscribe(
        *client, NS, "e2e", "SELECT * FROM CIM_InstCreation WHERE SourceInstance ISA Test_Base",
        "CIM_IndicationHandlerCIMXML", ("unix:" + destination + ":/software").c_str());
    client->createInstance(NS, base("Test_Base", "ind1", 1));
    client->createInstance(NS, base("Test_Base", "ind2", 2));
    std::unique_lock<std::mutex> lock(recorder->mutex);
    recorder->cond.wait_for(lock, std::chrono::seconds(20),
                            [&] { return recorder->seen.size() >= 2; });
    ASSERT_EQ(recorder->seen.size(), 2u) << daemon.logText();
    EXPECT_EQ(recorder->seen[0],
              (std::pair<std::string, std::string>{"CIM_InstCreation:ind1", "/software"}));
    EXPECT_EQ(recorder->seen[1].first, "CIM_InstCreation:ind2") << "in order";
    lock.unlock();
    listener.shutdownHttpServer();
}

TEST_F(CimomdE2E, AcknowledgedDataSurvivesKill9AndShutdownIsClean)
{
    for (int i = 0; i < 20; ++i)
        client->createInstance(
            NS, base("Test_Base", ("k" + std::to_string(i)).c_str(), static_cast<UInt32>(i)));
    client = ClientCIMOMHandleRef();
    daemon.kill9();
    ASSERT_TRUE(daemon.start()) << daemon.lastError;
    connect();
    EXPECT_EQ(client->enumInstancesA(NS, "Test_Base").size(), 20u);
    client = ClientCIMOMHandleRef();
    EXPECT_EQ(daemon.stop(), 0) << "SIGTERM ends it with status 0";
    EXPECT_NE(::access(daemon.socketPath().c_str(), F_OK), 0) << "socket removed";
    EXPECT_NE(daemon.logText().find("cimomd stopped"), std::string::npos);
}

TEST_F(CimomdE2E, RestartsRightAfterKill9BeforeTheKilledOneIsReaped)
{
    // A killed daemon stays a zombie until its parent reaps it, and its pid
    // still looks alive. When the pid in the pid file decided, this restart
    // was refused with "Another instance is already running".
    client = ClientCIMOMHandleRef();
    const pid_t killed = daemon.killUnreaped();
    ASSERT_GT(killed, 0);
    ASSERT_EQ(::kill(killed, 0), 0) << "the killed daemon is still a zombie";
    const bool restarted = daemon.start();
    int status = 0;
    ::waitpid(killed, &status, 0);
    ASSERT_TRUE(restarted) << daemon.lastError;
    connect();
    EXPECT_GE(client->enumClassNamesA(NS, "").size(), 1u);

    // While it runs, a second one on the same pid file is refused.
    e2e::CimomdProcess second;
    second.config = daemon.config;
    second.config["cimomd.socket_path"] = second.socketPath();
    EXPECT_FALSE(second.start());
    EXPECT_NE(second.lastError.find("Another instance is already running"), std::string::npos)
        << second.lastError;
    EXPECT_GE(client->enumClassNamesA(NS, "").size(), 1u) << "the first one still serves";

    // Detaching, the refusal still reaches standard error, and the status.
    const testsupport::CommandResult r =
        testsupport::runCommand("env -u WEXCM_ROOT -u WEXCM_HOST_ROOT " + e2e::cimomdBinary() +
                                    " -c " + daemon.root() + "/etc/cimomd.conf",
                                std::chrono::seconds(20));
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.errorOutput.find("Another instance is already running"), std::string::npos)
        << r.errorOutput;
}

TEST_F(CimomdE2E, MalformedRequestsFromCurlGetErrorsAndTheDaemonKeepsServing)
{
    std::string big = daemon.root() + "/big.xml";
    testsupport::runOutput("head -c 20000000 /dev/zero | tr '\\0' 'x' > " + big);
    const std::string headers =
        "-H 'Content-Type: application/xml' -H 'CIMOperation: MethodCall' -H 'CIMMethod: "
        "EnumerateClassNames' "
        "-H 'CIMObject: root%2Fcimv2' ";
    auto code = [&](const std::string& args)
    {
        return testsupport::runOutput(
            "timeout 30 curl -s -o /dev/null -w '%{http_code}' --unix-socket " +
            daemon.socketPath() + " " + args + " http://localhost/cimom");
    };
    const std::string unknownOp =
        "'<?xml version=\"1.0\"?><CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\"><MESSAGE ID=\"1\" "
        "PROTOCOLVERSION=\"1.0\">"
        "<SIMPLEREQ><IMETHODCALL NAME=\"FrobnicateAll\"><LOCALNAMESPACEPATH><NAMESPACE "
        "NAME=\"root\"/>"
        "<NAMESPACE "
        "NAME=\"cimv2\"/></LOCALNAMESPACEPATH></IMETHODCALL></SIMPLEREQ></MESSAGE></CIM>'";
    struct Case
    {
        std::string args, status;
        const char* why;
    } cases[] = {
        {headers + "--data '<CIM><oops'", "400", "bad XML"},
        {"-H 'Content-Type: application/xml' -H 'CIMOperation: MethodCall' -H 'CIMMethod: "
         "FrobnicateAll' --data " +
             unknownOp,
         "501", "unknown operation"},
        {"-H 'Content-Type: application/json' -H 'CIMOperation: MethodCall' -H 'CIMMethod: X' "
         "--data '{}'",
         "415", "wrong content type"},
        {headers + "--data-binary @" + big, "413", "oversized body"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(code(c.args), c.status);
    }
    EXPECT_GE(client->enumClassNamesA(NS, "").size(), 1u) << "still serving";
    EXPECT_TRUE(daemon.running());
}

TEST(CimomdWbemcli, StandardClientOnTheLoopbackTCPListener)
{
    if (e2e::cimomdBinary().empty()) GTEST_SKIP() << "cimomd is not built";
    if (testsupport::runOutput("command -v wbemcli").empty())
        GTEST_SKIP() << "wbemcli is not installed";
    e2e::CimomdProcess daemon;
    int port = testsupport::freeLoopbackPort();
    const std::string password = testsupport::randomPassword();
    daemon.config["cimomd.http_port"] = std::to_string(port);
    daemon.config["cimomd.http_user"] = "admin";
    daemon.config["cimomd.http_password"] = password;
    // The TCP user reads only, unless the configuration grants more.
    daemon.config["cimomd.tcp_user_rights"] = "read:* write:root/cimv2 invoke:root/cimv2";
    daemon.createNameSpace(NS.c_str());
    ASSERT_TRUE(daemon.start()) << daemon.lastError;
    {
        ClientCIMOMHandleRef c(new ClientCIMOMHandle(("unix:" + daemon.socketPath()).c_str()));
        cimomtest::installTestSchema(*c, NS);
    }
    const testsupport::Wbemcli client(port, "admin", password, daemon.root());
    auto wbemcli = [&](const std::vector<std::string>& args)
    { return client.output(args, std::chrono::seconds(30)); };
    const std::string w1 = "cimomd/root/cimv2:Test_Base.Id=\"w1\"";

    std::string ecn = wbemcli({"ecn", "cimomd/root/cimv2"});
    EXPECT_NE(ecn.find("Test_Base"), std::string::npos) << ecn;
    std::string ci = wbemcli({"ci", w1, "Id=\"w1\",Count=3,Note=\"hi\""});
    EXPECT_EQ(ci.find("wbemcli: Cim"), std::string::npos) << ci;
    std::string ei = wbemcli({"ei", "cimomd/root/cimv2:Test_Base"});
    EXPECT_NE(ei.find("w1"), std::string::npos) << ei;
    std::string gi = wbemcli({"gi", w1});
    EXPECT_NE(gi.find("Count=3"), std::string::npos) << gi;
    std::string cm = wbemcli({"cm", "cimomd/root/cimv2:Test_Calculator", "Add.A=4,B=5"});
    EXPECT_NE(cm.find("Sum (uint32): 9"), std::string::npos) << cm;
    std::string di = wbemcli({"di", w1});
    EXPECT_EQ(di.find("wbemcli: Cim"), std::string::npos) << di;
    EXPECT_NE(wbemcli({"gi", w1}).find("CIM_ERR_NOT_FOUND"), std::string::npos);

    const testsupport::TempDir wrongDir;
    const std::string wrong = testsupport::Wbemcli(port, "admin", "nope", wrongDir.path())
                                  .output({"ecn", "cimomd/root/cimv2"}, std::chrono::seconds(30));
    EXPECT_NE(wrong.find("Invalid username/password"), std::string::npos) << wrong;
    EXPECT_EQ(daemon.logText().find(password), std::string::npos) << "the password is never logged";
}

// The daemon hands each request's peer to the provider: root and a
// configured client user on the socket by their uid, the Basic user on the
// loopback TCP port by name, a call back through the handle marked with the
// provider that made it.
TEST(CimomdCaller, ProvidersSeeThePeerOfEachRequest)
{
    if (e2e::cimomdBinary().empty()) GTEST_SKIP() << "cimomd is not built";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    if (testsupport::runOutput("command -v wbemcli").empty())
        GTEST_SKIP() << "wbemcli is not installed";
    e2e::CimomdProcess daemon;
    const int port = testsupport::freeLoopbackPort();
    const std::string password = testsupport::randomPassword();
    daemon.config["cimomd.client_users"] = "nobody";
    daemon.config["cimomd.socket_group"] = "nogroup";
    daemon.config["cimomd.http_port"] = std::to_string(port);
    daemon.config["cimomd.http_user"] = "admin";
    daemon.config["cimomd.http_password"] = password;
    daemon.config["cimomd.client_user_rights"] = "invoke:root/cimv2:Test_Calculator";
    daemon.config["cimomd.tcp_user_rights"] = "invoke:root/cimv2:Test_Calculator.WhoCalls";
    daemon.createNameSpace(NS.c_str());
    ASSERT_TRUE(daemon.start()) << daemon.lastError;
    daemon.letOthersIn();
    {
        ClientCIMOMHandleRef c(new ClientCIMOMHandle(("unix:" + daemon.socketPath()).c_str()));
        cimomtest::installTestSchema(*c, NS);
    }
    struct Case
    {
        uid_t uid;
        const char* method;
        const char* expected;
        const char* why;
    } cases[] = {
        {0, "WhoCalls", "value: unix uid 0", "root on the socket"},
        {65534, "WhoCalls", "value: unix uid 65534", "a client user on the socket"},
        {65534, "WhoCallsNested", "value: unix uid 65534 via cimomtest_provider",
         "a nested call keeps the peer and names the provider"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(e2e::invokeAs(c.uid, c.uid == 0 ? 0 : 65534, daemon.socketPath(), NS.c_str(),
                                "Test_Calculator", c.method),
                  c.expected);
    }
    const std::string cm =
        testsupport::Wbemcli(port, "admin", password, daemon.root())
            .output({"cm", "cimomd/" + std::string(NS.c_str()) + ":Test_Calculator", "WhoCalls"},
                    std::chrono::seconds(30));
    EXPECT_NE(cm.find("tcp user admin"), std::string::npos) << cm;
}

// Over the real socket and port: a client user and the TCP user are refused
// what their grants do not name, each refusal leaves the repository as it
// was and is logged with the caller; what they are granted still works, and
// root may do everything.
TEST(CimomdAccess, ClientUsersAndTheTCPUserGetOnlyTheirGrants)
{
    if (e2e::cimomdBinary().empty()) GTEST_SKIP() << "cimomd is not built";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    e2e::CimomdProcess daemon;
    const std::string tcpUrl = daemon.openToOthers();
    daemon.config["cimomd.client_user_rights"] =
        "read:root/cimv2 invoke:root/cimv2:Test_Calculator.Add";
    daemon.createNameSpace(NS.c_str());
    ASSERT_TRUE(daemon.start()) << daemon.lastError;
    daemon.letOthersIn();
    const std::string rootUrl = "unix:" + daemon.socketPath();
    ClientCIMOMHandleRef root(new ClientCIMOMHandle(rootUrl.c_str()));
    cimomtest::installTestSchema(*root, NS);
    CIMInstance w1{CIMName("Test_Base")};
    w1.setProperty("Id", CIMValue(String("w1")));
    w1.setProperty("Count", CIMValue(UInt32(1)));
    root->createInstance(NS, w1);

    auto snapshot = [&]
    {
        std::string text;
        for (const auto& q : root->enumQualifierTypesA(NS)) text += q.toMOF().c_str();
        for (const auto& c : root->enumClassA(NS, "", WBEMFlags::E_DEEP))
        {
            text += c.toMOF().c_str();
            try
            {
                for (const auto& i : root->enumInstancesA(NS, c.getName(), WBEMFlags::E_SHALLOW))
                    text += i.toMOF().c_str();
            }
            catch (const CIMException&)
            {
                // a test provider's class that fails on purpose
            }
        }
        return text;
    };
    CIMObjectPath w1Path("Test_Base", NS);
    w1Path.setKeyValue("Id", CIMValue(String("w1")));
    using Op = std::function<void(CIMOMHandleIFC&)>;
    auto invoke = [](const char* method)
    {
        return [method](CIMOMHandleIFC& h)
        {
            CIMParamValueArray out;
            (void)h.invokeMethod(
                NS, CIMObjectPath("Test_Calculator", NS), method,
                {CIMParamValue("A", CIMValue(UInt32(1))), CIMParamValue("B", CIMValue(UInt32(2)))},
                out);
        };
    };
    struct Case
    {
        const char* what;
        Op op;
        bool clientMay;
        bool tcpMay;
    } cases[] = {
        {"enumerate", [](CIMOMHandleIFC& h) { (void)h.enumInstancesA(NS, "Test_Base"); }, true,
         true},
        {"create an instance",
         [&](CIMOMHandleIFC& h)
         {
             CIMInstance w2 = w1;
             w2.setProperty("Id", CIMValue(String("w2")));
             (void)h.createInstance(NS, w2);
         },
         false, false},
        {"modify an instance",
         [&](CIMOMHandleIFC& h)
         {
             CIMInstance changed = w1;
             changed.setProperty("Count", CIMValue(UInt32(9)));
             h.modifyInstance(NS, changed);
         },
         false, false},
        {"delete an instance", [&](CIMOMHandleIFC& h) { h.deleteInstance(NS, w1Path); }, false,
         false},
        {"delete by query",
         [](CIMOMHandleIFC& h) { (void)h.execQueryA(NS, "delete from Test_Base", "wql"); }, false,
         false},
        {"create a class",
         [](CIMOMHandleIFC& h) { h.createClass(NS, cimomtest::makeClass("Test_New", "", {})); },
         false, false},
        {"delete a class", [](CIMOMHandleIFC& h) { h.deleteClass(NS, "Test_Base"); }, false, false},
        {"subscribe",
         [](CIMOMHandleIFC& h)
         {
             (void)cimomtest::subscribe(h, NS, "evil", "SELECT * FROM CIM_InstCreation",
                                        "CIM_IndicationHandlerCIMXML", "unix:/run/x.socket:/x");
         },
         false, false},
        {"invoke a granted method", invoke("Add"), true, false},
        {"invoke another method", invoke("Spawn"), false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        for (const bool tcp : {false, true})
        {
            SCOPED_TRACE(tcp ? "the TCP user" : "a client user on the socket");
            const std::string before = snapshot();
            auto body = [&]
            {
                ClientCIMOMHandle h((tcp ? tcpUrl : rootUrl).c_str());
                c.op(h);
                return std::string("done");
            };
            const std::string result =
                tcp ? e2e::asUser(0, 0, body) : e2e::asUser(65534, 65534, body);
            if (tcp ? c.tcpMay : c.clientMay)
            {
                EXPECT_EQ(result, "done");
            }
            else
            {
                EXPECT_EQ(result.rfind("CIM error 2: access denied", 0), 0u) << result;
                EXPECT_EQ(snapshot(), before) << "a refusal changes nothing";
            }
        }
    }
    // Refused on their headers: no write grant in the namespace at all.
    EXPECT_NE(daemon.logText().find("access denied: unix uid 65534 may not CreateClass in "
                                    "root/cimv2"),
              std::string::npos);
    EXPECT_NE(daemon.logText().find("access denied: tcp user tools may not DeleteInstance in "
                                    "root/cimv2"),
              std::string::npos);
    root->deleteInstance(NS, w1Path);
    EXPECT_EQ(root->enumInstancesA(NS, "Test_Base").size(), 0u) << "root may do everything";
}
