/*
 * Runs two polled providers in one engine, one failing at first, and checks through poll counters
 * and a captured log that neither stops the other.
 */
#include <atomic>
#include <stdexcept>

#include "CimomTestUtil.h"
#include "EngineOptions.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "cimom/CIMOMEngine.h"
#include "wbem/CppPolledProviderIFC.h"

using namespace wbem;
using cimomtest::engineOptions;
using cimomtest::eventually;

namespace
{

class Polled : public CppPolledProviderIFC
{
public:
    explicit Polled(int failures) : m_failures(failures) {}
    Int32 getInitialPollingInterval(const ProviderEnvironmentIFCRef&) override { return 1; }
    Int32 poll(const ProviderEnvironmentIFCRef&) override
    {
        // With 2 failures, the calls that find 0 and 1 throw and the third succeeds; a throwing
        // call is counted too.
        if (polls++ < m_failures)
        {
            throw std::runtime_error("the device went away");
        }
        return 1;
    }
    // Atomic because the engine polls while the test thread reads it.
    std::atomic<int> polls{0};

private:
    int m_failures;
};

}  // namespace

// A polled provider whose poll throws is logged as an error (once for the
// same failure) and polled again after its interval until it succeeds; the
// other polled providers go on meanwhile.
TEST(EngineIndications, AFailingPollIsLoggedAndTriedAgainAndTheOthersGoOn)
{
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::LogAppenderScope scope(log);
    cimomtest::TempDir dir;
    CIMOMEngine::Options o = engineOptions(dir);
    // No plug-in folder, so only the two providers added below take part.
    o.providerDir.clear();
    CIMOMEngineRef engine(new CIMOMEngine(o));
    base::IntrusiveReference<Polled> failing(new Polled(2));
    base::IntrusiveReference<Polled> steady(new Polled(0));
    engine->addProvider("failing", failing);
    engine->addProvider("steady", steady);
    engine->loadProviders();
    // Four polls of the failing provider mean two throws and at least one success after them.
    EXPECT_TRUE(eventually([&] { return steady->polls >= 3 && failing->polls >= 4; }));
    EXPECT_TRUE(log->hasMessage("polled provider failing failed", base::E_ERROR_LEVEL));
    // Both throws carry the same message, so two failures must leave one error record.
    std::size_t failures = 0;
    for (const auto& r : log->records())
        failures += r.level == base::E_ERROR_LEVEL &&
                    r.message.indexOf("polled provider failing failed") != base::String::npos;
    EXPECT_EQ(failures, 1u) << "the same failure is logged once";
    engine->shutdown();
}
