// KovoStateData.h - the client's state store (name and value pairs that
// survive restarts, kept as Orvane_KovoData instances in "kovo"), the client
// ID, and two small helpers of the CIM providers.
//
//   OrvaneKovo::setStateData(h, "StateMessageSerial", "42");
//   String serial;
//   if (OrvaneKovo::getStateData(h, "StateMessageSerial", serial)) ...
//   String id = OrvaneKovo::getClientID(h, OrvaneKovo::E_CURRENT_CLIENT_ID);  // "GUID:..."
//
// The client ID is "GUID:" and a UUID text (8-4-4-4-12 hexadecimal digits).
// The first one is created once: concurrent callers of getClientID in one
// process wait for each other, and the creation only creates (another
// process that stored an ID first wins, and its ID is returned), so every
// caller gets the ID that is stored.
//
// Errors: a write the repository refuses (other than "already exists",
// which turns a creation into a modification) throws its wbem::CIMException.
// getStateData answers false for a name that is not stored; other CIM errors
// and all other exceptions pass to the caller. getParam throws
// TOVIKNS2::KovoLibraryException for a missing parameter.
// Thread-safety: no state of its own besides the client-ID creation lock;
// every call goes to the handle passed in.
// Logging: "wex.common", debug level, prefix "StateData: ".
#pragma once

#include "base/DateTime.h"
#include "base/String.h"
#include "client-common/Export.h"
#include "wbem/CIMFwd.h"
#include "wbem/CIMOMHandleIFC.h"
#include "wbem/CIMParamValue.h"

namespace OrvaneKovo
{
inline constexpr const char* KOVO_DATA_CLASS = "Orvane_KovoData";
inline constexpr const char* KOVO_NS = "kovo";
inline constexpr const char* CLIENT_ID = "ClientID";
inline constexpr const char* VALUE = "Value";

enum ClientIDTypes
{
    E_NEW_CLIENT_ID = 0,     // make a new client ID and store it
    E_CURRENT_CLIENT_ID = 1  // the stored one (created when there is none)
};

// setStateData: stores value under name, creating or replacing the pair.
KOVO_API void setStateData(const wbem::CIMOMHandleIFCRef& handle, const base::String& name,
                           const base::String& value);

// getStateData: true and the value when name is stored; false (value
// untouched) when it is not.
KOVO_API bool getStateData(const wbem::CIMOMHandleIFCRef& handle, const base::String& name,
                           base::String& value);

// setClientID: stores id as the client ID (as given).
KOVO_API void setClientID(const wbem::CIMOMHandleIFCRef& handle, const base::String& id);

// getClientID: the stored client ID ("GUID:" put in front when the stored
// text lacks it; the stored text is not changed); with E_NEW_CLIENT_ID, or
// when none is stored, a new one that is stored and returned. A client over
// the object manager's socket (a wbem::ClientCIMOMHandle: the daemon, which
// is not granted the write), and any caller the object manager does not let
// store it (ACCESS_DENIED), gets the one the central provider's getClientID
// makes and stores (SMS_INTERFACE_CLASS of ActionTable.h).
KOVO_API base::String getClientID(const wbem::CIMOMHandleIFCRef& handle, ClientIDTypes type);

// getParam: the first parameter whose name equals name (case ignored), as a
// reference into params.
KOVO_API wbem::CIMParamValue& getParam(const base::String& name, wbem::CIMParamValueArray& params);

// formatAsSMSChangeDate: "MM/DD/YYYY\x0020hh:mm:ss" in local time (the six
// characters backslash, x, 0, 0, 2, 0 between date and time).
KOVO_API base::String formatAsSMSChangeDate(const base::DateTime& when);
}  // namespace OrvaneKovo
