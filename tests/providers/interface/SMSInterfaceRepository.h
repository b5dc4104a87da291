// The central provider's test set-up: a machine root holding the client's
// configuration file, an engine in memory with the system's schema in every
// namespace the provider uses, and the plug-in loaded from the build tree.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/FileSystem.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "cimom/CIMOMEngine.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMParamValue.h"
#include "wbem/CIMQualifierType.h"
#include "wbem/MOF.h"

namespace kovotest
{
// What an action method of the central provider handed back.
struct ActionResult
{
    base::Int32 rval = -1;
    wbem::CIMValue errorMessage;  // the out-parameter as it came
    base::String error;           // its text; empty when it is null
    base::String mof;             // MOFResults
    // The result instance of MOFResults compiled against "kovo"; null when
    // it is not one instance of the provider's result classes (a result
    // without a class, as a handler that throws leaves it, is not compiled).
    wbem::CIMInstance instance;
};

class SMSInterfaceRepository : public ::testing::Test
{
protected:
    testsupport::TempDir root;
    testsupport::ScopedEnv systemRoot{"WEXCM_ROOT", root.path().c_str()};
    base::IntrusiveReference<base::TestLogAppender> log{new base::TestLogAppender};
    base::LogAppenderScope logScope{log};
    base::IntrusiveReference<wbem::CIMOMEngine> engine;
    wbem::CIMOMHandleIFCRef handle;
    // The engine's options; the repository is in memory unless a subclass
    // names a file before SetUp.
    wbem::CIMOMEngine::Options engineOptions;

    static constexpr const char* CONFIG = "etc/opt/brindle/wexcm/wexcm.conf";

    void SetUp() override
    {
        config("wexcm.site_code = XYZ\n");
        engineOptions.providerDir = testsupport::testPath("KOVO_PLUGIN_DIR");
        engine = new wbem::CIMOMEngine(engineOptions);
        handle = engine.getPtr();
        for (const char* ns :
             {"root/cimv2", "kovo", "kovo/policy", "kovo/localpolicy", "kovo/provider",
              "kovo/SoftwareMeteringAgent", "kovo/ccm", "kovo/ccm/LocationServices", "kovo/status"})
        {
            engine->createNameSpace(ns);
            install("schema/cim/qualifiers.mof", ns);
        }
        install("schema/cim/indications.mof", "kovo");
        install("schema/cim/indications.mof", "kovo/provider");
        install("schema/cim/subscriptions.mof", "kovo/provider");
        install("schema/client-common.mof", "kovo");
        install("schema/kovo-sms-interface.mof", "kovo");
        ASSERT_EQ(engine->loadProviders(), base::StringArray{"wexsms_kovosmsinterface"});
    }
    void TearDown() override { engine->shutdown(); }

    void install(const char* file, const char* ns)
    {
        wbem::MOF::storeMOF(
            base::FileSystem::getFileContents(
                base::String(testsupport::testPath("WEXCM_SOURCE_DIR") + "/") + file),
            handle, ns, file);
    }
    void config(const std::string& text) { root.write(CONFIG, text); }

    // A method of Orvane_KovoSMSInterface called on the class, as the daemon calls it.
    wbem::CIMValue call(const char* method, const wbem::CIMParamValueArray& in,
                        wbem::CIMParamValueArray& out)
    {
        return handle->invokeMethod("kovo", wbem::CIMObjectPath("Orvane_KovoSMSInterface", "kovo"),
                                    method, in, out);
    }
    wbem::CIMValue call(const char* method, const wbem::CIMParamValueArray& in = {})
    {
        wbem::CIMParamValueArray out;
        return call(method, in, out);
    }
    // An action method called with its policy id and trigger message.
    ActionResult callAction(const char* method, const base::String& policyID,
                            const base::String& trigger)
    {
        wbem::CIMParamValueArray out;
        ActionResult r;
        call(method,
             {wbem::CIMParamValue("PolicyID", wbem::CIMValue(policyID)),
              wbem::CIMParamValue("TriggerMessage", wbem::CIMValue(trigger))},
             out)
            .get(r.rval);
        r.errorMessage = wbem::getParamValue(out, "ErrorMessage");
        r.error = r.errorMessage.isNull() ? base::String() : r.errorMessage.toString();
        r.mof = wbem::getParamValue(out, "MOFResults").toString();
        if (r.mof.startsWith("instance of Orvane_"))
        {
            wbem::CIMInstanceArray insts;
            wbem::CIMClassArray classes;
            wbem::CIMQualifierTypeArray quals;
            wbem::MOF::compileMOF(r.mof, handle, "kovo", insts, classes, quals);
            if (insts.size() == 1) r.instance = insts[0];
        }
        return r;
    }
};
}  // namespace kovotest
