/*
 * Renders the XML envelope of a message from its header record and the byte sizes of its payload
 * parts. BuildMessageXML takes the ids, the time and the host name once, then writes the elements
 * in a fixed order into one buffer, leaving the endpoint-dependent pieces to the helpers. The
 * sizes must stand in payload order, because offsets are computed from them. Signatures must
 * already be in the record: nothing here signs or encrypts, it only announces what was done.
 */
#include "client-common/detail/MessageEnvelope.h"

#include <cstdio>

#include "base/DateTime.h"
#include "base/Format.h"
#include "base/StringBuffer.h"
#include "base/UUID.h"
#include "client-common/detail/MPOperationsLog.h"
#include "client-common/detail/Now.h"
#include "tovikcommon/HostInfo.h"
#include "wbem/XMLEscape.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;
using MPOperationsImpl::mpLine;
using MPOperationsImpl::mpLogger;

namespace
{
String esc(const String& text) { return wbem::XMLEscape(text); }

// The clock is read once and split into UTC fields, zero-padded so that month 3 is written as 03.
// The usual 20 characters and the NUL fit the buffer, and snprintf would cut anything longer.
String sentTime()
{
    const base::DateTime now = OrvaneKovo::detail::currentTime();
    const auto utc = base::DateTime::E_UTC_TIME;
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", now.getYear(utc),
                  now.getMonth(utc), now.getDay(utc), now.getHour(utc), now.getMinute(utc),
                  now.getSecond(utc));
    return String(text);
}

// An empty value writes nothing, not an empty element. Only the value is escaped, so name must
// already be a valid tag name.
void element(base::StringBuffer& out, const char* name, const String& value)
{
    if (!value.empty())
    {
        out += "<";
        out += name;
        out += ">";
        out += esc(value);
        out += "</";
        out += name;
        out += ">";
    }
}

void byteRange(base::StringBuffer& out, const String& name, base::UInt64 offset,
               base::UInt64 length)
{
    out += "<Attachment Name=\"" + esc(name) + "\" Type=\"ByteRange\" Offset=\"" + String(offset) +
           "\" Length=\"" + String(length) + "\"/>\r\n";
}

// Offsets count from the start of the payload, so the part behind the body starts at the body's
// length: sizes 120 and 4000 give Offset 120 and Length 4000. An endpoint that matches no branch
// gets no attachment, however many sizes there are.
void attachments(base::StringBuffer& out, const String& endpoint, const PartSizeArray& sizes)
{
    const char* guid = nullptr;
    if (endpoint == "MP_HinvEndpoint")
    {
        guid = "{00000000-0000-0000-0000-000000000001}";
    }
    else if (endpoint == "MP_SinvEndpoint")
    {
        guid = "{00000000-0000-0000-0000-000000000002}";
    }
    else if (endpoint == "MP_DdrEndpoint")
    {
        guid = "{00000000-0000-0000-0000-000000000003}";
    }
    if (guid != nullptr)
    {
        if (sizes.size() < 2)
        {
            BASE_THROW(KovoMPException,
                       Format("A message to %1 needs a body and an attachment", endpoint).c_str());
        }
        byteRange(out, guid, sizes[0].second, sizes[1].second);
    }
    else if (endpoint == "MP_RelayEndpoint")
    {
        if (sizes.size() >= 2)
        {
            byteRange(out, "NotUsed", sizes[0].second, sizes[1].second);
        }
    }
    else if (endpoint == "MP_SinvCollFileEndpoint")
    {
        // The running offset is the sum of the parts already passed. Sizes 120, 1000 and 500 give
        // "0" at 120 with length 1000, then "1" at 1120 with length 500.
        base::UInt64 offset = sizes[0].second;
        for (std::size_t k = 1; k < sizes.size(); ++k)
        {
            byteRange(out, String(static_cast<base::UInt64>(k - 1)), offset, sizes[k].second);
            offset += sizes[k].second;
        }
    }
}

String property(const char* name, const String& value)
{
    return "<Property Name=\"" + String(name) + "\">" + esc(value) + "</Property>";
}

// Picks the hook by endpoint. The relay endpoint carries several file types, and only SMX gets the
// clientauth form, there with the sender's name added; an SWM message falls through to the
// authenticate hook, which has neither the public key nor the client ID signature.
String signatureHook(const HeaderInfo& h, const String& host)
{
    const String& ep = h.targetEndpoint;
    const String keys = property("PublicKey", h.publicKey) +
                        property("ClientIDSignature", h.clientIDSignature) +
                        property("PayloadSignature", h.payloadSignature);
    if (ep == "MP_HinvEndpoint" || ep == "MP_SinvEndpoint" || ep == "MP_DdrEndpoint" ||
        ep == "MP_SinvCollFileEndpoint")
    {
        return "<Hook2 Name=\"clientauth\">" + keys + "</Hook2>";
    }
    if (ep == "MP_RelayEndpoint" && h.fileType == "SMX")
    {
        return "<Hook2 Name=\"clientauth\">" + property("AuthSenderMachine", host) + keys +
               "</Hook2>";
    }
    return "<Hook Name=\"authenticate\">" + property("Signature", h.payloadSignature) +
           property("AuthSenderMachine", host) + "</Hook>";
}
}  // namespace

String BuildMessageXML(const HeaderInfo& h, const PartSizeArray& sizes)
{
    BASE_LOG_DEBUG3(mpLogger(), mpLine("Building message XML"));
    // Entry 0 is read unconditionally for the Body element and by attachments, so this check has
    // to come before both.
    if (sizes.empty())
    {
        BASE_THROW(KovoMPException, "A message needs a payload to describe");
    }
    const String messageID = base::UUID().toString();
    const String correlationID = base::UUID().toString();
    const String sent = sentTime();
    const String host = TOVIKNS2::getMyHostname();

    base::StringBuffer out(2048);
    // The text starts with the UTF-8 byte-order mark. Its last hex escape ends only because "<" is
    // not a hex digit; a digit or a letter from a to f placed there would be read as part of the
    // escape.
    out += "\xEF\xBB\xBF<Msg SchemaVersion=\"1.1\" ReplyCompression=\"none\">\r\n";
    out += "\t<ID>{" + messageID + "}</ID>\r\n";
    out += "\t<SourceID>" + esc(h.sourceID) + "</SourceID>\r\n";
    out += "\t<SourceHost>" + esc(host) + "</SourceHost>\r\n";
    if (!h.targetAddress.empty())
    {
        out += "<TargetAddress>" + esc(h.targetAddress) + "</TargetAddress>\r\n";
    }
    if (!h.replyTo.empty())
    {
        out += "<ReplyTo>" + esc(h.replyTo) + "</ReplyTo>\r\n";
    }
    if (h.targetEndpoint == "MP_PolicyManager" || h.targetEndpoint == "MP_LocationManager")
    {
        out += "<CorrelationID>{" + correlationID + "}</CorrelationID>\r\n";
    }
    if (!h.priority.empty())
    {
        out += "<Priority>" + esc(h.priority) + "</Priority>\r\n";
    }
    if (!h.timeout.empty())
    {
        out += "<Timeout>" + esc(h.timeout) + "</Timeout>\r\n";
    }
    if (h.targetEndpoint == "UploadProtocol")
    {
        out += "<Property Name=\"Cleanup\" Value=\"" + esc(h.cleanup) + "\"/>\r\n";
    }
    if (!h.fileType.empty())
    {
        out += "<Property Name=\"FileType\" Value=\"" + esc(h.fileType) + "\"/>\r\n";
    }
    out += "<SentTime>" + sent + "</SentTime>\r\n";
    // For a part made by buildBody as "request", this length includes the closing UTF-16 NUL.
    out += "<Body Type=\"ByteRange\" Offset=\"0\" Length=\"" + String(sizes[0].second) + "\"/>\r\n";
    attachments(out, h.targetEndpoint, sizes);
    out += "<Payload Type=\"inline\"/>";
    element(out, "TargetHost", h.targetHost);
    element(out, "TargetEndpoint", h.targetEndpoint);
    element(out, "ReplyMode", h.replyMode);
    if (!h.payloadSignature.empty() || h.encrypt)
    {
        out += "<Hooks>";
        if (!h.payloadSignature.empty())
        {
            out += signatureHook(h, host);
        }
        if (h.encrypt)
        {
            out += "<Hook Name=\"encrypt\"/>";
        }
        out += "</Hooks>";
    }
    out += "</Msg>";
    String xml = out.toString();
    BASE_LOG_DEBUG3(mpLogger(), mpLine(Format("Finished building message XML:\n%1", xml)));
    return xml;
}
}  // namespace OrvaneKovo
