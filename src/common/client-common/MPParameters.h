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
//
// getMPParameters finds how the MP is reached (see below for what is kept): the HTTPS
// probe of the proxy ("HEAD /WEXCM_MP_Proxy/mp_proxy.aspx" on the secure
// port, the proxy's certificate checked against its root CA and by the peer
// check above), then the same probe in plain HTTP, then the MP itself ("GET
// /sms_mp/.sms_aut?mplist"). The proxy's root CA is taken from the
// repository (TrustedProxyCertSigner) or downloaded from the proxy and
// stored once a TLS connection verified with it has worked; from then on
// the client never falls back from TLS to plain HTTP: any failure of the
// TLS probe (also a status other than 200) raises MPProxyException.
// Configuration: "wexcm.mpe" (required), "wexcm.mpe.port" (80),
// "wexcm.mpe.secureport" (443; a value that is not a port gives 443),
// "wexcm.connect_timeout" (60 s), "wexcm.mpe.ssl_security_level" (OpenSSL's
// security level for the proxy's TLS, 0..5; unset keeps the system's).
// The plain proxy mode carries no transport integrity: it is logged at
// error level each time it is chosen.
// Errors of getMPParameters: the KovoLibraryException of a missing
// "wexcm.mpe", MPProxyException (refused fallback), MPCommunicationException
// (the MP answered the direct check with another status) and the
// transport's exceptions (no MP reachable, a name that does not resolve).
#pragma once

#include <openssl/x509.h>

#include "base/IntrusiveCountableBase.h"
#include "base/IntrusiveReference.h"
#include "base/SSLCtx.h"
#include "base/SocketAddress.h"
#include "base/String.h"
#include "base/StringArray.h"
#include "base/Timeout.h"
#include "client-common/Export.h"
#include "tovikcommon/KovoLibraryException.h"
#include "wbem/CIMOMHandleIFC.h"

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

// getMPParameters: the parameters of the configured MP with the configured
// connect time-out (handle form) or the given one; the root CA comes from
// the repository through the handle, or from the proxy. The handle form
// keeps what it detected for "wexcm.mpe.mode_cache_seconds" (whole
// seconds, default 120, 0: never), for the same configuration and stored
// root CA, and hands the same parameters out again until then; a failed
// detection, a failed exchange (makeMPRequest) and a failed action of the
// central provider forget it (forgetMPParameters), so the next call
// detects again.
KOVO_API MPParametersRef getMPParameters(const wbem::CIMOMHandleIFCRef& cimom);
KOVO_API MPParametersRef getMPParameters(const wbem::CIMOMHandleIFCRef& cimom,
                                         const base::Timeout& timeout);
// getMPParameters, options form: the detection with these TLS options;
// usedSSLBefore forbids leaving TLS once it has worked.
KOVO_API MPParametersRef getMPParameters(const base::SSLOpts& opts, bool usedSSLBefore,
                                         const base::Timeout& timeout);
inline constexpr const char* MODE_CACHE_KEY = "wexcm.mpe.mode_cache_seconds";
inline constexpr base::Int64 DEFAULT_MODE_CACHE_SECONDS = 120;
// forgetMPParameters: the next handle-form call detects again.
KOVO_API void forgetMPParameters();
// getProxyMode: what the proxy says of its security mode; E_PROXY_ERROR for
// direct parameters (nothing sent) and for any failed query. Never throws.
KOVO_API MPProxyMode getProxyMode(const MPParametersRef& params);
// isNativeModeProxy: getProxyMode gives E_PROXY_NATIVE.
[[nodiscard]] KOVO_API bool isNativeModeProxy(const MPParametersRef& params);

namespace MPParametersImpl
{
// base64ToPEMFormat: the text (not checked) cut into lines of 64 between the
// PEM certificate header and footer lines, each line ending in "\n".
KOVO_API base::String base64ToPEMFormat(const base::String& base64);
// parseProxyResponse: the PEM texts of the proxy's certificate chain reply
// (<CertChain><Cert>base64 DER</Cert>...</CertChain>), in reply order.
// Throws MPCertChainException (empty reply, other element names) or the
// XML parser's exception.
KOVO_API base::StringArray parseProxyResponse(const base::String& reply);

// isFqdn: true exactly when the name holds a "." and an ASCII letter.
[[nodiscard]] KOVO_API bool isFqdn(const base::String& host);
// postConnectionVerify: 1 accepts the peer certificate for host, 0 rejects
// it (logged at error level); throws MPCertChainException when host is not
// fully qualified, before the certificate is looked at.
KOVO_API int postConnectionVerify(X509* peer, const base::String& host);
}  // namespace MPParametersImpl
}  // namespace OrvaneKovo
