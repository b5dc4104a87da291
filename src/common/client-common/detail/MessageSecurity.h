// MessageSecurity.h - the signatures of a message, the site's signing and
// encryption policy, and the header of each endpoint.
//
//   PartSizeArray sizes;
//   MIME::ContentRef payload = buildBody(hinv, sizes, parts);
//   String envelope = buildMessageHeaders(handle, hinv, sizes, mp, payload, keys);
//   // payload may now be the StreamContentEncryption of the plain one
//
// generateMessageSignatures signs the plain payload (streamed, 4096 bytes
// at a time; null: no payload signature) and the client ID (UTF-16LE plus a
// NUL unit) with the client's key, RSA over SHA-1, reversed-byte hex, and
// fills payloadSignature, publicKey (signature-key blob), clientIDData and
// clientIDSignature (the last client ID's signature is kept, for the very
// key and ID bytes it was made from: these signatures are deterministic).
// With debug logging on and "wexcm.signature_dump_dir" set, each call
// writes its numbered dump files into that folder (made 0700 when missing;
// refused unless it is a real folder of this user that nobody else may
// enter), each created exclusively, never through a link;
// the newest SIGNATURE_DUMPS_KEPT sets are kept. The plain payload is left
// out when dumpPayload is false (it is sent encrypted).
//
// getAuthenticationInformation reads InventoryClientAuthenticationConfig
// in "kovo/policy" for an action id (see its comment); readAuthentication-
// Policy is the same lookup that throws instead of logging a failure.
//
// buildMessageHeaders fills the header record of the endpoint (client ID,
// addresses, time-outs, file type), signs and encrypts as decided, and
// renders the envelope. Signing and encryption happen only in
// E_MP_DIRECT; state messages are always signed and never encrypted; the
// inventory endpoints follow the policy of their action (no policy at all:
// sign only). A failed policy lookup fails the message: it is never sent
// with less protection than the site asked for.
// Errors: KovoMPException "NOT IMPLEMENTED: Sending data to endpoint: <name>"
// for UploadProtocol and unknown values; SSLException, VerifyException and
// the lookups' exceptions pass; the content reference is replaced only
// when the encryption was built.
// Thread-safety: the dump counter is atomic; the kept client ID signature
// is guarded; nothing else is shared.
#pragma once

#include "base/String.h"
#include "client-common/MessageKeys.h"
#include "client-common/OrvaneMPOperations.h"
#include "client-common/detail/MessageEnvelope.h"
#include "http/MIMEContent.h"
#include "wbem/CIMOMHandleIFC.h"

namespace OrvaneKovo
{
inline constexpr const char* SIGNATURE_DUMP_DIR_KEY = "wexcm.signature_dump_dir";
inline constexpr int SIGNATURE_DUMPS_KEPT = 20;

KOVO_API void generateMessageSignatures(const CertificateRef& clientCert,
                                        const TOVIKNS2::MIME::ContentRef& content,
                                        HeaderInfo& header, bool dumpPayload = true);

// getAuthenticationInformation: true when an instance for actionID gave
// both flags; false for an empty id (no query), no instance for the id (no
// instance of the class at all: sign true, encrypt false; instances for
// other ids only: flags untouched), a null Sign or Encrypt (untouched), or
// a failure of the repository (logged at error level, flags untouched).
[[nodiscard]] KOVO_API bool getAuthenticationInformation(const wbem::CIMOMHandleIFCRef& handle,
                                                         const base::String& actionID,
                                                         bool& encrypt, bool& sign);
// readAuthenticationPolicy: the same, but a failure of the repository or of
// a conversion passes to the caller.
[[nodiscard]] KOVO_API bool readAuthenticationPolicy(const wbem::CIMOMHandleIFCRef& handle,
                                                     const base::String& actionID, bool& encrypt,
                                                     bool& sign);

KOVO_API base::String buildMessageHeaders(const wbem::CIMOMHandleIFCRef& handle, EEndpoint endpoint,
                                          const PartSizeArray& sizes, const MPParametersRef& mp,
                                          TOVIKNS2::MIME::ContentRef& content, MessageKeys& keys);
}  // namespace OrvaneKovo
