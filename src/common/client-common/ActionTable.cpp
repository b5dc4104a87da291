/*
 * Maps action ids to display names and provider methods through one constant table. The two
 * forward lookups share a single scan, findNameAndMethodForAction, and turn its row, or null, into
 * a string. The reverse lookup walks the same table itself, since it compares another column.
 */
#include "client-common/ActionTable.h"

#include <iterator>

#include "base/Types.h"
#include "text/OrvaneTextOperations.h"

namespace OrvaneKovo
{
namespace
{
struct NameAndMethod
{
    const char* id;
    // Selects how id is compared; a row with another value would match nothing.
    base::Int32 kind;  // 0 exact id, 1 extended regular expression over ids
    const char* displayName;
    const char* methodName;
};

// The scheduled message row escapes its braces because a bare brace opens a repeat count in an
// extended expression. "{KovoScheduledMessage-42}" matches it and gives "sendScheduledMessage".
const NameAndMethod NameAndMethodMappings[] = {
    {"{00000000-0000-0000-0000-000000000001}", 0, "Hardware Inventory", "doHardwareInventory"},
    {"{00000000-0000-0000-0000-000000000002}", 0, "Software Inventory", "doSoftwareInventory"},
    {"{00000000-0000-0000-0000-000000000003}", 0, "Discovery", "doComputerCreation"},
    {"{00000000-0000-0000-0000-000000000010}", 0, "File Collection", "doFileCollection"},
    {"{00000000-0000-0000-0000-000000000021}", 0, "Policy Update", "updateSMSPolicy"},
    {"{00000000-0000-0000-0000-000000000022}", 0, "Machine Policy Evaluation", ""},
    {"{00000000-0000-0000-0000-000000000023}", 0, "Certificate Maintenance",
     "runCertificateMaintenance"},
    {"{00000000-0000-0000-0000-000000000106}", 0, "Software Metering", "doGenerateMeteringReport"},
    {"\\{KovoScheduledMessage-.*\\}", 1, "Client Scheduled Message", "sendScheduledMessage"},
    {"{00000000-0000-0000-0000-000000000111}", 0, "Send Unsent State Messages",
     "processStateMessages"},
};

// The pointer refers to the static table, so it stays valid and must not be freed.
const NameAndMethod* findNameAndMethodForAction(const base::String& actionID)
{
    for (const NameAndMethod& row : NameAndMethodMappings)
    {
        if ((row.kind == 0 && actionID == row.id) ||
            (row.kind == 1 && TOVIKNS2::is_regex_match(row.id, actionID)))
        {
            return &row;
        }
    }
    return nullptr;
}
}  // namespace

base::String getMethodForAction(const base::String& actionID)
{
    const NameAndMethod* row = findNameAndMethodForAction(actionID);
    return row ? base::String(row->methodName) : base::String();
}

base::String getNameForAction(const base::String& actionID)
{
    const NameAndMethod* row = findNameAndMethodForAction(actionID);
    return row ? base::String(row->displayName) : base::String();
}

bool getMethodDetails(const base::String& methodName, base::String& actionID,
                      base::String& displayName)
{
    for (const NameAndMethod& row : NameAndMethodMappings)
    {
        // Pattern rows are left out because their id is an expression, not an id that could be
        // handed back.
        if (row.kind == 0 && methodName.equalsIgnoreCase(row.methodName))
        {
            actionID = row.id;
            displayName = row.displayName;
            return true;
        }
    }
    return false;
}
}  // namespace OrvaneKovo
