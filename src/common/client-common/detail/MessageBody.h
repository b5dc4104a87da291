// MessageBody.h - the payload of a message built from named text parts.
//
//   PartSizeArray sizes;
//   MIME::ContentRef body = buildBody(hinv, sizes, {{"request", xml}, {"attach", a}});
//   // sizes: {("request", 2 * units + 2), ("attach", 2 * units)}
//
// Each part is its text as UTF-16, low byte first, no byte-order mark,
// every character XML does not allow replaced by U+FFFD (logged with the
// prefix "MPE post <endpoint> -- <name>:"). A part named "request" (any
// case) must be well-formed XML (except for UploadProtocol, whose clean-up
// body is not XML) and gets a UTF-16 NUL. One (name, byte size) pair per
// part is appended to sizes, in order; the body is the parts back to back
// in one application/octet-stream content. An empty text gives an empty
// part (a "request" part then fails the XML check).
// Errors: KovoLibraryException "Internal Error: Generated request failed to
// parse: <parser text>" (after two error lines); the pairs of the earlier
// parts stay in sizes.
//
// buildReportBody is buildBody for a report too large to hold more than
// once: the parts {{"request", request}, {"attach", attach}} where attach is
// documentPrefix + report.toString() with cleanupXMLForMP applied, the same
// bytes buildBody gives for them, but the attach part is written from the
// tree straight into the body, in one pass over its text made in pieces,
// never whole: the body grows in place in address space reserved for
// maxBytes (pages are taken only as it is written), so it is never copied.
// A body of more than maxBytes is refused: no more than maxBytes of it is
// ever written, the rest of the text only counted, for the message to give
// the size it would have had.
// The report may also be given as its writer (ReportWriter,
// OrvaneMPOperations.h): it is called once and destroyed before
// buildReportBody returns.
// Errors: buildBody's for the request part; KovoMPException "The report for
// the <endpoint> endpoint would make a message body of <n> bytes; the
// management point takes at most <max> bytes (wexcm.mpe.max_message_bytes)"
// (logged at error level); what the writer throws.
// Thread-safety: no state.
#pragma once

#include "client-common/OrvaneMPOperations.h"
#include "http/MIMEContent.h"
#include "wbem/XMLNode.h"

namespace OrvaneKovo
{
KOVO_API TOVIKNS2::MIME::ContentRef buildBody(EEndpoint endpoint, PartSizeArray& sizes,
                                              const ParamArray& parts);
KOVO_API TOVIKNS2::MIME::ContentRef buildReportBody(EEndpoint endpoint, PartSizeArray& sizes,
                                                    const base::String& request,
                                                    const base::String& documentPrefix,
                                                    const wbem::XMLNode& report,
                                                    base::UInt64 maxBytes);
KOVO_API TOVIKNS2::MIME::ContentRef buildReportBody(EEndpoint endpoint, PartSizeArray& sizes,
                                                    const base::String& request,
                                                    const base::String& documentPrefix,
                                                    ReportWriter report, base::UInt64 maxBytes);
}  // namespace OrvaneKovo
