/*
 * Builds an OpenSSL client context from SSLOpts and turns OpenSSL's per-thread error queue into
 * exception text. The constructor applies the options one after another and hands each failure it
 * checks for to throwSSL, which drains the queue into the message.
 */
#include "base/SSLCtx.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>

namespace base
{

std::atomic<SSLCtxMgr::certVerifyFuncPtr_t> SSLCtxMgr::m_serverCertVerifyCB{nullptr};

String SSLCtxMgr::getOpenSSLErrorDescription()
{
    std::string text;
    unsigned long code;
    // ERR_get_error removes the entry it returns, so the loop ends at 0 and an immediate second
    // call gives an empty text.
    while ((code = ERR_get_error()) != 0)
    {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof(buf));
        if (!text.empty())
        {
            text += "; ";
        }
        text += buf;
    }
    return String(text);
}

namespace
{
[[noreturn]] void throwSSL(const std::string& what)
{
    std::string detail = SSLCtxMgr::getOpenSSLErrorDescription().toStdString();
    BASE_THROW(SSLException, what + (detail.empty() ? "" : ": " + detail));
}
}  // namespace

SSLClientCtx::SSLClientCtx(const SSLOpts& opts) : m_ctx(nullptr), m_opts(opts)
{
    // Entries left on this thread by earlier calls would otherwise show up in the text of a
    // failure here.
    ERR_clear_error();
    m_ctx = SSL_CTX_new(TLS_client_method());
    if (!m_ctx)
    {
        throwSSL("Cannot create a TLS client context");
    }
    // The destructor does not run for a constructor that throws, so the catch block has to free
    // m_ctx.
    try
    {
        if (opts.securityLevel >= 0)
        {
            SSL_CTX_set_security_level(m_ctx, opts.securityLevel);
        }
        X509_STORE* store = SSL_CTX_get_cert_store(m_ctx);
        for (X509* cert : opts.trustedCerts)
        {
            if (cert && X509_STORE_add_cert(store, cert) != 1)
            {
                throwSSL("Cannot add a trusted CA certificate");
            }
        }
        if (!opts.caCertFile.empty() || !opts.caCertDir.empty())
        {
            // OpenSSL takes null for a location that is not given; an empty path would be used as
            // a path.
            if (SSL_CTX_load_verify_locations(
                    m_ctx, opts.caCertFile.empty() ? nullptr : opts.caCertFile.c_str(),
                    opts.caCertDir.empty() ? nullptr : opts.caCertDir.c_str()) != 1)
            {
                throwSSL("Cannot load the CA certificates from \"" + opts.caCertFile.toStdString() +
                         opts.caCertDir.toStdString() + "\"");
            }
        }
        if (opts.useDefaultCAPaths && SSL_CTX_set_default_verify_paths(m_ctx) != 1)
        {
            throwSSL("Cannot load the system CA certificates");
        }
        SSL_CTX_set_verify(
            m_ctx, opts.verifyMode == SSLOpts::VMODE_REQUIRED ? SSL_VERIFY_PEER : SSL_VERIFY_NONE,
            nullptr);
        // Partial writes let SSL_write_ex succeed after only a part of the data, which is why
        // Socket::write loops. The second flag lets a write be retried from a buffer at another
        // address.
        SSL_CTX_set_mode(m_ctx,
                         SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        // Peers that close without close_notify end the stream normally; callers
        // check lengths (Content-Length) themselves.
        SSL_CTX_set_options(m_ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    }
    catch (...)
    {
        SSL_CTX_free(m_ctx);
        throw;
    }
    // The caller keeps its certificates; the store took its own references.
    m_opts.trustedCerts.clear();
}

SSLClientCtx::~SSLClientCtx() { SSL_CTX_free(m_ctx); }

}  // namespace base
