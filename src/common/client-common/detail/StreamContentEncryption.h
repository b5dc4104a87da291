// StreamContentEncryption.h - a message payload encrypted to the management
// points' decryption certificates, served as a MIME content.
//
//   MIME::ContentRef wire(new StreamContentEncryption(plain, certs, EVP_des_ede3_cbc()));
//   wire->getContentLength();   // the DER size, known before sending
//
// The constructor reads the whole plain content once and encrypts it with
// PKCS7_encrypt (PKCS7_BINARY: bytes unchanged) to every record of certs
// that has a decryption certificate, one recipient each, in record order.
// The DER envelopedData lies in an anonymous temporary file; each stream
// state reads it from its first byte through its own clone. Type
// application/octet-stream; the length is always known.
// Errors: the constructor throws SSLException "Cannot encrypt data:
// Encryption was requested, but no encryption certificates are available.
// ..." (no usable certificate; checked first), "Cannot encrypt data:
// Encryption was requested, but no encryption cipher was available." and
// "Error encrypting content: <OpenSSL text>"; an exception of the plain
// content's read passes out of the constructor as it was thrown (after
// OpenSSL has returned; nothing is kept of what was read). getData throws
// MIME::ContentException when the temporary file cannot be read (never a
// short body taken as its end) and base::NULLReferenceException for a
// state of another class.
// Thread-safety: immutable after construction; one reader per state.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>

#include "client-common/Export.h"
#include "client-common/OrvaneCertificate.h"
#include "http/MIMEContent.h"

namespace OrvaneKovo
{
class KOVO_API StreamContentEncryptionStreamState : public TOVIKNS2::MIME::ContentStreamState
{
public:
    explicit StreamContentEncryptionStreamState(BIO* bio) : m_bio(bio) {}
    ~StreamContentEncryptionStreamState() override;
    StreamContentEncryptionStreamState(const StreamContentEncryptionStreamState&) = delete;
    StreamContentEncryptionStreamState& operator=(const StreamContentEncryptionStreamState&) =
        delete;
    BIO* m_bio;  // owned
};

class KOVO_API StreamContentEncryption : public TOVIKNS2::MIME::Content
{
public:
    StreamContentEncryption(const TOVIKNS2::MIME::ContentRef& plain, const MPCerts& certs,
                            const EVP_CIPHER* cipher);
    ~StreamContentEncryption() override;
    StreamContentEncryption(const StreamContentEncryption&) = delete;
    StreamContentEncryption& operator=(const StreamContentEncryption&) = delete;

    TOVIKNS2::MIME::ContentTypeHeader getContentType() override;
    bool hasContentLength() override;
    std::size_t getContentLength() override;
    std::size_t getData(char* buffer, std::size_t n,
                        const TOVIKNS2::MIME::ContentStreamStateRef& state) override;
    TOVIKNS2::MIME::ContentStreamStateRef createInitialStreamState() const override;

    const TOVIKNS2::MIME::ContentRef& getWrappedContent() const { return m_plain; }

private:
    TOVIKNS2::MIME::ContentRef m_plain;
    BIO* m_encrypted = nullptr;  // owned
};
}  // namespace OrvaneKovo
