#include "client-common/detail/MessageBody.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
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

// The bytes of one report body, written once where they are sent from. The
// address space of the largest body allowed is reserved up front, with no
// memory behind it, and made writable a step at a time as the body grows,
// each step's pages faulted in by one call: the body is never copied, never
// moved and never held at more than its size and one step.
class ReportBodyContent : public MIME::Content
{
public:
    explicit ReportBodyContent(std::size_t capacity)
        : m_capacity(capacity), m_reserved(pageRound(capacity))
    {
        if (m_reserved == 0) return;
        void* const p = ::mmap(nullptr, m_reserved, PROT_NONE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED)
        {
            BASE_THROW_ERRNO_MSG(KovoMPException,
                                 Format("Cannot reserve %1 bytes for a report body", m_reserved));
        }
        m_bytes = static_cast<base::UInt8*>(p);
    }
    ReportBodyContent(const ReportBodyContent&) = delete;
    ReportBodyContent& operator=(const ReportBodyContent&) = delete;
    ~ReportBodyContent() override
    {
        if (m_bytes) ::munmap(m_bytes, m_reserved);
    }
    // Where n more bytes go, writable; null when they would pass the bound.
    base::UInt8* room(std::size_t n)
    {
        if (n > m_capacity - m_size) return nullptr;
        if (m_size + n > m_writable)
        {
            const std::size_t to =
                std::min(m_reserved, pageRound(std::max(m_size + n, m_writable + WRITABLE_STEP)));
            if (::mprotect(m_bytes + m_writable, to - m_writable, PROT_READ | PROT_WRITE) != 0)
            {
                BASE_THROW_ERRNO_MSG(KovoMPException,
                                     Format("Cannot hold a report body of %1 bytes", to));
            }
            // Faulted in at once rather than page by page as they are
            // written; a kernel that cannot leaves them to their faults.
#if defined(MADV_POPULATE_WRITE)
            (void)::madvise(m_bytes + m_writable, to - m_writable, MADV_POPULATE_WRITE);
#endif
            m_writable = to;
        }
        return m_bytes + m_size;
    }
    // The n bytes at room() are written.
    void grew(std::size_t n) { m_size += n; }
    std::size_t size() const { return m_size; }
    // The body is complete: the pages past its end go.
    void finish()
    {
        const std::size_t kept = pageRound(m_size);
        if (kept < m_reserved)
        {
            ::munmap(m_bytes + kept, m_reserved - kept);
            m_reserved = kept;
            if (kept == 0) m_bytes = nullptr;
        }
        m_capacity = m_size;
        m_writable = std::min(m_writable, kept);
    }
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
        std::memcpy(buffer, m_bytes + st.position, k);
        st.position += k;
        return k;
    }
    MIME::ContentStreamStateRef createInitialStreamState() const override
    {
        return MIME::ContentStreamStateRef(new MIME::ApplicationOctetStreamContentStreamState);
    }
    std::string_view heldBytes() const override
    {
        return {reinterpret_cast<const char*>(m_bytes), m_size};
    }

private:
    // A step's pages are still in the cache when they are written.
    static constexpr std::size_t WRITABLE_STEP = std::size_t{256} << 10;
    static std::size_t pageRound(std::size_t n)
    {
        static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        return (n + page - 1) / page * page;
    }
    base::UInt8* m_bytes = nullptr;
    std::size_t m_capacity;  // the bound
    std::size_t m_reserved;  // mapped, m_capacity rounded up to pages
    std::size_t m_writable = 0;
    std::size_t m_size = 0;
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
// tree's text, each piece with its escapes rewritten (cleanupXMLForMP; a
// rewrite keeps the length).
constexpr std::size_t REPORT_PIECE_BYTES = std::size_t{64} * 1024;

template <class PieceSink>
void forEachReportPiece(const String& documentPrefix, const ReportWriter& report, PieceSink&& piece)
{
    std::string cleaned;
    const std::function<void(std::string_view)> clean = [&](std::string_view text)
    { piece(cleanupXMLForMP(text, cleaned) ? std::string_view(cleaned) : text); };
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
    // One pass: each piece is written at the body's end; once a piece would
    // pass the bound, nothing more is written and the rest is only counted,
    // for the refusal to give the size the body would have had.
    const auto bound = static_cast<std::size_t>(
        std::min<base::UInt64>(maxBytes, std::numeric_limits<std::size_t>::max()));
    const base::IntrusiveReference<ReportBodyContent> body(new ReportBodyContent(bound));
    base::UInt64 total = requestBytes;
    bool over = requestBytes > bound;
    if (!over)
    {
        writeUnitsAt(body->room(requestBytes), units, true);
        body->grew(requestBytes);
    }
    const String prefix = Format("MPE post %1 -- %2:", endpointName(endpoint), "attach");
    forEachReportPiece(documentPrefix, report,
                       [&](std::string_view text)
                       {
                           if (!over)
                           {
                               // A byte of UTF-8 gives at most one unit: two bytes of room
                               // a byte is room enough, the exact size is counted only
                               // near the bound.
                               base::UInt8* at = body->room(2 * text.size());
                               if (!at) at = body->room(TOVIKNS2::xmlSafeUTF16LESize(text));
                               if (at)
                               {
                                   const base::UInt8* const end =
                                       TOVIKNS2::writeXMLSafeUTF16LE(text, at, prefix);
                                   body->grew(static_cast<std::size_t>(end - at));
                                   return;
                               }
                               over = true;
                               total = body->size();
                           }
                           total += TOVIKNS2::xmlSafeUTF16LESize(text);
                       });
    if (over)
    {
        const String text = Format(
            "The report for the %1 endpoint would make a message body of %2 bytes; the "
            "management point takes at most %3 bytes (wexcm.mpe.max_message_bytes)",
            endpoint, total, maxBytes);
        BASE_LOG_ERROR(mpLogger(), mpLine(text));
        BASE_THROW(KovoMPException, text.c_str());
    }
    body->finish();
    const std::size_t attachBytes = body->size() - requestBytes;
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
