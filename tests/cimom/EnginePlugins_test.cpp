#include <algorithm>
#include <filesystem>
#include <string>

#include "CimomTestUtil.h"
#include "EngineOptions.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "cimom/CIMOMEngine.h"
#include "cimom/detail/ProviderRegistry.h"
#include "support/TestPaths.h"

using namespace wbem;
using cimomtest::cimErrorOf;
using cimomtest::engineOptions;

// Good plug-ins load; one without its factory and one whose factory throws
// are skipped with an error line each, and the engine serves the rest.
TEST(EnginePlugins, BrokenPluginsAreLoggedAndSkipped)
{
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::LogAppenderScope scope(log);
    cimomtest::TempDir dir;
    CIMOMEngineRef engine(new CIMOMEngine(engineOptions(dir)));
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

// A plug-in is loaded from the file that was checked: the file or the whole
// folder replaced between the check and the load (an upgrade) loads the
// checked one all the same, not the copy that came in its place (here
// another plug-in, open to every writer, which the check would refuse).
TEST(EnginePlugins, ThePluginLoadedIsTheFileThatWasCheckedWhateverReplacedIt)
{
    const std::string built = testsupport::testPath("CIMOM_TEST_PLUGIN_DIR");
    struct Case
    {
        bool folder;  // the folder replaced, else the file alone
        const char* why;
    } cases[] = {
        {false, "the file renamed over by an upgrade"},
        {true, "the whole folder moved away and a new one put in its place"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        cimomtest::TempDir dir;
        const std::string plugins = dir.file("providers");
        std::filesystem::create_directory(plugins);
        std::filesystem::copy_file(built + "/libcimomtest_provider.so",
                                   plugins + "/libcimomtest_provider.so");
        wbem::cimom_detail::ProviderRegistry::setAfterCheckForTests(
            [&](const std::string& path)
            {
                std::string into = path;
                if (c.folder)
                {
                    std::filesystem::rename(plugins, dir.file("old"));
                    std::filesystem::create_directory(plugins);
                }
                else
                {
                    into = path + ".new";
                }
                std::filesystem::copy_file(built + "/libcimomtest_throwing.so", into);
                std::filesystem::permissions(into, std::filesystem::perms::all);
                if (into != path) std::filesystem::rename(into, path);
            });
        CIMOMEngine::Options o = engineOptions(dir);
        o.providerDir = plugins;
        CIMOMEngineRef engine(new CIMOMEngine(o));
        const StringArray loaded = engine->loadProviders();
        wbem::cimom_detail::ProviderRegistry::setAfterCheckForTests({});
        EXPECT_EQ(loaded, StringArray{"cimomtest_provider"});
        EXPECT_TRUE(engine->hasMethodProvider("root/test", "Test_Calculator"));
        engine->shutdown();
    }
}
