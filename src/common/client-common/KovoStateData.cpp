/*
 * Stores the client's state as name and value pairs, each an instance in the object manager, and
 * builds the client ID on top of them. Writing tries a create first and modifies only when the
 * name is taken; reading tells a missing pair from a real failure. getClientID uses both to make
 * the ID on first need, with one mutex against other threads and the create's own outcome against
 * other processes. Where the handle may not write, the central provider is asked instead. Two
 * separate helpers find a method parameter and format a date.
 */
#include "client-common/KovoStateData.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "base/Format.h"
#include "base/Logger.h"
#include "base/UUID.h"
#include "client-common/ActionTable.h"
#include "text/CIMPropertyHelpers.h"
#include "tovikcommon/KovoLibraryException.h"
#include "wbem/CIMException.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMValue.h"
#include "wbem/ClientCIMOMHandle.h"

namespace OrvaneKovo
{
namespace
{
const char* const PREFIX = "StateData: ";
const char* const NAME = "Name";

const base::Logger& logger()
{
    static const base::Logger l("wex.common");
    return l;
}

// Used for create and modify alike; Name is the key by which getStateData finds the pair again.
wbem::CIMInstance pair(const base::String& name, const base::String& value)
{
    wbem::CIMInstance inst(KOVO_DATA_CLASS);
    TOVIKNS2::setProperty(inst, NAME, name);
    TOVIKNS2::setProperty(inst, VALUE, value);
    return inst;
}

// Creates the pair; false when one of that name exists already.
bool createOnly(const wbem::CIMOMHandleIFCRef& handle, const base::String& name,
                const base::String& value)
{
    try
    {
        handle->createInstance(KOVO_NS, pair(name, value));
        return true;
    }
    catch (const wbem::CIMException& e)
    {
        // Only a name already taken becomes a false return. Other errors are rethrown unchanged,
        // so getClientID can still test the error number for ACCESS_DENIED.
        if (e.getErrNo() != wbem::CIMException::ALREADY_EXISTS)
        {
            BASE_LOG_ERROR(logger(), base::Format("%1Failed to store \"%2\": %3", PREFIX, name, e));
            throw;
        }
    }
    return false;
}

// The prefix is part of the stored text, so a new ID reads back exactly as it was first returned.
base::String newClientID() { return "GUID:" + base::UUID().toString(); }

// The client ID as the central provider gives it, making and storing it when
// there is none: for a client of the object manager that may read the
// client's state but not write it (the daemon).
base::String clientIDFromInterface(const wbem::CIMOMHandleIFCRef& handle)
{
    wbem::CIMParamValueArray out;
    const wbem::CIMValue id = handle->invokeMethod(
        KOVO_NS, wbem::CIMObjectPath(SMS_INTERFACE_CLASS, KOVO_NS), "getClientID", {}, out);
    // An empty answer is refused here, so no caller takes an empty text for the client's ID.
    if (id.isNull() || id.toString().empty())
    {
        BASE_THROW(TOVIKNS2::KovoLibraryException, "The central provider gave no client ID");
    }
    return id.toString();
}

// Serialises the creation of the first client ID within the process.
std::mutex& clientIDMutex()
{
    static std::mutex* m = new std::mutex;  // never destroyed: usable during exit
    return *m;
}
}  // namespace

void setStateData(const wbem::CIMOMHandleIFCRef& handle, const base::String& name,
                  const base::String& value)
{
    // Creating first avoids a gap between a check and a write: of two callers storing the same new
    // name, the one whose create is refused goes on to modify.
    if (!createOnly(handle, name, value))
    {
        handle->modifyInstance(KOVO_NS, pair(name, value), wbem::WBEMFlags::E_INCLUDE_QUALIFIERS,
                               nullptr);
    }
}

bool getStateData(const wbem::CIMOMHandleIFCRef& handle, const base::String& name,
                  base::String& value)
{
    wbem::CIMObjectPath path(KOVO_DATA_CLASS, KOVO_NS);
    path.setKeyValue(NAME, wbem::CIMValue(name));
    try
    {
        const wbem::CIMInstance inst = handle->getInstance(KOVO_NS, path);
        value = TOVIKNS2::getProperty(inst, VALUE, base::String());
        BASE_LOG_DEBUG(logger(),
                       base::Format("%1getStateData retrieved %2=%3", PREFIX, name, value));
        return true;
    }
    catch (const wbem::CIMException& e)
    {
        // Only NOT_FOUND means "no such pair", and value is then left as it was. Were other errors
        // reported as false too, getClientID would take a failed read for a missing ID and try to
        // make a new one.
        if (e.getErrNo() != wbem::CIMException::NOT_FOUND)
        {
            throw;
        }
    }
    BASE_LOG_DEBUG(logger(), base::String(PREFIX) + "getStateData failed");
    return false;
}

void setClientID(const wbem::CIMOMHandleIFCRef& handle, const base::String& id)
{
    // Takes the same mutex as getClientID, so an ID cannot be replaced while another thread of the
    // process is reading or creating it.
    const std::lock_guard<std::mutex> lock(clientIDMutex());
    setStateData(handle, CLIENT_ID, id);
}

base::String getClientID(const wbem::CIMOMHandleIFCRef& handle, ClientIDTypes type)
{
    const std::lock_guard<std::mutex> lock(clientIDMutex());
    if (type == E_NEW_CLIENT_ID)
    {
        base::String id = newClientID();
        // Calls setStateData, not setClientID: the mutex is already held here and is not
        // recursive.
        setStateData(handle, CLIENT_ID, id);
        return id;
    }
    base::String stored;
    if (!getStateData(handle, CLIENT_ID, stored))
    {
        // A client over the object manager's socket (the daemon) is not
        // granted the write: the central provider makes and stores the ID.
        if (dynamic_cast<const wbem::ClientCIMOMHandle*>(handle.getPtr()) != nullptr)
        {
            return clientIDFromInterface(handle);
        }
        base::String id = newClientID();
        bool created = false;
        try
        {
            // createOnly never overwrites, so an ID that another process stored after the read
            // above survives. setStateData would replace it and leave the two processes with
            // different IDs.
            created = createOnly(handle, CLIENT_ID, id);
        }
        catch (const wbem::CIMException& e)
        {
            if (e.getErrNo() != wbem::CIMException::ACCESS_DENIED)
            {
                throw;
            }
            // A refused write leads to the same provider call as for a socket client, so the ID
            // made above is dropped unused.
            return clientIDFromInterface(handle);
        }
        if (created)
        {
            return id;
        }
        // Another process stored one meanwhile: that one is the client's ID.
        if (!getStateData(handle, CLIENT_ID, stored))
        {
            BASE_THROW(TOVIKNS2::KovoLibraryException, "The client ID exists but cannot be read");
        }
    }
    // An ID stored without the prefix is completed on return only, not in the store: "1234" is
    // given as "GUID:1234".
    return stored.startsWith("GUID:") ? stored : "GUID:" + stored;
}

// Gives the first parameter whose name matches, ignoring case. The result refers into params
// itself, so writing to it changes the array, and it must not be used after the array is resized
// or destroyed.
wbem::CIMParamValue& getParam(const base::String& name, wbem::CIMParamValueArray& params)
{
    for (wbem::CIMParamValue& p : params)
    {
        if (p.getName().equalsIgnoreCase(name))
        {
            return p;
        }
    }
    const std::string msg = "Failed to locate parameter " + name.toStdString();
    BASE_THROW(TOVIKNS2::KovoLibraryException, msg);
}

base::String formatAsSMSChangeDate(const base::DateTime& when)
{
    char buf[32];
    // The doubled backslash puts the six characters \x0020 into the text in place of a blank: 5
    // March 2024, 09:07:02 becomes 03/05/2024\x002009:07:02. That is 24 characters, which fit the
    // buffer with their terminator. The 2 is a minimum width, so a four-digit year is written in
    // full.
    std::snprintf(buf, sizeof(buf), "%2.2i/%2.2i/%2.2i\\x0020%2.2i:%2.2i:%2.2i", when.getMonth(),
                  when.getDay(), when.getYear(), when.getHour(), when.getMinute(),
                  when.getSecond());
    return base::String(buf);
}
}  // namespace OrvaneKovo
