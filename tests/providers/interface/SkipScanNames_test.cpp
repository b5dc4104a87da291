// The SkipScan name of a file collection trigger names the marker file made
// in the work folder: every name that is no single file name there ("."
// and "..", or a name holding "/") is refused with its own error before
// anything is made, searched or sent; a plain name makes its marker.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "SMSInterfaceRepository.h"
#include "support/TestManagementPoint.h"
#include "wbem/CIMParamValue.h"

namespace kovotest
{
class SkipScanNames : public SMSInterfaceRepository
{
protected:
    testsupport::TestManagementPoint mp;

    void SetUp() override
    {
        SMSInterfaceRepository::SetUp();
        config(std::string("wexcm.site_code = XYZ\nwexcm.mpe = ") +
               testsupport::TestManagementPoint::LOOPBACK_FQDN +
               "\nwexcm.mpe.port = " + std::to_string(mp.httpPort()) + "\nwexcm.mpe.secureport = " +
               std::to_string(mp.httpsPort()) + "\nwexcm.connect_timeout = 10\n");
        engine->createNameSpace("kovo/invagt");
        install("schema/cim/qualifiers.mof", "kovo/invagt");
        install("schema/inventory-agent.mof", "kovo/invagt");
        install("schema/policy.mof", "kovo/policy");
        wbem::MOF::storeMOF(
            "instance of InventoryAction { InventoryActionID = "
            "\"{00000000-0000-0000-0000-000000000002}\"; };",
            handle, "kovo/policy", "policy");
    }
    // The result and error of a collection whose trigger names skip.
    std::pair<base::Int32, std::string> collect(const std::string& skip)
    {
        const std::string trigger =
            "<FileCollectionMessage><FileCollectionAction><FileCollectionActionID>"
            "{00000000-0000-0000-0000-000000000010}</FileCollectionActionID><CollectionType>"
            "Full</CollectionType><SkipScan>" +
            skip + "</SkipScan></FileCollectionAction></FileCollectionMessage>";
        wbem::CIMParamValueArray out;
        base::Int32 rval = -1;
        call("doFileCollection",
             {wbem::CIMParamValue("PolicyID", wbem::CIMValue(base::String("{fc}"))),
              wbem::CIMParamValue("TriggerMessage", wbem::CIMValue(base::String(trigger)))},
             out)
            .get(rval);
        return {rval, wbem::getParamValue(out, "ErrorMessage").toString().c_str()};
    }
};

TEST_F(SkipScanNames, EveryNameThatIsNoFileNameIsRefusedByItself)
{
    const std::string work = root.file("var/opt/brindle/wexcm/fileColTmp");
    for (const char* name : {"..", ".", "a/b", "/etc/passwd", "../escape"})
    {
        SCOPED_TRACE(name);
        const auto [rval, error] = collect(name);
        EXPECT_EQ(rval, 1);
        EXPECT_NE(error.find("Failed to create: " + work + "/" + name + ": not a file name"),
                  std::string::npos)
            << error;
    }
    EXPECT_FALSE(std::filesystem::exists(root.file("var/opt/brindle/wexcm/escape")));
    EXPECT_FALSE(std::filesystem::exists(work + "/a"));
    // A plain name makes its marker.
    (void)collect("skpswi.dat");
    EXPECT_TRUE(std::filesystem::exists(work + "/skpswi.dat"));
}
}  // namespace kovotest
