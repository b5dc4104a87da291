// TRKOperations.h - the site's trusted root key: the anchor from which the
// client trusts the management point's certificates.
//
//   CertificateRef trk(new OrvaneCertificate("Trusted Root Key"));
//   bool fresh = false;
//   getTRK(cimom, trk, siteCode, fresh, params);   // repository, AD, then HTTP
//   if (trk->m_publicKey != nullptr && fresh) ... check it, then storeNewTRK ...
//
// Sources, in order: the stored TrustedRootKey instance (exactly one, in
// "kovo/ccm/LocationServices"), the site object in Active Directory
// ("(cn=SMS-Site-<site>)", attribute serviceBindingInformation, through
// glenttool as root), and the management point's key information page
// "/SMS_MP/.sms_aut?MPKEYINFORMATION". The key is the hex text of a
// CryptoAPI public-key blob; an object holds a key exactly when its
// m_publicKey is set.
//
// A key from the management point is accepted here only with its
// "Signature" (a PKCS#7 signature over the blob by the management point's
// verification certificate), which the caller checks; an unsigned one is
// refused, so a key downloaded over HTTP never becomes the anchor without
// the chain of signatures that ties it to the certificates. getTRK stores
// nothing: the caller stores a new key (storeNewTRK) only after every check
// of the set has passed.
//
// Whoever answers the first plain HTTP request would otherwise supply both
// anchors: the setting TRK_SHA256_KEY (the SHA-256 of the key's blob, the
// bytes its hex text stands for, read with getConfigFingerprint) pins the
// key: a downloaded key with another digest is refused (SSLException,
// logged at error level, trk left without a key), and so is a stored one at
// every connection (checkPinnedTRK, called by getMPParameters). Unset, the download is taken as
// before, with the "SERIOUS SECURITY CONCERN" error.
//
// Errors: getTRKFromAD and readTRKFromRepository log and leave trk without a
// key when their source has none (a key text that does not convert in AD
// throws SSLException); getTRKOverHTTP throws the request's exceptions, the
// XML parser's, and SSLException without a signed key. CIM errors pass.
// A null trk reference raises base::NULLReferenceException.
// Logging: "wex.common.trkoperations", prefix "TRKOperations: ".
// Thread-safety: no state; any thread.
#pragma once

#include "base/String.h"
#include "client-common/Export.h"
#include "client-common/MPParameters.h"
#include "client-common/OrvaneCertificate.h"
#include "wbem/CIMOMHandleIFC.h"

namespace OrvaneKovo
{
inline constexpr const char* TRUSTED_ROOT_KEY_CLASS = "TrustedRootKey";
// The setting that pins the site's trusted root key by its SHA-256.
inline constexpr const char* TRK_SHA256_KEY = "wexcm.mpe.trusted_root_key_sha256";

// getTRK: trk (made when empty) from the first source that has a key;
// newlyFetched tells whether it came from AD or HTTP. Stores nothing.
KOVO_API void getTRK(const wbem::CIMOMHandleIFCRef& cimom, CertificateRef& trk,
                     const base::String& siteCode, bool& newlyFetched,
                     const MPParametersRef& params);
// readTRKFromRepository: trk from the one stored instance, when it converts.
KOVO_API void readTRKFromRepository(const wbem::CIMOMHandleIFCRef& cimom, CertificateRef& trk);
// getTRKFromAD: trk from the site's AD object, when AD has one.
KOVO_API void getTRKFromAD(CertificateRef& trk, const base::String& siteCode);
// getTRKOverHTTP: trk and its signature from the MP (params null: the
// configured MP), or throws.
KOVO_API void getTRKOverHTTP(const wbem::CIMOMHandleIFCRef& cimom, CertificateRef& trk,
                             const MPParametersRef& params);
// checkPinnedTRK: with TRK_SHA256_KEY set, the stored key (when there is
// one), or key, must have the pinned digest; another is refused with an
// SSLException naming both digests (logged at error level; what names the
// key in it). A pin that is refused throws KovoLibraryException naming the
// setting. Without a pin nothing is read.
KOVO_API void checkPinnedTRK(const wbem::CIMOMHandleIFCRef& cimom);
KOVO_API void checkPinnedTRK(const OrvaneCertificate& key, const base::String& what);
// storeNewTRK: trk's key text and the site code as the one stored instance.
KOVO_API void storeNewTRK(const wbem::CIMOMHandleIFCRef& cimom, const CertificateRef& trk,
                          const base::String& siteCode);
}  // namespace OrvaneKovo
