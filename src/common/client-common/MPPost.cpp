// Posting messages, staged replies and the synchronous exchanges.
#include <fcntl.h>

#include <utility>

#include "base/FileSystem.h"
#include "base/Format.h"
#include "base/HeapTrim.h"
#include "base/UTF8Utils.h"
#include "client-common/KovoConfig.h"
#include "client-common/OrvaneMPOperations.h"
#include "client-common/OrvaneMPResponse.h"
#include "client-common/detail/MPOperationsLog.h"
#include "client-common/detail/MessageBody.h"
#include "client-common/detail/MessageSecurity.h"
#include "http/ApplicationOctetStreamContent.h"
#include "http/MultipartMixedContent.h"
#include "http/TextContent.h"
#include "text/OrvaneXMLOperations.h"
#include "text/TextConversions.h"
#include "text/TextEncodings.h"
#include "tovikcommon/KovoLibraryException.h"
#include "wbem/XMLParserDOM.h"
#include "wbem/XMLPrettyPrint.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;
using MPOperationsImpl::mpLine;
using MPOperationsImpl::mpLogger;
namespace HTTP = TOVIKNS2::HTTP;
namespace MIME = TOVIKNS2::MIME;

namespace
{
// send appends the endpoint, as Format prints it, to form the whole boundary. By the MIME rules
// that text must not occur inside either part, or the receiver would split the message at the
// wrong place.
const char* const BOUNDARY_PREFIX = "ZzYyXxV0987654321vDdCcBbAa_endpoint_";
// Each request gets a fresh relative time-out of this length. A staged reply takes three requests
// (post, fetch, cleanup), so the whole exchange is not bound by one such period.
constexpr int POST_SECONDS = 60;

// Builds the first part of a message: the envelope as 16-bit units marked little-endian. Bytes
// that are not valid UTF-8 are replaced, not refused. With terminate set a zero unit follows the
// text, so "<a/>" becomes 5 units instead of 4.
MIME::ContentRef envelopePart(const String& xml, bool terminate)
{
    base::Array<base::UInt16> units = base::UTF8Utils::StringToUCS2ReplaceInvalid(xml);
    if (terminate)
    {
        units.push_back(0);
    }
    return MIME::ContentRef(new MIME::TextPlainContent(units, MIME::TextContent::E_LITTLE_ENDIAN));
}

// Joins envelope and payload into one multipart message and exchanges it with the management
// point. The envelope must come first and the payload second. The reply comes back unread; its
// status and parts are left to the caller.
HTTP::Response send(const MPParametersRef& mp, EEndpoint endpoint, const String& xml,
                    bool terminate, const MIME::ContentRef& payload)
{
    const MIME::Contents parts{envelopePart(xml, terminate), payload};
    const MIME::ContentRef message(
        new MIME::MultipartMixedContent(parts, BOUNDARY_PREFIX + String(Format("%1", endpoint))));
    // The mode decides method and path together. Both proxy modes, with or without SSL, take the
    // same POST to the proxy page; what sets them apart is already in mp (its address and SSL
    // context).
    const bool direct = mp->m_commMode == E_MP_DIRECT;
    return makeMPRequest(mp, direct ? "CCM_POST" : "POST",
                         direct ? "/ccm_system/request" : "/WEXCM_MP_Proxy/mp_proxy.aspx", message,
                         base::Timeout::relative(POST_SECONDS));
}

// Runs between building the envelope and sending it, so text that is not valid XML ends the post
// before anything goes out. The text is generated by this client, hence the wording as an internal
// error.
void checkEnvelope(const String& xml)
{
    String message;
    if (!TOVIKNS2::validateXML(xml, message))
    {
        BASE_THROW(TOVIKNS2::KovoLibraryException,
                   Format("Internal error: Generated message XML is invalid: %1", message).c_str());
    }
}

// Copies of the collected files, taken once, so that the signature, the
// byte ranges and the bytes sent all describe the same data.
class FileSnapshot
{
public:
    // Fills two lists that do not run in parallel: sizes gets an entry for each file under its
    // original path, paths only those with bytes to send. Files a (0 bytes) and b (10 bytes) give
    // sizes {a, 0}, {b, 10} and paths with the copy of b alone. Do not use an index of one list in
    // the other.
    FileSnapshot(const PartSizeArray& files, PartSizeArray& sizes, base::StringArray& paths,
                 CollectedFiles kind)
    {
        for (const auto& [path, size] : files)
        {
            // The size noted at collection decides here, not the present one: a file that was
            // empty then is announced with 0 bytes and never opened, even if it has grown since.
            if (size == 0)
            {
                BASE_LOG_DEBUG(mpLogger(), mpLine(Format("Not adding zero-byte file to content "
                                                         "list: \"%1\"",
                                                         path)));
                sizes.push_back({path, 0});
                continue;
            }
            if (kind == E_PRIVATE_COPIES)
            {
                // Already the caller's own stable copy: sent as it is.
                sizes.push_back({path, size});
                // The path is not added to m_copies, so the destructor leaves the caller's file
                // alone.
                paths.push_back(path);
                continue;
            }
            BASE_LOG_DEBUG(mpLogger(), mpLine(Format("storing file name: %1", path)));
            const base::UInt64 copied = copy(path);
            // A file that changed since it was collected is no error. If it had 100 bytes then and
            // 120 were copied now, the envelope announces 120, which is what the copy holds.
            if (copied != size)
            {
                BASE_LOG_DEBUG(mpLogger(), mpLine(Format("File \"%1\" holds %2 bytes now, %3 "
                                                         "when it was collected; the message "
                                                         "describes what it sends.",
                                                         path, copied, size)));
            }
            // The envelope keeps the name of the original, while the bytes come from the temporary
            // file that copy has just put at the end of m_copies.
            sizes.push_back({path, copied});
            paths.push_back(m_copies.back());
        }
    }
    // Removes the temporary copies, so the object has to live until the request made from paths is
    // over. Results are ignored: a file that cannot be removed must not turn a finished post into
    // a failure.
    ~FileSnapshot()
    {
        for (const String& p : m_copies)
        {
            (void)base::FileSystem::removeFile(p);
        }
    }
    // A second object with the same list would delete the files while the first one still needs
    // them.
    FileSnapshot(const FileSnapshot&) = delete;
    FileSnapshot& operator=(const FileSnapshot&) = delete;

private:
    // Reads to the end of the file, not to the collected size, and returns the number of bytes
    // copied. A file of 150000 bytes takes reads of 65536, 65536 and 18928 when each read fills
    // the buffer, then one that returns 0.
    base::UInt64 copy(const String& path)
    {
        base::File in = base::FileSystem::openFile(path, O_RDONLY);
        if (!in)
        {
            BASE_THROW_ERRNO_MSG(MIME::ContentException,
                                 Format("Cannot read the collected file \"%1\"", path).c_str());
        }
        String name;
        base::File out = base::FileSystem::createTempFile(name);
        // The constructor takes the name back with m_copies.back(), so exactly one name must be
        // added for each copy that succeeds.
        m_copies.push_back(name);
        char buffer[65536];
        base::UInt64 total = 0;
        for (;;)
        {
            const ssize_t n = base::FileSystem::read(in, buffer, sizeof buffer);
            if (n < 0)
            {
                BASE_THROW_ERRNO_MSG(MIME::ContentException,
                                     Format("Cannot read the collected file \"%1\"", path).c_str());
            }
            if (n == 0)
            {
                break;
            }
            // A short write counts as a failure too: the total would otherwise announce more bytes
            // than the copy holds.
            if (base::FileSystem::write(out, buffer, static_cast<std::size_t>(n)) != n)
            {
                BASE_THROW_ERRNO_MSG(MIME::ContentException,
                                     Format("Cannot copy the collected file \"%1\"", path).c_str());
            }
            total += static_cast<base::UInt64>(n);
        }
        return total;
    }

    base::StringArray m_copies;
};

// The staging server is the management point itself (managementPointAddress
// checks it), so the fetch keeps the host name the parameters were given:
// the TLS peer check and the Host header need the name, not the address
// the staged URL may spell.
MPParametersRef retarget(const MPParametersRef& mp, const base::SocketAddress& address)
{
    // A new record is filled instead of changing mp, because mp may be shared already and shared
    // parameters are read-only. The SSL context is the same object in both.
    MPParametersRef copy(new MPParameters);
    copy->m_host = mp->m_host;
    copy->m_commMode = mp->m_commMode;
    copy->m_address = address;
    copy->m_sslCtx = mp->m_sslCtx;
    return copy;
}

// A reply names another server for the rest of the exchange: it must be the
// management point the request went to.
base::SocketAddress managementPointAddress(const String& hostText, const MPParametersRef& mp,
                                           const char* what)
{
    base::SocketAddress address =
        MPOperationsImpl::getAddressFromString(hostText, mp->m_address.getPort());
    // The addresses are compared, not the texts, so another spelling of the management point
    // passes if it gives the same address. The port takes no part in the comparison; the returned
    // address goes into the retargeted parameters.
    if (address.getAddress() != mp->m_address.getAddress())
    {
        const String text = Format(
            "Refusing the %1 \"%2\" (%3): it is not the management point "
            "(%4)",
            what, hostText, address.getAddress(), mp->m_address.getAddress());
        BASE_LOG_ERROR(mpLogger(), mpLine(text));
        BASE_THROW(MPCommunicationException, text.c_str());
    }
    return address;
}

// The staged bytes are accepted only with the signature of the envelope
// that announced them.
class StagedSignatureValidator : public MPResponseValidator
{
public:
    // Keeps references only: both the keys and the envelope must outlive the validator. In
    // getMPResponse they do, as the caller's keys and the local r.
    StagedSignatureValidator(MessageKeys& keys, const MPResponse& envelope)
        : m_keys(keys), m_envelope(envelope)
    {
    }
    // Checks the raw bytes as received, before any conversion to text, against the envelope's
    // signature. A failed check is raised again as the same exception type, with the sender's
    // machine and site code added; other exceptions pass through unchanged.
    void validate(base::Array<char>& body) override
    {
        // Set before the check, since it records that the validator was called, not that the
        // signature was good; a bad one leaves by exception.
        m_ran = true;
        try
        {
            verifyDocument(m_keys.mpCertificates(), std::vector<char>(body.begin(), body.end()),
                           m_envelope.signature);
        }
        catch (const VerifyException& e)
        {
            const String text = Format(
                "Failed verifying the signature of the staged reply "
                "(MP=%1,SiteCode=%2): %3",
                m_envelope.senderMachine, m_envelope.siteCode, e);
            BASE_LOG_ERROR(mpLogger(), mpLine(text));
            BASE_THROW(VerifyException, text.c_str());
        }
    }

    // An empty staged body is returned before any validator runs: it needs
    // the signature just as much.
    void validateIfNotYet()
    {
        if (!m_ran)
        {
            base::Array<char> none;
            validate(none);
        }
    }

private:
    MessageKeys& m_keys;
    const MPResponse& m_envelope;
    // Stays false when getSimpleMPResponse returns early for an announced length of 0.
    bool m_ran = false;
};

// This is 65536. A text of exactly this length is still logged whole and indented; one more byte
// gives the shortened form.
constexpr std::size_t MAX_PRETTY_REPLY_BYTES = std::size_t(64) << 10;

// Does nothing unless debug logging is on, which spares the formatting and the parsing of the
// reply in normal operation.
void logReplyText(const String& text)
{
    if (mpLogger().isDebugEnabled())
    {
        // A large reply is shown by its start only, and not indented: its
        // copies in the log's lines and its tree would cost many times its
        // size before its reader has looked at it.
        if (text.length() > MAX_PRETTY_REPLY_BYTES)
        {
            BASE_LOG_DEBUG(mpLogger(), mpLine(Format("Response (%1 bytes, the first %2 shown): %3",
                                                     text.length(), MAX_PRETTY_REPLY_BYTES,
                                                     text.substring(0, MAX_PRETTY_REPLY_BYTES))));
            return;
        }
        BASE_LOG_DEBUG(mpLogger(), mpLine(Format("Response (%1 bytes): %2", text.length(), text)));
        String pretty;
        try
        {
            // A reply need not be XML. When it cannot be indented, it is logged as it came, and
            // the exchange goes on.
            pretty = wbem::XMLPrettyPrint(text);
        }
        catch (const base::Exception&)
        {
            pretty = text;
        }
        BASE_LOG_DEBUG(mpLogger(), mpLine(Format("DecodedData=%1", pretty)));
    }
}

// A missing element and an empty one both give an empty string, so callers cannot tell the two
// apart.
String textOf(const wbem::XMLNode& root, const char* query)
{
    const wbem::XMLNode n = TOVIKNS2::XMLNodeSearch(root, query);
    return n.isNull() ? String() : n.getText();
}
}  // namespace

namespace
{
// The memory of a report's body goes back to the system once its post is
// over: a large report otherwise stays resident until the process ends.
// (cimomd trims after every method call too, so the tree freed after the
// post goes back as well.)
struct TrimAfterPost
{
    TrimAfterPost() = default;
    TrimAfterPost(const TrimAfterPost&) = delete;
    TrimAfterPost& operator=(const TrimAfterPost&) = delete;
    ~TrimAfterPost()
    {
        // A trim costs a madvise per free chunk: only after a large body.
        if (bytes >= (std::size_t(1) << 20)) base::trimHeap();
    }
    // Zero until the body has been built, so a post that fails before that does no trim. The limit
    // is 1048576 bytes.
    std::size_t bytes = 0;
};

// Signs (and encrypts) the payload built for sizes, and sends it.
HTTP::Response postBuiltPayload(const wbem::CIMOMHandleIFCRef& handle, EEndpoint endpoint,
                                const PartSizeArray& sizes, MIME::ContentRef payload,
                                const MPParametersRef& mp, MessageKeys& keys)
{
    // The headers are built from this payload and sizes, and only then is the payload sent. Keep
    // this order, and do not change the payload between the two steps, or the envelope no longer
    // describes what goes out.
    const String xml = buildMessageHeaders(handle, endpoint, sizes, mp, payload, keys);
    BASE_LOG_DEBUG(mpLogger(), mpLine(Format("XML message headers: %1", xml)));
    checkEnvelope(xml);
    HTTP::Response result = send(mp, endpoint, xml, true, payload);
    BASE_LOG_DEBUG(mpLogger(), mpLine("Finished getting requested page...."));
    return result;
}
}  // namespace

// Looks the limit up on each call. The bounds handed over with the default are 1048576 and
// 4294967295, the largest value of 32 bits. They are computed in 64 bits because the shift by 32
// would not fit a 32-bit type.
base::UInt64 maxMessageBytes()
{
    return static_cast<base::UInt64>(getConfigNumber(
        "wexcm.mpe.max_message_bytes", static_cast<base::Int64>(DEFAULT_MAX_MESSAGE_BYTES),
        base::Int64(1) << 20, (base::Int64(1) << 32) - 1));
}

HTTP::Response postDataToMP(const wbem::CIMOMHandleIFCRef& handle, EEndpoint endpoint,
                            const ParamArray& parts, const MPParametersRef& mp, MessageKeys& keys)
{
    BASE_LOG_DEBUG(mpLogger(),
                   mpLine(Format("Preparing to post a command to the %1 MP endpoint.", endpoint)));
    try
    {
        // Thrown inside the try block, so the refusal is logged like any other failure of the
        // post.
        if (parts.empty())
        {
            BASE_THROW(KovoMPException,
                       Format("No message parts to send to the %1 endpoint", endpoint).c_str());
        }
        PartSizeArray sizes;
        // Fills sizes while it builds the body; the headers need both, so this has to come first.
        MIME::ContentRef payload = buildBody(endpoint, sizes, parts);
        return postBuiltPayload(handle, endpoint, sizes, payload, mp, keys);
    }
    catch (const base::Exception& e)
    {
        BASE_LOG_ERROR(mpLogger(),
                       mpLine(Format("Error encountered while posting data to MP: %1", e)));
        // A bare throw keeps the exception's own type, so callers can still tell a communication
        // failure from a failed signature.
        throw;
    }
}

HTTP::Response postReportDataToMP(const wbem::CIMOMHandleIFCRef& handle, EEndpoint endpoint,
                                  const String& request, const String& documentPrefix,
                                  const wbem::XMLNode& report, const MPParametersRef& mp)
{
    // The lambda holds the tree by reference and writes it out in pieces when called. The caller
    // must therefore leave the tree alive and unchanged until this returns.
    return postReportDataToMP(
        handle, endpoint, request, documentPrefix,
        [&report](std::size_t pieceBytes, const std::function<void(std::string_view)>& sink)
        { report.writePieces(pieceBytes, sink); },
        mp);
}

HTTP::Response postReportDataToMP(const wbem::CIMOMHandleIFCRef& handle, EEndpoint endpoint,
                                  const String& request, const String& documentPrefix,
                                  ReportWriter report, const MPParametersRef& mp)
{
    // Declared ahead of the try block so that it is destroyed after the payload and the keys in
    // it. A trim made earlier would find the body still allocated.
    TrimAfterPost trim;
    BASE_LOG_DEBUG(mpLogger(),
                   mpLine(Format("Preparing to post a report to the %1 MP endpoint.", endpoint)));
    try
    {
        RepositoryMessageKeys keys(handle);
        PartSizeArray sizes;
        MIME::ContentRef payload = buildReportBody(endpoint, sizes, request, documentPrefix,
                                                   std::move(report), maxMessageBytes());
        // Set before the send, so the memory is trimmed after a failed send as well as after a
        // good one.
        trim.bytes = payload->getContentLength();
        return postBuiltPayload(handle, endpoint, sizes, payload, mp, keys);
    }
    catch (const base::Exception& e)
    {
        BASE_LOG_ERROR(mpLogger(),
                       mpLine(Format("Error encountered while posting data to MP: %1", e)));
        throw;
    }
}

HTTP::Response postFileCollDataToMP(const wbem::CIMOMHandleIFCRef& handle, EEndpoint endpoint,
                                    PartSizeArray& files, const MPParametersRef& mp,
                                    MessageKeys& keys, CollectedFiles kind)
{
    BASE_LOG_DEBUG(mpLogger(), mpLine(Format("Preparing to post file collection data to the %1 "
                                             "MP endpoint.",
                                             endpoint)));
    try
    {
        PartSizeArray sizes;
        base::StringArray paths;
        // Taken before the headers are built and kept in scope until send has returned, because
        // the payload names its files. From here on sizes, not files, tells what is sent.
        const FileSnapshot snapshot(files, sizes, paths, kind);
        MIME::ContentRef payload(new MIME::FileApplicationOctetStreamContent(paths));
        const String xml = buildMessageHeaders(handle, endpoint, sizes, mp, payload, keys);
        // The envelope goes without the closing zero unit here, unlike in the posts of data,
        // reports and cleanup messages.
        return send(mp, endpoint, xml, false, payload);
    }
    catch (const base::Exception& e)
    {
        BASE_LOG_ERROR(mpLogger(),
                       mpLine(Format("Error encountered while posting data to MP: %1", e)));
        throw;
    }
}

// Fetches the reply that an envelope only points to. The validator runs inside
// getSimpleMPResponse, so a body it rejects is neither returned nor written to the log here.
static String getStagedResponse(const String& url, const MPParametersRef& mp,
                                const MPResponseValidatorRef& validator)
{
    BASE_LOG_DEBUG(mpLogger(), mpLine(Format("Retreiving the staged MP response from %1.", url)));
    String server;
    String path;
    MPOperationsImpl::splitUrl(url, server, path);
    // The server named in the URL is checked before the request is made. Only the path is then
    // taken from the URL; the host name stays that of mp.
    const MPParametersRef target =
        retarget(mp, managementPointAddress(server, mp, "staging server"));
    HTTP::Response reply = makeMPRequest(target, "GET", path, MIME::ContentRef(),
                                         base::Timeout::relative(POST_SECONDS));
    String text = getSimpleMPResponse(reply, validator);
    BASE_LOG_DEBUG(mpLogger(), mpLine(Format("Response: %1.", text)));
    return text;
}

// Tells the management point that a staged reply has been fetched. It takes no message keys and
// fills the header fields itself instead of calling buildMessageHeaders. mp must already be aimed
// at the server that staged the reply.
HTTP::Response postStagingCleanupMsg(const wbem::CIMOMHandleIFCRef& /*handle*/,
                                     const MPParametersRef& mp, const String& cleanup)
{
    BASE_LOG_DEBUG(mpLogger(), mpLine("Preparing to post MP staging cleanup message"));
    try
    {
        // The content of the body does not matter to this client; it is there because send always
        // joins an envelope with a payload.
        PartSizeArray sizes;
        const MIME::ContentRef payload =
            buildBody(UploadProtocol, sizes, {{"request", "DummyData"}});
        BASE_LOG_DEBUG(mpLogger(), mpLine("Building mp staging cleanup message header..."));
        HeaderInfo h;
        // For the host mp.example.com this gives "direct:mp.example.com:UploadProtocol".
        h.targetAddress = "direct:" + mp->m_host + ":UploadProtocol";
        h.priority = "3";
        h.timeout = "5184000";
        h.targetHost = mp->m_host;
        h.targetEndpoint = "UploadProtocol";
        h.replyMode = "Sync";
        // getMPResponse passes the Msg.ID of the envelope that announced the staged reply.
        h.cleanup = cleanup;
        const String xml = BuildMessageXML(h, sizes);
        BASE_LOG_DEBUG(mpLogger(), mpLine(Format("XML message headers: %1", xml)));
        checkEnvelope(xml);
        HTTP::Response result = send(mp, UploadProtocol, xml, true, payload);
        BASE_LOG_DEBUG(mpLogger(), mpLine("Finished sending staging cleanup message...."));
        return result;
    }
    catch (const base::Exception& e)
    {
        BASE_LOG_ERROR(mpLogger(),
                       mpLine(Format("Error encountered while posting data to MP: %1", e)));
        throw;
    }
}

// Posts the parts and returns the reply as UTF-8 text, from one of two places: the body that came
// with the reply, or a staged one fetched by URL. An envelope without an http payload gives an
// empty string; a reply with neither body nor envelope throws.
String getMPResponse(const wbem::CIMOMHandleIFCRef& handle, EEndpoint endpoint,
                     const ParamArray& parts, MPSignatureRequirements requirement,
                     const MPParametersRef& mp, MessageKeys& keys)
{
    HTTP::Response reply = postDataToMP(handle, endpoint, parts, mp, keys);
    const MPResponse r = handleMPResponse(reply, requirement, keys);
    // Over plain HTTP through the proxy a reply that no signature covered
    // could have been changed on the way: say so where the site sees it.
    if (mp->m_commMode == E_MP_PROXY &&
        (requirement == E_SIGNATURE_NOT_CHECKED || r.signature.empty()))
    {
        BASE_LOG_ERROR(mpLogger(), mpLine(Format("The reply of the %1 endpoint came over plain "
                                                 "HTTP through the proxy and was not verified.",
                                                 endpoint)));
    }
    // A body in the reply itself ends the exchange: the envelope is not searched for a staged URL,
    // and no cleanup is sent.
    if (!r.body.empty())
    {
        String text = TOVIKNS2::convertToUTF8(r.body);
        logReplyText(text);
        return text;
    }
    if (r.envelopeText.empty())
    {
        BASE_THROW(
            MPCommunicationException,
            Format("The reply of the %1 endpoint holds neither a body nor an envelope", endpoint)
                .c_str());
    }
    const wbem::XMLNode root = parseEnvelope(r.envelopeText);
    const wbem::XMLNode payload = TOVIKNS2::XMLNodeSearch(root, "Msg.Payload");
    // The null test has to come first, as the attribute is read only from a node that exists. The
    // type is matched in any letter case, so "HTTP" is staged too.
    if (payload.isNull() || !payload.getAttribute("Type").equalsIgnoreCase("http"))
    {
        return String();
    }
    const String url = payload.getText();
    BASE_LOG_DEBUG(mpLogger(), mpLine(Format("The response was staged by the MP, attemping to "
                                             "retreive response from: %1",
                                             url)));
    const String id = textOf(root, "Msg.ID");
    const String sourceHost = textOf(root, "Msg.SourceHost");
    // Both servers the envelope names are checked before anything is fetched.
    const MPParametersRef cleanupTarget =
        retarget(mp, managementPointAddress(sourceHost, mp, "staging source host"));
    // Kept under its own type because validateIfNotYet is called on it later. The reference passed
    // to the fetch shares this object, so m_ran shows whether the fetch ran the check.
    const base::IntrusiveReference<StagedSignatureValidator> check(
        new StagedSignatureValidator(keys, r));
    String text = getStagedResponse(url, mp, MPResponseValidatorRef(check));
    // Has to stay ahead of the logging, the cleanup and the return, so that none of them happens
    // for a reply whose signature does not match.
    check->validateIfNotYet();
    logReplyText(text);
    // Sent only once the reply is here and verified; a failed fetch or check sends no cleanup. An
    // exception from the cleanup reaches the caller.
    HTTP::Response cleanupReply = postStagingCleanupMsg(handle, cleanupTarget, id);
    const base::StringArray texts = extractHTTPResponseText(cleanupReply);
    BASE_LOG_DEBUG(mpLogger(), mpLine(Format("Response contains %1 parts:", texts.size())));
    base::Logger log = mpLogger();
    TOVIKNS2::dump_to_log(texts, log, "MP staging cleanup response: ", true);
    return text;
}
}  // namespace OrvaneKovo

namespace OrvaneKovo
{
// The forms without keys make a RepositoryMessageKeys from the handle for this one call and pass
// it on by reference.
TOVIKNS2::HTTP::Response postDataToMP(const wbem::CIMOMHandleIFCRef& handle, EEndpoint endpoint,
                                      const ParamArray& parts, const MPParametersRef& mp)
{
    RepositoryMessageKeys keys(handle);
    return postDataToMP(handle, endpoint, parts, mp, keys);
}

TOVIKNS2::HTTP::Response postFileCollDataToMP(const wbem::CIMOMHandleIFCRef& handle,
                                              EEndpoint endpoint, PartSizeArray& files,
                                              const MPParametersRef& mp, CollectedFiles kind)
{
    RepositoryMessageKeys keys(handle);
    return postFileCollDataToMP(handle, endpoint, files, mp, keys, kind);
}

base::String getMPResponse(const wbem::CIMOMHandleIFCRef& handle, EEndpoint endpoint,
                           const ParamArray& parts, MPSignatureRequirements requirement,
                           const MPParametersRef& mp)
{
    // One keys object serves the whole exchange: the request, the check of the direct reply and
    // that of a staged one.
    RepositoryMessageKeys keys(handle);
    return getMPResponse(handle, endpoint, parts, requirement, mp, keys);
}
}  // namespace OrvaneKovo
