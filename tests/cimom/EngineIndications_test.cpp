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
    explicit Polled(bool fails) : m_fails(fails) {}
    Int32 getInitialPollingInterval(const ProviderEnvironmentIFCRef&) override { return 1; }
    Int32 poll(const ProviderEnvironmentIFCRef&) override
    {
        ++polls;
        if (m_fails)
        {
            throw std::runtime_error("the device went away");
        }
        return 1;
    }
    std::atomic<int> polls{0};

private:
    bool m_fails;
};

}  // namespace

// A polled provider whose poll throws is logged as an error and polled no
// more; the other polled providers go on.
TEST(EngineIndications, AFailingPollIsLoggedAndTheOthersGoOn)
{
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::LogAppenderScope scope(log);
    cimomtest::TempDir dir;
    CIMOMEngine::Options o = engineOptions(dir);
    o.providerDir.clear();
    CIMOMEngineRef engine(new CIMOMEngine(o));
    base::IntrusiveReference<Polled> failing(new Polled(true));
    base::IntrusiveReference<Polled> steady(new Polled(false));
    engine->addProvider("failing", failing);
    engine->addProvider("steady", steady);
    engine->loadProviders();
    EXPECT_TRUE(eventually([&] { return steady->polls >= 3; }));
    EXPECT_TRUE(log->hasMessage("polled provider failing failed", base::E_ERROR_LEVEL));
    EXPECT_EQ(failing->polls.load(), 1);
    engine->shutdown();
}
