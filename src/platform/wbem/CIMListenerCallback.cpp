// CIMListenerCallback.cpp - see CIMListenerCallback.h.
#include "wbem/CIMListenerCallback.h"

#include "wbem/CIMInstance.h"

namespace wbem
{

CIMListenerCallback::~CIMListenerCallback() = default;

void CIMListenerCallback::indicationOccurred(CIMInstance& indication, const String& listenerPath)
{
    // The indication is passed on by non-const reference, so changes the override makes reach the
    // object the caller holds.
    doIndicationOccurred(indication, listenerPath);
}

}  // namespace wbem
