// The plug-in in the real cimomd: installed schema, the plug-in folder of
// the build, the methods reached over the object manager's unix socket.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/Timeout.h"
#include "e2e_cimomd_helper.h"
#include "support/RunCommand.h"
#include "support/TestManagementPoint.h"
#include "wbem/CIMException.h"
#include "wbem/ClientCIMOMHandle.h"
#include "wbem/ClientCIMOMHandleConnectionPool.h"

namespace
{
class CentralProviderInCimomd : public ::testing::Test
{
protected:
    testsupport::TestManagementPoint mp;
    e2e::CimomdProcess daemon;
    wbem::ClientCIMOMHandleRef client;

    void SetUp() override
    {
        if (e2e::cimomdBinary().empty())
        {
            GTEST_SKIP() << "cimomd is not built";
        }
        daemon.systemRoot = daemon.root();
        const std::string schema = WEXCM_SOURCE_DIR "/schema/";
        const std::string qualifiers = schema + "cim/qualifiers.mof";
        for (const char* ns :
             {"kovo/policy", "kovo/SoftwareMeteringAgent", "kovo/ccm/LocationServices"})
        {
            mofcomp(ns, {qualifiers});
        }
        mofcomp("kovo/provider",
                {qualifiers, schema + "cim/indications.mof", schema + "cim/subscriptions.mof"});
        mofcomp("kovo", {qualifiers, schema + "cim/indications.mof", schema + "client-common.mof",
                         schema + "kovo-sms-interface.mof"});
        writeClientConfig(std::string("wexcm.site_code = XYZ\nwexcm.mpe = ") +
                          testsupport::TestManagementPoint::LOOPBACK_FQDN +
                          "\nwexcm.mpe.port = " + std::to_string(mp.httpPort()) +
                          "\nwexcm.mpe.secureport = " + std::to_string(mp.httpsPort()) +
                          "\nwexcm.connect_timeout = 10\n");
        ASSERT_TRUE(daemon.start()) << daemon.lastError;
        client = wbem::ClientCIMOMHandleConnectionPool(1).getConnection(
            ("unix:" + daemon.socketPath()).c_str());
        client->getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(30));
    }

    void mofcomp(const char* ns, const std::vector<std::string>& files)
    {
        std::string command = std::string("'") + KOVO_TEST_MOFCOMP + "' -r '" +
                              daemon.repositoryPath() + "' -n " + ns;
        for (const std::string& f : files)
        {
            command += " '" + f + "'";
        }
        const testsupport::CommandResult r =
            testsupport::runCommand(command, std::chrono::seconds(60));
        ASSERT_TRUE(r.ok()) << command << "\n" << r.output << r.errorOutput;
    }
    void writeClientConfig(const std::string& text)
    {
        const std::string folder = daemon.root() + "/etc/opt/brindle/wexcm";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/wexcm.conf") << text;
    }
    wbem::CIMValue call(const char* method, const wbem::CIMParamValueArray& in = {})
    {
        wbem::CIMParamValueArray out;
        return call(method, in, out);
    }
    wbem::CIMValue call(const char* method, const wbem::CIMParamValueArray& in,
                        wbem::CIMParamValueArray& out)
    {
        return client->invokeMethod("kovo", wbem::CIMObjectPath("Orvane_KovoSMSInterface", "kovo"),
                                    method, in, out);
    }
};

TEST_F(CentralProviderInCimomd, AnswersItsMethodsOverTheSocket)
{
    const base::String id = call("getClientID").toString();
    EXPECT_TRUE(id.startsWith("GUID:")) << id;
    EXPECT_EQ(call("GetClientId").toString(), id) << "stored, and found again in any case";
    EXPECT_EQ(
        call("goOutToLunch", {wbem::CIMParamValue("Minutes", wbem::CIMValue(base::UInt32(0)))})
            .toString(),
        "Brought back a PI: nan");
    try
    {
        call("doNothingAtAll");
        FAIL() << "no error";
    }
    catch (const wbem::CIMException& e)
    {
        EXPECT_EQ(e.getErrNo(), wbem::CIMException::METHOD_NOT_FOUND);
        EXPECT_NE(e.getDescription().indexOf("Cannot find method: doNothingAtAll"),
                  base::String::npos)
            << e.getDescription();
    }
}
TEST_F(CentralProviderInCimomd, EveryTableMethodAnswersWithItsResultAndOutParameters)
{
    // The actions of other subsystems answer that they are not built;
    // maintenance has no stored trust to start from; the state messages have
    // nothing to send; the scheduled message has no policy and the software
    // distribution no trigger, whose reading throws (the frame's result 1, no
    // explanation in ErrorMessage); the
    // policy update finds no policy classes here, and registration, which
    // waits for a management point, is tested against the test MP.
    const struct
    {
        const char* method;
        base::Int32 rval;
        bool explained;
    } methods[] = {
        {"updateSMSPolicy", 1, false},          {"doComputerCreation", 1, true},
        {"doHardwareInventory", 1, true},       {"doSoftwareInventory", 1, true},
        {"doFileCollection", 1, true},          {"doSoftwareDistribution", 1, false},
        {"doGenerateMeteringReport", 1, true},  {"sendScheduledMessage", 1, false},
        {"runCertificateMaintenance", 1, true}, {"processStateMessages", 0, false},
    };
    for (const auto& m : methods)
    {
        SCOPED_TRACE(m.method);
        wbem::CIMParamValueArray out;
        const wbem::CIMValue v =
            call(m.method,
                 {wbem::CIMParamValue("PolicyID", wbem::CIMValue(base::String(""))),
                  wbem::CIMParamValue("TriggerMessage", wbem::CIMValue(base::String("")))},
                 out);
        ASSERT_EQ(v.getType(), wbem::CIMDataType::SINT32);
        base::Int32 rval = -1;
        v.get(rval);
        EXPECT_EQ(rval, m.rval);
        const base::String mof = wbem::getParamValue(out, "MOFResults").toString();
        EXPECT_NE(mof.indexOf(base::String("ReturnValue = ") + base::String(m.rval) + ";"),
                  base::String::npos)
            << mof;
        EXPECT_EQ(!wbem::getParamValue(out, "ErrorMessage").isNull(), m.explained);
    }
}
}  // namespace
