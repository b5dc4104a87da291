#include "client-common/detail/MessageBody.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Format.h"
#include "base/UTF8Utils.h"
#include "client-common/MPExceptions.h"
#include "client-common/PolicyQuery.h"
#include "client-common/detail/MPOperationsLog.h"
#include "http/ApplicationOctetStreamContent.h"
#include "text/OrvaneXMLOperations.h"
#include "text/TextEncodings.h"
#include "tovikcommon/KovoLibraryException.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;
using MPOperationsImpl::mpLine;
using MPOperationsImpl::mpLogger;
namespace MIME = TOVIKNS2::MIME;

namespace
{
String endpointName(EEndpoint endpoint) { return Format("%1", endpoint); }

// The bytes of one body held once, in a buffer made at their size and
// never filled before they are written.
class ReportBodyContent : public MIME::Content
{
public:
    explicit ReportBodyContent(std::size_t size) : m_bytes(new base::UInt8[size]), m_size(size) {}
    base::UInt8* data() { return m_bytes.get(); }
    MIME::ContentTypeHeader getContentType() override
    {
        return MIME::ContentTypeHeader("application", "octet-stream");
    }
    bool hasContentLength() override { return true; }
    std::size_t getContentLength() override { return m_size; }
    std::size_t getData(char* buffer, std::size_t n,
                        const MIME::ContentStreamStateRef& state) override
    {
        MIME::ApplicationOctetStreamContentStreamState& st =
            *state.cast_to<MIME::ApplicationOctetStreamContentStreamState>();
        if (st.position >= m_size) return MIME::END_OF_DATA;
        const std::size_t k = std::min(n, m_size - st.position);
        std::memcpy(buffer, m_bytes.get() + st.position, k);
        st.position += k;
        return k;
    }
    MIME::ContentStreamStateRef createInitialStreamState() const override
    {
        return MIME::ContentStreamStateRef(new MIME::ApplicationOctetStreamContentStreamState);
    }
    std::string_view heldBytes() const override
    {
        return {reinterpret_cast<const char*>(m_bytes.get()), m_size};
    }

private:
    std::unique_ptr<base::UInt8[]> m_bytes;
    std::size_t m_size;
};

// The units low byte first at p; terminated adds a UTF-16 NUL.
void writeUnitsAt(base::UInt8* p, const base::Array<base::UInt16>& units, bool terminated)
{
    for (const base::UInt16 u : units)
    {
        *p++ = static_cast<base::UInt8>(u & 0xFF);
        *p++ = static_cast<base::UInt8>(u >> 8);
    }
    if (terminated)
    {
        *p++ = 0;
        *p = 0;
    }
}

// The same appended to out.
void appendUnits(std::vector<base::UInt8>& out, const base::Array<base::UInt16>& units,
                 bool terminated)
{
    const std::size_t at = out.size();
    out.resize(at + 2 * (units.size() + (terminated ? 1 : 0)));
    writeUnitsAt(out.data() + at, units, terminated);
}

// The request part's units, checked as buildBody checks a "request" part.
base::Array<base::UInt16> requestUnits(EEndpoint endpoint, const String& name, const String& value)
{
    base::Array<base::UInt16> units =
        TOVIKNS2::toXMLSafeUTF16(value, Format("MPE post %1 -- %2:", endpointName(endpoint), name));
    const String text = base::UTF8Utils::UCS2toString(units);
    String message;
    if (!TOVIKNS2::validateXML(text, message) && endpoint != UploadProtocol)
    {
        BASE_LOG_ERROR(mpLogger(),
                       mpLine(Format("Invalid request for endpoint \"%1\": %2", endpoint, text)));
        BASE_LOG_ERROR(mpLogger(), mpLine(Format("Request is bad because: %1", message)));
        BASE_THROW(
            TOVIKNS2::KovoLibraryException,
            Format("Internal Error: Generated request failed to parse: %1", message).c_str());
    }
    BASE_LOG_DEBUG(mpLogger(),
                   mpLine(Format("Request for endpoint \"%1\" appears to be valid.", endpoint)));
    return units;
}

// The attach part of a report in pieces: the document prefix, then the
// tree's text, each piece with its escapes rewritten (cleanupXMLForMP) when
// cleaning; a rewrite keeps the length, so the count needs none.
constexpr std::size_t REPORT_PIECE_BYTES = std::size_t{64} * 1024;

template <class PieceSink>
void forEachReportPiece(const String& documentPrefix, const ReportWriter& report, bool cleaning,
                        PieceSink&& piece)
{
    std::string cleaned;
    const std::function<void(std::string_view)> clean = [&](std::string_view text)
    { piece(cleaning && cleanupXMLForMP(text, cleaned) ? std::string_view(cleaned) : text); };
    clean(documentPrefix.view());
    report(REPORT_PIECE_BYTES, clean);
}
}  // namespace

MIME::ContentRef buildReportBody(EEndpoint endpoint, PartSizeArray& sizes, const String& request,
                                 const String& documentPrefix, const wbem::XMLNode& report,
                                 base::UInt64 maxBytes)
{
    return buildReportBody(
        endpoint, sizes, request, documentPrefix,
        [&report](std::size_t pieceBytes, const std::function<void(std::string_view)>& sink)
        { report.writePieces(pieceBytes, sink); },
        maxBytes);
}

MIME::ContentRef buildReportBody(EEndpoint endpoint, PartSizeArray& sizes, const String& request,
                                 const String& documentPrefix, ReportWriter report,
                                 base::UInt64 maxBytes)
{
    // What the writer holds (a report's records) goes before the body is sent.
    struct Release
    {
        ReportWriter& writer;
        ~Release() { writer = nullptr; }
    } release{report};
    const base::Array<base::UInt16> units = requestUnits(endpoint, "request", request);
    const std::size_t requestBytes = 2 * (units.size() + 1);
    std::size_t attachBytes = 0;
    forEachReportPiece(documentPrefix, report, false,
                       [&](std::string_view text)
                       { attachBytes += TOVIKNS2::xmlSafeUTF16LESize(text); });
    const base::UInt64 total = base::UInt64(requestBytes) + attachBytes;
    if (total > maxBytes)
    {
        const String text = Format(
            "The report for the %1 endpoint would make a message body of %2 bytes; the "
            "management point takes at most %3 bytes (wexcm.mpe.max_message_bytes)",
            endpoint, total, maxBytes);
        BASE_LOG_ERROR(mpLogger(), mpLine(text));
        BASE_THROW(KovoMPException, text.c_str());
    }
    const base::IntrusiveReference<ReportBodyContent> body(
        new ReportBodyContent(static_cast<std::size_t>(total)));
    base::UInt8* const start = body->data();
    writeUnitsAt(start, units, true);
    base::UInt8* at = start + requestBytes;
    const String prefix = Format("MPE post %1 -- %2:", endpointName(endpoint), "attach");
    base::UInt8* const end = start + total;
    forEachReportPiece(
        documentPrefix, report, true,
        [&](std::string_view text)
        {
            // A writer that gave more the second time is refused, never
            // written past the buffer.
            if (TOVIKNS2::xmlSafeUTF16LESize(text) > static_cast<std::size_t>(end - at))
            {
                BASE_THROW(KovoMPException, "The report changed while it was written");
            }
            at = TOVIKNS2::writeXMLSafeUTF16LE(text, at, prefix);
        });
    if (at != end)
    {
        BASE_THROW(KovoMPException, "The report changed while it was written");
    }
    sizes.push_back({"request", requestBytes});
    sizes.push_back({"attach", attachBytes});
    BASE_LOG_DEBUG(mpLogger(), mpLine(Format("Added the report: request %1 bytes, attach %2 bytes",
                                             requestBytes, attachBytes)));
    return MIME::ContentRef(body);
}

MIME::ContentRef buildBody(EEndpoint endpoint, PartSizeArray& sizes, const ParamArray& parts)
{
    std::vector<base::UInt8> body;
    std::size_t kept = 0;
    for (const auto& [name, value] : parts)
    {
        BASE_LOG_DEBUG(mpLogger(), mpLine(Format("BuildBody: %1=%2", name, value)));
        const bool request = name.equalsIgnoreCase("request");
        const base::Array<base::UInt16> units =
            request ? requestUnits(endpoint, name, value)
                    : TOVIKNS2::toXMLSafeUTF16(
                          value, Format("MPE post %1 -- %2:", endpointName(endpoint), name));
        // A request part ends with the NUL appendUnits adds.
        const base::UInt64 size = 2 * (static_cast<base::UInt64>(units.size()) + (request ? 1 : 0));
        appendUnits(body, units, request);
        sizes.push_back({name, size});
        ++kept;
        BASE_LOG_DEBUG(mpLogger(),
                       mpLine(Format("Added part %1 of type %2, with size %3", kept, name, size)));
    }
    return MIME::ContentRef(
        new MIME::ApplicationOctetStreamContent(base::Array<base::UInt8>(std::move(body))));
}
}  // namespace OrvaneKovo
