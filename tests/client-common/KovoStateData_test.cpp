/*
 * Exercises the client's state-data helpers and checks what they persist as well as what they
 * return. The StateStore cases share the fixture's repository handle: values go in through
 * setStateData, setClientID or getClientID and are read back with stored(), so a returned value
 * can be compared with the persisted one. The StateHelpers cases need no repository and cover
 * parameter lookup and date formatting.
 */
#include "client-common/KovoStateData.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "ClientCommonTestUtil.h"
#include "PolicyRepository.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "text/OrvaneTextOperations.h"
#include "tovikcommon/KovoLibraryException.h"
#include "wbem/CIMParamValue.h"

using base::String;
using namespace OrvaneKovo;

namespace
{
class StateStore : public clienttest::PolicyRepository
{
protected:
    String stored(const char* name)
    {
        String v = "<none>";
        getStateData(handle, name, v);
        return v;
    }
};

TEST_F(StateStore, SetCreatesThenModifiesAndGetReadsBack)
{
    setStateData(handle, "StateMessageSerial", "1");
    setStateData(handle, "StateMessageSerial", "2");
    setStateData(handle, "MPCompatabilityMode", "x");
    EXPECT_EQ("2", stored("StateMessageSerial"));
    EXPECT_EQ("x", stored("MPCompatabilityMode"));
    // Three writes but two instances: the second StateMessageSerial write modifies the first one's
    // instance, where a duplicate would make this 3.
    EXPECT_EQ(2U, handle->enumInstancesA(KOVO_NS, KOVO_DATA_CLASS).size());

    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    const base::LogAppenderScope scope(log);
    String v = "unchanged";
    EXPECT_FALSE(getStateData(handle, "HardwareID", v));
    EXPECT_EQ("unchanged", v);
    EXPECT_TRUE(log->hasMessage("StateData: getStateData failed", base::E_DEBUG_LEVEL));
}

TEST_F(StateStore, RefusedWriteIsReportedNotSwallowed)
{
    // Without the class nothing can be stored, so getClientID must throw too instead of handing
    // out an ID that was not persisted.
    handle->deleteClass(KOVO_NS, KOVO_DATA_CLASS);
    EXPECT_THROW(setStateData(handle, "StateMessageSerial", "1"), wbem::CIMException);
    EXPECT_THROW(getClientID(handle, E_CURRENT_CLIENT_ID), wbem::CIMException);
}

TEST_F(StateStore, ClientIDIsCreatedOnceAndKept)
{
    const String first = getClientID(handle, E_CURRENT_CLIENT_ID);
    EXPECT_TRUE(TOVIKNS2::is_regex_match(
        "^GUID:[0-9a-fA-F]{8}(-[0-9a-fA-F]{4}){3}-[0-9a-fA-F]{12}$", first))
        << first;
    EXPECT_EQ(first, getClientID(handle, E_CURRENT_CLIENT_ID));
    EXPECT_EQ(first, stored(CLIENT_ID));

    const String fresh = getClientID(handle, E_NEW_CLIENT_ID);
    EXPECT_NE(first, fresh);
    EXPECT_EQ(fresh, stored(CLIENT_ID));
    EXPECT_EQ(fresh, getClientID(handle, E_CURRENT_CLIENT_ID));

    // A stored ID without the prefix is handed out with it, and left as stored.
    setClientID(handle, "2f1a0c3e-0000-4000-8000-00000000abcd");
    EXPECT_EQ("GUID:2f1a0c3e-0000-4000-8000-00000000abcd",
              getClientID(handle, E_CURRENT_CLIENT_ID));
    EXPECT_EQ("2f1a0c3e-0000-4000-8000-00000000abcd", stored(CLIENT_ID));
}

TEST_F(StateStore, ConcurrentFirstCallersGetTheOneStoredID)
{
    // Sized before any thread starts: each thread writes only its own element, so the vector needs
    // no lock.
    std::vector<String> ids(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ids.size(); ++i)
    {
        threads.emplace_back([this, &ids, i]
                             { ids[i] = getClientID(handle, E_CURRENT_CLIENT_ID); });
    }
    for (std::thread& t : threads)
    {
        t.join();
    }
    // Joining comes first, so all eight results are complete here. Equal IDs collapse to one set
    // element; comparing it with the store also catches callers agreeing on an ID that was not
    // kept.
    const std::set<String> distinct(ids.begin(), ids.end());
    EXPECT_EQ(1U, distinct.size());
    EXPECT_EQ(*distinct.begin(), stored(CLIENT_ID));
}

TEST(StateHelpers, GetParamFindsTheFirstByNameIgnoringCase)
{
    wbem::CIMParamValueArray params;
    params.push_back(wbem::CIMParamValue("Other", wbem::CIMValue(String("o"))));
    params.push_back(wbem::CIMParamValue("ErrorMessage", wbem::CIMValue(String("first"))));
    params.push_back(wbem::CIMParamValue("ERRORMESSAGE", wbem::CIMValue(String("second"))));
    // The result refers into the array: "errormessage" matches index 1 before index 2, and
    // setValue through p shows up in params[1].
    wbem::CIMParamValue& p = getParam("errormessage", params);
    EXPECT_EQ("first", p.getValue().toString());
    p.setValue(wbem::CIMValue(String("changed")));
    EXPECT_EQ("changed", params[1].getValue().toString());
    try
    {
        getParam("Missing", params);
        FAIL() << "no exception";
    }
    catch (const TOVIKNS2::KovoLibraryException& e)
    {
        EXPECT_STREQ("Failed to locate parameter Missing", e.getMessage());
    }
}

TEST(StateHelpers, SMSChangeDate)
{
    const testsupport::ScopedTimeZone zone("America/New_York");
    // The separator is the six literal characters \x0020, not a blank; the hour 07 follows
    // directly.
    EXPECT_EQ("03/05/2010\\x002007:08:09",
              formatAsSMSChangeDate(clienttest::local(2010, 3, 5, 7, 8, 9)));
    EXPECT_EQ("12/31/1999\\x002023:59:59",
              formatAsSMSChangeDate(clienttest::local(1999, 12, 31, 23, 59, 59)));
}
}  // namespace
