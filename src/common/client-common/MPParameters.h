// MPParameters.h - how this client reaches its management point: the
// configured host, the communication mode found by a probe, the socket
// address of that mode and, through the proxy over SSL, the SSL context.
//
//   MPParametersRef p(new MPParameters);
//   p->m_host = "mp.example.com";
//   p->m_commMode = E_MP_DIRECT;             // plain HTTP, no SSL context
//   log(toString(p->m_commMode));            // "direct (mixed mode)"
//
// Requests use SSL exactly when m_sslCtx is not null. Fields are written
// only before the record is shared; afterwards it is read-only.
// MPParametersImpl::postConnectionVerify is the peer check run after each
// SSL handshake to the proxy: it accepts a certificate whose DNS
// subjectAltName or whose subject common name equals the configured host
// (whole text, any letter case, no wildcards, no trailing-dot handling),
// compared by the entries' own lengths, so an entry with an embedded NUL
// never matches.
// Errors: toString and isFqdn never fail; postConnectionVerify throws
// MPCertChainException for a host that is not fully qualified and returns
// 0 for a certificate that names another host.
// Thread-safety: the reference count is atomic; the peer check keeps no state.
#pragma once

#include <openssl/x509.h>

#include "base/IntrusiveCountableBase.h"
#include "base/IntrusiveReference.h"
#include "base/SSLCtx.h"
#include "base/SocketAddress.h"
#include "base/String.h"
#include "client-common/Export.h"
#include "tovikcommon/KovoLibraryException.h"

namespace OrvaneKovo
{
enum MPCommunicationMode
{
    E_MP_DIRECT = 0,     // plain HTTP straight to the MP, plain port
    E_MP_PROXY_SSL = 1,  // HTTPS to the MP proxy, secure port, SSL context set
    E_MP_PROXY = 2       // plain HTTP to the MP proxy, plain port
};

// The security mode the MP proxy reports.
enum MPProxyMode
{
    E_PROXY_NATIVE = 0,
    E_PROXY_MIXED = 1,
    E_PROXY_UNKNOWN = 2,
    E_PROXY_ERROR = 3  // no proxy, an unrecognised answer, or the query failed
};

// "direct (mixed mode)", "proxy (SSL)", "proxy (insecure)"; else "unknown".
KOVO_API base::String toString(MPCommunicationMode mode);
// "native mode", "mixed mode", "unknown mode"; else "error".
KOVO_API base::String toString(MPProxyMode mode);

BASE_DECLARE_EXCEPTION2(MPProxy, ::TOVIKNS2::KovoLibraryException);
BASE_DECLARE_EXCEPTION2(MPCertChain, ::TOVIKNS2::KovoLibraryException);
BASE_DECLARE_EXCEPTION2(ProxyCertChanged, ::TOVIKNS2::KovoLibraryException);

class KOVO_API MPParameters : public base::IntrusiveCountableBase
{
public:
    MPParameters() = default;
    ~MPParameters() override;

    base::String m_host;
    MPCommunicationMode m_commMode = E_MP_DIRECT;
    base::SocketAddress m_address;
    base::SSLClientCtxRef m_sslCtx;
};

using MPParametersRef = base::IntrusiveReference<MPParameters>;

namespace MPParametersImpl
{
// isFqdn: true exactly when the name holds a "." and an ASCII letter.
[[nodiscard]] KOVO_API bool isFqdn(const base::String& host);
// postConnectionVerify: 1 accepts the peer certificate for host, 0 rejects
// it (logged at error level); throws MPCertChainException when host is not
// fully qualified, before the certificate is looked at.
KOVO_API int postConnectionVerify(X509* peer, const base::String& host);
}  // namespace MPParametersImpl
}  // namespace OrvaneKovo
