// MessageEnvelope.h - the header record of one message and its envelope
// XML, the first part of every message the client posts.
//
//   HeaderInfo h;
//   h.sourceID = clientID;  h.targetEndpoint = "MP_HinvEndpoint";  ...
//   PartSizeArray sizes{{"request", 120}, {"attach", 4000}};
//   String xml = BuildMessageXML(h, sizes);   // begins with EF BB BF "<Msg "
//
// BuildMessageXML renders the record as the management point reads it:
// the fixed lines (ID, SourceID, SourceHost, SentTime in UTC, the body byte
// range of entry 0), the optional elements of the non-empty fields, the
// attachments of the endpoint (hinv, sinv and ddr one GUID-named range of
// entry 1; the relay endpoint one "NotUsed" range when there are two
// entries; file collection one range per entry after the first, named
// 0, 1, ...), and the hooks (the signature hook when payloadSignature is
// set, then the encryption hook when encrypt is true; no Hooks element
// without either). Every value is XML-escaped where it is written, so a
// value from a reply (the cleanup id) cannot add elements; the texts the
// client makes itself (hex, numbers, names) contain nothing to escape.
// Errors: KovoMPException when the sizes lack entry 0, or entry 1 for hinv,
// sinv and ddr; getMyHostname's KovoLibraryException.
// Thread-safety: pure apart from the clock, the UUIDs and the host name.
#pragma once

#include "base/Array.h"
#include "base/String.h"
#include "client-common/OrvaneMPOperations.h"

namespace OrvaneKovo
{
struct HeaderInfo
{
    base::String sourceID;
    base::String targetAddress;
    base::String replyTo;
    base::String priority;
    base::String timeout;
    base::String targetHost;
    base::String targetEndpoint;
    base::String replyMode;
    base::String payloadSignature;
    base::String fileType;
    base::String cleanup;
    base::String publicKey;
    base::Array<char> clientIDData;  // what clientIDSignature covers; never written
    base::String clientIDSignature;
    bool encrypt = false;
};

KOVO_API base::String BuildMessageXML(const HeaderInfo& header, const PartSizeArray& sizes);
}  // namespace OrvaneKovo
