// OrvaneMPOperations.h - talking to the management point: its endpoints,
// one HTTP request, posting messages and the synchronous exchanges (each
// described where it is declared), reading replies, and the URL helpers for
// locations the site hands out.
//
//   HTTP::Response r = postDataToMP(handle, hinv, {{"request", report}, {"attach", a}}, mp);
//   String policyXml = getMPResponse(handle, policy, {{"request", req}},
//                                    E_SIGNATURE_REQUIRED, mp);
//   MPParametersRef mp = getMPParameters(...);
//   HTTP::Response r = makeMPRequest(mp, "GET", "/SMS_MP/.sms_aut?MPCERT1",
//                                    MIME::ContentRef(), base::Timeout::relative(60));
//   log(base::Format("posting to %1", hinv));           // "posting to hinv"
//   String path = escapeURL("http://dp.example/SMS_DP_SMSPKG$/a b.txt");
//
// Endpoints: EEndpoint names every endpoint a message goes to; operator<<
// writes its name ("ddr", "hinv", ..., "StateMessage") and nothing for a
// value outside the enumeration. getActionIDForEndpoint gives the inventory
// action id of the five inventory endpoints and "" for every other one.
//
// makeMPRequest sends one request, one connection: the request line
// "<verb> <path> HTTP/1.1" to "<host>:<port>" of the parameters (TLS exactly
// when they carry an SSL context), with these headers in this order:
// User-Agent "WEX/<version>", Host (the host name, no port), Connection
// "Close", Cache-Control and Pragma "no-cache", Accept-Encoding "identity",
// Accept "*/*", then, with a body, Content-Length and Content-Type, then the
// caller's extra headers in their order (a repeated name is sent twice).
// The path is sent as given: escape outside locations first (escapeURL).
// The reply is read within mpReplyLimits(): a multipart reply is refused
// (HTTP::HTTPException) past MAX_REPLY_PARTS parts or MAX_REPLY_BODY bytes
// held, and the whole exchange, a single-part body read later included,
// ends at the deadline of the setting "wexcm.mpe.request_deadline" (whole
// seconds, default DEFAULT_REQUEST_DEADLINE_SECONDS) with
// base::SocketTimeoutException ("...: the exchange's deadline has passed").
// A file download from a distribution point passes its own limits
// (mpDownloadLimits): no deadline over the whole exchange, so a transfer
// lasts as long as data keeps coming; the caller's time-out, the setting
// "wexcm.swd.download_inactivity" (mpDownloadInactivity), bounds the connect
// and each wait for the next bytes; and the body may announce at most the
// size the caller expects (more is refused with HTTP::HTTPException before
// any of it is read).
// Errors: everything the HTTP client throws passes unchanged, after a debug
// line "Making the MP request was unsuccessful: <text>": a name that does not
// resolve, a refused or failed connection or TLS handshake, and
// HTTP::HTTPException for every status outside 200..299 (the status is its
// error code). A null parameters reference raises
// base::NULLReferenceException before anything is sent. Never a half-filled
// response.
//
// URL helpers (never throw on any text):
// - parseURL splits "proto://host:port/path?query"; true when a host was
//   recognised (a dotted quad, a bracketed IPv6 form, a dotted name whose
//   last label is letters only, or a single label); all outputs are set.
// - escapeForURL percent-escapes every character outside letters, digits
//   and _ . ! ~ & % = \ ( ) -, and a "%" not followed by two hex digits
//   (a "%" at the very end, or followed by one hex digit at the end, stays).
//   The rule of the management point's requests; a text that must keep
//   nothing but the unreserved characters goes through
//   wbem::HTTPUtils::escapeAllButUnreserved.
// - escapeURL keeps "proto://host:port/" exactly and escapes each
//   "/"-separated piece of the path and the query after the first "?".
// - regexSubstring cuts [first, second) out of a text.
//
// Thread-safety: no shared state but two patterns compiled once; every
// function may run on several threads at once.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string_view>
#include <utility>

#include "base/Array.h"
#include "base/String.h"
#include "base/Timeout.h"
#include "base/Types.h"
#include "client-common/Export.h"
#include "client-common/MPExceptions.h"
#include "client-common/MPParameters.h"
#include "client-common/MPResponseValidator.h"
#include "client-common/MessageKeys.h"
#include "client-common/OrvaneMPResponse.h"
#include "http/HTTPException.h"
#include "http/HTTPHeaders.h"
#include "http/HTTPLimits.h"
#include "http/HTTPResponse.h"
#include "http/MIMEContent.h"
#include "wbem/XMLNode.h"

namespace OrvaneKovo
{
// The endpoints of the management point; the values are fixed.
enum EEndpoint : base::Int32
{
    ddr = 0,             // discovery data
    hinv = 1,            // hardware inventory
    sinv = 2,            // software inventory
    swmtr = 3,           // software metering usage
    policy = 4,          // machine policy request (synchronous)
    status = 5,          // status messages
    locateDP = 6,        // content location request (synchronous)
    fileColl = 7,        // collected files
    registration = 8,    // client registration (synchronous)
    UploadProtocol = 9,  // staging clean-up message
    StateMessage = 10    // state messages
};

// The endpoint's name; nothing for a value outside 0..10.
KOVO_API std::ostream& operator<<(std::ostream& os, EEndpoint endpoint);

// getActionIDForEndpoint: "{00000000-0000-0000-0000-000000000001}" for hinv,
// ...0002 sinv, ...0003 ddr, ...0010 fileColl, ...0106 swmtr; "" otherwise.
KOVO_API base::String getActionIDForEndpoint(EEndpoint endpoint);

// ParamArray: the named text parts of a request, in body order; every
// writer passes its XML document as the part named "request".
using ParamArray = base::Array<std::pair<base::String, base::String>>;
// PartSizeArray: (name, size in bytes) of each payload piece, in order: the
// body parts of a message, or the (path, size) of each collected file.
using PartSizeArray = base::Array<std::pair<base::String, base::UInt64>>;
// CollectedFiles: what postFileCollDataToMP's files are. E_SNAPSHOT_FILES:
// files that may still change, copied once before anything is signed.
// E_PRIVATE_COPIES: the caller's own copies, which nothing changes while the
// post runs and whose sizes it gives exactly; sent as they are, not copied.
enum CollectedFiles
{
    E_SNAPSHOT_FILES,
    E_PRIVATE_COPIES
};

// The product version sent in the User-Agent header ("WEX/<version>").
KOVO_API base::String getProductVersion();

// The bounds of one management point exchange (see the header block).
inline constexpr std::size_t MAX_REPLY_PARTS = 8;
inline constexpr const char* REQUEST_DEADLINE_KEY = "wexcm.mpe.request_deadline";
inline constexpr base::Int64 DEFAULT_REQUEST_DEADLINE_SECONDS = 300;
KOVO_API TOVIKNS2::HTTP::Limits mpReplyLimits();
// The bounds of one file download (see the header block): mpReplyLimits()
// without the deadline, and a Content-Length of at most maxLength.
inline constexpr const char* DOWNLOAD_INACTIVITY_KEY = "wexcm.swd.download_inactivity";
inline constexpr base::Int64 DEFAULT_DOWNLOAD_INACTIVITY_SECONDS = 60;
KOVO_API TOVIKNS2::HTTP::Limits mpDownloadLimits(base::UInt64 maxLength);
// The longest silence of a download: the setting's whole seconds (1 to
// 86400), DEFAULT_DOWNLOAD_INACTIVITY_SECONDS when unset or unreadable.
KOVO_API base::Timeout mpDownloadInactivity();

// makeMPRequest: one request to the management point of mp (see above).
// content may be null (no body). Throws as stated in the header block.
KOVO_API TOVIKNS2::HTTP::Response makeMPRequest(const MPParametersRef& mp, const base::String& verb,
                                                const base::String& path,
                                                const TOVIKNS2::HTTP::Headers& extraHeaders,
                                                const TOVIKNS2::MIME::ContentRef& content,
                                                const base::Timeout& timeout);
KOVO_API TOVIKNS2::HTTP::Response makeMPRequest(const MPParametersRef& mp, const base::String& verb,
                                                const base::String& path,
                                                const TOVIKNS2::MIME::ContentRef& content,
                                                const base::Timeout& timeout);
// A server error status, 500 and above (the HTTP::HTTPException that
// makeMPRequest passes on), is also logged at info as mpAnswered gives it: "the management point
// answered 500 Internal Server Error to GET http://mp:80/sms_mp/.sms_aut?mplist".
KOVO_API base::String mpAnswered(const TOVIKNS2::HTTP::HTTPException& e, const base::String& verb,
                                 const base::String& url);
// makeMPRequest with the caller's limits in place of mpReplyLimits() (a
// download passes mpDownloadLimits).
KOVO_API TOVIKNS2::HTTP::Response makeMPRequest(const MPParametersRef& mp, const base::String& verb,
                                                const base::String& path,
                                                const TOVIKNS2::HTTP::Headers& extraHeaders,
                                                const TOVIKNS2::MIME::ContentRef& content,
                                                const base::Timeout& timeout,
                                                const TOVIKNS2::HTTP::Limits& limits);

// Reading replies.
// statusIsGood: true for status 100 and for 200..299.
[[nodiscard]] KOVO_API bool statusIsGood(const TOVIKNS2::HTTP::Response& response);
// MAX_REPLY_BODY: the largest reply body or part the client reads into
// memory, whatever length the server announces (64 MiB).
inline constexpr std::size_t MAX_REPLY_BODY = std::size_t(64) << 20;
// MAX_UNANNOUNCED_BODY: the cap of a body without a Content-Length (5 MiB);
// such a body is accepted up to 5 MiB less one 4096-byte step.
inline constexpr std::size_t MAX_UNANNOUNCED_BODY = 5242880;
// getSimpleMPResponse: the UTF-8 text of the next part of a plain reply
// (UTF-16 is converted). An announced length of 0 gives "" at once.
// Throws MPCommunicationException for a status refused by statusIsGood
// ("HTTP request failed.  Status: : <status line>"), a body shorter than
// announced ("Failed to retrieve content.  Received <n> bytes, expected
// <m> bytes"), an announced length above MAX_REPLY_BODY, a text/... body
// holding "<TITLE>ERROR</TITLE>" ("MP Response was an error page: ...") and
// a type other than "text" or "application" (exact case: "Unhandled content
// type: ..."); KovoLibraryException for an unannounced body over its cap;
// base::NULLReferenceException when no part is left; and whatever the
// validator throws (it sees the raw bytes; a null validator checks nothing).
KOVO_API base::String getSimpleMPResponse(TOVIKNS2::HTTP::Response& response,
                                          const MPResponseValidatorRef& validator);
// extractHTTPResponseText: every part not yet handed out, as UTF-8 text, in
// order; no status check. Throws MPCommunicationException for a part over
// MAX_REPLY_BODY, and what reading a part throws.
KOVO_API base::StringArray extractHTTPResponseText(TOVIKNS2::HTTP::Response& response);

// Posting messages. postDataToMP sends one message of named text parts:
// the envelope (UTF-16LE, from its own byte-order mark, with a final NUL
// unit) and the payload (MessageBody.h; signed and encrypted as the
// endpoint and the site's policy ask, only in E_MP_DIRECT) as one
// multipart/mixed body with the boundary
// "ZzYyXxV0987654321vDdCcBbAa_endpoint_<endpoint>", sent as CCM_POST to
// "/ccm_system/request" in E_MP_DIRECT and as POST to
// "/WEXCM_MP_Proxy/mp_proxy.aspx" through the proxy, 60 s time-out. It
// returns the reply unread (its status was 2xx).
// postFileCollDataToMP does the same with collected files (path, size) as
// the payload: each non-empty file is copied once before anything is
// signed, so the byte ranges, the signature and the bytes sent describe
// the same data (the copy's size is what the envelope gives), unless the
// caller says they are its private copies (CollectedFiles); files of
// size 0 stay in the ranges and are not sent; the envelope has no NUL.
// Errors: every base::Exception is logged at error level ("Error
// encountered while posting data to MP: ...") and passed on: the body's
// refusals, KovoMPException (an endpoint without header rules, no parts),
// a failed policy lookup, the signing and encryption errors, "Internal
// error: Generated message XML is invalid: ...", and makeMPRequest's.
KOVO_API TOVIKNS2::HTTP::Response postDataToMP(const wbem::CIMOMHandleIFCRef& handle,
                                               EEndpoint endpoint, const ParamArray& parts,
                                               const MPParametersRef& mp, MessageKeys& keys);
KOVO_API TOVIKNS2::HTTP::Response postFileCollDataToMP(const wbem::CIMOMHandleIFCRef& handle,
                                                       EEndpoint endpoint, PartSizeArray& files,
                                                       const MPParametersRef& mp, MessageKeys& keys,
                                                       CollectedFiles kind = E_SNAPSHOT_FILES);

// postReportDataToMP: postDataToMP of the parts {{"request", request},
// {"attach", attach}}, attach being documentPrefix + report.toString() with
// cleanupXMLForMP applied, without that text ever being made whole: the
// body is written once from the tree, in place (buildReportBody,
// MessageBody.h). A body larger than maxMessageBytes() is refused
// (KovoMPException, logged) before more than that is written.
// Errors: as postDataToMP.
KOVO_API TOVIKNS2::HTTP::Response postReportDataToMP(
    const wbem::CIMOMHandleIFCRef& handle, EEndpoint endpoint, const base::String& request,
    const base::String& documentPrefix, const wbem::XMLNode& report, const MPParametersRef& mp);
// ReportWriter: a report's text written without a tree of it: called as
// writer(pieceBytes, sink), it hands sink the text in order, a piece once it
// holds pieceBytes or more, cut only where a tag or an element's text ends
// (as XMLNode::writePieces cuts). It may be called more than once and must
// give the same text each time. postReportDataToMP with a writer is the same
// post as with the tree whose text the writer gives; the writer (and what
// it holds) is destroyed once the body is written, before it is sent.
using ReportWriter =
    std::function<void(std::size_t pieceBytes, const std::function<void(std::string_view)>& sink)>;
KOVO_API TOVIKNS2::HTTP::Response postReportDataToMP(
    const wbem::CIMOMHandleIFCRef& handle, EEndpoint endpoint, const base::String& request,
    const base::String& documentPrefix, ReportWriter report, const MPParametersRef& mp);
// maxMessageBytes: the largest message body the client sends a management
// point: "wexcm.mpe.max_message_bytes" (bytes, 1 MiB to 4 GiB - 1), default
// DEFAULT_MAX_MESSAGE_BYTES (64 MiB, the bound the client keeps for the
// replies it reads).
inline constexpr base::UInt64 DEFAULT_MAX_MESSAGE_BYTES = base::UInt64(64) << 20;
KOVO_API base::UInt64 maxMessageBytes();

// getMPResponse: the synchronous exchange (registration, policy,
// locateDP): post, check the reply (OrvaneMPResponse.h) and return its
// body as UTF-8 text. A staged reply (a signed envelope alone with a
// Payload of Type "http") is fetched from its http:// URL and accepted only
// when the envelope's signature verifies over the fetched bytes; the
// staging server and the envelope's SourceHost must be the management
// point the request went to; then the clean-up message names Msg.ID to
// SourceHost. Another Payload type gives "". Replies through the plain
// proxy that are not checked are logged at error level as not verified.
// Errors: as postDataToMP and handleMPResponse; MPCommunicationException for
// a reply with no part, or a staging or source host that is not the MP;
// VerifyException for a staged reply whose signature fails; the fetch's and
// the clean-up's errors (getSimpleMPResponse, HTTPException).
KOVO_API base::String getMPResponse(const wbem::CIMOMHandleIFCRef& handle, EEndpoint endpoint,
                                    const ParamArray& parts, MPSignatureRequirements requirement,
                                    const MPParametersRef& mp, MessageKeys& keys);
// The same three with the client's own keys: its stored self-signed
// certificate and the management points it knows (RepositoryMessageKeys),
// looked up only when a message is signed, encrypted or verified.
KOVO_API TOVIKNS2::HTTP::Response postDataToMP(const wbem::CIMOMHandleIFCRef& handle,
                                               EEndpoint endpoint, const ParamArray& parts,
                                               const MPParametersRef& mp);
KOVO_API TOVIKNS2::HTTP::Response postFileCollDataToMP(const wbem::CIMOMHandleIFCRef& handle,
                                                       EEndpoint endpoint, PartSizeArray& files,
                                                       const MPParametersRef& mp,
                                                       CollectedFiles kind = E_SNAPSHOT_FILES);
KOVO_API base::String getMPResponse(const wbem::CIMOMHandleIFCRef& handle, EEndpoint endpoint,
                                    const ParamArray& parts, MPSignatureRequirements requirement,
                                    const MPParametersRef& mp);
// postStagingCleanupMsg: the clean-up message of a staged reply (endpoint
// UploadProtocol, Cleanup = cleanup, no signature, no client ID) to the
// host of mp; the reply unread. Errors are logged and passed on.
KOVO_API TOVIKNS2::HTTP::Response postStagingCleanupMsg(const wbem::CIMOMHandleIFCRef& handle,
                                                        const MPParametersRef& mp,
                                                        const base::String& cleanup);

// parseURL: splits url; returns whether a host was found. Never throws.
[[nodiscard]] KOVO_API bool parseURL(const base::String& url, base::String& protocol,
                                     base::String& host, base::String& port, base::String& path,
                                     base::String& query);
// escapeURL: the URL with its path pieces and its query escaped.
KOVO_API base::String escapeURL(const base::String& url);
// escapeForURL: the text with every bad fragment percent-escaped.
KOVO_API base::String escapeForURL(const base::String& text);
// regexSubstring: text[range.first, range.second); empty when the range
// starts at or beyond the end, cut at the end of the text.
KOVO_API base::String regexSubstring(const base::String& text,
                                     const std::pair<base::UInt64, base::UInt64>& range);
}  // namespace OrvaneKovo
