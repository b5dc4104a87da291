/*
 * Runs the MOF compiler as a separate process on a new repository file, then opens that file with
 * a CIMOMEngine to see what was stored. The engine is created only after the compiler runs have
 * ended, so it reads what they left in the file. The tests exist only where the build defines
 * CIMOM_MOFCOMP.
 */
#include <fstream>

#include "CimomTestUtil.h"
#include "base/Exec.h"
#include "cimom/CIMOMEngine.h"
#include "support/TestPaths.h"

using namespace wbem;

#ifdef CIMOM_MOFCOMP

namespace
{

struct MofcompRun
{
    // The exit status, or -1 for a process that did not exit by itself; -1 matches none of the
    // statuses 0, 1 and 2 the tests expect.
    int status;
    String err;
};

MofcompRun mofcomp(const std::string& repo, std::initializer_list<std::string> args)
{
    StringArray argv{testsupport::testPath("CIMOM_MOFCOMP"), "-r", String(repo), "-n", "root/test"};
    for (const auto& a : args)
    {
        argv.push_back(String(a));
    }
    base::Exec::Options o;
    // A compiler that hangs shows up as timedOut instead of blocking the test run.
    o.timeLimit = std::chrono::seconds(60);
    base::Exec::Result r = base::Exec::run(argv, o);
    EXPECT_FALSE(r.timedOut);
    return {r.status.exitTerminated() ? r.status.exitStatus() : -1, r.errorOutput};
}

std::string write(const cimomtest::TempDir& dir, const char* name, const char* text)
{
    std::string path = dir.file(name);
    // The temporary stream is destroyed at the end of this statement, so the text is written out
    // and the file closed before a compiler is started on it.
    std::ofstream(path) << text;
    return path;
}

const std::string kSchema = testsupport::testPath("WEXCM_SOURCE_DIR") + "/schema/cim/";

}  // namespace

// The object manager's schema installs; a "#pragma namespace" creates its
// namespace; instances are typed by their classes; installing again modifies
// what exists.
TEST(Mofcomp, InstallsSchemaAndCreatesPragmaNamespaces)
{
    cimomtest::TempDir dir;
    const std::string repo = dir.file("repo.db");
    // Key is declared here as well because qualifier types belong to a namespace, and
    // qualifiers.mof goes to root/test, not root/other.
    const std::string items = write(dir, "items.mof",
                                    "#pragma namespace(\"root/other\")\n"
                                    "Qualifier Key : boolean = false, Scope(property, reference),"
                                    " Flavor(DisableOverride);\n"
                                    "class Test_Item { [Key] string Id; uint32 N; };\n"
                                    "instance of Test_Item { Id = \"one\"; N = 5; };\n");
    // Both rounds use the same repo.db, so the second one meets every class and the instance
    // already there.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round == 0 ? "first install" : "second install");
        MofcompRun r = mofcomp(repo, {kSchema + "qualifiers.mof", kSchema + "indications.mof",
                                      kSchema + "subscriptions.mof", items});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    CIMOMEngine::Options o;
    o.repositoryPath = repo;
    CIMOMEngineRef engine(new CIMOMEngine(o));
    StringArray nss = engine->enumNameSpaces();
    EXPECT_NE(std::find(nss.begin(), nss.end(), String("root/other")), nss.end());
    EXPECT_EQ(engine->getClass("root/test", "CIM_InstCreation").getSuperClass(),
              "CIM_InstIndication");
    EXPECT_EQ(engine->getClass("root/test", "CIM_IndicationHandlerCIMXML").getSuperClass(),
              "CIM_IndicationHandler");
    EXPECT_TRUE(
        engine->getClass("root/test", "CIM_IndicationSubscription").getProperty("Filter").isKey());
    CIMObjectPath p("Test_Item", "root/other");
    p.setKeyValue("Id", CIMValue(String("one")));
    // The literal 5 in the MOF has to come back as a uint32, the type Test_Item declares for N.
    EXPECT_EQ(engine->getInstance("root/other", p).getPropertyValue("N"), CIMValue(UInt32(5)));
    engine->shutdown();
}

// A run is one transaction: a file with an error fails the run with the
// position, and nothing of the run is stored, neither that file nor the good
// files before it; a missing file and bad usage fail too.
TEST(Mofcomp, ErrorsAreReportedAndStoreNothing)
{
    cimomtest::TempDir dir;
    const std::string repo = dir.file("repo.db");
    const std::string first = write(dir, "first.mof", "class Test_First { string A; };\n");
    const std::string bad = write(dir, "bad.mof",
                                  "class Test_Good { string A; };\n"
                                  "class Test_Bad { uint32 ; };\n");
    MofcompRun r = mofcomp(repo, {first, bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.indexOf("line 2"), String::npos) << r.err;
    EXPECT_EQ(mofcomp(repo, {dir.file("missing.mof")}).status, 1);
    // Without any file the command line itself is wrong, which has its own status 2; errors in the
    // input give 1.
    EXPECT_EQ(mofcomp(repo, {}).status, 2);

    CIMOMEngine::Options o;
    o.repositoryPath = repo;
    CIMOMEngineRef engine(new CIMOMEngine(o));
    for (const char* cls : {"Test_First", "Test_Good"})
    {
        SCOPED_TRACE(cls);
        const int code = cimomtest::cimErrorOf([&] { engine->getClass("root/test", cls); });
        // Both codes mean the class is absent: the first if root/test exists without it, the
        // second if the namespace was not created either.
        EXPECT_TRUE(code == CIMException::NOT_FOUND || code == CIMException::INVALID_NAMESPACE)
            << code;
    }
    engine->shutdown();
}

#endif
