// A repository in memory for the client's configuration, state and
// scheduling code: the state store in "kovo", the scheduler history and the
// scheduling policy classes in both policy namespaces.
#pragma once

#include <gtest/gtest.h>

#include "base/FileSystem.h"
#include "base/StringArray.h"
#include "cimom/CIMOMEngine.h"
#include "support/TestPaths.h"
#include "text/CIMPropertyHelpers.h"
#include "wbem/CIMException.h"
#include "wbem/MOF.h"

namespace clienttest
{
// Base fixture with an engine of its own for each test, since GoogleTest makes a new fixture
// object every time. Nothing stored by one test is seen by another.
class PolicyRepository : public ::testing::Test
{
protected:
    // Has to be declared before handle: members are initialised in declaration order, and handle
    // is made from this pointer.
    base::IntrusiveReference<wbem::CIMOMEngine> engine{new wbem::CIMOMEngine()};
    wbem::CIMOMHandleIFCRef handle{engine.getPtr()};

    static constexpr const char* POLICY = "kovo/policy";
    static constexpr const char* LOCAL = "kovo/localpolicy";

    void SetUp() override
    {
        // A namespace must exist before anything is stored in it, and the qualifier declarations
        // go in ahead of the classes that use them. "kovo/localpolicy" receives nothing but
        // qualifiers here, so queries for a policy class fail there at first.
        for (const char* ns : {"root/cimv2", "kovo", "kovo/policy", "kovo/localpolicy",
                               "kovo/provider", "kovo/SoftwareMeteringAgent"})
        {
            engine->createNameSpace(ns);
            install("schema/cim/qualifiers.mof", ns);
        }
        install("schema/cim/indications.mof", "kovo/provider");
        install("schema/cim/subscriptions.mof", "kovo/provider");
        install("schema/hardware-inventory.mof", "root/cimv2");
        install("schema/client-common.mof", "kovo");
        // The policy classes come from the fixture directory, whereas install() reads below the
        // source directory.
        const base::String policy = base::FileSystem::getFileContents(
            testsupport::testPath("WEXCM_FIXTURE_DIR") + "/client-common/schedule-policy.mof");
        wbem::MOF::storeMOF(policy, handle, POLICY);
    }
    void TearDown() override { engine->shutdown(); }

    void install(const char* file, const char* ns)
    {
        wbem::MOF::storeMOF(
            base::FileSystem::getFileContents(
                base::String(testsupport::testPath("WEXCM_SOURCE_DIR") + "/") + file),
            handle, ns, file);
    }
    // The policy classes in the local policy namespace too.
    void withLocalPolicyClasses()
    {
        // Stores the same MOF that SetUp() put in POLICY, so both namespaces have identical class
        // definitions. Call it before creating any instance in LOCAL.
        wbem::MOF::storeMOF(
            base::FileSystem::getFileContents(testsupport::testPath("WEXCM_FIXTURE_DIR") +
                                              "/client-common/schedule-policy.mof"),
            handle, LOCAL);
    }
    // Policy instances written as MOF ("instance of ... { ... };").
    void policy(const char* mof, const char* ns = POLICY) { wbem::MOF::storeMOF(mof, handle, ns); }

    void scheduledMessage(const char* id, const base::StringArray& triggers,
                          const char* ns = POLICY)
    {
        // Only the key and the triggers are set. An empty triggers array is stored as such, which
        // tests use to tell instances apart.
        wbem::CIMInstance m("CCM_Scheduler_ScheduledMessage");
        TOVIKNS2::setProperty(m, "ScheduledMessageID", base::String(id));
        TOVIKNS2::setProperty(m, "Triggers", triggers);
        handle->createInstance(ns, m);
    }
};
}  // namespace clienttest
