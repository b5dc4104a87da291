/*
 * Turns the parts of a management point's HTTP reply into an MPResponse and checks the detached
 * signature over its body. handleMPResponse reads the parts in order, parses the first as an
 * envelope, takes the signature, machine and site code from its Authenticate hook, and passes the
 * body's bytes to verifyDocument. The overloads that take a CIMOM handle wrap it in a
 * RepositoryMessageKeys and forward to those that take certificates or keys. The HTTP status is
 * copied into the result, not judged.
 */
#include "client-common/OrvaneMPResponse.h"

#include "base/Format.h"
#include "base/Logger.h"
#include "client-common/MPExceptions.h"
#include "client-common/OrvaneMPOperations.h"
#include "client-common/detail/MPOperationsLog.h"
#include "http/MIMEContentIStream.h"
#include "text/OrvaneXMLOperations.h"
#include "text/TextEncodings.h"
#include "tovikcommon/KovoLibraryException.h"
#include "wbem/XMLParserDOM.h"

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
const base::Logger& responseLogger()
{
    // Built on the first call; C++ makes that initialisation thread-safe, so threads may log at
    // once without a lock here.
    static const base::Logger log("wex.mp.response");
    return log;
}

String line(const String& text) { return "MPResponse: " + text; }

base::Array<char> readPart(const MIME::ContentRef& part)
{
    // The extra byte tells a part of exactly 67108864 bytes, which is accepted, from a longer one,
    // which is refused below.
    base::Array<char> bytes = MIME::getContentData(part, MAX_REPLY_BODY + 1);
    if (bytes.size() > MAX_REPLY_BODY)
    {
        BASE_THROW(
            MPCommunicationException,
            Format("Refusing a response part of more than %1 bytes", MAX_REPLY_BODY).c_str());
    }
    return bytes;
}

// Document is a byte vector or a String, so both verifyDocument overloads share one search.
template <class Document>
void verifyWithAny(const MPCerts& certs, const Document& document, const String& signature)
{
    // Stays as it is when certs is empty; otherwise each failure overwrites it, so the caller sees
    // the reason of the last certificate tried.
    String failure = "Cannot verify document: Certificate not located.";
    for (const MPSecurityData& record : certs)
    {
        // The try sits inside the loop so that one mismatch does not end the search. With three
        // certificates of which the second matches, the first failure is recorded, the second
        // returns and the third is not tried.
        try
        {
            record.m_verificationCert->verifyPKCS7(document, signature);
            return;
        }
        catch (const VerifyException& e)
        {
            failure = e.getMessage();
        }
    }
    BASE_THROW(VerifyException, failure.c_str());
}

template <class Document>
void verifyWithNamed(const MPCerts& certs, const String& name, const Document& document,
                     const String& signature)
{
    MPSecurityData record;
    // There is no fall-back to the other certificates. An unknown name and a failed signature both
    // reach the caller as VerifyException, told apart by the text.
    if (!findCertificateByName(certs, name, record))
    {
        BASE_THROW(VerifyException,
                   Format("Failed to locate certificate for \"%1\"", name).c_str());
    }
    record.m_verificationCert->verifyPKCS7(document, signature);
}
}  // namespace

void verifyDocument(const MPCerts& certs, const std::vector<char>& document,
                    const String& signature)
{
    BASE_LOG_DEBUG(mpLogger(),
                   mpLine(Format("verifyDocument called for %1 bytes of data", document.size())));
    verifyWithAny(certs, document, signature);
}

void verifyDocument(const MPCerts& certs, const String& document, const String& signature)
{
    BASE_LOG_DEBUG(mpLogger(), mpLine(Format("verifyDocument (string) called for %1 bytes of "
                                             "data",
                                             document.length())));
    verifyWithAny(certs, document, signature);
}

void verifyDocumentForMP(const MPCerts& certs, const String& mpName,
                         const std::vector<char>& document, const String& signature)
{
    BASE_LOG_DEBUG(mpLogger(), mpLine(Format("verifyDocumentForMP called for %1 bytes of data",
                                             document.size())));
    verifyWithNamed(certs, mpName, document, signature);
}

void verifyDocumentForMP(const MPCerts& certs, const String& mpName, const String& document,
                         const String& signature)
{
    BASE_LOG_DEBUG(mpLogger(), mpLine(Format("verifyDocumentForMP (string) called for %1 bytes "
                                             "of data",
                                             document.length())));
    verifyWithNamed(certs, mpName, document, signature);
}

wbem::XMLNode parseEnvelope(const String& text)
{
    // Checked before the parser sees the text, so an oversized one costs no tree; exactly 1048576
    // bytes still pass.
    if (text.length() > MAX_ENVELOPE_BYTES)
    {
        BASE_THROW(wbem::DOMException,
                   Format("The reply envelope has more than %1 bytes", MAX_ENVELOPE_BYTES).c_str());
    }
    wbem::XMLLimits limits;
    limits.maxAttributes = 64;
    limits.maxStartTagBytes = std::size_t(64) << 10;
    limits.maxElements = MAX_ENVELOPE_ELEMENTS;
    wbem::XMLNode root = wbem::XMLParserDOM::parse(text, limits);
    // Raising the same type as for malformed XML lets handleMPResponse treat a text without
    // elements like any other unparsable envelope.
    if (root.isNull())
    {
        BASE_THROW(wbem::DOMException, "The reply envelope holds no element");
    }
    return root;
}

MPResponse handleMPResponse(HTTP::Response& response, MPSignatureRequirements requirement,
                            const wbem::CIMOMHandleIFCRef& handle)
{
    // keys need only outlive this call, as MPResponse holds no reference to it.
    RepositoryMessageKeys keys(handle);
    return handleMPResponse(response, requirement, keys);
}

void verifyDocument(const wbem::CIMOMHandleIFCRef& handle, const std::vector<char>& document,
                    const String& signature)
{
    // The temporary lives until the end of the full expression, so the certificates obtained from
    // it stay valid while verifyDocument runs.
    verifyDocument(RepositoryMessageKeys(handle).mpCertificates(), document, signature);
}

void verifyDocument(const wbem::CIMOMHandleIFCRef& handle, const String& document,
                    const String& signature)
{
    verifyDocument(RepositoryMessageKeys(handle).mpCertificates(), document, signature);
}

void verifyDocumentForMP(const wbem::CIMOMHandleIFCRef& handle, const String& mpName,
                         const std::vector<char>& document, const String& signature)
{
    verifyDocumentForMP(RepositoryMessageKeys(handle).mpCertificates(), mpName, document,
                        signature);
}

void verifyDocumentForMP(const wbem::CIMOMHandleIFCRef& handle, const String& mpName,
                         const String& document, const String& signature)
{
    verifyDocumentForMP(RepositoryMessageKeys(handle).mpCertificates(), mpName, document,
                        signature);
}

MPResponse handleMPResponse(HTTP::Response& response, MPSignatureRequirements requirement,
                            MessageKeys& keys)
{
    MPResponse r;
    r.statusLine = response.getStatusLine();
    r.headers = response.getHeaders();
    base::Array<base::Array<char>> parts;
    // Ends at the first null part. Every part is in memory before any is examined, and response
    // has none left to hand out afterwards.
    for (MIME::ContentRef part; (part = response.getNextPart());)
    {
        parts.push_back(readPart(part));
    }
    bool signedReply = false;
    if (!parts.empty() && requirement != E_SIGNATURE_NOT_CHECKED)
    {
        try
        {
            // A part past the envelope's bound is not converted or parsed
            // (a UTF-16 envelope is twice its UTF-8 form).
            if (parts[0].size() > 2 * MAX_ENVELOPE_BYTES)
            {
                // Raised as DOMException so that the handler below decides: fatal under
                // E_SIGNATURE_REQUIRED, otherwise the part is kept as an unsigned body.
                BASE_THROW(wbem::DOMException,
                           Format("The reply envelope has more than %1 bytes", MAX_ENVELOPE_BYTES)
                               .c_str());
            }
            const String envelope = TOVIKNS2::convertToUTF8(parts[0]);
            const wbem::XMLNode root = parseEnvelope(envelope);
            // Looked for before the signature, and refused even when a signature is optional.
            if (!TOVIKNS2::XMLNodeSearch(root, "Msg.Hooks.Hook[Name=compress]").isNull())
            {
                BASE_THROW(TOVIKNS2::KovoLibraryException,
                           "Cannot verify response: MP returned compressed data!");
            }
            const wbem::XMLNode hook =
                TOVIKNS2::XMLNodeSearch(root, "Msg.Hooks.Hook[Name=Authenticate]");
            // Without this hook signedReply stays false and the envelope remains parts[0], so it
            // is returned as the body.
            if (!hook.isNull())
            {
                const wbem::XMLNode sig =
                    TOVIKNS2::XMLNodeSearch(hook, "Hook.Property[Name=Signature]");
                const wbem::XMLNode sender =
                    TOVIKNS2::XMLNodeSearch(hook, "Hook.Property[Name=AuthSenderMachine]");
                const wbem::XMLNode site =
                    TOVIKNS2::XMLNodeSearch(hook, "Hook.Property[Name=MPSiteCode]");
                if (!sig.isNull())
                {
                    BASE_LOG_DEBUG(responseLogger(),
                                   line(Format("We have a signature node: %1", sig.toString())));
                    // The presence of the property decides, not its text: an empty Signature still
                    // counts as signed and goes on to verification.
                    signedReply = true;
                    r.envelopeText = envelope;
                    r.signature = sig.getText();
                    // Moves the body to index 0: envelope and body become the body alone, while a
                    // lone envelope leaves parts empty, the staged case below.
                    parts.remove(0);
                }
                // Machine and site code are read with or without a signature. Here they only feed
                // log and error texts; they do not choose the certificate.
                if (!sender.isNull())
                {
                    r.senderMachine = sender.getText();
                    BASE_LOG_DEBUG(responseLogger(),
                                   line(Format("The remote machine identified itself as \"%1\"",
                                               r.senderMachine)));
                }
                if (!site.isNull())
                {
                    r.siteCode = site.getText();
                    BASE_LOG_DEBUG(
                        responseLogger(),
                        line(Format("The remote machine has a site code of \"%1\"", r.siteCode)));
                }
            }
        }
        catch (const TOVIKNS2::OrvaneXMLException& e)
        {
            // Unlike a DOMException, this is passed on even when the signature is optional.
            BASE_LOG_ERROR(responseLogger(), line(Format("Internal parsing error: %1", e)));
            throw;
        }
        catch (const wbem::DOMException& e)
        {
            // Parsing fails before parts is changed, so with an optional signature the first part
            // is still there to become the body.
            if (requirement == E_SIGNATURE_REQUIRED)
            {
                BASE_LOG_ERROR(responseLogger(),
                               line(Format("Failed to parse policy signature: %1", e)));
                throw;
            }
            BASE_LOG_DEBUG(responseLogger(),
                           line(Format("Cannot find signature XML block (not required): %1", e)));
        }
    }
    // Also reached when the reply had no part at all; envelopeText is then empty, whereas a staged
    // reply has it set.
    if (parts.empty())
    {
        BASE_LOG_DEBUG(responseLogger(), line("Detected MP staging while parsing MP response."));
        return r;
    }
    r.body = parts[0];
    // Keeps the order of the remaining parts. Of three parts, an unsigned reply gives the first as
    // body and two extras; a signed one gives the second as body and one extra.
    for (std::size_t i = 1; i < parts.size(); ++i)
    {
        r.extraParts.push_back(parts[i]);
    }
    // Also the way out for E_SIGNATURE_NOT_CHECKED, which leaves signedReply false.
    if (!signedReply)
    {
        if (requirement == E_SIGNATURE_REQUIRED)
        {
            BASE_THROW(TOVIKNS2::KovoLibraryException,
                       "MP response does not contain a required signature.");
        }
        return r;
    }
    try
    {
        BASE_LOG_DEBUG(responseLogger(),
                       line(Format("Attempting to verify the signature [MP=%1,SiteCode=%2] using "
                                   "any known MP certificate.",
                                   r.senderMachine, r.siteCode)));
        // Verification runs over the bytes as received, since a conversion to UTF-8 would change
        // what was signed. It covers body only, not extraParts.
        verifyDocument(keys.mpCertificates(), std::vector<char>(r.body.begin(), r.body.end()),
                       r.signature);
        BASE_LOG_DEBUG(responseLogger(), line("Signature verification succeeded."));
    }
    catch (const VerifyException& e)
    {
        // Adds the machine and site code to the reason but keeps the exception type, so callers
        // catch one type; other exceptions pass unchanged.
        const String text = Format("Failed verifying signature (MP=%1,SiteCode=%2): %3",
                                   r.senderMachine, r.siteCode, e);
        BASE_LOG_ERROR(responseLogger(), line(text));
        BASE_THROW(VerifyException, text.c_str());
    }
    return r;
}
}  // namespace OrvaneKovo
