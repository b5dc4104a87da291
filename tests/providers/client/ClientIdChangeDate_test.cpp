// The change date of the client ID the state store keeps, in each form a
// store may hold it: only a kept date of the current ID is reported; an
// empty one, another ID's or one without its ID is replaced by now.
#include "ClientProviders.h"
#include "base/Clock.h"
#include "client-common/KovoStateData.h"
#include "wbem/CIMInstance.h"

using clienttest::ClientProviders;

TEST_F(ClientProviders, OnlyANonEmptyKeptDateOfTheCurrentIdIsReported)
{
    base::TestClock clock(base::DateTime(2026, 3, 7, 14, 5, 9, 0, base::DateTime::E_LOCAL_TIME));
    const base::ClockScope scope(clock);
    const std::string id = "GUID:11111111-2222-3333-4444-555555555555";
    const std::string now = "03/07/2026\\x002014:05:09";
    const std::string old = "01/02/2020\\x002003:04:05";
    struct Case
    {
        std::string kept;
        std::string reported;
        std::string keptAfter;
    } cases[] = {
        {id + "|" + old, old, id + "|" + old},
        {id + "|", now, id + "|" + now},
        {id, now, id + "|" + now},
        {"GUID:66666666-7777-8888-9999-000000000000|" + old, now, id + "|" + now},
        {"|" + old, now, id + "|" + now},
    };
    OrvaneKovo::setClientID(handle, base::String(id));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.kept);
        OrvaneKovo::setStateData(handle, "ClientIdChangeDate", base::String(c.kept));
        const wbem::CIMInstanceArray all = handle->enumInstancesA("kovo/ccm", "Orvane_CCM_Client");
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(std::string(all[0].getPropertyValue("ClientIdChangeDate").toString().c_str()),
                  c.reported);
        base::String after;
        ASSERT_TRUE(OrvaneKovo::getStateData(handle, "ClientIdChangeDate", after));
        EXPECT_EQ(std::string(after.c_str()), c.keptAfter);
    }
}
