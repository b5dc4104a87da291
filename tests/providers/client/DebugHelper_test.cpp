// The debug helper in the engine: the layout of Output, the fixed list of
// classes, no key material, root callers only.
#include "ClientProviders.h"
#include "client-common/CertificateOperations.h"
#include "wbem/CIMException.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMValue.h"

using wbem::CIMParamValue;
using wbem::CIMParamValueArray;
using wbem::CIMValue;
using wbem::String;

namespace
{
// Calls the helper's methods through the engine's handle, as any client of the object manager
// would. gather returns the Output lines of a call that has to succeed, and errorOf makes the same
// call but turns a CIM error into its number, so that refusals can be compared.
class DebugHelper : public clienttest::ClientProviders
{
protected:
    base::StringArray gather(const char* method, const char* cls, const char* ns)
    {
        CIMParamValueArray out;
        const CIMValue rv =
            handle->invokeMethod("kovo", wbem::CIMObjectPath("WEX_DebugHelper", "kovo"), method,
                                 {CIMParamValue("classname", CIMValue(String(cls))),
                                  CIMParamValue("ns", CIMValue(String(ns)))},
                                 out);
        // True is expected even where nothing could be gathered: for kovo/none the error is
        // reported inside Output, not by the return value.
        EXPECT_EQ(rv, CIMValue(true));
        base::StringArray lines;
        wbem::getParamValue(out, "Output").get(lines);
        return lines;
    }
    // Zero means that no CIMException came. The namespace is fixed at kovo, so that the refusals
    // differ only in method, class or caller.
    int errorOf(const char* method, const char* cls)
    {
        try
        {
            gather(method, cls, "kovo");
        }
        catch (const wbem::CIMException& e)
        {
            return e.getErrNo();
        }
        return 0;
    }
};
const std::string HYPHENS(75, '-');
const std::string ACTION =
    "---> ACTION REQUIRED <---  Please obtain the debug output from the log file.";
}  // namespace

TEST_F(DebugHelper, GathersAllowedClassesWithoutKeyMaterial)
{
    const base::StringArray one = gather("GatherDebugForClass", "Orvane_SMS_Authority", "kovo/ccm");
    ASSERT_EQ(one.size(), 5u);
    EXPECT_EQ(one[0], HYPHENS.c_str());
    EXPECT_EQ(one[1], "MOF for class Orvane_SMS_Authority:");
    // The name is built from the site code TST, which the set-up wrote into the configuration.
    EXPECT_NE(one[2].indexOf("SMS:TST"), String::npos) << one[2];
    EXPECT_EQ(one[3], "Output (DEBUG) for class Orvane_SMS_Authority:");
    EXPECT_EQ(one[4], ACTION.c_str());
    // The odd spelling is deliberate input: method names are matched without regard to case, as
    // CIM names are.
    EXPECT_EQ(gather("gatherERRORSforclass", "Orvane_SMS_Authority", "kovo/ccm")[3],
              "Output (ERROR) for class Orvane_SMS_Authority:");
    EXPECT_EQ(gather("GatherInfoForClass", "Orvane_SMS_Authority", "kovo/ccm")[3],
              "Output (INFO) for class Orvane_SMS_Authority:");

    // The client's key pair: the certificate is shown, the key never.
    OrvaneKovo::CertificateRef cert;
    OrvaneKovo::getSelfSignedCert(handle, cert);
    const base::StringArray pair =
        gather("GatherDebugForClass", "ClientSelfSignedCert", "kovo/ccm/LocationServices");
    ASSERT_EQ(pair.size(), 5u);
    EXPECT_NE(pair[2].indexOf("Certificate"), String::npos);
    for (const String& line : pair)
    {
        // The first search finds the property by its name, the second the header of a PEM key
        // under whatever name it is shown.
        EXPECT_EQ(line.indexOf("PrivateKey"), String::npos) << line;
        EXPECT_EQ(line.indexOf("PRIVATE KEY"), String::npos) << line;
    }

    // A namespace without the class: the error after the closing line.
    const base::StringArray none = gather("GatherDebugForClass", "Orvane_System", "kovo/none");
    // No MOF line here, so the closing line moves from index 4 to index 3, and three lines about
    // the error follow it.
    ASSERT_EQ(none.size(), 7u);
    EXPECT_EQ(none[3], ACTION.c_str());
    EXPECT_EQ(none[4], std::string(79, '*').c_str());
    EXPECT_TRUE(none[5].startsWith("PROVIDER ERROR: Exception caught while gathering instances: "));
}

TEST_F(DebugHelper, OtherClassesNamesAndCallersAreRefused)
{
    EXPECT_EQ(errorOf("GatherDebugForClass", "Orvane_SoftwareDistribution"),
              wbem::CIMException::ACCESS_DENIED)
        << "not on the list";
    EXPECT_EQ(errorOf("GatherDebug", "Orvane_System"), wbem::CIMException::METHOD_NOT_FOUND);
    wbem::CallerIdentity client;
    client.channel = wbem::CallerIdentity::Channel::unixSocket;
    client.uid = 65534;
    // The scope changes the caller for the rest of the test, so it comes last. Orvane_System is on
    // the list, as the test above shows, which leaves the uid as the reason for the refusal.
    const wbem::CallerScope scope(client);
    EXPECT_EQ(errorOf("GatherDebugForClass", "Orvane_System"), wbem::CIMException::ACCESS_DENIED)
        << "root only";
}
