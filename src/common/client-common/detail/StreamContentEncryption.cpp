/*
 * Encrypts a whole message payload while the object is being constructed, and afterwards only
 * serves the finished bytes. The constructor lets PKCS7_encrypt pull the plain content through a
 * guarded BIO, then writes the DER form to a temporary-file BIO that the object keeps. A reader
 * first asks for a stream state, which holds its own clone of that BIO, and passes the same state
 * to getData until END_OF_DATA.
 */
#include "client-common/detail/StreamContentEncryption.h"

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <exception>
#include <limits>
#include <memory>

#include "base/BaseExceptions.h"
#include "base/Format.h"
#include "client-common/MPExceptions.h"
#include "client-common/detail/MPOperationsLog.h"
#include "client-common/detail/OpenSSLHandles.h"
#include "http/MIMEContentIStream.h"
#include "tovikcommon/SSLError.h"
#include "tovikcommon/TempFileBIO.h"

namespace OrvaneKovo
{
using base::Format;
using MPOperationsImpl::mpLine;
using MPOperationsImpl::mpLogger;
namespace MIME = TOVIKNS2::MIME;

namespace
{
// The plain content as OpenSSL reads it. An exception of its read must not
// unwind through PKCS7_encrypt, which would leak the envelope it is making;
// it is kept, the read ends there, and the constructor throws it once
// OpenSSL has returned, so that what was read so far is never taken as the
// whole payload.
class ReadGuard : public MIME::Content
{
public:
    explicit ReadGuard(const MIME::ContentRef& plain) : m_plain(plain) {}
    MIME::ContentTypeHeader getContentType() override { return m_plain->getContentType(); }
    bool hasContentLength() override { return m_plain->hasContentLength(); }
    std::size_t getContentLength() override { return m_plain->getContentLength(); }
    std::size_t getData(char* buffer, std::size_t n,
                        const MIME::ContentStreamStateRef& state) override
    {
        // After a failure the plain content is not asked again, so a later read by OpenSSL cannot
        // go on past the gap or replace the first exception.
        if (m_failure) return MIME::END_OF_DATA;
        try
        {
            return m_plain->getData(buffer, n, state);
        }
        catch (...)
        {
            m_failure = std::current_exception();
            return MIME::END_OF_DATA;
        }
    }
    MIME::ContentStreamStateRef createInitialStreamState() const override
    {
        return m_plain->createInitialStreamState();
    }
    // rethrowFailure: the read's exception, if there was one.
    void rethrowFailure() const
    {
        if (m_failure) std::rethrow_exception(m_failure);
    }

private:
    MIME::ContentRef m_plain;
    std::exception_ptr m_failure;
};
}  // namespace

StreamContentEncryptionStreamState::~StreamContentEncryptionStreamState() { BIO_free(m_bio); }

StreamContentEncryption::StreamContentEncryption(const MIME::ContentRef& plain,
                                                 const MPCerts& certs, const EVP_CIPHER* cipher)
    : m_plain(plain)
{
    BASE_LOG_DEBUG3(mpLogger(),
                    mpLine(Format("Creating a cert stack with %1 certs.", certs.size())));
    detail::X509StackPtr stack(sk_X509_new_null());
    for (const MPSecurityData& record : certs)
    {
        if (record.m_decryptionCert && record.m_decryptionCert->m_cert != nullptr)
        {
            X509* copy = X509_dup(record.m_decryptionCert->m_cert);
            // A copy that was not pushed does not belong to the stack, so it is freed by hand
            // before the throw. X509_free accepts null, which covers a failed X509_dup.
            if (copy == nullptr || sk_X509_push(stack.get(), copy) == 0)
            {
                X509_free(copy);
                BASE_THROW(
                    SSLException,
                    Format("Error encrypting content: %1", TOVIKNS2::getLastSSLError()).c_str());
            }
        }
    }
    if (sk_X509_num(stack.get()) == 0)
    {
        BASE_THROW(SSLException,
                   "Cannot encrypt data: Encryption was requested, but no encryption "
                   "certificates are available.  A certificate maintenance cycle should be "
                   "completed.");
    }
    if (cipher == nullptr)
    {
        BASE_THROW(SSLException,
                   "Cannot encrypt data: Encryption was requested, but no encryption cipher was "
                   "available.");
    }
    // The raw pointer is kept only to reach rethrowFailure, which is not part of MIME::Content;
    // guarded holds the object, so guard must not be used after guarded is gone.
    ReadGuard* guard = new ReadGuard(m_plain);
    const MIME::ContentRef guarded(guard);
    detail::BioPtr in(MIME::BIO_new_httpcontent(guarded));
    detail::Pkcs7Ptr p7(in ? PKCS7_encrypt(stack.get(), in.get(), cipher, PKCS7_BINARY) : nullptr);
    // This must come before the test of p7. A failed read looks to OpenSSL like a normal end of
    // data, so p7 can be a valid envelope around a cut-off payload. If p7 is null as well, the
    // caller still gets the read's own exception.
    guard->rethrowFailure();
    if (!p7)
    {
        BASE_THROW(SSLException,
                   Format("Error encrypting content: %1", TOVIKNS2::getLastSSLError()).c_str());
    }
    detail::BioPtr out(TOVIKNS2::BIO_new_tempfilebio());
    if (i2d_PKCS7_bio(out.get(), p7.get()) != 1 || BIO_flush(out.get()) != 1)
    {
        BASE_THROW(SSLException,
                   Format("Error encrypting content: %1", TOVIKNS2::getLastSSLError()).c_str());
    }
    // Ownership moves to the raw member as the last step. Until here a throw leaves the BIO to its
    // handle, which matters because the destructor does not run for an object whose constructor
    // threw.
    m_encrypted = out.release();
}

StreamContentEncryption::~StreamContentEncryption() { BIO_free(m_encrypted); }

MIME::ContentTypeHeader StreamContentEncryption::getContentType()
{
    return MIME::ContentTypeHeader("application", "octet-stream");
}

bool StreamContentEncryption::hasContentLength() { return true; }

std::size_t StreamContentEncryption::getContentLength()
{
    return TOVIKNS2::BIO_tempfile_get_size(m_encrypted);
}

std::size_t StreamContentEncryption::getData(char* buffer, std::size_t n,
                                             const MIME::ContentStreamStateRef& state)
{
    auto* st = dynamic_cast<StreamContentEncryptionStreamState*>(state.get());
    if (st == nullptr)
    {
        // A state of another content is taken as no state at all.
        BASE_THROW(base::NULLReferenceException, "NULL reference");
    }
    // BIO_read takes an int, so a larger request is cut down: for n = 3000000000 it asks for
    // 2147483647 bytes. The caller gets the count really read and calls again for the rest.
    const int ask = static_cast<int>(std::min<std::size_t>(n, std::numeric_limits<int>::max()));
    const int got = BIO_read(st->m_bio, buffer, ask);
    if (got > 0)
    {
        return static_cast<std::size_t>(got);
    }
    // A request for zero bytes also ends here, whatever BIO_read returned, so END_OF_DATA means
    // the end of the body only when n was above zero.
    if (got == 0 || ask == 0)
    {
        return MIME::END_OF_DATA;
    }
    // A failed read must not end the body early under its full length.
    BASE_THROW(
        MIME::ContentException,
        Format("Error reading the encrypted content: %1", TOVIKNS2::getLastSSLError()).c_str());
}

MIME::ContentStreamStateRef StreamContentEncryption::createInitialStreamState() const
{
    // The new state owns the clone and frees it in its destructor; m_encrypted itself is not read
    // through.
    return MIME::ContentStreamStateRef(
        new StreamContentEncryptionStreamState(TOVIKNS2::BIO_clone_tempfilebio(m_encrypted)));
}
}  // namespace OrvaneKovo
