// OrvaneCertificate.h - one X.509 certificate and/or RSA key pair, with the
// text forms the system stores and exchanges, and the signing, verification
// and encryption done with it.
//
//   CertificateRef cert(new OrvaneCertificate("Management Point Verification Certificate"));
//   cert->initWithCert(hexDer);                      // throws SSLException
//   cert->verifyPKCS7(decryptionDer, signatureHex);  // throws VerifyException
//
//   CertificateRef client(new OrvaneCertificate("Client's Self-Signed Certificate"));
//   client->initWithNewCert(hostName);   // RSA-1024, SHA-1, CN "Orvane KOVO" + CN host
//   String sig;
//   client->sign(body, sig, EVP_sha1()); // reversed-byte hex, 256 digits
//
// Text forms: a certificate as upper-case hex of its DER bytes
// (m_hexedCert), a public key as hex of a CryptoAPI public-key blob, a
// private key as unencrypted PEM text (m_keyText). The private key text is a
// secret: no operation writes it to a log line or an exception message.
//
// Initialisation: construct with a display name, then exactly one of
// initFromFile, initWithCert, initWithPublicKey, initWithNewCert, or
// initWithPrivateKey followed by initWithCert on the same object (a stored
// pair). A failed initialisation throws SSLException and leaves the object
// partly filled; discard it. Applying another form to an initialised object
// replaces the handles that form sets and releases the ones it replaces.
//
// Raw signatures (sign, finishSigning, verify, verifySignature) are PKCS#1
// v1.5 over the caller's digest, carried as hex with the bytes reversed
// (least significant first). PKCS#7 signatures (signPKCS7, verifyPKCS7) are
// detached signedData as hex DER, SHA-1, no certificates, no attributes;
// verification trusts exactly this object's certificate. encryptPKCS7 makes
// DER envelopedData (DES-EDE3-CBC) to this object's certificate; decrypt
// opens an RSA-wrapped DES-EDE3 key plus CBC ciphertext with a zero IV.
//
// Errors: initialisation forms and convertToBlob throw SSLException;
// failed verifications throw VerifyException; encryption and decryption
// throw EncryptException; the other members never fail.
// Ownership: the object owns its OpenSSL handles; the stack holds m_cert
// without owning it. Digest contexts passed by reference belong to the
// caller and must come from EVP_MD_CTX_new.
// Thread-safety: fill an object on one thread before sharing it through
// CertificateRef; afterwards every member here only reads it. OpenSSL
// error texts are those of the calling thread.
//
// Sources: OrvaneCertificate.cpp (the forms, the store, raw signatures),
// OrvaneCertificatePKCS7.cpp (PKCS#7 signatures), OrvaneCertificateEnvelope.cpp
// (encryption and decryption), detail/KeyBlob.h (the public-key blobs).
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <vector>

#include "base/Array.h"
#include "base/Exception.h"
#include "base/Reference.h"
#include "base/String.h"
#include "client-common/Export.h"

namespace OrvaneKovo
{
// The log category of the certificate declarations. Nothing logs under it
// yet: OrvaneCertificate logs under "wex.certificate", and each source that
// works with certificates under its own category.
inline constexpr const char* CERTIFICATE_LOG_CATEGORY = "wex.common.certificate";

// A failed signature verification.
BASE_DECLARE_EXCEPTION(Verify);
// A failed encryption or decryption.
BASE_DECLARE_EXCEPTION(Encrypt);

class KOVO_API OrvaneCertificate
{
public:
    // The key algorithm id written into a public-key blob.
    enum BlobTypes
    {
        SignatureKeyBlob = 0,  // 0x00002400
        KeyExchangeBlob = 1    // 0x0000A400
    };

    explicit OrvaneCertificate(const base::String& name);
    virtual ~OrvaneCertificate();
    OrvaneCertificate(const OrvaneCertificate&) = delete;
    OrvaneCertificate& operator=(const OrvaneCertificate&) = delete;

    // initFromFile: one PEM certificate from the file at path; fills
    // m_fileName, m_cert, m_publicKey, the stack and the store.
    // Throws SSLException (file not opened, not a certificate, no key).
    void initFromFile(const base::String& path);
    // initWithCert: a certificate from hex DER text (case and non-hex
    // characters ignored); fills m_hexedCert, m_certDER, m_cert, m_publicKey,
    // stack and store. Throws SSLException "Failed to de-hexify the
    // certificate data for <name>" (no digits), "Unable to convert hexed
    // data to <name>." (not DER X.509), or when the key cannot be taken.
    void initWithCert(const base::String& hexText);
    // shareCertificate: what initWithCert of other's m_hexedCert gives, from
    // other (initialised with a certificate) without parsing it again: the
    // certificate object is shared (reference counted), the stack and store
    // are this object's own. Nothing when other has no certificate; never
    // throws.
    void shareCertificate(const OrvaneCertificate& other);
    // initWithPublicKey: a public key from the hex of a CryptoAPI
    // public-key blob; fills m_keyText, m_keyBlob (kept even on failure) and
    // m_publicKey. Throws SSLException when the blob gives no key.
    void initWithPublicKey(const base::String& hexBlob);
    // initWithPrivateKey: an unencrypted PEM private key (PKCS#8 or
    // traditional); fills m_keyText and m_privateKey. Throws SSLException;
    // the message never holds the key text.
    void initWithPrivateKey(const base::String& pemText);
    // initWithNewCert: a fresh RSA-1024 key (e = 65537) and a self-signed
    // SHA-1 certificate: v3, serial = now in seconds, valid 31,449,600 s
    // from now, subject and issuer CN "Orvane KOVO" then CN machineName.
    // Fills every certificate and key field; m_keyText gets the PEM
    // private key. Throws SSLException.
    void initWithNewCert(const base::String& machineName);

    // setupCertStore: builds m_certStack and m_certStore around m_cert,
    // once (nothing when a stack exists or there is no certificate).
    // Failures are logged; never throws.
    void setupCertStore();
    // certToHexedString: m_certDER and m_hexedCert from m_cert.
    void certToHexedString();
    // getCertificateIssuer: the data of the last subject entry that is
    // neither "SMS" nor "Orvane KOVO" (exact), taken by its own length;
    // empty without a certificate or such an entry. Never throws.
    base::String getCertificateIssuer() const;
    // setSignature: m_signature = text, m_signatureBytes = its bytes.
    void setSignature(const base::String& hexText);
    // convertToBlob: m_publicKey as a CryptoAPI public-key blob (20 + n
    // bytes). Throws SSLException without a public key, for a key that is
    // not RSA, or for an exponent of more than 4 bytes.
    std::vector<char> convertToBlob(BlobTypes type) const;

    // Equal when the certificate texts are equal, or else the key texts.
    bool operator==(const OrvaneCertificate& other) const;
    bool operator!=(const OrvaneCertificate& other) const { return !(*this == other); }

    // Raw signatures. startSigning throws SSLException "No private key.
    // Cannot sign." without a private key (the context untouched), or when
    // the digest does not start; addDataToSignature throws SSLException;
    // finishSigning replaces out with the reversed-hex signature, always
    // resets the context, and throws VerifyException when signing fails.
    void startSigning(EVP_MD_CTX& ctx, const EVP_MD* digest) const;
    void addDataToSignature(EVP_MD_CTX& ctx, const void* data, std::size_t length) const;
    void finishSigning(EVP_MD_CTX& ctx, base::String& out) const;
    // sign: the three steps over the text's bytes on a context of its own.
    void sign(const base::String& text, base::String& out, const EVP_MD* digest) const;
    // sign: the signature text of the bytes [begin, end), fed one value at
    // a time, on a context of its own. Throws as the three steps do
    // (SSLException when the context cannot be had).
    template <class Iterator>
    base::String sign(Iterator begin, Iterator end, const EVP_MD* digest) const
    {
        struct Context
        {
            EVP_MD_CTX* p = EVP_MD_CTX_new();
            ~Context() { EVP_MD_CTX_free(p); }
        } ctx;
        if (ctx.p == nullptr)
        {
            throwNoContext();
        }
        startSigning(*ctx.p, digest);
        for (Iterator it = begin; it != end; ++it)
        {
            addDataToSignature(*ctx.p, *it);
        }
        base::String out;
        finishSigning(*ctx.p, out);
        return out;
    }
    // addDataToSignature: the bytes of one value (one byte for a char).
    template <class T>
    void addDataToSignature(EVP_MD_CTX& ctx, const T& value) const
    {
        addDataToSignature(ctx, static_cast<const void*>(&value), sizeof value);
    }
    // verifySignature: checks the reversed-hex signature (any case, non-hex
    // characters ignored) against the digest in ctx with m_publicKey;
    // always resets the context; throws VerifyException "Could not verify
    // signature using <prefix> <name>.  Error: ..." unless it matches.
    void verifySignature(EVP_MD_CTX& ctx, const base::String& signature) const;
    // verify: digest of the data, then verifySignature.
    void verify(const base::String& data, const base::String& signature,
                const EVP_MD* digest) const;
    void verify(const std::vector<char>& data, const base::String& signature,
                const EVP_MD* digest) const;
    void verify(const base::Array<char>& data, const base::String& signature,
                const EVP_MD* digest) const;

    // PKCS#7 detached signatures. signPKCS7 reads the stream to its end and
    // returns hex DER signedData (SHA-1 whatever digest is given, which is
    // not used); throws SSLException "Cannot create signed pkcs7 data: <what>
    // is NULL" without private key, stack or certificate, or when signing
    // fails.
    base::String signPKCS7(BIO* input, const EVP_MD* digest) const;
    base::String signPKCS7(const void* data, std::size_t length, const EVP_MD* digest) const;
    // verifyPKCS7: returns when the hex DER signedData is a good signature
    // by m_cert over the data. Byte form: SSLException "Signature was not in
    // PKCS7 format.  Error: ..." for an unreadable signature; text form:
    // VerifyException "Signature was not in s/mime format: ...". Both throw
    // VerifyException without a certificate, and "Failed verification of
    // trk pkcs7 data: ..." for a bad signature or another signer.
    void verifyPKCS7(const std::vector<char>& data, const base::String& signature) const;
    void verifyPKCS7(const base::String& data, const base::String& signature) const;

    // Encryption. encryptFinal replaces out with DER envelopedData
    // (DES-EDE3-CBC, binary) of the stream's bytes to the certificates of
    // the stack; throws EncryptException. encryptPKCS7 does it over the
    // text's bytes, or over 16-bit units laid out low byte first (an empty
    // array throws base::ArrayOutOfBoundsException, out unchanged).
    void encryptFinal(BIO* input, base::String& out) const;
    void encryptPKCS7(const base::String& text, base::String& out) const;
    void encryptPKCS7(const base::Array<unsigned short>& units, base::String& out) const;
    // decrypt: RSA-decrypts the 24-byte DES-EDE3 key with m_privateKey and
    // appends the CBC plaintext (zero IV, PKCS#5 padding checked) to out.
    // Throws EncryptException "Error attempting to initialize decryption
    // process.  ..." or "... to finalize decryption process.  ..."; after the
    // latter out keeps what was appended before.
    void decrypt(const base::String& data, const std::vector<char>& encryptedKey,
                 base::String& out) const;

    base::String m_name;
    base::String m_signature;
    // throwNoContext: SSLException "Unable to allocate a digest context.".
    [[noreturn]] static void throwNoContext();
    base::String m_namePrefix;
    X509* m_cert = nullptr;
    EVP_PKEY* m_publicKey = nullptr;
    EVP_PKEY* m_privateKey = nullptr;
    STACK_OF(X509) * m_certStack = nullptr;
    X509_STORE* m_certStore = nullptr;
    base::String m_hexedCert;
    base::String m_keyText;
    std::vector<char> m_certDER;
    std::vector<char> m_keyBlob;
    std::vector<char> m_signatureBytes;
    base::String m_fileName;
};

using CertificateRef = base::Reference<OrvaneCertificate>;

// One management point's certificates. m_decryptionCert is null when the
// site supplies no decryption certificate.
struct KOVO_API MPSecurityData
{
    CertificateRef m_verificationCert;
    CertificateRef m_decryptionCert;
    base::String m_mpName;
};

using MPCerts = base::Array<MPSecurityData>;

// findCertificateByName: copies the first entry whose m_mpName equals name
// exactly (case-sensitive) into out (the references are shared) and returns
// true; false with out untouched when none matches. Never throws.
[[nodiscard]] KOVO_API bool findCertificateByName(const MPCerts& certs, const base::String& name,
                                                  MPSecurityData& out);
}  // namespace OrvaneKovo
