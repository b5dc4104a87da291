// OrvaneCertificatePKCS7.cpp - detached PKCS#7 signatures: made with the
// private key and certificate, verified against the certificate alone.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>

#include <vector>

#include "base/Format.h"
#include "base/Logger.h"
#include "client-common/HexText.h"
#include "client-common/MPExceptions.h"
#include "client-common/OrvaneCertificate.h"
#include "client-common/detail/CertificateLog.h"
#include "client-common/detail/OpenSSLHandles.h"
#include "tovikcommon/SSLError.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;
using detail::bioContents;
using detail::BioPtr;
using detail::bytesOf;
using detail::CERTIFICATE_PREFIX;
using detail::certificateLogger;
using detail::certificateName;
using detail::Pkcs7Ptr;
using detail::readOnlyBio;
using TOVIKNS2::getLastSSLError;

// Makes and checks detached PKCS#7 signatures carried as hex DER. The byte overload of signPKCS7
// wraps its data in a BIO and calls the stream overload, which requires private key, stack and
// certificate before it signs. Both verifyPKCS7 overloads run through verifyDetached, and a
// SignatureForm value selects how failures are reported. A signature carries neither the data nor
// the signer's certificate, so the verifying side must supply both: the same bytes, and an object
// whose m_certStack holds that certificate.
String OrvaneCertificate::signPKCS7(BIO* input, const EVP_MD* /*digest*/) const
{
    // Only the first gap is reported, in the order private key, stack, certificate. The stack is
    // required here although the signing calls below do not use it.
    const char* missing = nullptr;
    if (m_privateKey == nullptr)
    {
        missing = "private key";
    }
    else if (m_certStack == nullptr)
    {
        missing = "certificate stack";
    }
    else if (m_cert == nullptr)
    {
        missing = "certificate";
    }
    if (missing != nullptr)
    {
        const String msg = Format("Cannot create signed pkcs7 data: %1 is NULL", missing);
        BASE_LOG_ERROR(certificateLogger(), CERTIFICATE_PREFIX + msg);
        BASE_THROW(SSLException, msg);
    }
    // These flags fix what the other side receives: no certificate, no copy of the data, and no
    // attributes, so the signature covers the content digest directly. PKCS7_BINARY signs the
    // bytes as they are, without line-end translation.
    const int flags =
        PKCS7_NOCERTS | PKCS7_DETACHED | PKCS7_BINARY | PKCS7_NOATTR | PKCS7_NOSMIMECAP;
    // OpenSSL would pick SHA-256 by itself; the site expects SHA-1.
    Pkcs7Ptr p7(PKCS7_sign(nullptr, nullptr, nullptr, nullptr, flags | PKCS7_PARTIAL));
    // The order matters: PKCS7_PARTIAL leaves the structure open, the signer is then added with
    // its digest, and PKCS7_final reads the stream and signs. Adding the signer fails when the
    // private key does not belong to m_cert.
    if (!p7 ||
        PKCS7_sign_add_signer(p7.get(), m_cert, m_privateKey, EVP_sha1(), flags) == nullptr ||
        PKCS7_final(p7.get(), input, flags) != 1)
    {
        // One message stands for a failure in any of the three steps. The OpenSSL reason goes to
        // the log only, not into the exception.
        const String msg =
            Format("Cannot create signed pkcs7 data: %1 is NULL", "generated signature");
        BASE_LOG_ERROR(certificateLogger(),
                       CERTIFICATE_PREFIX + msg + "  Error: " + getLastSSLError());
        BASE_THROW(SSLException, msg);
    }
    const BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || i2d_PKCS7_bio(out.get(), p7.get()) != 1)
    {
        const String msg =
            Format("Cannot create signed pkcs7 data: %1 is NULL", "output (conversion) bio");
        BASE_LOG_ERROR(certificateLogger(), CERTIFICATE_PREFIX + msg);
        BASE_THROW(SSLException, msg);
    }
    // DER can contain zero bytes, so the copy is bounded by the length and not by a terminator.
    const String der = bioContents(out.get());
    return hexifyData(std::vector<char>(der.c_str(), der.c_str() + der.length()));
}

// Gives in-memory data the same path as a stream. The BIO is made first, so an allocation failure
// is reported ahead of a missing key or certificate.
String OrvaneCertificate::signPKCS7(const void* data, std::size_t length,
                                    const EVP_MD* digest) const
{
    const BioPtr bio = readOnlyBio(data, length);
    if (!bio)
    {
        const String msg = "Cannot create signed pkcs7 data: mem BIO could not be allocated.";
        BASE_LOG_ERROR(certificateLogger(), CERTIFICATE_PREFIX + msg);
        BASE_THROW(SSLException, msg);
    }
    return signPKCS7(bio.get(), digest);
}

namespace
{
// Tells verifyDetached which overload called it. It changes exception types, message wording and
// the closing log line, but not the check itself: an unreadable signature is an SSLException for
// Bytes and a VerifyException for Text.
enum class SignatureForm
{
    Bytes,
    Text
};

// knownDigests: every digest a signed structure names (its list and each
// signer's) is one OpenSSL can compute.
bool knownDigests(PKCS7* p7)
{
    // d is a union, so d.sign has meaning only for signedData; the caller tests the type before
    // calling.
    const STACK_OF(X509_ALGOR)* algorithms = p7->d.sign ? p7->d.sign->md_algs : nullptr;
    for (int i = 0; algorithms != nullptr && i < sk_X509_ALGOR_num(algorithms); ++i)
    {
        if (EVP_get_digestbyobj(sk_X509_ALGOR_value(algorithms, i)->algorithm) == nullptr)
            return false;
    }
    // A structure without signers passes this function, since there is no digest to object to;
    // PKCS7_verify then rejects it.
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
    for (int i = 0; signers != nullptr && i < sk_PKCS7_SIGNER_INFO_num(signers); ++i)
    {
        const PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(signers, i);
        if (si->digest_alg == nullptr || EVP_get_digestbyobj(si->digest_alg->algorithm) == nullptr)
            return false;
    }
    return true;
}

// Failures are reported in a fixed order: unreadable signature, missing certificate, unknown
// digest, then the verification itself. A normal return is the only sign of success.
void verifyDetached(const OrvaneCertificate& cert, const void* data, std::size_t length,
                    const String& signature, SignatureForm form)
{
    BASE_LOG_DEBUG(certificateLogger(), CERTIFICATE_PREFIX + "Decoding the pkcs7 structure...");
    const std::vector<char> der = dehexifyString(signature);
    const unsigned char* p = bytesOf(der);
    // d2i_PKCS7 advances the pointer it is given, so it works on p and not on the vector. Text
    // that yields no bytes skips the parse and is reported like a malformed structure.
    const Pkcs7Ptr p7(der.empty() ? nullptr
                                  : d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
    if (!p7)
    {
        const String err = getLastSSLError();
        if (form == SignatureForm::Bytes)
        {
            BASE_THROW(SSLException, Format("Signature was not in PKCS7 format.  Error: %1", err));
        }
        BASE_THROW(VerifyException, Format("Signature was not in s/mime format: %1", err));
    }
    // These messages only describe the structure. One that is not signedData goes on from here and
    // is turned down by the type test before PKCS7_verify.
    if (certificateLogger().isDebugEnabled())
    {
        BASE_LOG_DEBUG(certificateLogger(), CERTIFICATE_PREFIX + "Converted the pkcs7 data.");
        BASE_LOG_DEBUG(
            certificateLogger(),
            CERTIFICATE_PREFIX + (PKCS7_type_is_signed(p7.get()) ? "Signature is signed."
                                                                 : "Signature is NOT signed."));
        BASE_LOG_DEBUG(certificateLogger(),
                       CERTIFICATE_PREFIX + (PKCS7_type_is_signedAndEnveloped(p7.get())
                                                 ? ".. and is furthermore enveloped."
                                                 : "Signature is NOT enveloped."));
    }
    if (cert.m_cert == nullptr)
    {
        BASE_THROW(VerifyException,
                   form == SignatureForm::Bytes
                       ? "No valid certificate on board with which to validate signature."
                       : "No valid certificate on board:");
    }
    const BioPtr content = readOnlyBio(data, length);
    // A digest that OpenSSL does not know is refused here: PKCS7_verify
    // leaves memory behind on that path.
    if (PKCS7_type_is_signed(p7.get()) && !knownDigests(p7.get()))
    {
        BASE_THROW(VerifyException,
                   "Failed verification of trk pkcs7 data: unknown digest algorithm");
    }
    // The certificate this object holds is the trust anchor: no chain, and
    // no certificate carried inside the structure may name the signer.
    const int rc = content && PKCS7_type_is_signed(p7.get())
                       ? PKCS7_verify(p7.get(), cert.m_certStack, cert.m_certStore, content.get(),
                                      nullptr, PKCS7_NOCHAIN | PKCS7_NOINTERN)
                       : 0;
    // rc is 0 without any call to PKCS7_verify when the content BIO is missing or the structure is
    // not signedData. Otherwise OpenSSL looks the signer up in m_certStack by issuer and serial
    // number, so a signature by another certificate fails even if it is sound in itself.
    if (rc != 1)
    {
        BASE_THROW(VerifyException,
                   Format("Failed verification of trk pkcs7 data: %1", getLastSSLError()));
    }
    if (form == SignatureForm::Bytes)
    {
        BASE_LOG_DEBUG(
            certificateLogger(),
            CERTIFICATE_PREFIX +
                Format("Verified data using %1.", certificateName(cert.m_namePrefix, cert.m_name)));
    }
    else
    {
        BASE_LOG_DEBUG(certificateLogger(),
                       CERTIFICATE_PREFIX + Format("Verified data using %1.", cert.m_name));
    }
}
}  // namespace

void OrvaneCertificate::verifyPKCS7(const std::vector<char>& data, const String& signature) const
{
    verifyDetached(*this, data.data(), data.size(), signature, SignatureForm::Bytes);
}

// The text is checked as its stored bytes, with no conversion of encoding or line ends, so it must
// match byte for byte what was signed.
void OrvaneCertificate::verifyPKCS7(const String& data, const String& signature) const
{
    verifyDetached(*this, data.c_str(), data.length(), signature, SignatureForm::Text);
}
}  // namespace OrvaneKovo
