// Who may do what in the engine: the grants of client users and the TCP user,
// checked before the repository or a provider is touched; secrets left out of
// what they read; where their indication handlers may deliver.
#include "cimom/AccessPolicy.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "CimomTestUtil.h"
#include "TestSchema.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "cimom/CIMOMEngine.h"
#include "cimom/server/CIMXMLIndicationDelivery.h"
#include "support/TestPaths.h"
#include "wbem/CIMXMLListener.h"
#include "wbem/ConfigOpts.h"

using namespace wbem;
using namespace std::chrono_literals;
using cimomtest::cimErrorOf;

namespace
{

// Two namespaces, because the client grants in SetUp name root/test alone. root/state is where a
// client user must be refused while the TCP user may still read.
const String NS = "root/test";
const String STATE_NS = "root/state";

TEST(AccessGrants, ReadsEveryFormAndNamesTheEntryItRefuses)
{
    // One string holds four entries split by a comma with a space, a newline and a plain space. An
    // entry without a class gets the class "*", and "invoke:*" also gets the method "*".
    const auto grants = AccessPolicy::parseGrants(
        "read:kovo/policy, write:kovo/ccm:CCM_StateMessage\n"
        "invoke:kovo:Orvane_KovoSMSInterface.getClientID invoke:*");
    // A fatal assertion, because the lines below index up to grants[3] and would read past the end
    // of a shorter result.
    ASSERT_EQ(grants.size(), 4u);
    EXPECT_EQ(grants[0].right, AccessRight::read);
    EXPECT_EQ(grants[0].nameSpace, "kovo/policy");
    EXPECT_EQ(grants[0].className, "*");
    EXPECT_EQ(grants[1].className, "CCM_StateMessage");
    EXPECT_EQ(grants[2].method, "getClientID");
    EXPECT_EQ(grants[3].method, "*");

    // Malformed entries, with the reason each must be refused. They cover every field: the right,
    // the namespace, the class and the method, as well as too few and too many fields.
    struct Case
    {
        const char* text;
        const char* why;
    } bad[] = {
        {"read", "no namespace"},
        {"delete:kovo", "an unknown right"},
        {"read:kovo:Cls.method", "a method in a read grant"},
        {"invoke:kovo:Cls.", "an empty method"},
        {"read::Cls", "an empty namespace"},
        {"read:kovo:A:B", "too many fields"},
    };
    for (const auto& c : bad)
    {
        SCOPED_TRACE(c.why);
        // A try block instead of EXPECT_THROW, because the message is checked too. A valid
        // "read:ok" stands before the bad entry, so finding c.text in the message shows that the
        // parser names the entry at fault.
        try
        {
            (void)AccessPolicy::parseGrants(String("read:ok ") + c.text);
            ADD_FAILURE() << "accepted " << c.text;
        }
        catch (const AccessPolicyException& e)
        {
            EXPECT_NE(std::string(e.getMessage()).find(c.text), std::string::npos)
                << e.getMessage();
        }
    }
    // A secret rule has to name a property after a dot. "kovo:NoProperty" has none and is refused,
    // while "*:C.P" yields the property "P" for class C in any namespace.
    EXPECT_THROW((void)AccessPolicy::parseSecrets("kovo:NoProperty"), AccessPolicyException);
    EXPECT_EQ(AccessPolicy::parseSecrets("*:C.P")[0].property, "P");
}

// Identity of a peer on the unix socket. The uid decides its rights: 0 is root, and 1000 is the
// client user of these tests.
CallerIdentity unixUser(Int64 uid)
{
    CallerIdentity c;
    c.channel = CallerIdentity::Channel::unixSocket;
    c.uid = uid;
    return c;
}

// Identity of a user who came in over TCP. It is known by name alone, so uid keeps its default and
// must not be relied on.
CallerIdentity tcpUser()
{
    CallerIdentity c;
    c.channel = CallerIdentity::Channel::tcp;
    c.userName = "tools";
    return c;
}

// An instance of the class the client may write. Id is the key, so two calls with the same id
// describe the same stored instance.
CIMInstance base(const char* id)
{
    CIMInstance i{CIMName("Test_Base")};
    i.setProperty("Id", CIMValue(String(id)));
    i.setProperty("Count", CIMValue(UInt32(1)));
    return i;
}

// An instance of the class for which the client holds no write grant. It also serves as the event
// that triggers the indication tests.
CIMInstance stored(const char* id)
{
    CIMInstance i{CIMName("Test_Stored")};
    i.setProperty("Id", CIMValue(String(id)));
    return i;
}

// The namespace is fixed to root/test, so this helper cannot address instances of root/state.
CIMObjectPath pathOf(const char* cls, const char* id)
{
    CIMObjectPath p(cls, NS);
    p.setKeyValue("Id", CIMValue(String(id)));
    return p;
}

// Gives each test an engine in its own folder with a policy narrower than the one a real client
// would need: read in one namespace, write for two classes and two callable methods. Code outside
// a CallerScope runs as the engine's own process with full rights, which is how the tests prepare
// data and inspect the result.
class AccessTest : public ::testing::Test
{
protected:
    cimomtest::TempDir dir{"access"};
    CIMOMEngineRef engine;
    // The appender is held here but receives messages only while a test has a LogAppenderScope
    // open, so the noise of SetUp stays out of the checks.
    base::IntrusiveReference<base::TestLogAppender> log{new base::TestLogAppender};

    void SetUp() override
    {
        // Starts from the defaults and replaces the client grants. The TCP user's rights are left
        // as the defaults give them, and the tests rely on these being read everywhere and write
        // nowhere.
        AccessPolicy p = AccessPolicy::defaults();
        // The compiler joins the adjacent literals, so the space at the end of each one is what
        // separates its last grant from the next. The write grant for Test_Base does not extend to
        // its subclass Test_Sub, which the deleting query relies on.
        p.clientUsers = AccessPolicy::parseGrants(
            "read:root/test write:root/test:Test_Base invoke:root/test:Test_Calculator.CallBack "
            "invoke:root/test:Test_Calculator.WhoCallsNested "
            "write:root/test:CIM_IndicationHandlerCIMXML");
        // Added to the default rules instead of replacing them, so User is hidden by this rule
        // while other kinds of secret are still recognised.
        p.secrets.push_back({"root/test", "Test_Account", "User"});
        CIMOMEngine::Options o;
        o.repositoryPath = dir.file("repo.db");
        o.providerDir = testsupport::testPath("CIMOM_TEST_PLUGIN_DIR");
        // With one attempt and a short delay, a failed delivery is dropped at once. Tests can then
        // flush quickly, and an event that failed is not tried again against a socket put in place
        // later.
        o.deliveryRetryDelay = 5ms;
        o.deliveryAttempts = 1;
        // The engine takes the policy as a shared constant object, so all grants and secrets must
        // be filled in before this line.
        o.access = std::make_shared<const AccessPolicy>(p);
        engine = CIMOMEngineRef(new CIMOMEngine(o));
        // Namespaces come first, since the classes and instances below are created inside them. No
        // CallerScope is open, so the restrictive policy does not hinder the setup.
        engine->createNameSpace(NS);
        engine->createNameSpace(STATE_NS);
        cimomtest::installTestSchema(*engine, NS);
        engine->createClass(
            STATE_NS,
            cimomtest::makeClass("Test_State", "",
                                 {cimomtest::prop("Id", CIMDataType::STRING, false, true)}));
        CIMInstance s{CIMName("Test_State")};
        s.setProperty("Id", CIMValue(String("s1")));
        engine->createInstance(STATE_NS, s);
        // The table of the first test deletes b1 as the client, so it has to exist before the
        // cases run.
        engine->createInstance(NS, base("b1"));
        (void)engine->loadProviders();
    }
    void TearDown() override
    {
        // The engine is still null when SetUp fails before creating it, and TearDown runs in that
        // case too if the failure was a fatal assertion.
        if (engine) engine->shutdown();
    }

    // Test_Account with its secrets (User by the configured rule, Password by
    // its qualifier, Blob by its value) and one instance "naa".
    void makeAccount()
    {
        // Built on its own so that the Secret qualifier can be attached before the property is put
        // into the class definition.
        CIMProperty password = cimomtest::prop("Password", CIMDataType::STRING);
        password.setQualifier(CIMQualifier("Secret", CIMValue(true)));
        CIMClass account =
            cimomtest::makeClass("Test_Account", "",
                                 {cimomtest::prop("Id", CIMDataType::STRING, false, true),
                                  cimomtest::prop("User", CIMDataType::STRING), password,
                                  cimomtest::prop("Blob", CIMDataType::STRING),
                                  cimomtest::prop("Site", CIMDataType::STRING)});
        engine->createClass(NS, account);
        CIMInstance a{CIMName("Test_Account")};
        a.setProperty("Id", CIMValue(String("naa")));
        a.setProperty("User", CIMValue(String("DOMAIN\\naa")));
        a.setProperty("Password", CIMValue(String("pw")));
        // Nothing in the class marks Blob, and no rule names it. It can be recognised only by the
        // PolicySecret element inside its text, even though that is wrapped in CDATA.
        a.setProperty(
            "Blob",
            CIMValue(String("<![CDATA[<PolicySecret Version=\"1\">0A0B</PolicySecret>]]>")));
        // The control value: Site is no secret by any of the three ways, so it must stay visible
        // to all readers.
        a.setProperty("Site", CIMValue(String("TST")));
        engine->createInstance(NS, a);
    }

    // Every class, qualifier type and stored instance of both namespaces, as
    // text: what a refused request must leave as it was.
    std::string snapshot()
    {
        // Must be called outside the scope of a limited caller, because it reads both namespaces
        // with secrets included, and a refused class enumeration would not be caught here.
        std::string text;
        for (const String& ns : {NS, STATE_NS})
        {
            for (const auto& q : engine->enumQualifierTypesA(ns)) text += q.toMOF().c_str();
            // Classes are walked deep from the root, but the instances of each class are listed
            // shallow. An instance of Test_Sub therefore appears once under its own class and not
            // again under Test_Base.
            for (const auto& c : engine->enumClassA(ns, "", WBEMFlags::E_DEEP))
            {
                text += c.toMOF().c_str();
                // The class text is added before this block, so a class whose provider throws
                // still contributes its definition to the comparison.
                try
                {
                    for (const auto& i :
                         engine->enumInstancesA(ns, c.getName(), WBEMFlags::E_SHALLOW))
                        text += i.toMOF().c_str();
                }
                catch (const CIMException&)
                {
                    // a test provider's class that fails on purpose
                }
            }
        }
        return text;
    }
};

// A client user and the TCP user get exactly their grants; root, the engine's
// own process and the calls a provider makes back get every right. A refused
// request changes nothing and is logged with its caller and operation.
TEST_F(AccessTest, EachCallerGetsItsGrantsAndARefusalChangesNothing)
{
    const CallerIdentity client = unixUser(1000);
    const CallerIdentity tools = tcpUser();
    const CallerIdentity root = unixUser(0);
    CIMParamValueArray out;
    // Returns a callable for the table. The method and the input array are copied into it, as the
    // arrays written in the table are temporaries that are gone when the case runs; out is held by
    // reference and outlives the loop.
    auto invoke = [&](const char* method, const CIMParamValueArray& in)
    {
        return [this, method, in, &out]
        { (void)engine->invokeMethod(NS, CIMObjectPath("Test_Calculator", NS), method, in, out); };
    };
    // Stands for the result of cimErrorOf when the operation raises no CIM error. It is negative
    // and so cannot be taken for a status code.
    const int OK = -1;
    const int DENIED = CIMException::ACCESS_DENIED;
    // The cases run in order against one engine, so later ones build on earlier ones: b1 exists
    // until the client deletes it, and Test_Root is made by root and then deleted by the process
    // itself.
    struct Case
    {
        // Null means that no CallerScope is opened, so the operation runs as the engine's own
        // process.
        const CallerIdentity* caller;
        std::function<void()> op;
        int expected;
        const char* why;
    } cases[] = {
        {&client, [&] { (void)engine->getClass(NS, "Test_Base"); }, OK, "a granted read"},
        {&client, [&] { (void)engine->enumInstancesA(NS, "Test_Base"); }, OK, "a granted read"},
        {&client, [&] { (void)engine->enumInstancesA(STATE_NS, "Test_State"); }, DENIED,
         "no read in another namespace"},
        {&client, [&] { (void)engine->execQueryA(STATE_NS, "select * from Test_State", "wql"); },
         DENIED, "a query reads"},
        {&client, [&] { (void)engine->createInstance(NS, base("b2")); }, OK,
         "write granted for the class"},
        {&client, [&] { (void)engine->createInstance(NS, stored("x")); }, DENIED,
         "write is not granted for another class"},
        {&client, [&] { engine->deleteInstance(NS, pathOf("Test_Base", "b1")); }, OK,
         "a granted delete"},
        {&client, [&] { (void)engine->execQueryA(NS, "delete from Test_Stored", "wql"); }, DENIED,
         "a deleting query writes"},
        {&client, [&] { (void)engine->execQueryA(NS, "delete from Test_Base", "wql"); }, DENIED,
         "a deleting query that reaches a subclass not granted deletes nothing"},
        {&client, [&] { engine->createClass(NS, cimomtest::makeClass("Test_New", "", {})); },
         DENIED, "no class is made without a grant"},
        {&client, [&] { engine->deleteClass(NS, "Test_Stored"); }, DENIED, "nor deleted"},
        {&client, [&] { engine->setQualifierType(NS, CIMQualifierType(CIMName("Evil"))); }, DENIED,
         "qualifier types are the namespace's"},
        {&client, invoke("Add", {}), DENIED, "a method not granted"},
        {&client, invoke("CallBack", {CIMParamValue("Id", CIMValue(String("cb")))}), OK,
         "a granted method, whose provider writes Test_Stored back through its handle"},
        {&tools, [&] { (void)engine->enumInstancesA(STATE_NS, "Test_State"); }, OK,
         "the TCP user reads everywhere"},
        {&tools, [&] { (void)engine->createInstance(NS, base("t1")); }, DENIED,
         "and writes nowhere"},
        {&tools, invoke("WhoCallsNested", {}), DENIED, "nor invokes"},
        {&root, [&] { engine->createClass(NS, cimomtest::makeClass("Test_Root", "", {})); }, OK,
         "root on the socket may do everything"},
        {nullptr, [&] { engine->deleteClass(NS, "Test_Root"); }, OK,
         "so may the engine's own process"},
    };
    // Gives "delete from Test_Base" a subclass row to reach. The query selects b2, which the
    // client may delete, and this Test_Sub instance, which it may not; the refusal must leave both
    // in place.
    CIMInstance sub{CIMName("Test_Sub")};
    sub.setProperty("Id", CIMValue(String("s1")));
    engine->createInstance(NS, sub);
    // Opened after the setup and kept until the end, because the checks behind the loop look for
    // refusals logged during it.
    base::LogAppenderScope logScope(log);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Taken before the caller's scope opens, and compared after it has closed, so both
        // snapshots are read with full rights whoever the caller is.
        const std::string before = snapshot();
        int code = 0;
        if (c.caller)
        {
            // Lives just for this block. If it lasted longer, the comparison below would be read
            // as the client and would be refused in root/state.
            const CallerScope scope(*c.caller);
            code = cimErrorOf(c.op);
        }
        else
        {
            code = cimErrorOf(c.op);
        }
        EXPECT_EQ(code, c.expected);
        // Granted operations are meant to change the repository, so just the refused ones are
        // compared. An unexpected result code has already failed the check above.
        if (code == DENIED)
        {
            EXPECT_EQ(snapshot(), before) << "a refusal changes nothing";
        }
    }
    // The logged line carries the caller, the operation and the target as namespace:class; for a
    // method, .method follows the class.
    EXPECT_TRUE(
        log->hasMessage("access denied: unix uid 1000 may not create instance of "
                        "root/test:Test_Stored",
                        base::E_ERROR_LEVEL));
    EXPECT_TRUE(
        log->hasMessage("access denied: tcp user tools may not invoke "
                        "root/test:Test_Calculator.WhoCallsNested",
                        base::E_ERROR_LEVEL));
    // The client was refused a direct write to Test_Stored above, yet CallBack stored "cb" for it.
    // This shows that a call made back by a provider is not held to the grants of the caller who
    // started it.
    EXPECT_EQ(
        engine->getInstance(NS, pathOf("Test_Stored", "cb")).getPropertyValue("Id").toString(),
        "cb")
        << "the provider's nested write went through";
}

// Secret values reach no caller but root: neither in what an enumeration, a
// fetch or a query hands back, nor through a query's condition.
TEST_F(AccessTest, SecretsAreLeftOutForEveryoneButRoot)
{
    makeAccount();
    CIMObjectPath path("Test_Account", NS);
    path.setKeyValue("Id", CIMValue(String("naa")));

    // Lists the properties that have a value, in order, each followed by a space. A secret counts
    // as hidden whether it was removed or set to null, so "Id Site " means that User, Password and
    // Blob were not shown.
    auto visible = [](const CIMInstance& i)
    {
        std::string names;
        for (const auto& p : i.getProperties())
            if (!p.getValue().isNull()) names += std::string(p.getName().toString().c_str()) + " ";
        return names;
    };
    {
        // The braces end this scope before the next caller's scope opens, so each block speaks for
        // one identity.
        const CallerScope scope(unixUser(1000));
        const auto all = engine->enumInstancesA(NS, "Test_Account");
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(visible(all[0]), "Id Site ");
        EXPECT_EQ(visible(engine->getInstance(NS, path)), "Id Site ");
        const auto selected = engine->execQueryA(NS, "select * from Test_Account", "wql");
        ASSERT_EQ(selected.size(), 1u);
        EXPECT_EQ(visible(selected[0]), "Id Site ");
        // The stored password is "pw", so the guess is right and still finds no row. A right and a
        // wrong guess look alike to this caller.
        EXPECT_TRUE(
            engine->execQueryA(NS, "select * from Test_Account where Password = 'pw'", "wql")
                .empty())
            << "a condition on a secret learns nothing";
    }
    {
        // The TCP user may read everywhere by its grants, so this shows that a read right does not
        // include secrets.
        const CallerScope scope(tcpUser());
        EXPECT_EQ(visible(engine->getInstance(NS, path)), "Id Site ");
    }
    // Remains open to the end of the test. Root sees all five properties, which proves that the
    // secrets were stored and were merely left out of the earlier answers.
    const CallerScope scope(unixUser(0));
    EXPECT_EQ(visible(engine->getInstance(NS, path)), "Id User Password Blob Site ");
    // The same query that was empty for the client finds one row here, so the empty answer came
    // from the hidden secret and not from the query itself.
    EXPECT_EQ(
        engine->execQueryA(NS, "select * from Test_Account where Password = 'pw'", "wql").size(),
        1u);
}

// A listener on a unix socket that records what it receives.
class Listener : public CIMListenerCallback
{
public:
    // Objects of this class must be created with new and held by a CIMListenerCallbackRef, because
    // the constructor passes a counted reference to itself to the listener.
    explicit Listener(const std::string& socketPath)
    {
        ConfigFile::ConfigMap items;
        // The listener is to be reached by its unix socket: the port is given as -1, and the
        // socket is switched on with the path the test chose.
        ConfigFile::setConfigItem(items, ConfigOpts::HTTP_SERVER_HTTP_PORT_opt, "-1");
        ConfigFile::setConfigItem(items, ConfigOpts::HTTP_SERVER_USE_UDS_opt, "true");
        ConfigFile::setConfigItem(items, ConfigOpts::HTTP_SERVER_UDS_FILENAME_opt,
                                  socketPath.c_str());
        // The listener now refers to this callback and the callback owns the listener. This circle
        // keeps both alive until stop() breaks it, so each test has to call stop().
        m_listener = CIMXMLListenerRef(new CIMXMLListener(items, CIMListenerCallbackRef(this)));
    }
    ~Listener() override = default;
    // Ends the server and the listener's reference to this callback.
    void stop()
    {
        // The server is shut down before the reference is dropped, so no request is being handled
        // when the listener goes. The caller's own reference keeps this object alive while stop()
        // is still running.
        m_listener->shutdownHttpServer();
        m_listener = CIMXMLListenerRef();
    }
    // Takes the lock because indications are delivered while the test thread is looking.
    std::size_t received()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }
    CIMInstanceArray receivedIndications()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    // Waits until N indications have arrived since the listener was made, not since this call.
    // Returns false after 20 seconds, so a lost delivery fails the test instead of hanging it.
    bool waitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, 20s, [&] { return m_count >= n; });
    }

protected:
    // Count and list change under one lock, so a test that woke up in waitFor finds the matching
    // entries in receivedIndications.
    void doIndicationOccurred(CIMInstance& indication, const String&) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
        m_received.push_back(indication);
        m_cond.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::size_t m_count = 0;
    CIMInstanceArray m_received;
    CIMXMLListenerRef m_listener;
};

// A null owner leaves the property unset, as for a handler that root installs. A given owner lets
// a test check that a caller cannot choose it. Name is the part of the key that differs between
// handlers.
CIMInstance handler(const char* name, const std::string& destination, const char* owner)
{
    CIMInstance h{CIMName("CIM_IndicationHandlerCIMXML")};
    h.setProperty("SystemCreationClassName", CIMValue(String("CIM_ComputerSystem")));
    h.setProperty("SystemName", CIMValue(String("localhost")));
    h.setProperty("CreationClassName", CIMValue(String("CIM_IndicationHandlerCIMXML")));
    h.setProperty("Name", CIMValue(String(name)));
    h.setProperty("Destination", CIMValue(String(destination.c_str())));
    if (owner) h.setProperty("Owner", CIMValue(String(owner)));
    return h;
}

// A filter NAME with QUERY over SOURCE (null: the filter's namespace) and
// its subscription for HANDLER, made by root.
void subscribe(CIMOMHandleIFC& h, const std::string& name, const CIMObjectPath& handler,
               const char* query, const String* source = nullptr)
{
    // Replaces the identity of the calling test until the function returns, so the filter and
    // subscription are made without being held to a client's grants.
    const CallerScope asRoot(CallerIdentity{});
    CIMInstance filter{CIMName("CIM_IndicationFilter")};
    filter.setProperty("SystemCreationClassName", CIMValue(String("CIM_ComputerSystem")));
    filter.setProperty("SystemName", CIMValue(String("localhost")));
    filter.setProperty("CreationClassName", CIMValue(String("CIM_IndicationFilter")));
    filter.setProperty("Name", CIMValue(String(name.c_str())));
    filter.setProperty("Query", CIMValue(String(query)));
    filter.setProperty("QueryLanguage", CIMValue(String("WQL")));
    if (source) filter.setProperty("SourceNamespace", CIMValue(*source));
    CIMInstance sub{CIMName("CIM_IndicationSubscription")};
    // The filter has to be created first, because the path that createInstance returns is what the
    // subscription refers to.
    sub.setProperty("Filter", CIMValue(h.createInstance(NS, filter)));
    sub.setProperty("Handler", CIMValue(handler));
    (void)h.createInstance(NS, sub);
}

// The handlers a caller other than root makes record it as their owner and
// deliver only to loopback hosts or to a socket that caller owns; checked at
// creation and again before each delivery, so a socket that changes hands
// later gets nothing.
TEST_F(AccessTest, HandlersOfOtherCallersDeliverOnlyWhereTheyMay)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a socket to another user";
    // The real CIM-XML transport is put in before any subscription exists, so all deliveries of
    // this test go through its checks.
    engine->setIndicationDelivery(IndicationDeliveryIFCRef(new CIMXMLIndicationDelivery()));
    const std::string rootSocket = dir.file("root.socket");
    const std::string userSocket = dir.file("user.socket");
    // The raw pointer gives access to the Listener's own methods; the reference on the next line
    // owns the object, so it must not be deleted by hand.
    auto* rootListener = new Listener(rootSocket);
    CIMListenerCallbackRef keepRoot(rootListener);
    auto* userListener = new Listener(userSocket);
    CIMListenerCallbackRef keepUser(userListener);
    // The socket file exists once the listener has been constructed, so its owner can be changed
    // only after that. The other socket stays with root and serves as the socket of another user.
    ASSERT_EQ(::chown(userSocket.c_str(), 1000, 1000), 0);

    // Three destinations that uid 1000 must be refused and two it may use. The caller's own socket
    // comes last on purpose, because the path of the last success is used after the loop.
    struct Case
    {
        std::string destination;
        int expected;
        const char* why;
    } cases[] = {
        {"http://10.1.2.3:5988/x", CIMException::ACCESS_DENIED, "no host but loopback"},
        {"http://user:pw@192.168.0.1/x", CIMException::ACCESS_DENIED, "nor with credentials"},
        {"unix:" + rootSocket + ":/x", CIMException::ACCESS_DENIED, "no socket of another user"},
        {"http://127.0.0.1:1/x", -1, "a loopback listener"},
        {"unix:" + userSocket + ":/x", -1, "the caller's own socket"},
    };
    base::LogAppenderScope logScope(log);
    int n = 0;
    // Assigned when a creation succeeds, so the refused cases leave it alone. Cases four and five
    // succeed in turn, and it ends as the path of h5, the handler on the user's socket.
    CIMObjectPath own;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        // A fresh name for each case, so a creation cannot fail merely because the key is already
        // taken.
        const std::string name = "h" + std::to_string(++n);
        const CallerScope scope(unixUser(1000));
        EXPECT_EQ(cimErrorOf(
                      [&] {
                          // The client claims "root" as the owner, which would free the handler
                          // from the limits on its destination if it were believed.
                          own = engine->createInstance(
                              NS, handler(name.c_str(), c.destination, "root"));
                      }),
                  c.expected);
    }
    // The second destination contains "user:pw@" and its refusal is logged, so this looks for the
    // password in a message that did mention that destination.
    EXPECT_FALSE(log->hasMessage("pw@", base::E_ERROR_LEVEL)) << "credentials are never logged";
    const CIMInstance made = engine->getInstance(NS, own);
    EXPECT_EQ(made.getPropertyValue("Owner").toString(), "unix uid 1000")
        << "the owner is the caller, whatever it gave";

    // The user's socket changes hands after the handler was made; a handler
    // root installed keeps delivering to root's socket.
    ASSERT_EQ(::chown(userSocket.c_str(), 0, 0), 0);
    // Made outside any CallerScope and without an owner. It is therefore not bound by the client's
    // limits and may name root's socket.
    const CIMObjectPath installed =
        engine->createInstance(NS, handler("installed", "unix:" + rootSocket + ":/x", nullptr));
    // One subscription per handler for the same event. The filter borrows the handler's name, h5
    // or installed, which keeps the two filter keys apart.
    for (const CIMObjectPath& h : {own, installed})
    {
        CIMInstance filter{CIMName("CIM_IndicationFilter")};
        filter.setProperty("SystemCreationClassName", CIMValue(String("CIM_ComputerSystem")));
        filter.setProperty("SystemName", CIMValue(String("localhost")));
        filter.setProperty("CreationClassName", CIMValue(String("CIM_IndicationFilter")));
        filter.setProperty("Name", h.getKeyValue("Name"));
        filter.setProperty("Query",
                           CIMValue(String("SELECT * FROM CIM_InstCreation WHERE SourceInstance "
                                           "ISA Test_Stored")));
        filter.setProperty("QueryLanguage", CIMValue(String("WQL")));
        const CIMObjectPath f = engine->createInstance(NS, filter);
        CIMInstance sub{CIMName("CIM_IndicationSubscription")};
        sub.setProperty("Filter", CIMValue(f));
        sub.setProperty("Handler", CIMValue(h));
        engine->createInstance(NS, sub);
    }
    // A single creation that matches both filters: one delivery has to arrive and the other has to
    // be refused.
    engine->createInstance(NS, stored("event"));
    EXPECT_TRUE(rootListener->waitFor(1));
    // The count of zero below means something only after the flush. Without it, the refused
    // delivery might simply not have been attempted yet.
    EXPECT_TRUE(engine->flushIndications(20s));
    EXPECT_EQ(userListener->received(), 0u) << "the socket is no longer its owner's";
    EXPECT_TRUE(log->hasMessage("the handler may not deliver there", base::E_ERROR_LEVEL));
    // Breaks the reference circle between each listener and its callback; otherwise the servers
    // would outlive the test.
    rootListener->stop();
    userListener->stop();
}

// A root-installed handler delivers to the socket at its destination with
// the rights of the account that owns that socket, connecting anew each
// time: a link planted in the account's folder, in place of its socket, to
// another user's 0600 socket in a 0700 folder reaches nothing.
TEST_F(AccessTest, DeliveryToAUnixSocketFollowsNoLinkAndHasOnlyItsOwnersRights)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    engine->setIndicationDelivery(IndicationDeliveryIFCRef(new CIMXMLIndicationDelivery()));
    // The outer folder is open to all, so the account can reach its own folder below. The two
    // inner folders are 0700 and decide who gets through.
    cimomtest::TempDir open{"delivery", 0755};
    const std::string privateFolder = open.file("private");
    const std::string accountFolder = open.file("account");
    ASSERT_EQ(::mkdir(privateFolder.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(accountFolder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(accountFolder.c_str(), 65534, 65534), 0);
    const std::string privateSocket = privateFolder + "/listener.socket";
    const std::string accountSocket = accountFolder + "/listenersocket";
    auto* privateListener = new Listener(privateSocket);
    CIMListenerCallbackRef keepPrivate(privateListener);
    // Done after the listener has made its socket. Both the folder and the socket now exclude the
    // account, while root could open either.
    ASSERT_EQ(::chmod(privateSocket.c_str(), 0600), 0);
    // The link is in place before the handler is made, and creating the handler is still expected
    // to succeed. What counts is what stands at the path when an event is delivered.
    ASSERT_EQ(::symlink(privateSocket.c_str(), accountSocket.c_str()), 0);

    const CIMObjectPath h = engine->createInstance(
        NS, handler("daemon", "unix:" + accountSocket + ":/policy", nullptr));
    // No source namespace is given, so the filter watches root/test, where the two events below
    // are created.
    subscribe(*engine, "daemon", h, "SELECT * FROM CIM_InstCreation");

    base::LogAppenderScope logScope(log);
    engine->createInstance(NS, stored("through-the-link"));
    // Waits until the one permitted attempt is over. The event is then dropped, so it cannot turn
    // up later at the account's real socket and satisfy the last check by accident.
    EXPECT_TRUE(engine->flushIndications(20s));
    EXPECT_EQ(privateListener->received(), 0u) << "the link is not followed";
    EXPECT_TRUE(log->hasMessage("a link is not followed", base::E_ERROR_LEVEL));

    // The account's own socket in its place is delivered to, as the account.
    ASSERT_EQ(::unlink(accountSocket.c_str()), 0);
    // Binds to the path the link occupied, which is why the link had to be removed first. Removing
    // it leaves the private socket untouched.
    auto* accountListener = new Listener(accountSocket);
    CIMListenerCallbackRef keepAccount(accountListener);
    ASSERT_EQ(::chown(accountSocket.c_str(), 65534, 65534), 0);
    engine->createInstance(NS, stored("to-the-account"));
    // The handler was not made again; replacing what stands at its path was enough. The single
    // indication counted here is the second event.
    EXPECT_TRUE(accountListener->waitFor(1));

    accountListener->stop();
    privateListener->stop();
}

// An indication carries only what its receiver may read: a handler's owner,
// or for a handler root installed the account owning the socket it delivers
// to, gets no event of a namespace it may not read (whatever the filter
// asks for) and no secret of the instances it embeds, also not through the
// filter's condition.
TEST_F(AccessTest, IndicationsCarryOnlyWhatTheirReceiverMayRead)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a socket to another user";
    engine->setIndicationDelivery(IndicationDeliveryIFCRef(new CIMXMLIndicationDelivery()));
    // Run before any subscription exists, so the creation of the account raises nothing that a
    // listener would count.
    makeAccount();
    cimomtest::TempDir open{"indications", 0755};  // the user reaches its socket
    const std::string userSocket = open.file("user.socket");
    const std::string rootSocket = open.file("root.socket");
    auto* userListener = new Listener(userSocket);
    CIMListenerCallbackRef keepUser(userListener);
    auto* rootListener = new Listener(rootSocket);
    CIMListenerCallbackRef keepRoot(rootListener);
    ASSERT_EQ(::chown(userSocket.c_str(), 1000, 1000), 0);
    CIMObjectPath owned;
    {
        // This handler is made by the client, so it records uid 1000 as its owner. The two that
        // follow are made by the process itself and take their reader from the socket.
        const CallerScope asUser(unixUser(1000));
        owned = engine->createInstance(NS, handler("owned", "unix:" + userSocket + ":/u", nullptr));
    }
    const CIMObjectPath installed =
        engine->createInstance(NS, handler("installed", "unix:" + userSocket + ":/i", nullptr));
    const CIMObjectPath rootsOwn =
        engine->createInstance(NS, handler("root", "unix:" + rootSocket + ":/r", nullptr));
    // Three handlers with three subscriptions each. The suffixes -state, -account and -oracle make
    // nine distinct filter names.
    for (const auto& [name, h] : {std::pair{"owned", owned}, std::pair{"installed", installed},
                                  std::pair{"root", rootsOwn}})
    {
        // Watches root/state, in which the client has no read grant. Root's handler must get this
        // event, and the two on the user's socket must not.
        subscribe(*engine, std::string(name) + "-state", h, "SELECT * FROM CIM_InstIndication",
                  &STATE_NS);
        subscribe(*engine, std::string(name) + "-account", h,
                  "SELECT * FROM CIM_InstIndication WHERE SourceInstance ISA Test_Account");
        // The condition tests a secret. If it were evaluated for the user, the mere arrival of
        // this indication would tell that the new password is "pw2".
        subscribe(*engine, std::string(name) + "-oracle", h,
                  "SELECT * FROM CIM_InstModification WHERE SourceInstance.Password = 'pw2'");
    }
    CIMInstance s{CIMName("Test_State")};
    s.setProperty("Id", CIMValue(String("s2")));
    engine->createInstance(STATE_NS, s);
    // Read with full rights, so the instance written back still has User and Blob and just the
    // password changes.
    CIMInstance changed = engine->getInstance(NS, pathOf("Test_Account", "naa"));
    changed.setProperty("Password", CIMValue(String("pw2")));
    engine->modifyInstance(NS, changed);
    // Root gets the new Test_State, the changed account and the match on the password, which makes
    // three. The user's socket gets the changed account twice, once for each of its two handlers.
    ASSERT_TRUE(rootListener->waitFor(3)) << "root's own: both events and the oracle's";
    EXPECT_TRUE(engine->flushIndications(20s));

    // Renders each indication as Class(Embedded:names ...), with the names of the properties that
    // have a value. A hidden property thus leaves a visible gap in the compared text.
    auto shown = [](const CIMInstanceArray& all)
    {
        std::string text;
        for (const CIMInstance& i : all)
        {
            text += std::string(i.getClassName().c_str()) + "(";
            for (const char* embedded : {"SourceInstance", "PreviousInstance"})
            {
                const CIMValue v = i.getPropertyValue(embedded);
                // A creation has no previous instance, so that part is left out instead of being
                // read as an instance.
                if (v.isNull()) continue;
                CIMInstance e;
                v.get(e);
                text += std::string(e.getClassName().c_str()) + ":";
                for (const auto& p : e.getProperties())
                    if (!p.getValue().isNull())
                        text += std::string(p.getName().toString().c_str()) + " ";
            }
            text += ") ";
        }
        return text;
    };
    // Test_Account appears twice because a modification embeds the new and the previous instance.
    // Both have to be stripped of secrets. The two expected texts are equal, so the order of the
    // handlers does not matter.
    const std::string forTheUser =
        "CIM_InstModification(Test_Account:Id Site Test_Account:Id Site ) ";
    EXPECT_EQ(shown(userListener->receivedIndications()), forTheUser + forTheUser)
        << "for the owned handler and the installed one: no Test_State, no secret, no oracle";
    // Checked again after the flush: waitFor(3) would also be satisfied by more than three.
    EXPECT_EQ(rootListener->received(), 3u);
    userListener->stop();
    rootListener->stop();
}

}  // namespace
