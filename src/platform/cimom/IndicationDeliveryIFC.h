// IndicationDeliveryIFC.h - how the engine hands an indication to a CIM-XML
// listener.
//
// The engine routes each indication that matches a subscription whose
// handler is a CIM_IndicationHandlerCIMXML (or a subclass not served by an
// indication export provider) to the IndicationDeliveryIFC registered with
// CIMOMEngine::setIndicationDelivery. The transport implements it: one
// CIM-XML ExportIndication request to the handler's Destination.
//
//   class HttpDelivery : public wbem::IndicationDeliveryIFC {
//       void deliver(const wbem::String& destination, const wbem::CIMInstance& handler,
//                    const wbem::CallerIdentity& receiver,
//                    const wbem::CIMInstance& indication) override { ... }
//   };
//   engine->setIndicationDelivery(wbem::IndicationDeliveryIFCRef(new HttpDelivery));
//
// destination is the handler's Destination property as stored:
//   "http://host:port/path", "https://host:port/path", or
//   "unix:<socket path>:<listener path>" for a listener on a local unix socket
//   (for example "unix:/var/run/listenersocket:/software").
// handler is the handler instance (for its other properties); receiver is
// who the indication was matched and shaped for when it was raised
// (AccessPolicy::receiverOf: the handler's Owner, else the account owning
// the socket it delivers to then); indication is the indication instance to
// export, as that receiver may read it. A delivery that reaches someone
// else (the socket changed hands since) must not happen.
//
// Contract: deliver runs on one of the engine's delivery threads, never on a
// request thread, one call at a time per handler and in the order the
// indications were raised. It returns when the listener accepted the request
// and throws (any exception) when it did not; the engine retries a bounded
// number of times with a growing pause and then drops the indication with
// an error log line naming the handler. CIMException ACCESS_DENIED (the
// destination is not the receiver's, or the listener refused) drops it at
// once, with that line. It must not block without a time
// limit. It may call back into the engine.
// Thread-safety: deliver may be called from several delivery threads at once
// (for different handlers). Ownership: reference counted; the engine keeps
// its reference until shutdown or the next setIndicationDelivery.
#pragma once

#include "base/IntrusiveCountableBase.h"
#include "base/IntrusiveReference.h"
#include "cimom/Export.h"
#include "wbem/CIMInstance.h"
#include "wbem/CallerIdentity.h"

namespace wbem
{

class CIMOM_API IndicationDeliveryIFC : public base::IntrusiveCountableBase
{
public:
    ~IndicationDeliveryIFC() override;
    virtual void deliver(const String& destination, const CIMInstance& handler,
                         const CallerIdentity& receiver, const CIMInstance& indication) = 0;
};

using IndicationDeliveryIFCRef = base::IntrusiveReference<IndicationDeliveryIFC>;

}  // namespace wbem
