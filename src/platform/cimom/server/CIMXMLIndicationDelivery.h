// CIMXMLIndicationDelivery.h - delivers indications to CIM-XML listeners:
// one ExportIndication request per indication to the handler's Destination.
//
//   engine->setIndicationDelivery(
//       wbem::IndicationDeliveryIFCRef(new wbem::CIMXMLIndicationDelivery()));
//
// Destinations: "http://host[:port]/path" (Basic credentials in the URL are
// sent, never logged) and "unix:<socket path>:<listener path>". "https://"
// is refused (no TLS client here), as is any other form.
// An http destination keeps one connection, reused while the listener keeps
// it open; a unix destination is connected to afresh at each delivery, for
// the receiver the engine shaped the indication for (AccessPolicy::
// receiverOf at raise time: the handler's Owner, else the account owning the
// socket then), with that account's file-system identity (the kernel checks
// the path and the socket with its rights), to the socket file itself, not
// through a link in the last component of the path or of its folder
// (base::UnixSocket::connectNoFollow: what is checked is what is connected
// to). It is sent only when that file belongs to the receiver (root or this
// process's account for the full role) and the process listening on it
// (SO_PEERCRED) runs as the receiver or as root; else CIMException
// ACCESS_DENIED, before a byte is sent, and the engine drops the indication
// with the reason. A delivery waits at most Options::timeout for each step.
//
// Errors: deliver throws CIMException(FAILED) when the listener cannot be
// reached, answers with an HTTP error, or answers with a CIM error; the
// engine retries and finally drops the indication (see IndicationDeliveryIFC).
// Thread-safety: deliveries to different destinations run in parallel; to
// one destination one at a time.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "cimom/Export.h"
#include "cimom/IndicationDeliveryIFC.h"

namespace wbem
{

class CIMOM_API CIMXMLIndicationDelivery : public IndicationDeliveryIFC
{
public:
    struct Options
    {
        std::chrono::milliseconds timeout{10000};
    };
    CIMXMLIndicationDelivery();
    explicit CIMXMLIndicationDelivery(Options options);
    ~CIMXMLIndicationDelivery() override;

    void deliver(const String& destination, const CIMInstance& handler,
                 const CallerIdentity& receiver, const CIMInstance& indication) override;

private:
    struct Slot;
    std::shared_ptr<Slot> slotFor(const std::string& destination);

    Options m_options;
    std::mutex m_mutex;  // guards m_slots
    std::map<std::string, std::shared_ptr<Slot>> m_slots;
};

}  // namespace wbem
