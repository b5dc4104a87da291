#include "cimom/CIMOMEngine.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "CimomTestUtil.h"
#include "TestSchema.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"

using namespace wbem;
using namespace std::chrono_literals;
using cimomtest::cimErrorOf;

namespace
{

const String NS = "root/test";

CIMOMEngine::Options options(const cimomtest::TempDir& dir, std::size_t workers = 4)
{
    CIMOMEngine::Options o;
    o.repositoryPath = dir.file("repo.db");
    o.providerDir = CIMOM_TEST_PLUGIN_DIR;
    o.workerThreads = workers;
    o.deliveryRetryDelay = 5ms;
    return o;
}

CIMInstance make(const char* cls, const char* id, UInt32 count)
{
    CIMInstance i{CIMName(cls)};
    i.setProperty("Id", CIMValue(String(id)));
    i.setProperty("Count", CIMValue(count));
    return i;
}

CIMObjectPath pathOf(const char* cls, const char* id)
{
    CIMObjectPath p(cls, NS);
    p.setKeyValue("Id", CIMValue(String(id)));
    return p;
}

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
    void start(std::size_t workers)
    {
        if (engine)
        {
            engine->shutdown();
        }
        engine = CIMOMEngineRef(new CIMOMEngine(options(dir, workers)));
        loaded = engine->loadProviders();
        if (!engine->enumNameSpaces().size())
        {
            cimomtest::installTestSchema(*engine, NS);
        }
    }
    CIMValue call(const char* method, const CIMParamValueArray& in, CIMParamValueArray& out)
    {
        return engine->invokeMethod(NS, CIMObjectPath("Test_Calculator", NS), method, in, out);
    }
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
    // Waits until pred holds (polling, bounded).
    template <class P>
    bool eventually(P pred, std::chrono::milliseconds limit = 8000ms)
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end)
        {
            if (pred())
            {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return pred();
    }

    cimomtest::TempDir dir;
    CIMOMEngineRef engine;
    StringArray loaded;
};

}  // namespace

// Good plug-ins load; one without its factory and one whose factory throws
// are skipped with an error line each, and the engine serves the rest.
TEST(EnginePlugins, BrokenPluginsAreLoggedAndSkipped)
{
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::LogAppenderScope scope(log);
    cimomtest::TempDir dir;
    CIMOMEngineRef engine(new CIMOMEngine(options(dir)));
    StringArray loaded = engine->loadProviders();
    std::sort(loaded.begin(), loaded.end());
    EXPECT_EQ(loaded, (StringArray{"cimomtest_provider", "cimomtest_throwing"}));
    bool noFactory = false, badFactory = false;
    for (const auto& r : log->records())
    {
        if (r.level == base::E_ERROR_LEVEL &&
            r.message.indexOf("cimomtest_nofactory") != String::npos)
        {
            noFactory = true;
        }
        if (r.level == base::E_ERROR_LEVEL && r.message.indexOf("factory refuses") != String::npos)
        {
            badFactory = true;
        }
    }
    EXPECT_TRUE(noFactory);
    EXPECT_TRUE(badFactory);
    engine->shutdown();
    EXPECT_EQ(cimErrorOf([&] { engine->enumNameSpaces(); }), CIMException::FAILED);
}

TEST_F(EngineTest, InstanceOperationsHonourTheirFlags)
{
    engine->createInstance(NS, make("Test_Base", "b1", 1));
    CIMInstance s = make("Test_Sub", "s1", 2);
    s.setProperty("Extra", CIMValue(String("x")));
    engine->createInstance(NS, s);

    CIMInstanceArray deep = engine->enumInstancesA(NS, "Test_Base");
    ASSERT_EQ(deep.size(), 2u);
    EXPECT_EQ(deep[1].getClassName(), "Test_Sub");
    EXPECT_EQ(deep[1].getPropertyValue("Extra").toString(), "x");
    EXPECT_TRUE(deep[0].getProperty("Count").getQualifiers().empty());
    EXPECT_EQ(engine->enumInstancesA(NS, "Test_Base", WBEMFlags::E_SHALLOW).size(), 1u);

    StringArray countOnly{"Count"};
    CIMInstanceArray limited = engine->enumInstancesA(
        NS, "Test_Base", WBEMFlags::E_DEEP, WBEMFlags::E_NOT_LOCAL_ONLY,
        WBEMFlags::E_EXCLUDE_QUALIFIERS, WBEMFlags::E_EXCLUDE_CLASS_ORIGIN, &countOnly);
    ASSERT_EQ(limited.size(), 2u);
    EXPECT_EQ(limited[1].getPropertyCount(), 2u) << "keys are kept besides the list";
    EXPECT_TRUE(limited[1].getProperty("Id").isKey());
    EXPECT_FALSE(limited[1].hasProperty("Extra"));

    CIMInstance withOrigin =
        engine->getInstance(NS, pathOf("Test_Sub", "s1"), WBEMFlags::E_NOT_LOCAL_ONLY,
                            WBEMFlags::E_INCLUDE_QUALIFIERS, WBEMFlags::E_INCLUDE_CLASS_ORIGIN);
    EXPECT_EQ(withOrigin.getProperty("Count").getOriginClass(), CIMName("Test_Base"));

    CIMClass local = engine->getClass(NS, "Test_Sub", WBEMFlags::E_LOCAL_ONLY);
    ASSERT_EQ(local.getAllProperties().size(), 1u);
    EXPECT_EQ(local.getAllProperties()[0].getName(), CIMName("Extra"));
    CIMClass bare =
        engine->getClass(NS, "Test_Sub", WBEMFlags::E_NOT_LOCAL_ONLY,
                         WBEMFlags::E_EXCLUDE_QUALIFIERS, WBEMFlags::E_EXCLUDE_CLASS_ORIGIN);
    EXPECT_EQ(bare.getAllProperties().size(), 4u);
    EXPECT_TRUE(bare.getProperty("Id").getQualifiers().empty());
    EXPECT_TRUE(bare.getProperty("Id").getOriginClass().isNull());

    CIMInstance change = make("Test_Sub", "s1", 7);
    change.setProperty("Extra", CIMValue(String("ignored")));
    engine->modifyInstance(NS, change, WBEMFlags::E_INCLUDE_QUALIFIERS, &countOnly);
    CIMInstance now = engine->getInstance(NS, pathOf("Test_Sub", "s1"));
    EXPECT_EQ(now.getPropertyValue("Count"), CIMValue(UInt32(7)));
    EXPECT_EQ(now.getPropertyValue("Extra").toString(), "x");

    EXPECT_EQ(engine->enumInstanceNamesA(NS, "Test_Base").size(), 2u);
    engine->deleteInstance(NS, pathOf("Test_Sub", "s1"));
    EXPECT_EQ(cimErrorOf([&] { engine->getInstance(NS, pathOf("Test_Sub", "s1")); }),
              CIMException::NOT_FOUND);
    EXPECT_EQ(cimErrorOf([&] { engine->getClass("root/nowhere", "Test_Base"); }),
              CIMException::INVALID_NAMESPACE);
    EXPECT_EQ(cimErrorOf([&] { engine->enumInstancesA(NS, "Nope"); }), CIMException::INVALID_CLASS);
}

TEST_F(EngineTest, QueriesFollowTheClassHierarchy)
{
    engine->createInstance(NS, make("Test_Base", "b1", 1));
    engine->createInstance(NS, make("Test_Base", "b2", 5));
    engine->createInstance(NS, make("Test_Sub", "s1", 9));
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
    CIMInstanceArray projected = engine->execQueryA(NS, "select Count from Test_Sub", "WQL");
    ASSERT_EQ(projected.size(), 1u);
    EXPECT_EQ(projected[0].getPropertyCount(), 2u);
    EXPECT_EQ(projected[0].getClassName(), "Test_Sub");

    EXPECT_EQ(engine->execQueryA(NS, "select * from meta_class where __class = \"Test_Sub\"", "wql")
                  .size(),
              1u);
    EXPECT_EQ(cimErrorOf([&] { engine->execQueryA(NS, "select * from", "wql"); }),
              CIMException::INVALID_QUERY);
    EXPECT_EQ(cimErrorOf([&] { engine->execQueryA(NS, "select * from Test_Base", "sql"); }),
              CIMException::QUERY_LANGUAGE_NOT_SUPPORTED);
    EXPECT_EQ(cimErrorOf([&] { engine->execQueryA(NS, "select * from Nope", "wql"); }),
              CIMException::INVALID_CLASS);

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
    CIMParamValueArray out{CIMParamValue("Stale", CIMValue(true))};
    CIMValue rv = call(
        "aDD", {CIMParamValue("A", CIMValue(String("2"))), CIMParamValue("B", CIMValue(UInt32(3)))},
        out);
    EXPECT_EQ(rv, CIMValue(Int32(0)));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(getParamValue(out, "Sum"), CIMValue(UInt32(5)));
    EXPECT_EQ(getParamValue(out, "message").toString(), "added");

    CIMParamValueArray ignored;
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
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(cimErrorOf(c.op), c.code);
    }
    try
    {
        call("Fail", {}, ignored);
    }
    catch (const CIMException& e)
    {
        EXPECT_NE(String(e.what()).indexOf("cimomtest_provider"), String::npos) << e.what();
    }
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
    start(1);
    CIMParamValueArray out;
    call("Spawn", {CIMParamValue("Handle", CIMValue(String("n1")))}, out);
    EXPECT_EQ(call("CallBack", {CIMParamValue("Id", CIMValue(String("first")))}, out).toString(),
              "first/1/3");
    EXPECT_EQ(call("RepositoryCount", {}, out), CIMValue(UInt32(0)))
        << "the repository handle reached an instance provider";

    std::atomic<int> ok{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t)
    {
        callers.emplace_back(
            [&, t]
            {
                CIMParamValueArray o;
                String id = String("c") + String(static_cast<Int32>(t));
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
    call("Kill", {CIMParamValue("Handle", CIMValue(String("n1")))}, out);
}

// Every repository change raises its lifecycle indication; a subscription
// routes those its filter selects to the export provider serving the
// handler's class, in order, with the source (and previous) instance.
TEST_F(EngineTest, LifecycleIndicationsReachTheExportProvider)
{
    const StringArray before = exported();
    cimomtest::subscribe(*engine, NS, "exp",
                         "SELECT * FROM CIM_InstIndication WHERE SourceInstance ISA Test_Base",
                         "Test_ExportHandler");
    engine->createInstance(NS, make("Test_Sub", "i1", 1));
    CIMInstance stored("Test_Stored");
    stored.setProperty("Id", CIMValue(String("not selected")));
    engine->createInstance(NS, stored);
    engine->modifyInstance(NS, make("Test_Sub", "i1", 2));
    engine->deleteInstance(NS, pathOf("Test_Sub", "i1"));
    // An indication a provider (or client) exports goes the same way.
    cimomtest::subscribe(*engine, NS, "alerts", "SELECT * FROM Test_Alert WHERE Level > 2",
                         "Test_ExportHandler");
    for (UInt32 level : {1u, 3u})
    {
        CIMInstance alert("Test_Alert");
        alert.setProperty("Level", CIMValue(level));
        alert.setProperty("SourceInstance", CIMValue(make("Test_Base", "alerting", level)));
        engine->exportIndication(alert, NS);
    }
    ASSERT_TRUE(engine->flushIndications(5s));
    StringArray got = exported();
    got.erase(got.begin(), got.begin() + static_cast<long>(before.size()));
    EXPECT_EQ(got, (StringArray{"CIM_InstCreation:Test_Sub", "CIM_InstModification:Test_Sub:1->2",
                                "CIM_InstDeletion:Test_Sub", "Test_Alert:Test_Base"}));
}

// A filter the indication server could not use is refused when it is
// created or changed (before, it was stored and then dropped at the next
// reload without a word to the client), and nothing of it is stored.
TEST_F(EngineTest, FiltersWhoseQueryDoesNotParseAreRefused)
{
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
        const CIMInstance f = filter("bad", c.query, c.language);
        EXPECT_EQ(cimErrorOf([&] { engine->createInstance(NS, f); }), c.code);
        EXPECT_EQ(cimErrorOf([&] { engine->getInstance(NS, CIMObjectPath(NS, f)); }),
                  CIMException::NOT_FOUND);
    }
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
    void deliver(const String& destination, const CIMInstance&,
                 const CIMInstance& indication) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++attempts;
        if (destination.indexOf("dead") != String::npos)
        {
            throw std::runtime_error("connection refused");
        }
        CIMInstance src;
        indication.getPropertyValue("SourceInstance").get(src);
        String id = src.getPropertyValue("Id").toString();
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
    engine->setIndicationDelivery(delivery);
    cimomtest::subscribe(*engine, NS, "xml",
                         "SELECT * FROM CIM_InstCreation WHERE SourceInstance ISA Test_Stored",
                         "CIM_IndicationHandlerCIMXML", "unix:/run/listener:/software");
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
    EXPECT_EQ(delivery->received,
              (StringArray{"unix:/run/listener:/software s1", "unix:/run/listener:/software s2",
                           "unix:/run/listener:/software s3"}));
    EXPECT_EQ(delivery->attempts, 4 + 3) << "one retry, three bounded tries to the dead one";
    EXPECT_TRUE(log->hasMessage("dropped indication", base::E_ERROR_LEVEL));
}

// A class served by an instance provider is polled when its indication
// provider asks for it; the differences between enumerations raise creation
// and deletion indications. The polled provider is polled too.
TEST_F(EngineTest, PolledClassesRaiseCreationAndDeletion)
{
    cimomtest::subscribe(*engine, NS, "procs",
                         "SELECT * FROM CIM_InstIndication WHERE SourceInstance ISA Test_Process",
                         "Test_ExportHandler");
    std::this_thread::sleep_for(300ms);  // the first enumeration is the baseline
    CIMParamValueArray out;
    call("Spawn", {CIMParamValue("Handle", CIMValue(String("p1")))}, out);
    auto has = [&](const char* entry)
    {
        StringArray got = exported();
        return std::find(got.begin(), got.end(), String(entry)) != got.end();
    };
    EXPECT_TRUE(eventually([&] { return has("CIM_InstCreation:Test_Process"); }));
    call("Kill", {CIMParamValue("Handle", CIMValue(String("p1")))}, out);
    EXPECT_TRUE(eventually([&] { return has("CIM_InstDeletion:Test_Process"); }));
    EXPECT_TRUE(eventually(
        [&]
        {
            CIMParamValueArray o;
            return call("Polls", {}, o).toUInt32() > 0;
        }));
}
