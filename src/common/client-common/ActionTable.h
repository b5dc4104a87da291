// ActionTable.h - the client actions the site can schedule: action id to
// display name and to the method of the central provider that performs it.
//
//   String m = OrvaneKovo::getMethodForAction("{00000000-0000-0000-0000-000000000001}");
//   // "doHardwareInventory"; "" for an unknown id or an action without a method
//   String id, name;
//   if (OrvaneKovo::getMethodDetails("dohardwareinventory", id, name)) ...
//
// An id matches a row exactly (case respected, no trimming), or, for client
// scheduled messages, when it contains "{KovoScheduledMessage-" followed
// later by "}". The first matching row wins. The reverse lookup compares
// method names without case and knows only the exact-id rows.
// Errors: none; unknown means empty or false. Thread-safety: the table is
// constant.
#pragma once

#include "base/String.h"
#include "client-common/Export.h"
#include "wbem/CentralProvider.h"

namespace OrvaneKovo
{
// The central provider's class (in "kovo"), whose methods perform the actions.
inline constexpr const char* SMS_INTERFACE_CLASS = wbem::CENTRAL_PROVIDER_CLASS;

// The method name of the action; empty when none.
KOVO_API base::String getMethodForAction(const base::String& actionID);
// The display name of the action; empty when the id is unknown.
KOVO_API base::String getNameForAction(const base::String& actionID);
// true, with the action id and display name, when an exact-id row has the
// method; otherwise false and the outs unchanged.
KOVO_API bool getMethodDetails(const base::String& methodName, base::String& actionID,
                               base::String& displayName);
}  // namespace OrvaneKovo
