/*
 * Checks an action table in both directions: from an action id to its display name and method, and
 * from a method name back to the id and name. An id that matches nothing gives empty strings,
 * while the reverse search reports a miss by returning false.
 */
#include "client-common/ActionTable.h"

#include <gtest/gtest.h>

using base::String;
using namespace OrvaneKovo;

namespace
{
TEST(ActionTable, LookupByActionID)
{
    const struct
    {
        const char* id;
        const char* name;
        const char* method;
        const char* why;
    } cases[] = {
        {"{00000000-0000-0000-0000-000000000001}", "Hardware Inventory", "doHardwareInventory",
         "exact row"},
        {"{00000000-0000-0000-0000-000000000111}", "Send Unsent State Messages",
         "processStateMessages", "last row"},
        {"{00000000-0000-0000-0000-000000000022}", "Machine Policy Evaluation", "",
         "a row without a method"},
        {" {00000000-0000-0000-0000-000000000001}", "", "", "blank before"},
        {"{00000000-0000-0000-0000-000000000001} ", "", "", "blank after"},
        {"00000000-0000-0000-0000-000000000001", "", "", "without braces"},
        {"{00000000-0000-0000-0000-00000000000A}", "", "", "unknown"},
        {"{KovoScheduledMessage-17}", "Client Scheduled Message", "sendScheduledMessage",
         "pattern row"},
        {"xy{KovoScheduledMessage-a}b}", "Client Scheduled Message", "sendScheduledMessage",
         "pattern matches anywhere"},
        {"{kovoscheduledmessage-17}", "", "", "pattern respects case"},
        {"{KovoScheduledMessage-17", "", "", "no closing brace"},
        {"([", "", "", "an id is text, not a pattern"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.name, getNameForAction(c.id));
        EXPECT_EQ(c.method, getMethodForAction(c.id));
    }
}

TEST(ActionTable, ReverseLookupByMethod)
{
    String id = "keep";
    String name = "keep";
    // The method name matches in any letter case here, unlike the pattern for scheduled message
    // ids, where a lower-case id finds nothing.
    EXPECT_TRUE(getMethodDetails("DOHARDWAREINVENTORY", id, name));
    EXPECT_EQ("{00000000-0000-0000-0000-000000000001}", id);
    EXPECT_EQ("Hardware Inventory", name);

    // An empty method name is a valid key: it finds the row that has no method, not a miss.
    EXPECT_TRUE(getMethodDetails("", id, name));
    EXPECT_EQ("{00000000-0000-0000-0000-000000000022}", id);
    EXPECT_EQ("Machine Policy Evaluation", name);

    // Both strings are set back first, so the last two checks prove that a failed search leaves
    // its arguments untouched.
    id = "keep";
    name = "keep";
    // This method is reachable from an id through the pattern row, but the reverse search does not
    // offer that row, as it has no single id to return.
    EXPECT_FALSE(getMethodDetails("sendScheduledMessage", id, name));
    EXPECT_FALSE(getMethodDetails("noSuchMethod", id, name));
    EXPECT_EQ("keep", id);
    EXPECT_EQ("keep", name);
}
}  // namespace
