// OrvaneMPResponse.h - checking the reply of a synchronous endpoint: its
// envelope (the first part), its hooks and the signature of its body.
//
//   MPResponse r = handleMPResponse(reply, E_SIGNATURE_REQUIRED, handle);
//   if (r.body.empty()) { /* staged: r.envelopeText names where */ }
//
// Requirements: E_SIGNATURE_REQUIRED parses the envelope, refuses a reply
// without a signature and verifies it; E_SIGNATURE_IF_PRESENT verifies a
// signature when there is one and accepts an unsigned or unparsable
// envelope unverified; E_SIGNATURE_NOT_CHECKED reads the parts only.
// The signature is the Authenticate hook's Signature property: hex DER
// PKCS#7 detached over the exact bytes of the body part, by a verification
// certificate of a management point the client knows. A signed envelope is
// taken out of the parts, so body is the part after it; otherwise body is
// the first part. A signed envelope alone is a staged reply: body empty,
// envelopeText set, nothing verified yet (the exchange verifies the staged
// bytes with the same signature before it uses them).
// Errors: KovoLibraryException "Cannot verify response: MP returned
// compressed data!" (a compress hook, any case) and "MP response does not
// contain a required signature."; VerifyException "Failed verifying
// signature (MP=<machine>,SiteCode=<code>): <why>"; wbem::DOMException for
// an unparsable envelope under E_SIGNATURE_REQUIRED; OrvaneXMLException of
// the node search; MPCommunicationException for a part over MAX_REPLY_BODY;
// the certificate lookup's exceptions.
// The envelope is parsed within what an envelope holds (parseEnvelope):
// at most MAX_ENVELOPE_BYTES, MAX_ENVELOPE_ELEMENTS elements and start tags
// of at most 64 attributes and 64 KiB, before any signature is looked for; a
// larger first part is no envelope (refused under E_SIGNATURE_REQUIRED).
// Thread-safety: no shared state.
#pragma once

#include <vector>

#include "base/Array.h"
#include "base/String.h"
#include "client-common/Export.h"
#include "client-common/MessageKeys.h"
#include "client-common/OrvaneCertificate.h"
#include "http/HTTPHeaders.h"
#include "http/HTTPResponse.h"
#include "wbem/CIMOMHandleIFC.h"
#include "wbem/XMLNode.h"

namespace OrvaneKovo
{
enum MPSignatureRequirements : base::Int32
{
    E_SIGNATURE_REQUIRED = 0,
    E_SIGNATURE_IF_PRESENT = 1,
    E_SIGNATURE_NOT_CHECKED = 2
};

struct KOVO_API MPResponse
{
    base::String signature;      // the Authenticate hook's Signature
    base::String envelopeText;   // the envelope in UTF-8, when it was signed
    base::String senderMachine;  // AuthSenderMachine
    base::String siteCode;       // MPSiteCode
    base::Array<char> body;      // the body part's bytes; empty when staged
    base::Array<base::Array<char>> extraParts;
    TOVIKNS2::HTTP::StatusLine statusLine;
    TOVIKNS2::HTTP::Headers headers;
};

// The bounds of a reply envelope: its header elements and a few hooks of a
// few properties each, a signature of a few KB among them.
inline constexpr std::size_t MAX_ENVELOPE_BYTES = std::size_t(1) << 20;
inline constexpr std::size_t MAX_ENVELOPE_ELEMENTS = 4096;
// The envelope's element from its text (UTF-8) within those bounds; throws
// wbem::DOMException for a text past them or not well-formed, and for one
// that holds no element.
KOVO_API wbem::XMLNode parseEnvelope(const base::String& text);

// handleMPResponse: reads every part of response and checks it as
// requirement says; the management point certificates are asked of keys
// only when a signature is verified.
KOVO_API MPResponse handleMPResponse(TOVIKNS2::HTTP::Response& response,
                                     MPSignatureRequirements requirement, MessageKeys& keys);

// The same with the management point certificates the client knows
// (RepositoryMessageKeys).
KOVO_API MPResponse handleMPResponse(TOVIKNS2::HTTP::Response& response,
                                     MPSignatureRequirements requirement,
                                     const wbem::CIMOMHandleIFCRef& handle);

// verifyDocument: returns when a verification certificate of certs made
// signature (hex DER PKCS#7 detached) over document; tries them in order.
// Throws VerifyException with the last failure ("Cannot verify document:
// Certificate not located." for no certificate); an SSLException for a
// signature that is no PKCS#7 ends the search at once.
KOVO_API void verifyDocument(const MPCerts& certs, const std::vector<char>& document,
                             const base::String& signature);
KOVO_API void verifyDocument(const MPCerts& certs, const base::String& document,
                             const base::String& signature);
// verifyDocumentForMP: only the certificate of the MP named mpName (exact
// case); VerifyException "Failed to locate certificate for \"<name>\"".
KOVO_API void verifyDocumentForMP(const MPCerts& certs, const base::String& mpName,
                                  const std::vector<char>& document, const base::String& signature);
KOVO_API void verifyDocumentForMP(const MPCerts& certs, const base::String& mpName,
                                  const base::String& document, const base::String& signature);
// The forms that look the certificates up (getMPCertificates) on each call.
KOVO_API void verifyDocument(const wbem::CIMOMHandleIFCRef& handle,
                             const std::vector<char>& document, const base::String& signature);
KOVO_API void verifyDocument(const wbem::CIMOMHandleIFCRef& handle, const base::String& document,
                             const base::String& signature);
template <class Iterator>
void verifyDocument(const wbem::CIMOMHandleIFCRef& handle, Iterator begin, Iterator end,
                    const base::String& signature)
{
    verifyDocument(handle, std::vector<char>(begin, end), signature);
}
KOVO_API void verifyDocumentForMP(const wbem::CIMOMHandleIFCRef& handle, const base::String& mpName,
                                  const std::vector<char>& document, const base::String& signature);
KOVO_API void verifyDocumentForMP(const wbem::CIMOMHandleIFCRef& handle, const base::String& mpName,
                                  const base::String& document, const base::String& signature);
template <class Iterator>
void verifyDocumentForMP(const wbem::CIMOMHandleIFCRef& handle, const base::String& mpName,
                         Iterator begin, Iterator end, const base::String& signature)
{
    verifyDocumentForMP(handle, mpName, std::vector<char>(begin, end), signature);
}
}  // namespace OrvaneKovo
