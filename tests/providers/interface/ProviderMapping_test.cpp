// Mapping the namespaces and classes that site policy names onto local ones,
// probed on an engine holding the local classes.
#include "ProviderMapping.h"

#include <gtest/gtest.h>

#include "LocalClasses.h"

namespace kovotest
{
namespace
{
// Adds nothing to LocalClasses. It gives these tests their own suite name, while handle, log and
// messagesStartingWith are inherited.
class ProviderMapping : public LocalClasses
{
};

TEST_F(ProviderMapping, MapsPolicyNamesOntoLocalClasses)
{
    // ns and cls are the names as site policy gives them, and wantNs and wantCls are what both
    // strings must hold after the call.
    struct Case
    {
        const char* ns;
        const char* cls;
        const char* wantNs;
        const char* wantCls;
        const char* why;
    } cases[] = {
        {"\\\\pc042\\root\\cimv2", "TOVIK_DiskDrive", "root/cimv2", "TOVIK_DiskDrive",
         "an existing class keeps its name; only the path is made plain"},
        {"root/cimv2", "Win32_DiskDrive", "root/cimv2", "TOVIK_DiskDrive",
         "Win32 tries Orvane and KOVO in both namespaces before TOVIK"},
        {"root/ccm/policy", "CCM_Scheduler_ScheduledMessage", "kovo/policy",
         "CCM_Scheduler_ScheduledMessage", "the policy namespace moves, the CCM class stays"},
        {"root/cimv2", "Win32Reg_AddRemovePrograms", "kovo/provider", "Orvane_AddRemovePrograms",
         "the prefix ends at the first underscore: the Win32Reg row, not Win32"},
        {"root/cimv2/sms", "SMS", "kovo/provider", "KOVO",
         "a name without underscore that is a key gives the bare prefixes"},
        {"//./root/ccm", "Unknown_Thing", "root/ccm", "Unknown_Thing",
         "nothing found: the plain namespace and the class as given"},
        {"/root/cimv2", "Win32_Service", "kovo/provider", "Orvane_Service",
         "one leading slash is dropped; kovo/provider is the second namespace"},
        {"\\\\pc042", "Unknown_Thing", "", "Unknown_Thing", "a host and nothing after it"},
        {"///root", "Unknown_Thing", "root", "Unknown_Thing",
         "three slashes: an empty host part, then the remaining slash"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // remapProviderName rewrites both arguments in place, so each row starts from fresh
        // strings and the table itself stays untouched.
        base::String ns = c.ns;
        base::String cls = c.cls;
        OrvaneKovo::remapProviderName(handle, ns, cls);
        EXPECT_EQ(ns, c.wantNs);
        EXPECT_EQ(cls, c.wantCls);
    }
}

// The search order is checked through the log, since the final mapping alone would not show which
// candidates were tried before the match.
TEST_F(ProviderMapping, TriesEveryNamespaceForOneClassBeforeTheNextClass)
{
    base::String ns = "root/cimv2";
    base::String cls = "Win32_DiskDrive";
    OrvaneKovo::remapProviderName(handle, ns, cls);
    // The whole list is compared, so an extra, missing or reordered probe fails. Orvane and KOVO
    // are each tried in root/cimv2 and then kovo/provider. TOVIK_DiskDrive is found at its first
    // namespace, which ends the search after five probes instead of six.
    EXPECT_EQ(
        messagesStartingWith("ProviderMapping: Checking for valid class"),
        (base::StringArray{
            "ProviderMapping: Checking for valid class: ns=root/cimv2, class=Orvane_DiskDrive",
            "ProviderMapping: Checking for valid class: ns=kovo/provider, "
            "class=Orvane_DiskDrive",
            "ProviderMapping: Checking for valid class: ns=root/cimv2, class=KOVO_DiskDrive",
            "ProviderMapping: Checking for valid class: ns=kovo/provider, class=KOVO_DiskDrive",
            "ProviderMapping: Checking for valid class: ns=root/cimv2, class=TOVIK_DiskDrive",
        }));
    EXPECT_TRUE(
        log->hasMessage("Classname remapped from \"Win32_DiskDrive\" to \"TOVIK_DiskDrive\""));
}

// Making the namespace plain needs no repository, so it still happens without a handle. The class
// stays as given because no candidate can be confirmed.
TEST_F(ProviderMapping, ANullHandleFindsNothingAndKeepsTheClass)
{
    base::String ns = "\\\\.\\root\\cimv2";
    base::String cls = "Win32_DiskDrive";
    OrvaneKovo::remapProviderName(wbem::CIMOMHandleIFCRef(), ns, cls);
    EXPECT_EQ(ns, "root/cimv2");
    EXPECT_EQ(cls, "Win32_DiskDrive");
}

// remapNamespace returns its answer instead of changing an argument, and it takes no handle, so no
// class is probed.
TEST_F(ProviderMapping, RemapNamespaceGivesTheFirstLocalNamespaceOrNothing)
{
    EXPECT_EQ(OrvaneKovo::remapNamespace("root/ccm/policy"), "kovo/policy");
    EXPECT_EQ(OrvaneKovo::remapNamespace("\\\\.\\root\\cimv2"), "root/cimv2");
    EXPECT_EQ(OrvaneKovo::remapNamespace("ROOT/CIMV2"), "") << "table keys respect case";
    // An unknown namespace gives an empty string here, whereas remapProviderName falls back to the
    // plain namespace, as the //./root/ccm row above shows.
    EXPECT_EQ(OrvaneKovo::remapNamespace("root/other"), "");
}
}  // namespace
}  // namespace kovotest
