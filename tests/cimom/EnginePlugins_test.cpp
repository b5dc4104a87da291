#include <algorithm>

#include "CimomTestUtil.h"
#include "EngineOptions.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "cimom/CIMOMEngine.h"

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
