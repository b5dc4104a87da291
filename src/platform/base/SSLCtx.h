// SSLCtx.h - TLS client settings and context (OpenSSL 3).
//
//   base::SSLOpts opts;                       // verify chain and host name
//   opts.trustedCerts.push_back(rootCa);      // X509*, owned by the caller
//   base::SSLClientCtxRef ctx(new base::SSLClientCtx(opts));
//   base::Socket s(ctx);                      // TLS over this socket
//
// Verification, unless the options say otherwise:
// - the server's chain must lead to one of the caller's CA certificates
//   (trustedCerts, caCertFile, caCertDir); with none given nothing is
//   trusted and every handshake fails (the system's store is used only with
//   useDefaultCAPaths);
// - the certificate must name the host that was connected to (the name the
//   caller gave the SocketAddress; an IP address is matched as an address);
// - after that, SSLCtxMgr::m_serverCertVerifyCB, when set, is asked and may
//   reject the peer (0).
// verifyMode VMODE_NONE turns the chain and name checks off; it is an
// explicit choice of the caller, never a fallback.
// securityLevel: -1 keeps OpenSSL's (the system's) level; 0..5 sets it, for
// peers with old keys (level 2 refuses 1024-bit RSA). It is never lowered
// unless set here.
// Errors: SSLClientCtx's constructor throws SSLException with OpenSSL's error
// text (unreadable CA file, bad settings).
// Thread-safety: an SSLClientCtx may be shared by sockets of many threads.
#pragma once

#include <atomic>
#include <vector>

#include "base/Export.h"
#include "base/IntrusiveCountableBase.h"
#include "base/IntrusiveReference.h"
#include "base/SocketException.h"
#include "base/String.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_st X509;

namespace base
{

struct BASE_API SSLOpts
{
    enum EVerifyMode
    {
        VMODE_NONE,
        VMODE_REQUIRED
    };

    EVerifyMode verifyMode = VMODE_REQUIRED;
    bool verifyHostName = true;
    std::vector<X509*> trustedCerts;  // not owned; copied into the context
    String caCertFile;                // PEM bundle
    String caCertDir;                 // hashed folder
    bool useDefaultCAPaths = false;
    int securityLevel = -1;
};

class BASE_API SSLClientCtx : public IntrusiveCountableBase
{
public:
    explicit SSLClientCtx(const SSLOpts& opts = SSLOpts());
    ~SSLClientCtx() override;
    SSLClientCtx(const SSLClientCtx&) = delete;
    SSLClientCtx& operator=(const SSLClientCtx&) = delete;

    SSL_CTX* getSSLCtx() const { return m_ctx; }
    const SSLOpts& getOptions() const { return m_opts; }

private:
    SSL_CTX* m_ctx;
    SSLOpts m_opts;
};

using SSLClientCtxRef = IntrusiveReference<SSLClientCtx>;

class BASE_API SSLCtxMgr
{
public:
    // Called after every successful client handshake with the peer's
    // certificate and the host name connected to; 0 rejects the peer.
    using certVerifyFuncPtr_t = int (*)(X509* cert, const String& hostName);
    // Process-wide; assigning it is atomic, so it may be set from any thread.
    static std::atomic<certVerifyFuncPtr_t> m_serverCertVerifyCB;

    // getOpenSSLErrorDescription: the texts of OpenSSL's error queue for this
    // thread, joined by "; " (the queue is emptied); "" when it is empty.
    static String getOpenSSLErrorDescription();
};

}  // namespace base
