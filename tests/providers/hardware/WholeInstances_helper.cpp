/*
 * Finds the instance a table row names by enumerating its class and comparing one property as
 * text, then compares its MOF with the row's text after putting in this computer's name.
 */
#include <gtest/gtest.h>

#include <string>

#include "WholeInstances.h"
#include "tovikcommon/HostInfo.h"

namespace hardware_providers_test
{
wbem::CIMInstance onlyInstance(const wbem::CIMOMEngineRef& engine, const char* cls, const char* key,
                               const char* value)
{
    for (const wbem::CIMInstance& i : engine->enumInstancesA("root/cimv2", cls))
        if (i.getPropertyValue(key).toString() == value) return i;
    // Not fatal: the empty instance returned next fails the comparison too, and the remaining rows
    // are still checked.
    ADD_FAILURE() << "no " << cls << " with " << key << " = " << value;
    return wbem::CIMInstance();
}

void expectWholeInstances(const wbem::CIMOMEngineRef& engine,
                          const std::vector<WholeInstance>& rows)
{
    for (const WholeInstance& row : rows)
    {
        SCOPED_TRACE(std::string(row.cls) + " " + row.value + ": " + row.why);
        std::string expected = std::string(row.mof) + "\n";
        const std::size_t host = expected.find("HOST");  // the BIOS names no system
        // Replaces the first "HOST" only, which in these tables is the value of SystemName.
        if (host != std::string::npos) expected.replace(host, 4, TOVIKNS2::getMyHostname().c_str());
        EXPECT_EQ(std::string(onlyInstance(engine, row.cls, row.key, row.value).toMOF().c_str()),
                  expected);
    }
}
}  // namespace hardware_providers_test
