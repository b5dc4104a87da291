// The daemon tests' object manager: the engine in process with the test
// plug-in standing in for the central provider, the schema of the system
// (base classes, the client library's classes, the listener subscriptions),
// the policy classes and the interface class of the fixtures, and a test
// clock set to a fixed local time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "ClientCommonTestUtil.h"
#include "base/Clock.h"
#include "base/FileSystem.h"
#include "base/StringArray.h"
#include "cimom/CIMOMEngine.h"
#include "daemon/Scheduler.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "text/CIMPropertyHelpers.h"
#include "wbem/CIMException.h"
#include "wbem/MOF.h"

namespace daemontest
{
inline const char* const HINV = "{00000000-0000-0000-0000-000000000001}";
inline const char* const SINV = "{00000000-0000-0000-0000-000000000002}";
inline const char* const MPE = "{00000000-0000-0000-0000-000000000022}";

using testsupport::waitFor;

// One recorded call of the test provider.
struct Call
{
    std::string method, policyID, trigger;
};

class DaemonRepository : public ::testing::Test
{
protected:
    testsupport::ScopedTimeZone zone{"Europe/Berlin"};
    base::TestClock clock{clienttest::local(2026, 3, 28, 9, 0)};
    base::ClockScope clockScope{clock};
    testsupport::TempDir root;
    // The client configuration file and the listener socket under a root of
    // the test's own.
    testsupport::ScopedEnv systemRoot{"WEXCM_ROOT", root.path().c_str()};
    wbem::CIMOMEngineRef engine{makeEngine()};
    wbem::CIMOMHandleIFCRef handle{engine.getPtr()};

    static wbem::CIMOMEngineRef makeEngine()
    {
        wbem::CIMOMEngine::Options o;
        o.providerDir = testsupport::testPath("DAEMON_TEST_PLUGIN_DIR");
        o.deliveryRetryDelay = std::chrono::milliseconds(20);
        return wbem::CIMOMEngineRef(new wbem::CIMOMEngine(o));
    }

    void SetUp() override
    {
        for (const char* ns :
             {"kovo", "kovo/policy", "kovo/localpolicy", "kovo/status", "kovo/provider"})
        {
            engine->createNameSpace(ns);
            install("schema/cim/qualifiers.mof", ns);
        }
        install("schema/cim/indications.mof", "kovo");
        install("schema/cim/subscriptions.mof", "kovo");
        install("schema/cim/indications.mof", "kovo/provider");
        install("schema/cim/subscriptions.mof", "kovo/provider");
        install("schema/client-common.mof", "kovo");
        install("schema/kovo-sms-interface.mof", "kovo");
        storeFile(testsupport::testPath("DAEMON_TEST_FIXTURES") + "/stand-in.mof", "kovo");
        storeFile(testsupport::testPath("DAEMON_TEST_FIXTURES") + "/policy.mof", "kovo/policy");
        storeFile(testsupport::testPath("DAEMON_TEST_FIXTURES") + "/policy.mof",
                  "kovo/localpolicy");
        engine->loadProviders();
        root.write("etc/opt/brindle/wexcm/wexcm.conf", "wexcm.poll_interval = 300\n");
    }
    void TearDown() override { engine->shutdown(); }

    void install(const char* file, const char* ns)
    {
        storeFile(std::string(testsupport::testPath("WEXCM_SOURCE_DIR") + "/") + file, ns);
    }
    void storeFile(const std::string& file, const char* ns)
    {
        wbem::MOF::storeMOF(base::FileSystem::getFileContents(file), handle, ns, file);
    }

    // Every "hours" hours from local midnight of the test day.
    static std::string everyHours(unsigned hours)
    {
        return "SMSSchedule;" + clienttest::everyHours(hours, 2026, 3, 28);
    }

    void scheduledMessage(const char* id, const base::StringArray& triggers,
                          const char* trigger = "", const char* endpoint = "",
                          const char* ns = "kovo/policy")
    {
        wbem::CIMInstance m("CCM_Scheduler_ScheduledMessage");
        TOVIKNS2::setProperty(m, "ScheduledMessageID", base::String(id));
        TOVIKNS2::setProperty(m, "Triggers", triggers);
        if (*trigger) TOVIKNS2::setProperty(m, "TriggerMessage", base::String(trigger));
        if (*endpoint) TOVIKNS2::setProperty(m, "TargetEndpoint", base::String(endpoint));
        handle->createInstance(ns, m);
    }

    // What the test provider answers for a policy id.
    void answer(const char* id, base::Int32 result, const char* kind = "value")
    {
        wbem::CIMInstance a("DaemonTest_Answer");
        TOVIKNS2::setProperty(a, "PolicyID", base::String(id));
        TOVIKNS2::setProperty(a, "Result", result);
        TOVIKNS2::setProperty(a, "Kind", base::String(kind));
        handle->createInstance("kovo", a);
    }

    // Lets a call held by the answer Kind "hold" go on, answering `result`.
    void release(const char* id, base::Int32 result = 0)
    {
        handle->deleteInstance("kovo",
                               [&]
                               {
                                   wbem::CIMObjectPath p("DaemonTest_Answer", "kovo");
                                   p.setKeyValue("PolicyID", wbem::CIMValue(base::String(id)));
                                   return p;
                               }());
        answer(id, result);
    }

    // The calls the test provider received, in order.
    std::vector<Call> calls()
    {
        std::vector<std::pair<base::UInt32, Call>> found;
        for (const wbem::CIMInstance& i : handle->enumInstancesA("kovo", "DaemonTest_Call"))
        {
            base::UInt32 seq = 0;
            i.getPropertyValue("Sequence").get(seq);
            found.push_back({seq,
                             {i.getPropertyValue("Method").toString().c_str(),
                              i.getPropertyValue("PolicyID").toString().c_str(),
                              i.getPropertyValue("TriggerMessage").toString().c_str()}});
        }
        std::sort(found.begin(), found.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Call> out;
        for (auto& f : found) out.push_back(f.second);
        return out;
    }

    // A scheduler whose handles are the engine.
    OrvaneKovo::SchedulerRef makeScheduler(base::UInt32 workers = 1)
    {
        wbem::CIMOMHandleIFCRef h = handle;
        return OrvaneKovo::SchedulerRef(
            new OrvaneKovo::Scheduler(workers, [h](const base::Timeout&) { return h; }));
    }
};

}  // namespace daemontest
