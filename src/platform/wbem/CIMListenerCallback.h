// CIMListenerCallback.h - what a CIM-XML indication listener hands its
// indications to.
//
//   class PolicyListener : public wbem::CIMListenerCallback {
//    protected:
//     void doIndicationOccurred(wbem::CIMInstance& indication,
//                               const wbem::String& listenerPath) override { ... }
//   };
//   wbem::CIMListenerCallbackRef cb(new PolicyListener);
//   wbem::CIMXMLListener listener(config, cb);
//
// The listener calls indicationOccurred on its connection threads, possibly
// several at once: an implementation guards its own state. listenerPath is
// the path of the export request ("/software"). An exception leaving the
// callback is answered to the sender as a CIM error (CIM_ERR_FAILED) and
// logged; the listener keeps serving.
// Ownership: reference counted (CIMListenerCallbackRef); the listener holds a
// reference until shutdownHttpServer returns.
#pragma once

#include "base/IntrusiveCountableBase.h"
#include "base/IntrusiveReference.h"
#include "wbem/CIMFwd.h"
#include "wbem/Export.h"

namespace wbem
{

class WBEM_API CIMListenerCallback : public base::IntrusiveCountableBase
{
public:
    ~CIMListenerCallback() override;

    // indicationOccurred: calls doIndicationOccurred; exceptions pass through.
    void indicationOccurred(CIMInstance& indication, const String& listenerPath);

protected:
    virtual void doIndicationOccurred(CIMInstance& indication, const String& listenerPath) = 0;
};

using CIMListenerCallbackRef = base::IntrusiveReference<CIMListenerCallback>;

}  // namespace wbem
