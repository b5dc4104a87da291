// OrvaneCertificate.cpp - the certificate and key forms, the certificate
// store, and raw signatures (PKCS#7 in OrvaneCertificatePKCS7.cpp, the
// envelope in OrvaneCertificateEnvelope.cpp, the key blobs in
// detail/KeyBlob.cpp).
#include "client-common/OrvaneCertificate.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "base/Format.h"
#include "base/Logger.h"
#include "client-common/HexText.h"
#include "client-common/MPExceptions.h"
#include "client-common/detail/CertificateLog.h"
#include "client-common/detail/KeyBlob.h"
#include "client-common/detail/Now.h"
#include "client-common/detail/OpenSSLHandles.h"
#include "tovikcommon/SSLError.h"

namespace OrvaneKovo
{
BASE_DEFINE_EXCEPTION(Verify)
BASE_DEFINE_EXCEPTION(Encrypt)

using base::Format;
using base::String;
using detail::bioContents;
using detail::BioPtr;
using detail::bytesOf;
using detail::CERTIFICATE_PREFIX;
using detail::certificateLogger;
using detail::certificateName;
using detail::MdCtxPtr;
using detail::PkeyPtr;
using detail::publicKeyBlobToEVP;
using detail::readOnlyBio;
using detail::rsaKeyToBlob;
using TOVIKNS2::getLastSSLError;

namespace
{
// One year less a day: the lifetime of the client's own certificate.
constexpr long NEW_CERT_LIFETIME_SECONDS = 31449600;

// The returned words go into log text and nothing branches on them. The base id folds alias type
// numbers into their main type; an elliptic curve key ends in the default case.
String keyKind(const EVP_PKEY* key)
{
    switch (EVP_PKEY_get_base_id(key))
    {
        case EVP_PKEY_RSA:
            return "SHA1";
        case EVP_PKEY_DSA:
            return "DSA";
        default:
            return "Unsupported";
    }
}

// The public half of a key in a key object of its own.
EVP_PKEY* publicCopy(EVP_PKEY* key)
{
    // With a null output pointer OpenSSL allocates the DER buffer itself, so it has to be released
    // with OPENSSL_free. Passing the key through its public encoding drops the private numbers,
    // which taking another reference to the same key object would not do.
    unsigned char* der = nullptr;
    const int len = i2d_PUBKEY(key, &der);
    if (len <= 0)
    {
        return nullptr;
    }
    // d2i_PUBKEY advances the pointer it is given. Parsing through p keeps der at the start of the
    // buffer for the free below. The caller owns the returned key, which is null when parsing
    // fails.
    const unsigned char* p = der;
    EVP_PKEY* copy = d2i_PUBKEY(nullptr, &p, len);
    OPENSSL_free(der);
    return copy;
}

// Used on both sides of the signature format: finishSigning reverses before writing hex and
// verifySignature reverses after reading it. Changing one side alone makes signatures fail to
// verify.
void reverseInPlace(std::vector<char>& v) { std::reverse(v.begin(), v.end()); }
}  // namespace

OrvaneCertificate::OrvaneCertificate(const String& name) : m_name(name) {}

// Each OpenSSL free function here accepts null, so a partly filled object can be destroyed. The
// key and certificate calls drop one reference, and an object shared through shareCertificate
// lives on in its other holder. sk_X509_free releases the stack alone, not the certificate listed
// in it.
OrvaneCertificate::~OrvaneCertificate()
{
    EVP_PKEY_free(m_publicKey);
    EVP_PKEY_free(m_privateKey);
    X509_free(m_cert);
    sk_X509_free(m_certStack);
    X509_STORE_free(m_certStore);
}

// Loads a PEM certificate and takes the public key out of it. The hex and DER members are not
// filled here; certToHexedString derives them from m_cert.
void OrvaneCertificate::initFromFile(const String& path)
{
    m_fileName = path;
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
    {
        // Saved at once, because building the message may make calls that change errno.
        const int err = errno;
        BASE_THROW(SSLException, Format("Error opening %4 file: %1.  Error (#%2): %3", path, err,
                                        std::strerror(err), m_name));
    }
    X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (cert == nullptr)
    {
        BASE_THROW(SSLException,
                   Format("Error reading %2 from file.  Error = %1", getLastSSLError(), m_name));
    }
    // The old certificate is released only after the new one has parsed, so an unreadable file
    // leaves the previous certificate in place.
    X509_free(m_cert);
    m_cert = cert;
    EVP_PKEY* key = X509_get_pubkey(m_cert);
    if (key == nullptr)
    {
        BASE_THROW(SSLException, Format("Error extracting %2's Public Key.  Error = %1",
                                        getLastSSLError(), m_name));
    }
    // X509_get_pubkey hands out a reference of its own, so the key is owned by this object
    // separately from m_cert and is freed separately.
    EVP_PKEY_free(m_publicKey);
    m_publicKey = key;
    BASE_LOG_DEBUG(certificateLogger(),
                   CERTIFICATE_PREFIX +
                       Format("Found public key for %2 of type: %1", keyKind(m_publicKey), m_name));
    setupCertStore();
}

// Takes the certificate as hex text of its DER form, keeps both the text and the decoded bytes,
// and then sets the parsed certificate, its public key and the store, in that order.
void OrvaneCertificate::initWithCert(const String& hexText)
{
    m_hexedCert = hexText;
    m_certDER = dehexifyString(hexText);
    if (m_certDER.empty())
    {
        BASE_THROW(SSLException, Format("Failed to de-hexify the certificate data for %1", m_name));
    }
    // d2i_X509 moves p past what it reads, so a separate pointer is used and m_certDER keeps its
    // own.
    const unsigned char* p = bytesOf(m_certDER);
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(m_certDER.size()));
    if (cert == nullptr)
    {
        // Called for its effect on OpenSSL's error queue; the text is dropped, since the exception
        // message does not quote it.
        getLastSSLError();
        BASE_THROW(SSLException, Format("Unable to convert hexed data to %1.", m_name));
    }
    X509_free(m_cert);
    m_cert = cert;
    BASE_LOG_DEBUG(
        certificateLogger(),
        CERTIFICATE_PREFIX +
            Format("The %1 was successfully converted to an OpenSSL X509 structure.", m_name));
    EVP_PKEY* key = X509_get_pubkey(m_cert);
    if (key == nullptr)
    {
        getLastSSLError();
        BASE_THROW(SSLException, Format("Error extracting %1's Public Key.", m_name));
    }
    EVP_PKEY_free(m_publicKey);
    m_publicKey = key;
    // The outcome only decides whether a debug line is written. A certificate signed by another
    // key is loaded just the same.
    if (X509_verify(m_cert, m_publicKey) == 1)
    {
        BASE_LOG_DEBUG(certificateLogger(),
                       CERTIFICATE_PREFIX + Format("%1 is self-signed.", m_name));
    }
    getLastSSLError();  // a certificate signed by another key leaves an error behind
    BASE_LOG_DEBUG(certificateLogger(),
                   CERTIFICATE_PREFIX +
                       Format("Found public key of type: %1 for %2", keyKind(m_publicKey), m_name));
    setupCertStore();
}

void OrvaneCertificate::shareCertificate(const OrvaneCertificate& other)
{
    // A source lacking either part leaves this object as it was, without an exception. A caller
    // that needs the certificate has to check for it.
    if (other.m_cert == nullptr || other.m_publicKey == nullptr)
    {
        return;
    }
    m_hexedCert = other.m_hexedCert;
    m_certDER = other.m_certDER;
    // The new reference is taken before the old one is dropped. If both objects already hold the
    // same certificate, or are the same object, freeing first could destroy it while it is still
    // needed. The key below follows the same order.
    X509_up_ref(other.m_cert);
    X509_free(m_cert);
    m_cert = other.m_cert;
    EVP_PKEY_up_ref(other.m_publicKey);
    EVP_PKEY_free(m_publicKey);
    m_publicKey = other.m_publicKey;
    // The stack and store are not shared: each object builds its own around the common
    // certificate.
    setupCertStore();
}

// Sets the public key alone from a hexed key blob. m_cert and its store stay as they are, so this
// is enough for verifySignature and convertToBlob but not for anything that reads the certificate.
void OrvaneCertificate::initWithPublicKey(const String& hexBlob)
{
    m_keyText = hexBlob;
    BASE_LOG_DEBUG(certificateLogger(),
                   CERTIFICATE_PREFIX +
                       Format("Attempting to convert %2's hexed key data: %1", hexBlob, m_name));
    m_keyBlob = dehexifyString(hexBlob);
    PkeyPtr key = publicKeyBlobToEVP(m_keyBlob);
    if (!key)
    {
        const String err = getLastSSLError();
        // A blob can be refused without OpenSSL recording an error; the shorter message then
        // avoids an empty "SSL Error" part.
        if (err.empty())
        {
            BASE_THROW(SSLException, Format("Hexed key data for %2: %1, could not be converted.",
                                            hexBlob, m_name));
        }
        BASE_THROW(SSLException,
                   Format("Hexed key data for %3: %1, could not be converted.  SSL Error: %2",
                          hexBlob, err, m_name));
    }
    EVP_PKEY_free(m_publicKey);
    // release() hands ownership from the smart pointer to the member; with get() the key would be
    // freed at the end of this method while m_publicKey still pointed to it.
    m_publicKey = key.release();
    BASE_LOG_DEBUG(certificateLogger(),
                   CERTIFICATE_PREFIX +
                       Format("Found public key for %2 of type: %1", keyKind(m_publicKey), m_name));
}

// Sets the private key alone, which is what signing needs. The public key is not derived from it,
// so verifying with this object needs a certificate or public key loaded as well.
void OrvaneCertificate::initWithPrivateKey(const String& pemText)
{
    m_keyText = pemText;
    const BioPtr bio = readOnlyBio(pemText.c_str(), pemText.length());
    // An empty pass phrase: an encrypted key fails here instead of falling to
    // OpenSSL's terminal prompt.
    static char noPassPhrase[] = "";
    // Given no callback, OpenSSL uses the last argument as the pass phrase text. A bio that could
    // not be created takes the same error path as a key that does not parse.
    EVP_PKEY* key =
        bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, noPassPhrase) : nullptr;
    if (key == nullptr)
    {
        const String err = getLastSSLError();
        String msg = Format("The key data of %1 could not be converted to a private key.", m_name);
        if (!err.empty())
        {
            msg += "  SSL Error: " + err;
        }
        BASE_THROW(SSLException, msg);
    }
    EVP_PKEY_free(m_privateKey);
    m_privateKey = key;
    BASE_LOG_DEBUG(certificateLogger(),
                   CERTIFICATE_PREFIX + Format("Found private key for %2 of type: %1",
                                               keyKind(m_privateKey), m_name));
}

// Creates a key pair and a self-signed certificate for the machine, then derives the hex form, the
// store and the PEM key text from them. Members are replaced one at a time along the way, so the
// object is ready for use only after a normal return.
void OrvaneCertificate::initWithNewCert(const String& machineName)
{
    X509_free(m_cert);
    m_cert = X509_new();
    if (m_cert == nullptr)
    {
        BASE_THROW(SSLException, Format("Error creating new certificate for %2.  Error = %1",
                                        getLastSSLError(), m_name));
    }
    EVP_PKEY* key = EVP_RSA_gen(1024);
    if (key == nullptr)
    {
        BASE_THROW(SSLException, Format("Error creating new private key bits for %2.  Error = %1",
                                        getLastSSLError(), m_name));
    }
    EVP_PKEY_free(m_privateKey);
    m_privateKey = key;
    // m_publicKey gets a key object without the private half, so code handed that member cannot
    // reach the private key through it.
    EVP_PKEY* pub = publicCopy(m_privateKey);
    if (pub == nullptr)
    {
        BASE_THROW(SSLException, Format("Error creating new public key for %2.  Error = %1",
                                        getLastSSLError(), m_name));
    }
    EVP_PKEY_free(m_publicKey);
    m_publicKey = pub;
    // X.509 version numbers start at zero, so 2 means version 3.
    if (X509_set_version(m_cert, 2) != 1)
    {
        BASE_THROW(SSLException, Format("Error setting version for %2 certificate.  Error = %1",
                                        getLastSSLError(), m_name));
    }
    // One reading of the clock serves for the serial number and both validity dates, so the dates
    // lie exactly one lifetime apart.
    std::time_t now = OrvaneKovo::detail::currentTime().get();
    if (ASN1_INTEGER_set(X509_get_serialNumber(m_cert), static_cast<long>(now)) != 1)
    {
        BASE_THROW(SSLException,
                   Format("Error setting serial number for %2 certificate.  Error = %1",
                          getLastSSLError(), m_name));
    }
    if (X509_time_adj_ex(X509_getm_notBefore(m_cert), 0, 0, &now) == nullptr)
    {
        BASE_THROW(SSLException, Format("Error setting start date for %2 certificate.  Error = %1",
                                        getLastSSLError(), m_name));
    }
    // The second argument counts days and the third seconds. 31449600 / 86400 = 364, so the
    // certificate ends 364 days after its start.
    if (X509_time_adj_ex(X509_getm_notAfter(m_cert), 0, NEW_CERT_LIFETIME_SECONDS, &now) == nullptr)
    {
        BASE_THROW(SSLException, Format("Error setting ending date for %2 certificate.  Error = %1",
                                        getLastSSLError(), m_name));
    }
    // This pointer belongs to m_cert: entries added through it change the certificate directly,
    // and it must not be freed.
    X509_NAME* subject = X509_get_subject_name(m_cert);
    if (subject == nullptr)
    {
        BASE_THROW(SSLException,
                   Format("Error getting subject name out for %2 certificate.  Error = %1",
                          getLastSSLError(), m_name));
    }
    // Position -1 appends and set 0 starts a new name component, so the fixed text comes first and
    // the machine name second. getCertificateIssuer skips this exact text, so the two literals
    // have to change together.
    if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Orvane KOVO"), -1, -1,
                                   0) != 1)
    {
        BASE_THROW(SSLException,
                   Format("Error setting subject name for %2 certificate.  Error = %1",
                          getLastSSLError(), m_name));
    }
    // OpenSSL limits a common name to 64 characters; a longer machine name ends in the exception
    // below.
    if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(machineName.c_str()),
                                   static_cast<int>(machineName.length()), -1, 0) != 1)
    {
        BASE_THROW(SSLException,
                   Format("Error setting subject name's machine name (%3) for %2 certificate.  "
                          "Error = %1",
                          getLastSSLError(), m_name, machineName));
    }
    // Issuer and subject are the same name, as a self-signed certificate requires. The name is
    // copied, so it has to be complete by now.
    if (X509_set_issuer_name(m_cert, subject) != 1)
    {
        BASE_THROW(SSLException, Format("Error setting issuer name for %2 certificate.  Error = %1",
                                        getLastSSLError(), m_name));
    }
    if (X509_set_pubkey(m_cert, m_publicKey) != 1)
    {
        BASE_THROW(SSLException, Format("Error setting public key for %2 certificate.  Error = %1",
                                        getLastSSLError(), m_name));
    }
    // The signature covers the names, dates, serial number and public key, so a field set after
    // this call would make the X509_verify check below fail.
    if (X509_sign(m_cert, m_privateKey, EVP_sha1()) <= 0)
    {
        BASE_THROW(SSLException,
                   Format("Error signing %2 certificate.  Error = %1", getLastSSLError(), m_name));
    }
    // Has to follow the signing, because the DER form includes the signature.
    certToHexedString();
    setupCertStore();

    const BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio)
    {
        BASE_THROW(SSLException,
                   Format("Could not allocate memory for private key of %1.", m_name));
    }
    // No cipher is given, so the PEM text is unencrypted and initWithPrivateKey can read it back
    // with its empty pass phrase.
    if (PEM_write_bio_PrivateKey(bio.get(), m_privateKey, nullptr, nullptr, 0, nullptr, nullptr) !=
        1)
    {
        BASE_THROW(SSLException, Format("Could not serialize private key for %1.  Error: %2",
                                        m_name, getLastSSLError()));
    }
    const String pem = bioContents(bio.get());
    if (pem.empty())
    {
        BASE_THROW(SSLException,
                   Format("Could not get at serialized private key for %1.  Error: %2", m_name,
                          getLastSSLError()));
    }
    m_keyText = pem;
    // Checks the finished certificate against the separate public copy, which also proves that the
    // copy matches the key that signed.
    if (X509_verify(m_cert, m_publicKey) != 1)
    {
        const String msg =
            Format("Failed to verify self-signed certificate: %1", getLastSSLError());
        BASE_LOG_ERROR(certificateLogger(), CERTIFICATE_PREFIX + msg);
        BASE_THROW(SSLException, msg);
    }
    BASE_LOG_DEBUG(certificateLogger(),
                   CERTIFICATE_PREFIX + "Self signed certificate created and verified.");
}

// Rebuilds the stack and store around m_cert and has to run whenever m_cert is replaced. Failures
// are logged and not thrown, so after an otherwise successful load either member can be null, or
// the store can lack the certificate.
void OrvaneCertificate::setupCertStore()
{
    // A certificate set again on this object replaces the one its stack and
    // store held, so its own signatures verify and the old one's do not.
    sk_X509_free(m_certStack);
    m_certStack = nullptr;
    X509_STORE_free(m_certStore);
    m_certStore = nullptr;
    if (m_cert == nullptr)
    {
        return;
    }
    m_certStack = sk_X509_new_null();
    if (m_certStack == nullptr)
    {
        BASE_LOG_ERROR(certificateLogger(),
                       CERTIFICATE_PREFIX + Format("Could Not Create Certificate Stack.  Error: %1",
                                                   getLastSSLError()));
        return;
    }
    // The stack gets the bare pointer and no reference of its own. That is why it is freed with
    // sk_X509_free: sk_X509_pop_free would release a certificate that m_cert owns.
    sk_X509_push(m_certStack, m_cert);
    m_certStore = X509_STORE_new();
    if (m_certStore == nullptr)
    {
        BASE_LOG_ERROR(certificateLogger(),
                       CERTIFICATE_PREFIX + Format("Could Not Create Certificate Store.  Error: %1",
                                                   getLastSSLError()));
        return;
    }
    // Unlike the stack, the store takes its own reference and gives it back in X509_STORE_free.
    if (X509_STORE_add_cert(m_certStore, m_cert) != 1)
    {
        BASE_LOG_ERROR(certificateLogger(),
                       CERTIFICATE_PREFIX +
                           Format("Could Not Add Certificate to Certificate Store.  Error: %1",
                                  getLastSSLError()));
    }
}

void OrvaneCertificate::certToHexedString()
{
    if (m_cert == nullptr)
    {
        return;
    }
    // The self-signed test costs a public key operation and feeds only the log line, so it is
    // skipped unless debug logging is on.
    if (certificateLogger().isDebugEnabled())
    {
        const bool selfSigned = m_publicKey != nullptr && X509_verify(m_cert, m_publicKey) == 1;
        getLastSSLError();
        BASE_LOG_DEBUG(certificateLogger(),
                       CERTIFICATE_PREFIX +
                           (selfSigned ? "Cert is self signed." : "Cert is not self signed."));
    }
    // A null pointer makes i2d_X509 allocate the buffer, to be released with OPENSSL_free. On
    // failure nothing is copied, and the hex text is then made from an empty vector instead of the
    // previous certificate.
    unsigned char* der = nullptr;
    const int len = i2d_X509(m_cert, &der);
    m_certDER.clear();
    if (len > 0)
    {
        m_certDER.assign(der, der + len);
    }
    OPENSSL_free(der);
    m_hexedCert = hexifyData(m_certDER);
    BASE_LOG_DEBUG(certificateLogger(),
                   CERTIFICATE_PREFIX + Format("Leaving certToHex.  Certificate: %1", m_hexedCert));
}

// Reads the subject name, which in certificates from initWithNewCert is also the issuer name. The
// result is the last entry that is not one of the two skipped texts: "Orvane KOVO" followed by
// "host1" gives "host1". With no other entry, or no certificate, it is empty.
String OrvaneCertificate::getCertificateIssuer() const
{
    if (m_cert == nullptr)
    {
        BASE_LOG_DEBUG(certificateLogger(),
                       CERTIFICATE_PREFIX + "No issuer possible.  Certificate is NULL");
        return String();
    }
    BASE_LOG_DEBUG(certificateLogger(),
                   CERTIFICATE_PREFIX + "Attempting to get issuer for certificate");
    const X509_NAME* subject = X509_get_subject_name(m_cert);
    String result;
    const int count = subject != nullptr ? X509_NAME_entry_count(subject) : 0;
    for (int i = 0; i < count; ++i)
    {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
        if (entry == nullptr)
        {
            BASE_LOG_DEBUG(certificateLogger(),
                           CERTIFICATE_PREFIX + Format("Unable to find name entry at index %1", i));
            continue;
        }
        const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
        if (data == nullptr)
        {
            BASE_LOG_DEBUG(
                certificateLogger(),
                CERTIFICATE_PREFIX + Format("Failed to get entry string for index %1", i));
            continue;
        }
        // ASN.1 strings carry a length and need not end in a zero byte, so the length is passed
        // along.
        const String text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                          static_cast<std::size_t>(ASN1_STRING_length(data)));
        BASE_LOG_DEBUG(certificateLogger(),
                       CERTIFICATE_PREFIX + Format("Found string entry \"%1\"", text));
        if (text == "SMS" || text == "Orvane KOVO")
        {
            BASE_LOG_DEBUG(certificateLogger(),
                           CERTIFICATE_PREFIX + Format("Skipping entry string \"%1\".", text));
            continue;
        }
        // No break here: a later entry replaces an earlier one, so "SMS", "a", "b" gives "b".
        result = text;
    }
    BASE_LOG_DEBUG(certificateLogger(),
                   CERTIFICATE_PREFIX + Format("Returning issuer as \"%1\"", result));
    return result;
}

// Keeps the text and its decoded bytes in step. The bytes stay in the order of the text; the
// reversal done by verifySignature is not applied here.
void OrvaneCertificate::setSignature(const String& hexText)
{
    m_signature = hexText;
    m_signatureBytes = dehexifyString(hexText);
}

std::vector<char> OrvaneCertificate::convertToBlob(BlobTypes type) const
{
    // The blob is built from the public key, so a loaded private key alone is not enough.
    if (m_publicKey == nullptr)
    {
        BASE_THROW(SSLException, Format("Cannot convert to blob: %1 has not been loaded.", m_name));
    }
    return rsaKeyToBlob(m_publicKey, type);
}

bool OrvaneCertificate::operator==(const OrvaneCertificate& other) const
{
    return m_hexedCert == other.m_hexedCert || m_keyText == other.m_keyText;
}

// ---- raw signatures

void OrvaneCertificate::startSigning(EVP_MD_CTX& ctx, const EVP_MD* digest) const
{
    // Signing takes three steps on one context: this one, addDataToSignature once or more, then
    // finishSigning. The caller owns the context throughout.
    BASE_LOG_DEBUG(certificateLogger(), CERTIFICATE_PREFIX + "Beginning signature");
    if (m_privateKey == nullptr)
    {
        BASE_THROW(SSLException, "No private key. Cannot sign.");
    }
    // EVP_DigestInit clears whatever the context held before, so data added before this call does
    // not count.
    if (EVP_DigestInit(&ctx, digest) != 1)
    {
        BASE_THROW(SSLException, Format("Failed to start signing: %1", getLastSSLError()));
    }
}

// Pieces are hashed as one stream: adding "ab" and then "cd" gives the same signature as adding
// "abcd".
void OrvaneCertificate::addDataToSignature(EVP_MD_CTX& ctx, const void* data,
                                           std::size_t length) const
{
    BASE_LOG_DEBUG(
        certificateLogger(),
        CERTIFICATE_PREFIX + Format("Adding %1 bytes of data to the signature.", length));
    if (EVP_DigestUpdate(&ctx, data, length) != 1)
    {
        BASE_THROW(SSLException, Format("Failed to add data to signature: %1", getLastSSLError()));
    }
}

void OrvaneCertificate::finishSigning(EVP_MD_CTX& ctx, String& out) const
{
    BASE_LOG_DEBUG(certificateLogger(), CERTIFICATE_PREFIX + "Completing signature");
    // Checked again because the steps are separate calls. The context is reset on this path too,
    // so a caller never gets it back half used.
    if (m_privateKey == nullptr)
    {
        EVP_MD_CTX_reset(&ctx);
        BASE_THROW(SSLException, "No private key. Cannot sign.");
    }
    try
    {
        // EVP_PKEY_get_size is an upper bound; len receives the real length.
        std::vector<char> sig(static_cast<std::size_t>(EVP_PKEY_get_size(m_privateKey)), 0);
        unsigned int len = 0;
        const int rc =
            EVP_SignFinal(&ctx, reinterpret_cast<unsigned char*>(sig.data()), &len, m_privateKey);
        // Comes before the result is examined, so success and failure both leave a cleared
        // context.
        EVP_MD_CTX_reset(&ctx);
        if (rc <= 0)
        {
            BASE_THROW(VerifyException,
                       Format("Could not create signature using %1.  Error: %2",
                              certificateName(m_namePrefix, m_name), getLastSSLError()));
        }
        BASE_LOG_DEBUG(certificateLogger(),
                       CERTIFICATE_PREFIX + Format("%1 successfully created signature.",
                                                   certificateName(m_namePrefix, m_name)));
        // Cutting to the real length must precede the reversal. With 3 bytes written into a buffer
        // of 5, reversing first would move the 2 unused zeros to the front, and the cut would then
        // keep those and lose signature bytes.
        sig.resize(len);
        reverseInPlace(sig);
        // Reached only with a finished signature, so a failure leaves the caller's text unchanged.
        // Signature bytes A1 B2 C3 are written in the order C3 B2 A1.
        out = hexifyData(sig);
        BASE_LOG_DEBUG(certificateLogger(), CERTIFICATE_PREFIX + "Signature complete");
    }
    catch (const std::bad_alloc&)
    {
        EVP_MD_CTX_reset(&ctx);
        BASE_THROW(SSLException, Format("Unable to allocate memory for signature using %1.",
                                        certificateName(m_namePrefix, m_name)));
    }
}

void OrvaneCertificate::throwNoContext()
{
    BASE_THROW(SSLException, "Unable to allocate a digest context.");
}

// Runs the three signing steps over one text in a context of its own, which the smart pointer
// frees on each way out.
void OrvaneCertificate::sign(const String& text, String& out, const EVP_MD* digest) const
{
    BASE_LOG_DEBUG(certificateLogger(),
                   CERTIFICATE_PREFIX + Format("Signing a doc of %1 bytes.", text.length()));
    const MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx)
    {
        BASE_THROW(SSLException, Format("Unable to allocate memory for signature using %1.",
                                        certificateName(m_namePrefix, m_name)));
    }
    try
    {
        startSigning(*ctx, digest);
        // The explicit length brings zero bytes inside the text into the signature as well.
        addDataToSignature(*ctx, text.c_str(), text.length());
        finishSigning(*ctx, out);
    }
    catch (const SSLException& e)
    {
        BASE_LOG_ERROR(certificateLogger(), CERTIFICATE_PREFIX + Format("Signature failed: %1", e));
        throw;
    }
}

// Expects a context that already holds the digest of the data, started with the algorithm used for
// signing. The context is reset whatever the outcome, so a second check needs the data hashed
// again. A normal return is the only sign of success.
void OrvaneCertificate::verifySignature(EVP_MD_CTX& ctx, const String& signature) const
{
    std::vector<char> sig = dehexifyString(signature);
    reverseInPlace(sig);
    BASE_LOG_DEBUG(certificateLogger(), CERTIFICATE_PREFIX + "Verifying document signature.");
    // A missing public key is turned into an error result, so it ends in the same exception as a
    // bad signature and OpenSSL is not called with a null key.
    const int rc = m_publicKey == nullptr
                       ? -1
                       : EVP_VerifyFinal(&ctx, bytesOf(sig), static_cast<unsigned int>(sig.size()),
                                         m_publicKey);
    EVP_MD_CTX_reset(&ctx);
    // EVP_VerifyFinal returns 1 for a match, 0 for a mismatch and a negative value for an error.
    // Testing for "not zero" would let errors pass as matches.
    if (rc != 1)
    {
        BASE_THROW(VerifyException,
                   Format("Could not verify signature using %1.  Error: %2",
                          certificateName(m_namePrefix, m_name), getLastSSLError()));
    }
    BASE_LOG_DEBUG(certificateLogger(),
                   CERTIFICATE_PREFIX + Format("%1 successfully verified signature.",
                                               certificateName(m_namePrefix, m_name)));
}

namespace
{
// Common end of the three verify overloads: hashes the bytes in a fresh context and leaves the
// decision, and the exception on failure, to verifySignature.
void verifyBytes(const OrvaneCertificate& cert, const void* data, std::size_t length,
                 const String& signature, const EVP_MD* digest)
{
    const MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx)
    {
        BASE_THROW(VerifyException, "Could not verify signature: out of memory.");
    }
    // A digest that does not start ends in the verification's own failure.
    if (EVP_DigestInit(ctx.get(), digest) == 1 && length > 0)
    {
        // Skipped for empty data, whose pointer may be null. The digest of zero bytes is still
        // compared, so a signature made over empty text can verify.
        EVP_DigestUpdate(ctx.get(), data, length);
    }
    cert.verifySignature(*ctx, signature);
}
}  // namespace

void OrvaneCertificate::verify(const String& data, const String& signature,
                               const EVP_MD* digest) const
{
    verifyBytes(*this, data.c_str(), data.length(), signature, digest);
}

void OrvaneCertificate::verify(const std::vector<char>& data, const String& signature,
                               const EVP_MD* digest) const
{
    verifyBytes(*this, data.data(), data.size(), signature, digest);
}

void OrvaneCertificate::verify(const base::Array<char>& data, const String& signature,
                               const EVP_MD* digest) const
{
    // Copied into a vector because verifyBytes needs one contiguous block with a pointer and a
    // length.
    const std::vector<char> bytes(data.begin(), data.end());
    verifyBytes(*this, bytes.data(), bytes.size(), signature, digest);
}

// Compares names exactly and stops at the first match, so of two entries with one name the earlier
// wins. Without a match it returns false and leaves out unchanged.
bool findCertificateByName(const MPCerts& certs, const String& name, MPSecurityData& out)
{
    for (const MPSecurityData& entry : certs)
    {
        if (entry.m_mpName == name)
        {
            out = entry;
            return true;
        }
    }
    return false;
}
}  // namespace OrvaneKovo
