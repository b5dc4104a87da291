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
// Thread-safety: no state.
#pragma once

#include "client-common/OrvaneMPOperations.h"
#include "http/MIMEContent.h"

namespace OrvaneKovo
{
KOVO_API TOVIKNS2::MIME::ContentRef buildBody(EEndpoint endpoint, PartSizeArray& sizes,
                                              const ParamArray& parts);
}  // namespace OrvaneKovo
