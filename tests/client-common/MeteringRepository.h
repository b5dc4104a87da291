// A repository in memory with the classes software metering reads and
// writes: the object manager's own (qualifiers, lifecycle indications,
// filters and subscriptions), the system's schema files and the metering
// policy classes of the fixture.
#pragma once

#include <gtest/gtest.h>

#include "base/FileSystem.h"
#include "cimom/CIMOMEngine.h"
#include "support/TestPaths.h"
#include "text/CIMPropertyHelpers.h"
#include "wbem/CIMException.h"
#include "wbem/MOF.h"

namespace clienttest
{
class MeteringRepository : public ::testing::Test
{
protected:
    base::IntrusiveReference<wbem::CIMOMEngine> engine{new wbem::CIMOMEngine()};
    wbem::CIMOMHandleIFCRef handle{engine.getPtr()};

    void SetUp() override
    {
        for (const char* ns :
             {"root/cimv2", "kovo", "kovo/policy", "kovo/provider", "kovo/SoftwareMeteringAgent"})
        {
            engine->createNameSpace(ns);
            install("schema/cim/qualifiers.mof", ns);
        }
        install("schema/cim/indications.mof", "root/cimv2");
        install("schema/cim/indications.mof", "kovo/provider");
        install("schema/cim/subscriptions.mof", "kovo/provider");
        install("schema/hardware-inventory.mof", "root/cimv2");
        install("schema/client-common.mof", "kovo");
        wbem::MOF::storeMOF(
            base::FileSystem::getFileContents(testsupport::testPath("WEXCM_FIXTURE_DIR") +
                                              "/client-common/metering-policy.mof"),
            handle, "kovo/policy");
    }
    void TearDown() override { engine->shutdown(); }

    void install(const char* file, const char* ns)
    {
        wbem::MOF::storeMOF(
            base::FileSystem::getFileContents(
                base::String(testsupport::testPath("WEXCM_SOURCE_DIR") + "/") + file),
            handle, ns, file);
    }

    wbem::CIMInstance process(const char* handleText, const char* name,
                              const char* modulePath = nullptr, const char* user = nullptr)
    {
        wbem::CIMInstance p("TOVIK_Process");
        if (handleText) TOVIKNS2::setProperty(p, "Handle", base::String(handleText));
        TOVIKNS2::setProperty(p, "Name", base::String(name));
        if (modulePath) TOVIKNS2::setProperty(p, "ModulePath", base::String(modulePath));
        if (user) TOVIKNS2::setProperty(p, "UserName", base::String(user));
        return p;
    }

    void rule(const char* id, const char* file, const char* version = "*",
              const char* cls = "CCM_SoftwareMeteringRule")
    {
        wbem::CIMInstance r(cls);
        TOVIKNS2::setProperty(r, "RuleID", base::String(id));
        if (file) TOVIKNS2::setProperty(r, "ExplorerFilename", base::String(file));
        TOVIKNS2::setProperty(r, "FileVersion", base::String(version));
        handle->createInstance("kovo/policy", r);
    }

    void config(bool enabled, base::UInt32 limit = 0, const char* key = "site")
    {
        wbem::CIMInstance c("CCM_SoftwareMeteringClientConfig");
        TOVIKNS2::setProperty(c, "SiteSettingsKey", base::String(key));
        TOVIKNS2::setProperty(c, "Enabled", enabled);
        if (limit) TOVIKNS2::setProperty(c, "MaximumUsageInstancesPerReport", limit);
        handle->createInstance("kovo/policy", c);
    }

    std::size_t count(const char* ns, const char* cls)
    {
        return handle->enumInstancesA(ns, cls).size();
    }
};
}  // namespace clienttest
