// The client providers' test set-up: a system root with the client's
// configuration (site TST, the test management point), an engine in memory
// with the system's schema (the metered processes' class in root/cimv2), and
// the fourteen client plug-ins loaded from the build tree.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/FileSystem.h"
#include "cimom/CIMOMEngine.h"
#include "client-common/KovoConfig.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestManagementPoint.h"
#include "support/TestPaths.h"
#include "wbem/MOF.h"

namespace clienttest
{
class ClientProviders : public ::testing::Test
{
protected:
    testsupport::TempDir root;
    testsupport::ScopedEnv systemRoot{"WEXCM_ROOT", root.path().c_str()};
    testsupport::TestManagementPoint mp;
    base::IntrusiveReference<wbem::CIMOMEngine> engine;
    wbem::CIMOMHandleIFCRef handle;

    void SetUp() override
    {
        root.write("etc/opt/brindle/wexcm/wexcm.conf",
                   "wexcm.site_code = TST\nwexcm.mpe = " +
                       std::string(testsupport::TestManagementPoint::LOOPBACK_FQDN) +
                       "\nwexcm.mpe.port = " + std::to_string(mp.httpPort()) +
                       "\nwexcm.mpe.secureport = " + std::to_string(mp.httpsPort()) +
                       "\nwexcm.connect_timeout = 10\n");
        OrvaneKovo::loadConfigFile();  // this test's management point
        mp.set("registration", "0");
        wbem::CIMOMEngine::Options o;
        o.providerDir = testsupport::testPath("CLIENT_PLUGIN_DIR");
        // Every caller may call the methods of "kovo" here, so that what
        // these tests reach is each provider's own check of its callers.
        wbem::AccessPolicy access = wbem::AccessPolicy::defaults();
        access.clientUsers = wbem::AccessPolicy::parseGrants("invoke:kovo");
        access.tcpUser = access.clientUsers;
        o.access = std::make_shared<const wbem::AccessPolicy>(access);
        engine = new wbem::CIMOMEngine(o);
        handle = engine.getPtr();
        for (const char* ns :
             {"root/cimv2", "kovo", "kovo/ccm", "kovo/policy", "kovo/localpolicy", "kovo/provider",
              "kovo/SoftwareMeteringAgent", "kovo/ccm/LocationServices", "kovo/status"})
        {
            engine->createNameSpace(ns);
            install("schema/cim/qualifiers.mof", ns);
        }
        for (const char* ns : {"root/cimv2", "kovo", "kovo/provider", "kovo/status"})
        {
            install("schema/cim/indications.mof", ns);
        }
        install("schema/cim/subscriptions.mof", "kovo/provider");
        install("schema/hardware-inventory.mof", "root/cimv2");
        install("schema/client-common.mof", "kovo");
        install("schema/status.mof", "kovo/status");
        install("schema/policy.mof", "kovo/policy");
        install("schema/policy.mof", "kovo/localpolicy");
        install("schema/client-providers.mof", "kovo");
        ASSERT_EQ(engine->loadProviders().size(), 14u);
    }
    void TearDown() override
    {
        if (engine)
        {
            engine->shutdown();
        }
    }
    void install(const char* file, const char* ns)
    {
        wbem::MOF::storeMOF(
            base::FileSystem::getFileContents(
                base::String(testsupport::testPath("WEXCM_SOURCE_DIR") + "/") + file),
            handle, ns, file);
    }
};
}  // namespace clienttest
