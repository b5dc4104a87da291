// ProxyRootCA.h - the management point proxy's root CA certificate: kept in
// the repository (TrustedProxyCertSigner in "kovo/ccm/LocationServices"),
// or downloaded from the proxy's chain page, whose last certificate is the
// root. Used by getMPParameters (MPParameters.h), which stores a downloaded
// root only after a TLS connection verified with it has worked.
//
//   bool stored = false;
//   const String pem = getRootCaCert(cimom, timeout, stored);
//   X509ArrayCleanup guard{{pemStringToX509(pem)}};
//
// A stored root that no longer reads as a certificate is removed, so the
// next computation downloads the chain again instead of failing forever.
// Errors: MPCertChainException for unreadable or empty chains and PEM texts;
// CIM and request errors pass out. Thread-safety: no state of its own.
#pragma once

#include <openssl/x509.h>

#include <vector>

#include "base/String.h"
#include "base/StringArray.h"
#include "base/Timeout.h"
#include "client-common/Export.h"
#include "wbem/CIMOMHandleIFC.h"

namespace OrvaneKovo
{
inline constexpr const char* TRUSTED_PROXY_CERT_SIGNER_CLASS = "TrustedProxyCertSigner";

namespace detail
{
// Owns the certificates of the array; frees them in index order.
struct KOVO_API X509ArrayCleanup
{
    std::vector<X509*> certs;
    X509ArrayCleanup() = default;
    explicit X509ArrayCleanup(std::vector<X509*> c) : certs(std::move(c)) {}
    X509ArrayCleanup(const X509ArrayCleanup&) = delete;
    X509ArrayCleanup& operator=(const X509ArrayCleanup&) = delete;
    ~X509ArrayCleanup();
};

// pemStringToX509: a new certificate the caller owns; MPCertChainException.
KOVO_API X509* pemStringToX509(const base::String& pem);
// loadRootCACertFromRepository: the first stored Cert, "" when none.
KOVO_API base::String loadRootCACertFromRepository(const wbem::CIMOMHandleIFCRef& cimom);
// saveRootCACertToRepository: the one stored root becomes pem.
KOVO_API void saveRootCACertToRepository(const base::String& pem,
                                         const wbem::CIMOMHandleIFCRef& cimom);
// removeRootCACertFromRepository: no stored root any more.
KOVO_API void removeRootCACertFromRepository(const wbem::CIMOMHandleIFCRef& cimom);
// downloadProxyCACertChain: the proxy's chain as PEM texts; tlsOnly: from
// the proxy over TLS or not at all (MPProxyException).
KOVO_API base::StringArray downloadProxyCACertChain(const wbem::CIMOMHandleIFCRef& cimom,
                                                    const base::Timeout& timeout,
                                                    bool tlsOnly = false);
// The site's settings for the proxy's root CA: a PEM file that is the root
// (nothing downloaded or stored, no fallback to plain HTTP), and the SHA-256
// fingerprint the root must have (read with getConfigFingerprint, KovoConfig.h).
inline constexpr const char* PROXY_CA_FILE_KEY = "wexcm.mpe.proxy_ca_file";
inline constexpr const char* PROXY_CA_SHA256_KEY = "wexcm.mpe.proxy_ca_sha256";
// sha256Fingerprint: "AB:CD:..." of the certificate's DER encoding, or of
// the bytes given.
KOVO_API base::String sha256Fingerprint(X509* cert);
KOVO_API base::String sha256Fingerprint(const std::vector<char>& bytes);
// normalisedFingerprint: hex digits only, upper case ("ab:CD" and "ABCD"
// compare equal).
KOVO_API base::String normalisedFingerprint(const base::String& text);
// pinnedProxyRoot: a fingerprint is configured (KovoLibraryException for
// one that is refused).
KOVO_API bool pinnedProxyRoot();
// checkTrustSettings: throws KovoLibraryException naming the setting when
// PROXY_CA_FILE_KEY or PROXY_CA_SHA256_KEY holds a value that is refused
// (a relative path, a fingerprint that is no SHA-256): the connection then
// fails instead of going on as if the setting were absent.
KOVO_API void checkTrustSettings();
// getRootCaCert: the configured file (haveStoredRootCA true), the stored
// root (true; an expired one is removed and a new one downloaded), or the
// last of the downloaded chain (false). MPCertChainException for an empty
// chain and for a root other than the configured fingerprint.
KOVO_API base::String getRootCaCert(const wbem::CIMOMHandleIFCRef& cimom,
                                    const base::Timeout& timeout, bool& haveStoredRootCA);
// renewedRootCaCert: after the stored root failed the TLS probe, the root
// of the chain the proxy serves over TLS when it is new and the stored
// root's key signed it or a certificate of the chain for its key (logged at
// warning level); "" otherwise.
KOVO_API base::String renewedRootCaCert(const base::String& storedPem,
                                        const base::Timeout& timeout);
}  // namespace detail
}  // namespace OrvaneKovo
