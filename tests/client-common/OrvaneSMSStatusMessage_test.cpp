// Completing a status instance and writing it as the status XML.
#include "client-common/OrvaneSMSStatusMessage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "TrustRepository.h"
#include "base/TestLogAppender.h"
#include "tovikcommon/HostInfo.h"
#include "wbem/CIMDataType.h"
#include "wbem/CIMDateTime.h"
#include "wbem/CIMValue.h"

using base::String;
using namespace OrvaneKovo;

TEST(StatusMessages, EscapeTextForMof)
{
    EXPECT_EQ(escapeTextForMof(String("")), "");
    // Quote, backslash, carriage return and line feed each get a backslash, while the tab passes
    // through unchanged.
    EXPECT_EQ(escapeTextForMof(String("a\"b\\c\rd\ne\tf")), "a\\\"b\\\\c\\rd\\ne\tf");
    EXPECT_EQ(escapeTextForMof(42), "42");
}

// Adds nothing to its base; it gives the suite its name and access to config() and handle.
class StatusCompletion : public clienttest::TrustRepository
{
};

TEST_F(StatusCompletion, AddsWhatEveryMessageCarriesAndExcludes)
{
    config("wexcm.site_code = S01\n");
    wbem::CIMInstance inst("SWDistEvent");
    // The four values set here cover the different treatments: Severity and DateTime are kept,
    // ProcessID is replaced by the real process ID although it has a value, and the null
    // Win32ErrorCode counts as missing and becomes 0.
    inst.setProperty("Severity", wbem::CIMValue(base::UInt32(2)));
    inst.setProperty("ProcessID", wbem::CIMValue(base::UInt32(1)));
    inst.setProperty("Win32ErrorCode", wbem::CIMValue(wbem::CIMNULL));
    inst.setProperty("DateTime", wbem::CIMValue(wbem::CIMDateTime("20200102030405.000000+000")));
    completeStatusMessage(inst, handle, {"ThreadID"});
    EXPECT_EQ(inst.getPropertyValue("ProcessID"), wbem::CIMValue(base::UInt32(::getpid())));
    EXPECT_EQ(inst.getPropertyValue("Severity"), wbem::CIMValue(base::UInt32(2))) << "kept";
    EXPECT_EQ(inst.getPropertyValue("Win32ErrorCode"), wbem::CIMValue(base::UInt32(0)))
        << "a null value is completed";
    // The width is part of the comparison: EventID is completed with a 64-bit zero, Win32ErrorCode
    // with a 32-bit one.
    EXPECT_EQ(inst.getPropertyValue("EventID"), wbem::CIMValue(base::UInt64(0)));
    EXPECT_EQ(inst.getPropertyValue("DateTime").toString(), "20200102030405.000000+000");
    EXPECT_EQ(inst.getPropertyValue("SiteCode"), wbem::CIMValue(String("S01")));
    EXPECT_TRUE(inst.getPropertyValue("ClientID").toString().startsWith("GUID:"));
    String host = TOVIKNS2::getMyHostname();
    // The message carries the short name: "pc1.example.com" is reported as "pc1". A name without a
    // dot is used whole.
    if (host.indexOf('.') != String::npos)
    {
        host = host.substring(0, host.indexOf('.'));
    }
    EXPECT_EQ(inst.getPropertyValue("MachineName"), wbem::CIMValue(host));
    EXPECT_FALSE(inst.propertyHasValue("ThreadID")) << "excluded after completion";

    // This configuration has no site code, and there is no default for it: completion throws.
    config("other = 1\n");
    wbem::CIMInstance noSite("SWDistEvent");
    EXPECT_THROW(completeStatusMessage(noSite, handle, {}), TOVIKNS2::KovoLibraryException);
}

TEST(StatusMessages, XMLOfAnInstance)
{
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::LogAppenderScope scope(log);
    // Three kinds of value: text that needs escaping, a null, and a boolean. The null one is left
    // out of the XML and leaves a log line with its name; the others keep the order in which they
    // were set.
    wbem::CIMInstance inst("SWDistEvent");
    inst.setProperty("A", wbem::CIMValue(String("x<y")));
    inst.setProperty("N", wbem::CIMValue(wbem::CIMNULL));
    inst.setProperty("B", wbem::CIMValue(true));
    EXPECT_EQ(convertStatusInstanceToSMSXML(inst).toString(),
              "<Status SchemaVersion=\"1.0\" CodePage=\"437\" LocaleID=\"1033\"><Type>SWDistEvent"
              "</Type><Properties><Property Name=\"A\">x&lt;y</Property><Property Name=\"B\">true"
              "</Property></Properties></Status>");
    EXPECT_TRUE(log->hasMessage("StatusMessaging: Status property is NULL: N"));
    // An instance without properties still gets its Properties element, an empty one.
    EXPECT_EQ(convertStatusInstanceToSMSXML(wbem::CIMInstance("Empty")).toString(),
              "<Status SchemaVersion=\"1.0\" CodePage=\"437\" LocaleID=\"1033\"><Type>Empty</Type>"
              "<Properties/></Status>");
}
