/*
 * Runs an object manager on a temporary folder and checks the results, the CIM errors and the
 * indications of its operations. The fixture starts the engine, loads the test plug-in and
 * installs a small schema once; tests then call the engine directly and use methods of
 * Test_Calculator to steer the plug-in and to read what it recorded. Indications travel through
 * queues, so a test subscribes, changes data, and flushes or polls before it looks at what
 * arrived. Where the plug-in's record may already hold entries, its length is taken first and used
 * as the baseline. Some tests add small providers defined here to the running engine, and others
 * build an engine with different options.
 */
#include "cimom/CIMOMEngine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "CimomTestUtil.h"
#include "EngineOptions.h"
#include "TestSchema.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "support/TestPaths.h"
#include "wbem/CppIndicationProviderIFC.h"
#include "wbem/CppPolledProviderIFC.h"
#include "wbem/CppReadOnlyInstanceProviderIFC.h"

using namespace wbem;
using namespace std::chrono_literals;
using cimomtest::cimErrorOf;
using cimomtest::engineOptions;
using cimomtest::eventually;

namespace
{

const String NS = "root/test";

// Serves Test_Base and its subclass Test_Sub, which share the key Id and the property Count.
CIMInstance make(const char* cls, const char* id, UInt32 count)
{
    CIMInstance i{CIMName(cls)};
    i.setProperty("Id", CIMValue(String(id)));
    i.setProperty("Count", CIMValue(count));
    return i;
}

// Id is the whole key, so the class and the id are enough to address an instance in root/test.
CIMObjectPath pathOf(const char* cls, const char* id)
{
    CIMObjectPath p(cls, NS);
    p.setKeyValue("Id", CIMValue(String(id)));
    return p;
}

// Owns the folder, the engine on it and the list of loaded providers. The folder is declared first
// and so is removed last, after the reference to the engine is gone.
class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override { start(4); }
    void TearDown() override
    {
        if (engine)
        {
            engine->shutdown();
        }
    }
    // May be called again within a test to get another number of workers. The running engine is
    // shut down first, because the new one opens the same folder.
    void start(std::size_t workers)
    {
        if (engine)
        {
            engine->shutdown();
        }
        engine = CIMOMEngineRef(new CIMOMEngine(engineOptions(dir, workers)));
        loaded = engine->loadProviders();
        // On a second start the repository already has its namespaces, so the schema is installed
        // just the first time.
        if (!engine->enumNameSpaces().size())
        {
            cimomtest::installTestSchema(*engine, NS);
        }
    }
    CIMValue call(const char* method, const CIMParamValueArray& in, CIMParamValueArray& out)
    {
        return engine->invokeMethod(NS, CIMObjectPath("Test_Calculator", NS), method, in, out);
    }
    // Asks the plug-in for the indications it has exported so far. Reading does not empty the
    // record, so callers compare with an earlier length; a null answer becomes an empty list.
    StringArray exported()
    {
        CIMParamValueArray out;
        call("Exported", {}, out);
        StringArray got;
        CIMValue v = getParamValue(out, "Received");
        if (!v.isNull())
        {
            v.get(got);
        }
        return got;
    }
    cimomtest::TempDir dir;
    CIMOMEngineRef engine;
    StringArray loaded;
};

}  // namespace

TEST_F(EngineTest, InstanceOperationsHonourTheirFlags)
{
    engine->createInstance(NS, make("Test_Base", "b1", 1));
    CIMInstance s = make("Test_Sub", "s1", 2);
    // Extra is declared in Test_Sub alone, which lets the checks below tell whether an answer
    // keeps what the subclass adds.
    s.setProperty("Extra", CIMValue(String("x")));
    engine->createInstance(NS, s);

    // Without flags the enumeration is deep and returns subclass instances as their own class,
    // with Extra included. Shallow leaves b1 alone.
    CIMInstanceArray deep = engine->enumInstancesA(NS, "Test_Base");
    ASSERT_EQ(deep.size(), 2u);
    EXPECT_EQ(deep[1].getClassName(), "Test_Sub");
    EXPECT_EQ(deep[1].getPropertyValue("Extra").toString(), "x");
    // Qualifiers are left out of an enumeration unless they are asked for.
    EXPECT_TRUE(deep[0].getProperty("Count").getQualifiers().empty());
    EXPECT_EQ(engine->enumInstancesA(NS, "Test_Base", WBEMFlags::E_SHALLOW).size(), 1u);

    // The same list is used below for reading and for writing: it limits what is returned and then
    // what is changed.
    StringArray countOnly{"Count"};
    CIMInstanceArray limited = engine->enumInstancesA(
        NS, "Test_Base", WBEMFlags::E_DEEP, WBEMFlags::E_NOT_LOCAL_ONLY,
        WBEMFlags::E_EXCLUDE_QUALIFIERS, WBEMFlags::E_EXCLUDE_CLASS_ORIGIN, &countOnly);
    ASSERT_EQ(limited.size(), 2u);
    // Two properties, Count from the list and the key Id, which is added so that the instance can
    // still be identified. Extra is dropped.
    EXPECT_EQ(limited[1].getPropertyCount(), 2u) << "keys are kept besides the list";
    EXPECT_TRUE(limited[1].getProperty("Id").isKey());
    EXPECT_FALSE(limited[1].hasProperty("Extra"));

    CIMInstance withOrigin =
        engine->getInstance(NS, pathOf("Test_Sub", "s1"), WBEMFlags::E_NOT_LOCAL_ONLY,
                            WBEMFlags::E_INCLUDE_QUALIFIERS, WBEMFlags::E_INCLUDE_CLASS_ORIGIN);
    // Count is declared in Test_Base and inherited by Test_Sub, so its origin is the base class
    // although the instance is a Test_Sub.
    EXPECT_EQ(withOrigin.getProperty("Count").getOriginClass(), CIMName("Test_Base"));

    // Local-only reduces the class to what Test_Sub declares itself, which is Extra. The same
    // class without that flag has four properties.
    CIMClass local = engine->getClass(NS, "Test_Sub", WBEMFlags::E_LOCAL_ONLY);
    ASSERT_EQ(local.getAllProperties().size(), 1u);
    EXPECT_EQ(local.getAllProperties()[0].getName(), CIMName("Extra"));
    CIMClass bare =
        engine->getClass(NS, "Test_Sub", WBEMFlags::E_NOT_LOCAL_ONLY,
                         WBEMFlags::E_EXCLUDE_QUALIFIERS, WBEMFlags::E_EXCLUDE_CLASS_ORIGIN);
    EXPECT_EQ(bare.getAllProperties().size(), 4u);
    EXPECT_TRUE(bare.getProperty("Id").getQualifiers().empty());
    EXPECT_TRUE(bare.getProperty("Id").getOriginClass().isNull());

    // The instance carries a new Count and a new Extra, but the list names Count. Count becomes 7,
    // and Extra keeps its stored "x" even though a different value was sent.
    CIMInstance change = make("Test_Sub", "s1", 7);
    change.setProperty("Extra", CIMValue(String("ignored")));
    engine->modifyInstance(NS, change, WBEMFlags::E_INCLUDE_QUALIFIERS, &countOnly);
    CIMInstance now = engine->getInstance(NS, pathOf("Test_Sub", "s1"));
    EXPECT_EQ(now.getPropertyValue("Count"), CIMValue(UInt32(7)));
    EXPECT_EQ(now.getPropertyValue("Extra").toString(), "x");

    EXPECT_EQ(engine->enumInstanceNamesA(NS, "Test_Base").size(), 2u);
    engine->deleteInstance(NS, pathOf("Test_Sub", "s1"));
    // Three kinds of missing target must stay distinct for a client: an instance gives NOT_FOUND,
    // a namespace INVALID_NAMESPACE and a class INVALID_CLASS.
    EXPECT_EQ(cimErrorOf([&] { engine->getInstance(NS, pathOf("Test_Sub", "s1")); }),
              CIMException::NOT_FOUND);
    EXPECT_EQ(cimErrorOf([&] { engine->getClass("root/nowhere", "Test_Base"); }),
              CIMException::INVALID_NAMESPACE);
    EXPECT_EQ(cimErrorOf([&] { engine->enumInstancesA(NS, "Nope"); }), CIMException::INVALID_CLASS);
}

TEST_F(EngineTest, QueriesFollowTheClassHierarchy)
{
    // The counts 1, 5 and 9 are chosen for the conditions below: Count > 1 selects b2 and s1, and
    // Count < 6 selects b1 and b2.
    engine->createInstance(NS, make("Test_Base", "b1", 1));
    engine->createInstance(NS, make("Test_Base", "b2", 5));
    engine->createInstance(NS, make("Test_Sub", "s1", 9));
    // Sorts the ids, so the comparison does not depend on the order in which a query returns its
    // rows.
    auto ids = [](const CIMInstanceArray& a)
    {
        StringArray out;
        for (const auto& i : a)
        {
            out.push_back(i.getPropertyValue("Id").toString());
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    // Covers keywords and class names in other letter case, a condition, a restriction to a
    // subclass through __this isa, and a statement ending in a semicolon and a newline.
    const struct
    {
        const char* query;
        StringArray ids;
    } cases[] = {
        {"select * from Test_Base", {"b1", "b2", "s1"}},
        {"SELECT * FROM test_base WHERE Count > 1", {"b2", "s1"}},
        {"select * from Test_Base where __this isa \"Test_Sub\"", {"s1"}},
        {"select * from Test_Sub", {"s1"}},
        {"select * from Test_Base where Id = \"b2\";\n", {"b2"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(ids(engine->execQueryA(NS, c.query, "wql")), c.ids);
    }
    // A projection keeps the key besides the chosen property, which makes two, and the result
    // still names its class. The language is given in capitals here and in small letters
    // elsewhere, and both are accepted.
    CIMInstanceArray projected = engine->execQueryA(NS, "select Count from Test_Sub", "WQL");
    ASSERT_EQ(projected.size(), 1u);
    EXPECT_EQ(projected[0].getPropertyCount(), 2u);
    EXPECT_EQ(projected[0].getClassName(), "Test_Sub");

    // meta_class selects class definitions instead of instances, so the single row is Test_Sub
    // itself and not s1.
    EXPECT_EQ(engine->execQueryA(NS, "select * from meta_class where __class = \"Test_Sub\"", "wql")
                  .size(),
              1u);
    // A broken statement, an unknown language and an unknown class each have their own error. The
    // second query is valid WQL, so it is the language name alone that is refused.
    EXPECT_EQ(cimErrorOf([&] { engine->execQueryA(NS, "select * from", "wql"); }),
              CIMException::INVALID_QUERY);
    EXPECT_EQ(cimErrorOf([&] { engine->execQueryA(NS, "select * from Test_Base", "sql"); }),
              CIMException::QUERY_LANGUAGE_NOT_SUPPORTED);
    EXPECT_EQ(cimErrorOf([&] { engine->execQueryA(NS, "select * from Nope", "wql"); }),
              CIMException::INVALID_CLASS);

    // A deleting query returns the instances it removed. It works down the hierarchy, so s1 stays
    // because its count is 9 and not because it is of a subclass.
    CIMInstanceArray removed =
        engine->execQueryA(NS, "delete from Test_Base where Count < 6", "wql");
    EXPECT_EQ(ids(removed), (StringArray{"b1", "b2"}));
    EXPECT_EQ(ids(engine->enumInstancesA(NS, "Test_Base")), StringArray{"s1"});
}

// The out-parameters a method declares are filled before the provider runs;
// in-parameters are typed as declared; provider failures become CIM errors
// and the engine keeps serving.
TEST_F(EngineTest, MethodCallsAndProviderFailures)
{
    // The array starts with a leftover entry. Finding exactly two results afterwards shows that
    // the engine clears the array before filling it.
    CIMParamValueArray out{CIMParamValue("Stale", CIMValue(true))};
    // The method name is matched without regard to letter case, and A arrives as text. It is
    // converted to the declared type before the provider sees it, so 2 and 3 add up to 5.
    CIMValue rv = call(
        "aDD", {CIMParamValue("A", CIMValue(String("2"))), CIMParamValue("B", CIMValue(UInt32(3)))},
        out);
    EXPECT_EQ(rv, CIMValue(Int32(0)));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(getParamValue(out, "Sum"), CIMValue(UInt32(5)));
    EXPECT_EQ(getParamValue(out, "message").toString(), "added");

    CIMParamValueArray ignored;
    // The first five cases reach a provider and show how its refusals and exceptions are passed
    // on. The rest are decided by the engine from the class definition: an unknown method, a value
    // that does not convert, an undeclared parameter or a missing required one.
    const struct
    {
        std::function<void()> op;
        int code;
        const char* why;
    } cases[] = {
        {[&] { call("Unknown", {}, ignored); }, CIMException::METHOD_NOT_FOUND,
         "undeclared name reaches the provider, which refuses it"},
        {[&] { call("Fail", {}, ignored); }, CIMException::FAILED, "std::exception"},
        {[&] { call("FailCIM", {}, ignored); }, CIMException::ACCESS_DENIED,
         "the provider's own CIM error passes unchanged"},
        {[&] { engine->invokeMethod(NS, CIMObjectPath("Test_Broken", NS), "Any", {}, ignored); },
         CIMException::FAILED, "a non-standard exception"},
        {[&] { engine->enumInstancesA(NS, "Test_Broken"); }, CIMException::FAILED,
         "a throwing instance provider"},
        {[&] { engine->invokeMethod(NS, CIMObjectPath("Test_Base", NS), "Foo", {}, ignored); },
         CIMException::METHOD_NOT_FOUND, "no such method and no provider"},
        {[&] { call("Add", {CIMParamValue("A", CIMValue(String("x")))}, ignored); },
         CIMException::INVALID_PARAMETER, "in-parameter that does not convert"},
        {[&]
         {
             call(
                 "Add",
                 {CIMParamValue("A", CIMValue(UInt32(1))), CIMParamValue("C", CIMValue(UInt32(1)))},
                 ignored);
         },
         CIMException::INVALID_PARAMETER,
         "a parameter the method does not declare never reaches the provider"},
        {[&] { call("Scale", {}, ignored); }, CIMException::INVALID_PARAMETER,
         "a required parameter is missing"},
        {[&] { call("Scale", {CIMParamValue("Factor", CIMValue(CIMNULL))}, ignored); },
         CIMException::INVALID_PARAMETER, "a required parameter without a value"},
    };
    // All cases use the same engine one after another, so a failure that damaged it would show in
    // the cases that follow.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(cimErrorOf(c.op), c.code);
    }
    // Calls Fail once more to look at the text: the error has to name the plug-in, so that an
    // operator can tell which provider threw.
    try
    {
        call("Fail", {}, ignored);
    }
    catch (const CIMException& e)
    {
        EXPECT_NE(String(e.what()).indexOf("cimomtest_provider"), String::npos) << e.what();
    }
    // A plain call after all the failures, to show that the provider and its workers are still in
    // order. The value compared is the method's return code 0, not the sum.
    out.clear();
    EXPECT_EQ(
        call("Add",
             {CIMParamValue("A", CIMValue(UInt32(1))), CIMParamValue("B", CIMValue(UInt32(1)))},
             out),
        CIMValue(Int32(0)));
}

// A provider calling back into the engine (repository write and read, an
// enumeration served by a provider, another method) completes even with a
// single worker and many concurrent callers; runaway recursion is stopped.
TEST_F(EngineTest, NestedCallsRunInProcessWithoutDeadlock)
{
    // Restarts with a single worker. A nested call that needed a second worker would wait for ever
    // here, as the one worker is held by the call that made it.
    start(1);
    CIMParamValueArray out;
    // Gives the plug-in one process to enumerate, so the nested enumeration in CallBack has
    // something to find.
    call("Spawn", {CIMParamValue("Handle", CIMValue(String("n1")))}, out);
    EXPECT_EQ(call("CallBack", {CIMParamValue("Id", CIMValue(String("first")))}, out).toString(),
              "first/1/3");
    // The process spawned above exists in its provider and not in the repository. A count of zero
    // shows that the repository handle bypasses providers.
    EXPECT_EQ(call("RepositoryCount", {}, out), CIMValue(UInt32(0)))
        << "the repository handle reached an instance provider";

    // Atomic because the eight threads add to it at the same time.
    std::atomic<int> ok{0};
    std::vector<std::thread> callers;
    callers.reserve(8);
    for (int t = 0; t < 8; ++t)
    {
        // The number t is copied, as the loop variable changes while the threads run. The rest is
        // used by reference, which is sound because all threads are joined before the test goes
        // on.
        callers.emplace_back(
            [&, t]
            {
                CIMParamValueArray o;
                String id = String("c") + String(static_cast<Int32>(t));
                // The Id at the start of the result is compared and the numbers after it are not,
                // as the other callers are writing at the same time.
                if (call("CallBack", {CIMParamValue("Id", CIMValue(id))}, o)
                        .toString()
                        .startsWith(id))
                {
                    ++ok;
                }
            });
    }
    for (auto& c : callers)
    {
        c.join();
    }
    EXPECT_EQ(ok.load(), 8);

    // A depth of 5 is allowed and comes back as the result. A depth of 1000 passes the limit and
    // ends in a CIM error that mentions nesting, not in an exhausted stack.
    EXPECT_EQ(call("Recurse", {CIMParamValue("Depth", CIMValue(UInt32(5)))}, out),
              CIMValue(UInt32(5)));
    try
    {
        call("Recurse", {CIMParamValue("Depth", CIMValue(UInt32(1000)))}, out);
        ADD_FAILURE() << "unbounded recursion was not stopped";
    }
    catch (const CIMException& e)
    {
        EXPECT_EQ(e.getErrNo(), CIMException::FAILED);
        EXPECT_NE(String(e.what()).indexOf("nested"), String::npos) << e.what();
    }
    // Takes away the process spawned at the start, so the plug-in does not keep it.
    call("Kill", {CIMParamValue("Handle", CIMValue(String("n1")))}, out);
}

// The provider sees who made the request: the thread's caller for a direct
// call (the process itself without a scope), and for a call it makes back
// through its handle the same caller marked with its own name, on a worker
// thread and in place alike.
TEST_F(EngineTest, ProvidersSeeTheCallerAndNestedCallsNameTheProvider)
{
    CIMParamValueArray out;
    // Without a CallerScope the caller is the process itself, described by its effective uid. The
    // text is built at run time, so the test works for any user.
    const String self = String("in-process uid ") + String(static_cast<Int64>(::geteuid()));
    EXPECT_EQ(call("WhoCalls", {}, out).toString(), self);
    EXPECT_EQ(call("WhoCallsNested", {}, out).toString(), self + " via cimomtest_provider");

    // A socket peer other than root; its uid has to show up unchanged on the provider's side,
    // although the provider may run on another thread.
    CallerIdentity peer;
    peer.channel = CallerIdentity::Channel::unixSocket;
    peer.uid = 65534;
    {
        const CallerScope scope(peer);
        EXPECT_EQ(call("WhoCalls", {}, out).toString(), "unix uid 65534");
        EXPECT_EQ(call("WhoCallsNested", {}, out).toString(),
                  "unix uid 65534 via cimomtest_provider");
        // The identity is held per thread, so the test thread itself sees the peer while the scope
        // is open.
        EXPECT_FALSE(CallerIdentity::current().isRoot());
    }
    EXPECT_EQ(call("WhoCalls", {}, out).toString(), self) << "the scope ended";

    // Built by hand to check the rules of the identity alone. The providers are listed from the
    // outermost to the innermost, and passing through them does not take the root status away.
    CallerIdentity nested;
    nested.uid = 0;
    nested.providers = {"a", "cimomtest_provider"};
    EXPECT_TRUE(nested.isRoot());
    // The last entry is the provider that made the call. Its name is compared without regard to
    // letter case, and an earlier entry such as "a" does not match.
    EXPECT_TRUE(nested.cameThrough("CIMOMTEST_provider"));
    EXPECT_FALSE(nested.cameThrough("a")) << "only the innermost provider counts";
    // The uid is 0, as it is for root, but the channel is TCP. The uid must count for nothing
    // there, because such a user is identified by name.
    CallerIdentity tcp;
    tcp.channel = CallerIdentity::Channel::tcp;
    tcp.uid = 0;
    tcp.userName = "admin";
    EXPECT_FALSE(tcp.isRoot()) << "a Basic user is never root";
    EXPECT_EQ(tcp.toString(), "tcp user admin");
}

// Every repository change raises its lifecycle indication; a subscription
// routes those its filter selects to the export provider serving the
// handler's class, in order, with the source (and previous) instance.
TEST_F(EngineTest, LifecycleIndicationsReachTheExportProvider)
{
    // The length of the record before this test; the entries up to here are cut off again below.
    const StringArray before = exported();
    // ISA takes in subclasses, so the Test_Sub changes below match the filter while the
    // Test_Stored creation does not. CIM_InstIndication covers creation, modification and
    // deletion.
    cimomtest::subscribe(*engine, NS, "exp",
                         "SELECT * FROM CIM_InstIndication WHERE SourceInstance ISA Test_Base",
                         "Test_ExportHandler");
    engine->createInstance(NS, make("Test_Sub", "i1", 1));
    CIMInstance stored("Test_Stored");
    stored.setProperty("Id", CIMValue(String("not selected")));
    engine->createInstance(NS, stored);
    // Count goes from 1 to 2, which the export provider reports as "1->2" from the previous and
    // the new instance.
    engine->modifyInstance(NS, make("Test_Sub", "i1", 2));
    engine->deleteInstance(NS, pathOf("Test_Sub", "i1"));
    // An indication a provider (or client) exports goes the same way.
    cimomtest::subscribe(*engine, NS, "alerts", "SELECT * FROM Test_Alert WHERE Level > 2",
                         "Test_ExportHandler");
    // The filter wants a level above 2, so the alert with level 1 is dropped and the one with
    // level 3 passes.
    for (UInt32 level : {1u, 3u})
    {
        CIMInstance alert("Test_Alert");
        alert.setProperty("Level", CIMValue(level));
        alert.setProperty("SourceInstance", CIMValue(make("Test_Base", "alerting", level)));
        engine->exportIndication(alert, NS);
    }
    // Delivery is not done when a change returns, so the record is complete only after the queues
    // have run empty.
    ASSERT_TRUE(engine->flushIndications(5s));
    StringArray got = exported();
    got.erase(got.begin(), got.begin() + static_cast<long>(before.size()));
    // Each subscription has its own handler, and order holds within one handler's queue only:
    // the alert may arrive between the lifecycle indications.
    StringArray alerts;
    // The two kinds are separated and then compared on their own, which keeps the check of the
    // order within each subscription.
    StringArray lifecycle;
    for (const String& g : got)
    {
        (g.startsWith("Test_Alert") ? alerts : lifecycle).push_back(g);
    }
    // An exact comparison, so it also proves that the Test_Stored creation did not slip through
    // the filter.
    EXPECT_EQ(lifecycle,
              (StringArray{"CIM_InstCreation:Test_Sub", "CIM_InstModification:Test_Sub:1->2",
                           "CIM_InstDeletion:Test_Sub"}));
    EXPECT_EQ(alerts, StringArray{"Test_Alert:Test_Base"});
}

// A filter the indication server could not use is refused when it is
// created or changed (before, it was stored and then dropped at the next
// reload without a word to the client), and nothing of it is stored.
TEST_F(EngineTest, FiltersWhoseQueryDoesNotParseAreRefused)
{
    // The query is passed as a CIMValue instead of a string, so a case can give a null one.
    auto filter = [](const char* name, const CIMValue& query, const char* language)
    {
        CIMInstance f("CIM_IndicationFilter");
        f.setProperty("SystemCreationClassName", CIMValue(String("CIM_ComputerSystem")));
        f.setProperty("SystemName", CIMValue(String("localhost")));
        f.setProperty("CreationClassName", CIMValue(String("CIM_IndicationFilter")));
        f.setProperty("Name", CIMValue(String(name)));
        f.setProperty("Query", query);
        f.setProperty("QueryLanguage", CIMValue(String(language)));
        return f;
    };
    const struct
    {
        CIMValue query;
        const char* language;
        int code;
        const char* why;
    } cases[] = {
        {CIMValue(String("SELECT * FROM")), "WQL", CIMException::INVALID_QUERY, "no class"},
        {CIMValue(String("")), "WQL", CIMException::INVALID_QUERY, "empty query"},
        {CIMValue(CIMNULL), "WQL", CIMException::INVALID_QUERY, "no query at all"},
        {CIMValue(String("SELECT * FROM CIM_InstCreation WHERE")), "WQL",
         CIMException::INVALID_QUERY, "condition missing"},
        {CIMValue(String("SELECT * FROM CIM_InstCreation")), "CQL",
         CIMException::QUERY_LANGUAGE_NOT_SUPPORTED, "a language the server does not speak"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        // All cases use the same name. Had one been stored by mistake, the lookup below would find
        // it.
        const CIMInstance f = filter("bad", c.query, c.language);
        EXPECT_EQ(cimErrorOf([&] { engine->createInstance(NS, f); }), c.code);
        // The path is derived from the key properties of the instance that was refused, since no
        // path was returned for it.
        EXPECT_EQ(cimErrorOf([&] { engine->getInstance(NS, CIMObjectPath(NS, f)); }),
                  CIMException::NOT_FOUND);
    }
    // The accepted counterpart, to show that an existing filter is protected as well: the change
    // to a broken query is refused and the stored query stays as it was.
    const CIMInstance good =
        filter("good", CIMValue(String("SELECT * FROM CIM_InstCreation")), "WQL");
    const CIMObjectPath path = engine->createInstance(NS, good);
    EXPECT_EQ(
        cimErrorOf(
            [&] { engine->modifyInstance(NS, filter("good", CIMValue(String("SELECT")), "WQL")); }),
        CIMException::INVALID_QUERY);
    EXPECT_EQ(engine->getInstance(NS, path).getPropertyValue("Query"),
              good.getPropertyValue("Query"));
}

namespace
{

// The transport's side of CIM-XML delivery, recording what it is given; it
// refuses the first attempt for every second indication.
class RecordingDelivery : public IndicationDeliveryIFC
{
public:
    // Throwing stands for a failed attempt, which makes the engine try again or give up; returning
    // normally means delivered. The refusal happens once in the life of the object, at the first
    // indication whose id ends in 2.
    void deliver(const String& destination, const CIMInstance&, const CallerIdentity&,
                 const CIMInstance& indication) override
    {
        // Different handlers may be served at the same time, so the counter and the list are
        // guarded.
        std::lock_guard<std::mutex> lock(mutex);
        // Counted before any refusal, so attempts includes the failed ones while received holds
        // the successes alone.
        ++attempts;
        // The destination with "dead" in it is refused each time, which drives the engine to its
        // limit of attempts.
        if (destination.indexOf("dead") != String::npos)
        {
            throw std::runtime_error("connection refused");
        }
        CIMInstance src;
        indication.getPropertyValue("SourceInstance").get(src);
        String id = src.getPropertyValue("Id").toString();
        // The flag is set before the throw, so the repeated attempt for the same indication passes
        // this test and is recorded.
        if (id.endsWith('2') && !refusedOnce)
        {
            refusedOnce = true;
            throw std::runtime_error("busy");
        }
        received.push_back(destination + " " + id);
    }
    std::mutex mutex;
    StringArray received;
    int attempts = 0;
    bool refusedOnce = false;
};

}  // namespace

TEST_F(EngineTest, CimXmlHandlersGoThroughTheDeliveryInterfaceWithRetry)
{
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::LogAppenderScope scope(log);
    base::IntrusiveReference<RecordingDelivery> delivery(new RecordingDelivery);
    // Installed before the subscriptions, so that no indication of this test can go out by another
    // transport.
    engine->setIndicationDelivery(delivery);
    cimomtest::subscribe(*engine, NS, "xml",
                         "SELECT * FROM CIM_InstCreation WHERE SourceInstance ISA Test_Stored",
                         "CIM_IndicationHandlerCIMXML", "http://127.0.0.1:5988/software");
    // This filter selects s1 alone, so the dead destination has one indication to fail on, while
    // the other handler gets all three.
    cimomtest::subscribe(*engine, NS, "dead",
                         "SELECT * FROM CIM_InstCreation WHERE SourceInstance.Id = \"s1\"",
                         "CIM_IndicationHandlerCIMXML", "http://dead.invalid:1/");
    for (const char* id : {"s1", "s2", "s3"})
    {
        CIMInstance i("Test_Stored");
        i.setProperty("Id", CIMValue(String(id)));
        engine->createInstance(NS, i);
    }
    ASSERT_TRUE(engine->flushIndications(5s));
    // s2 is refused once and still arrives before s3. A retry therefore holds back the later
    // indications of that handler, and the dead handler does not hold back this one.
    EXPECT_EQ(delivery->received,
              (StringArray{"http://127.0.0.1:5988/software s1", "http://127.0.0.1:5988/software s2",
                           "http://127.0.0.1:5988/software s3"}));
    // s1 and s3 take one attempt each and s2 takes two, which makes 4. The dead destination adds
    // its 3 attempts for s1, after which the indication is dropped with an error.
    EXPECT_EQ(delivery->attempts, 4 + 3) << "one retry, three bounded tries to the dead one";
    EXPECT_TRUE(log->hasMessage("dropped indication", base::E_ERROR_LEVEL));
}

// A class served by an instance provider is polled when its indication
// provider asks for it; the differences between enumerations raise creation,
// modification and deletion indications, each source instance as an
// enumeration gives it (no class origins). The polled provider is polled too.
TEST_F(EngineTest, PolledClassesRaiseCreationAndDeletion)
{
    CIMParamValueArray out;
    // The plug-in counts its enumerations, which lets the test see that a poll has taken place
    // instead of sleeping for a guessed time.
    const UInt32 before = call("Enumerations", {}, out).toUInt32();
    cimomtest::subscribe(*engine, NS, "procs",
                         "SELECT * FROM CIM_InstIndication WHERE SourceInstance ISA Test_Process",
                         "Test_ExportHandler");
    // The first poll's enumeration is the baseline: a process spawned before
    // it ended would be in it and raise nothing.
    ASSERT_TRUE(eventually([&] { return call("Enumerations", {}, out).toUInt32() > before; }));
    // Creates a process inside the provider. Nothing is written to the repository, so comparing
    // two polls is the one way the engine can notice it.
    call("Spawn", {CIMParamValue("Handle", CIMValue(String("p1")))}, out);
    // Reads the whole record at each call, because it is used in a loop that waits for an entry to
    // appear.
    auto has = [&](const char* entry)
    {
        StringArray got = exported();
        return std::find(got.begin(), got.end(), String(entry)) != got.end();
    };
    EXPECT_TRUE(eventually([&] { return has("CIM_InstCreation:Test_Process"); }));
    // The subscription takes every lifecycle class: a renamed process is a
    // modification.
    call("Spawn",
         {CIMParamValue("Handle", CIMValue(String("p1"))),
          CIMParamValue("Name", CIMValue(String("renamed")))},
         out);
    EXPECT_TRUE(
        eventually([&] { return has("CIM_InstModification:Test_Process:proc-p1->renamed"); }))
        << ::testing::PrintToString(exported());
    // Counts equal entries, since two processes give the same creation text and finding one would
    // not tell them apart.
    auto count = [&](const char* entry)
    {
        StringArray got = exported();
        return std::count(got.begin(), got.end(), String(entry));
    };
    // A poll whose enumeration fails keeps the snapshot: after it, only the
    // process that is new is announced, not p1 again.
    call("FailEnumeration", {}, out);
    // Taken after the failure was requested, so a higher count means that a poll has enumerated
    // since. A process spawned earlier could not show how the server recovers.
    const UInt32 failedAt = call("Enumerations", {}, out).toUInt32();
    ASSERT_TRUE(eventually([&] { return call("Enumerations", {}, out).toUInt32() > failedAt; }));
    call("Spawn", {CIMParamValue("Handle", CIMValue(String("p2")))}, out);
    // Accepts two or more to end the waiting. The exact comparison with 2 further down would see a
    // third entry if the failed poll had made p1 look new again.
    EXPECT_TRUE(eventually([&] { return count("CIM_InstCreation:Test_Process") >= 2; }));
    call("Kill", {CIMParamValue("Handle", CIMValue(String("p1")))}, out);
    call("Kill", {CIMParamValue("Handle", CIMValue(String("p2")))}, out);
    // Both processes must be gone from a later poll, which also proves that p1 was still in the
    // snapshot kept through the failure.
    EXPECT_TRUE(eventually([&] { return count("CIM_InstDeletion:Test_Process") == 2; }));
    EXPECT_EQ(count("CIM_InstCreation:Test_Process"), 2);
    // The export provider marks an instance that carries class origins with such a text, so
    // finding none shows that the polled instances were cut down as for an enumeration.
    const StringArray got = exported();
    EXPECT_EQ(
        std::count_if(got.begin(), got.end(),
                      [](const String& e) { return e.indexOf("class origins") != String::npos; }),
        0);
    // The second kind of polling, in which the provider is called at intervals and does its own
    // work. Its counter has to rise without the test asking for it.
    EXPECT_TRUE(eventually(
        [&]
        {
            CIMParamValueArray o;
            return call("Polls", {}, o).toUInt32() > 0;
        }));
}

namespace
{

// Produces Count instances of Test_Stream, counting what it handed over and
// whether its handler refused one.
class StreamingProvider : public CppReadOnlyInstanceProviderIFC
{
public:
    // Large enough that a consumer who gets the first instance during production can be told from
    // one who gets it after the end.
    static constexpr int kCount = 1000;
    // Naming the class here is what makes the engine send its operations to this provider.
    void getInstanceProviderInfo(InstanceProviderInfo& info) override
    {
        info.addInstrumentedClass("Test_Stream");
    }
    void enumInstanceNames(const ProviderEnvironmentIFCRef&, const String&, const String&,
                           CIMObjectPathResultHandlerIFC&, const CIMClass&) override
    {
    }
    void enumInstances(const ProviderEnvironmentIFCRef&, const String&, const String&,
                       CIMInstanceResultHandlerIFC& result, WBEMFlags::ELocalOnlyFlag,
                       WBEMFlags::EDeepFlag, WBEMFlags::EIncludeQualifiersFlag,
                       WBEMFlags::EIncludeClassOriginFlag, const StringArray*, const CIMClass&,
                       const CIMClass&) override
    {
        // Set back for each enumeration, so the count tells about the latest run. The refused flag
        // is not set back and stays true once an instance has been refused.
        produced = 0;
        for (int i = 0; i < kCount; ++i)
        {
            CIMInstance inst("Test_Stream");
            inst.setProperty("Id", CIMValue(String(static_cast<Int32>(i))));
            // When the consumer has stopped, handle() fails on the provider's side with a
            // CIMException. The provider notes it and throws it on, since swallowing it would make
            // it go on producing for nobody.
            try
            {
                result.handle(inst);
            }
            catch (const CIMException&)
            {
                refused = true;
                throw;
            }
            // Counted after handle() has returned, so a refused instance is not included.
            ++produced;
        }
    }
    CIMInstance getInstance(const ProviderEnvironmentIFCRef&, const String&, const CIMObjectPath&,
                            WBEMFlags::ELocalOnlyFlag, WBEMFlags::EIncludeQualifiersFlag,
                            WBEMFlags::EIncludeClassOriginFlag, const StringArray*,
                            const CIMClass&) override
    {
        WBEM_THROWCIMMSG(CIMException::NOT_FOUND, "none");
    }
    // Atomic because the consumer reads it on the caller's thread while the provider may be
    // running on a worker.
    std::atomic<int> produced{0};
    std::atomic<bool> refused{false};
};

// The caller's end of the stream. It notes the thread and the provider's progress at the first
// instance, checks the order, and can break off after a given number.
class Watching : public CIMInstanceResultHandlerIFC
{
public:
    // With the default of -1 the handler never breaks off, because received counts up from 0 and
    // cannot become negative.
    explicit Watching(StreamingProvider& p, int stopAfter = -1) : m_p(p), m_stopAfter(stopAfter) {}
    int received = 0;
    int producedAtFirst = -1;
    std::thread::id thread;

protected:
    void doHandle(const CIMInstance& inst) override
    {
        // Both values are taken at the first instance, the one moment that tells whether the
        // stream had started before the production was finished.
        if (received == 0)
        {
            producedAtFirst = m_p.produced;
            thread = std::this_thread::get_id();
        }
        // Ids are numbered from 0 in production order, so comparing with the number received so
        // far finds a lost, doubled or reordered instance.
        EXPECT_EQ(inst.getPropertyValue("Id").toString(), String(static_cast<Int32>(received)));
        // The instance is counted before the comparison. With 3 as the limit, the third instance
        // is counted and then the exception is thrown, so received ends at 3.
        if (++received == m_stopAfter)
        {
            throw std::runtime_error("the client went away");
        }
    }

private:
    StreamingProvider& m_p;
    int m_stopAfter;
};

}  // namespace

// An enumeration hands each instance to the caller's handler, on the
// caller's thread, while the provider is still producing (no whole answer is
// collected first); a handler that throws stops the provider, and its own
// exception reaches the caller.
TEST_F(EngineTest, ProviderEnumerationsStreamToTheCallersHandler)
{
    // The class must exist in the repository, since the engine looks up its definition before it
    // turns to a provider.
    engine->createClass(
        NS, cimomtest::makeClass("Test_Stream", "",
                                 {cimomtest::prop("Id", CIMDataType::STRING, false, true)}));
    // The test keeps its own reference, because it reads the counters after the engine has
    // finished with the provider.
    base::IntrusiveReference<StreamingProvider> provider(new StreamingProvider);
    engine->addProvider("streaming", provider);

    Watching all(*provider);
    engine->enumInstances(NS, "Test_Stream", all);
    EXPECT_EQ(all.received, StreamingProvider::kCount);
    // The handler may use data of the calling thread without locks, although the provider runs
    // elsewhere.
    EXPECT_EQ(all.thread, std::this_thread::get_id());
    EXPECT_GE(all.producedAtFirst, 0);
    // With 1000 instances the first one has to arrive before 500 have been handed over. Some lead
    // is allowed, since the provider may run ahead of the consumer.
    EXPECT_LT(all.producedAtFirst, StreamingProvider::kCount / 2)
        << "the first instance arrived only after the provider had produced most of them";

    Watching three(*provider, 3);
    // The type matters: the handler's own runtime_error has to come out, not a CIM error wrapped
    // around it.
    EXPECT_THROW(engine->enumInstances(NS, "Test_Stream", three), std::runtime_error);
    EXPECT_EQ(three.received, 3);
    // The provider was told of the break through a failing handle() and stopped early, instead of
    // producing the rest in vain.
    EXPECT_TRUE(provider->refused);
    EXPECT_LT(provider->produced, StreamingProvider::kCount);
    // A full enumeration after the broken one shows that the class can be served as before and
    // that nothing of the earlier stream is left over.
    EXPECT_EQ(engine->enumInstancesA(NS, "Test_Stream").size(),
              static_cast<std::size_t>(StreamingProvider::kCount));
}

namespace
{

// An indication provider for creations of Test_Stored whose activation and
// deactivation fail on request, and which can act while it is activated.
class FilterWatcher : public CppIndicationProviderIFC
{
public:
    // Registers for creations whose source is Test_Stored, so a filter on that class leads to
    // activateFilter.
    void getIndicationProviderInfo(IndicationProviderInfo& info) override
    {
        info.addInstrumentedClass("CIM_InstCreation", StringArray(), StringArray{"Test_Stored"});
    }
    // The call is counted first, then the hook runs, and the failure comes last. A test can
    // therefore see the activation even when it is refused.
    void activateFilter(const ProviderEnvironmentIFCRef& env, const WQLSelectStatement&,
                        const String&, const String& ns, const StringArray&, bool) override
    {
        ++activations;
        if (onActivate)
        {
            onActivate(env, ns);
        }
        if (failActivate)
        {
            throw std::runtime_error("activation refused");
        }
    }
    // Counted before the failure too, so a test can tell a deactivation that failed from one that
    // was not attempted.
    void deActivateFilter(const ProviderEnvironmentIFCRef&, const WQLSelectStatement&,
                          const String&, const String&, const StringArray&, bool) override
    {
        ++deactivations;
        if (failDeactivate)
        {
            throw std::runtime_error("deactivation refused");
        }
    }
    // Empty unless a test sets it. It runs inside the activation, so what it does through the
    // environment's handle happens while the subscriptions are being reloaded.
    std::function<void(const ProviderEnvironmentIFCRef&, const String&)> onActivate;
    bool failActivate = false;
    bool failDeactivate = false;
    std::atomic<int> activations{0};
    std::atomic<int> deactivations{0};
};

// The four properties are the key shared by filters and handlers. Only the class and the name vary
// here.
CIMInstance named(const char* cls, const char* name)
{
    CIMInstance i{CIMName(cls)};
    i.setProperty("SystemCreationClassName", CIMValue(String("CIM_ComputerSystem")));
    i.setProperty("SystemName", CIMValue(String("localhost")));
    i.setProperty("CreationClassName", CIMValue(String(cls)));
    i.setProperty("Name", CIMValue(String(name)));
    return i;
}

// Matches what FilterWatcher registers for, so each subscription with this query involves that
// provider.
const char* const kStoredCreations =
    "SELECT * FROM CIM_InstCreation WHERE SourceInstance ISA Test_Stored";

}  // namespace

// The indication server's failure paths: a provider whose activation or
// deactivation throws, and a subscription whose handler does not exist, are
// each logged as errors, and the other subscriptions are still served.
TEST_F(EngineTest, IndicationFailuresAreLoggedAndDeliveryGoesOn)
{
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::LogAppenderScope scope(log);
    base::IntrusiveReference<FilterWatcher> watcher(new FilterWatcher);
    // Both failures are set before the provider is added, so there is no activation that could
    // succeed first.
    watcher->failActivate = true;
    watcher->failDeactivate = true;
    engine->addProvider("watcher", watcher);
    const StringArray before = exported();

    cimomtest::subscribe(*engine, NS, "watched", kStoredCreations, "Test_ExportHandler");
    // Checked without waiting, because creating the subscription activates the filter before it
    // returns.
    EXPECT_GE(watcher->activations.load(), 1);
    EXPECT_TRUE(log->hasMessage("refused filter", base::E_ERROR_LEVEL));

    // The filter of this subscription is real and its handler is not. The path below is computed
    // from an instance that is not stored.
    CIMInstance filter = named("CIM_IndicationFilter", "orphaned");
    filter.setProperty("Query", CIMValue(String(kStoredCreations)));
    CIMInstance orphan("CIM_IndicationSubscription");
    orphan.setProperty("Filter", CIMValue(engine->createInstance(NS, filter)));
    orphan.setProperty("Handler",
                       CIMValue(CIMObjectPath(NS, named("Test_ExportHandler", "never made"))));
    engine->createInstance(NS, orphan);
    CIMInstance first("Test_Stored");
    first.setProperty("Id", CIMValue(String("first")));
    engine->createInstance(NS, first);
    EXPECT_TRUE(log->hasMessage("ignoring subscription", base::E_ERROR_LEVEL));

    ASSERT_TRUE(engine->flushIndications(5s));
    StringArray got = exported();
    // Removes what earlier activity left in the record, so the comparison sees this test's entries
    // alone.
    got.erase(got.begin(), got.begin() + static_cast<long>(before.size()));
    // One entry for two subscriptions: the refused activation does not stop delivery, because the
    // repository raises the creation itself, and the subscription without a handler adds nothing.
    EXPECT_EQ(got, StringArray{"CIM_InstCreation:Test_Stored"})
        << "the subscription of the failing provider is still delivered, the orphan is not";

    // The names are collected into an array before the loop starts, so deleting the instances does
    // not disturb the iteration.
    for (const auto& p : engine->enumInstanceNamesA(NS, "CIM_IndicationSubscription"))
    {
        engine->deleteInstance(NS, p);
    }
    CIMInstance second("Test_Stored");
    second.setProperty("Id", CIMValue(String("second")));
    engine->createInstance(NS, second);
    // The throwing deactivation must not keep the subscription alive, which the last check proves
    // with an unchanged record.
    EXPECT_GE(watcher->deactivations.load(), 1);
    EXPECT_TRUE(log->hasMessage("failed to deactivate", base::E_ERROR_LEVEL));
    ASSERT_TRUE(engine->flushIndications(5s));
    // Just the first creation was added since the start; the second came when no subscription was
    // left.
    EXPECT_EQ(exported().size(), before.size() + 1) << "nothing is subscribed any more";
}

// Regression: a provider that changes subscriptions while the server
// reloads them hung the object manager:
//   1. a client creates a subscription and the server reloads its
//      subscriptions on the client's thread;
//   2. the reload activates the filter at an indication provider;
//   3. the provider creates a handler through its handle, a change to a
//      subscription class, and the server started a second reload on the
//      same thread, which waited for ever for the lock the first one held.
// The scenario runs in a child process under an alarm, so that a hang fails
// this test instead of stopping the suite.
TEST_F(EngineTest, AProviderChangingSubscriptionsDuringAReloadDoesNotHang)
{
    // In this style the child starts the test program afresh and runs just this test. A plain fork
    // would copy a process whose engine threads are gone but may have held locks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(30);
            base::IntrusiveReference<FilterWatcher> watcher(new FilterWatcher);
            CIMObjectPath made;
            watcher->onActivate = [&made](const ProviderEnvironmentIFCRef& env, const String& ns) {
                // This write concerns a subscription class and runs while the filter is being
                // activated. The path is kept so that the child can check at the end that the
                // handler was really stored.
                made =
                    env->getCIMOMHandle()->createInstance(ns, named("Test_ExportHandler", "made"));
            };
            engine->addProvider("watcher", watcher);
            const std::size_t before = exported().size();
            cimomtest::subscribe(*engine, NS, "reentered", kStoredCreations, "Test_ExportHandler");
            CIMInstance after("Test_Stored");
            after.setProperty("Id", CIMValue(String("after")));
            engine->createInstance(NS, after);
            const bool delivered = engine->flushIndications(5s) && exported().size() == before + 1;
            const bool stored = !engine->getInstance(NS, made).isNull();
            std::_Exit(watcher->activations == 1 && delivered && stored ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

// Provider calls of callers outside the full role hold at most the workers
// not kept for it: with the other callers' calls hung on every worker they
// may take, root's calls still run at once, and the others wait for their
// place.
TEST_F(EngineTest, CallsOfOtherCallersLeaveProviderWorkersForRoot)
{
    // The fixture's engine is shut down first, because the new one uses the same folder. It gets
    // four workers and a policy of its own.
    engine->shutdown();
    CIMOMEngine::Options o = engineOptions(dir, 4);
    AccessPolicy policy = AccessPolicy::defaults();
    // A grant for the class without a method covers all its methods, so the client may call Hang
    // and is held back by the workers alone.
    policy.clientUsers = AccessPolicy::parseGrants("invoke:root/test:Test_Calculator");
    o.access = std::make_shared<const AccessPolicy>(policy);
    engine = CIMOMEngineRef(new CIMOMEngine(o));
    engine->loadProviders();
    // The hanging calls wait on this pipe until a writer opens it, so the test decides when they
    // end.
    const std::string fifo = dir.path() + "/hang.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    CallerIdentity client;
    client.channel = CallerIdentity::Channel::unixSocket;
    client.uid = 1000;
    std::vector<std::future<void>> hung;
    // Four calls for four workers: without a reserve they would take all of them. Two are expected
    // to run and two to wait.
    for (int i = 0; i < 4; ++i)
        hung.push_back(std::async(
            std::launch::async,
            [&]
            {
                // Opened inside the thread, because the identity belongs to the thread that makes
                // the call. A scope on the test thread would not reach these calls.
                const CallerScope scope(client);
                CIMParamValueArray out;
                (void)call("Hang", {CIMParamValue("Fifo", CIMValue(String(fifo.c_str())))}, out);
            }));
    // Waits for the state the test is about: two of the four workers are taken, and the other two
    // are kept for callers with the full role.
    ASSERT_TRUE(eventually([&] { return engine->runningCalls().size() == 2; }));
    // Made without a scope and so as the process itself. It runs on its own thread, so the wait
    // below can time out and report the failure.
    auto rootCall = std::async(std::launch::async,
                               [&]
                               {
                                   CIMParamValueArray out;
                                   return call("Add",
                                               {CIMParamValue("A", CIMValue(UInt32(1))),
                                                CIMParamValue("B", CIMValue(UInt32(2)))},
                                               out)
                                       .toString()
                                       .toStdString();
                               });
    ASSERT_EQ(rootCall.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "root's call found no worker";
    // The return code of Add, which is 0 on success; the sum is an output parameter and is not
    // looked at.
    EXPECT_EQ(rootCall.get(), "0");
    // Still two after root's call has come and gone, so the waiting client calls did not slip into
    // a worker that root had used.
    EXPECT_EQ(engine->runningCalls().size(), 2u) << "the other callers' calls wait for a place";
    // Lets every hung call end: each open of the FIFO for writing ends one
    // that waits on it.
    EXPECT_TRUE(eventually(
        [&]
        {
            // Opening without blocking succeeds while a reader waits and fails when there is none,
            // which ends the loop. Calls that get their place later start to wait then, so the
            // polling repeats this until all four are done.
            for (int fd = -1; (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0;) ::close(fd);
            // All four must be finished before the test returns, since the destructor of a future
            // made by std::async waits for its call and would hang.
            return std::all_of(
                hung.begin(), hung.end(),
                [](std::future<void>& f)
                { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        },
        std::chrono::milliseconds(30000)));
}

// A method call of a class whose plug-in was skipped at the start (a plug-in
// cut short by a half-copied upgrade) fails naming that plug-in and why, as
// its instance operations do: "no provider serves" alone reads as a class
// that was never meant to be served. A skipped plug-in of another class is
// not named.
TEST(EngineSkippedPlugins, AMethodOfAClassWhosePluginWasSkippedNamesThePluginAndWhy)
{
    const std::string built = testsupport::testPath("CIMOM_TEST_PLUGIN_DIR");
    // Both cases use the same damaged file and differ in its name alone. The engine can connect it
    // with Test_Calculator just by that name, as a file it cannot load tells nothing about its
    // classes.
    const struct
    {
        const char* plugin;  // cut short in the provider folder
        bool named;
        const char* why;
    } cases[] = {
        {"test_calculator", true, "the plug-in named after the class"},
        {"test_base", false, "the plug-in of another class"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        // A new folder for each case, so the repository and the damaged plug-in of the first do
        // not affect the second.
        cimomtest::TempDir dir;
        const std::string plugins = dir.file("providers");
        std::filesystem::create_directory(plugins);
        std::filesystem::copy_file(built + "/libcimomtest_provider.so",
                                   plugins + "/lib" + c.plugin + ".so");
        // Cuts the library to 20000 bytes, so it is still there under its name but cannot be
        // loaded.
        std::filesystem::resize_file(plugins + "/lib" + c.plugin + ".so", 20000);
        CIMOMEngine::Options o = engineOptions(dir);
        o.providerDir = plugins;
        CIMOMEngineRef engine(new CIMOMEngine(o));
        // No provider may come up, which ensures that the error below is not produced by a working
        // plug-in.
        EXPECT_EQ(engine->loadProviders(), StringArray{});
        const StringArray skipped = engine->skippedProviders();
        // Fatal, because the reason is taken from skipped[0] further down.
        ASSERT_EQ(skipped.size(), 1u);
        // The class and its method have to be known, or the call would fail for that reason before
        // the engine looks for a provider.
        cimomtest::installTestSchema(*engine, NS);
        String error;
        // Keeps a value that is no CIM status, so a call that wrongly succeeds fails the
        // comparison below.
        int code = -1;
        try
        {
            CIMParamValueArray out;
            (void)engine->invokeMethod(
                NS, CIMObjectPath("Test_Calculator", NS), "Add",
                {CIMParamValue("A", CIMValue(UInt32(1))), CIMParamValue("B", CIMValue(UInt32(1)))},
                out);
        }
        catch (const CIMException& e)
        {
            code = e.getErrNo();
            error = e.getMessage();
        }
        EXPECT_EQ(code, CIMException::METHOD_NOT_AVAILABLE) << error;
        // Position 0 means that the message begins with this sentence in both cases; the note on
        // the skipped plug-in is an addition to it.
        EXPECT_EQ(error.indexOf("no provider serves Test_Calculator.Add"), 0u) << error;
        // skipped[0] is "<name>: <why>"
        const String why = skipped[0].substring(skipped[0].indexOf(": ") + 2);
        // The reason is the text behind the first ": ", and 2 is the length of that separator. The
        // method's error has to repeat it word for word from the list of skipped plug-ins.
        const String naming = String("its plug-in ") + c.plugin +
                              " was skipped when the object manager started (" + why + ")";
        // Compares found with expected, so one line serves both cases: the text must be there for
        // test_calculator and absent for test_base.
        EXPECT_EQ(error.indexOf(naming) != String::npos, c.named) << error;
        // Stricter for the second case: the error may not mention a skipped plug-in in any other
        // wording either.
        EXPECT_EQ(error.indexOf("skipped") != String::npos, c.named) << error;
        // Done by hand because there is no fixture here, and before the folder is removed at the
        // end of the round.
        engine->shutdown();
    }
}
