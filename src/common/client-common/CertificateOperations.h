// CertificateOperations.h - the certificates the client keeps: its own
// self-signed certificate and key pair, and the management point's
// verification and decryption certificates (records in the repository, from
// Active Directory, or downloaded and checked against the trusted root key).
//
//   CertificateRef mine;
//   getSelfSignedCert(cimom, mine);            // loaded, or made and stored once
//   String blob = getClientCertificateBlob(cimom, OrvaneCertificate::SignatureKeyBlob);
//
//   MPCerts certs;
//   getMPCertificates(cimom, certs, params);   // repository, then AD, then HTTP
//
// Repository: namespace LOCATION_SERVICES_NS ("kovo/ccm/LocationServices"),
// classes ClientSelfSignedCert (PrivateKey, Certificate) and
// SMS_MPInformation (MP, SiteCode, Thumbprint1, Thumbprint2,
// MPLastRequestTime, MPLastUpdateTime). The records are read on every call;
// of what is read only the client's loaded pair is kept, for the very stored
// texts it came from under the very secret (a renewed, replaced or deleted
// pair, or another secret, is read anew at once), so that each message does
// not decrypt and parse the same key again.
//
// The client's private key is stored only in the protected form of
// detail/ClientKeyProtection.h (encrypted PKCS#8 under a machine secret that
// only the system's own account can read); a plain PEM value that an
// earlier installation stored is read, then stored again in the protected
// form, the same key with the same certificate (an info line). Should that
// rewrite fail, the pair read is used all the same and the plain value
// stays (an error line). The key is never logged.
// A stored pair is used only when both halves load and belong together;
// a new pair is made only when none is stored. A stored pair that does not
// load (or several stored) is never deleted or replaced here: the caller
// gets SSLException and the records stay as they are.
//
// Records: storeNewCerts replaces every stored record; readCertsFromRepository
// hands back the stored records only when every one of them loads (a record
// that no longer decodes is reported and the whole set counts as absent, so
// the caller fetches it again); nothing is appended otherwise.
//
// Active Directory: getMPCertsFromAD asks glenttool (through the software
// library's wrappers) for the MPs of the site and of the sites assigned to
// it; the site code goes into the LDAP filter escaped (RFC 4515). What the
// directory gives is trusted as it is.
//
// Acquisition (getMPCertificates): the stored records; else those of Active
// Directory, stored as they are; else the MP's certificate page, accepted
// only along the chain of signatures: the trusted root key (getTRK,
// TRKOperations.h) signs Certificate1's hex text (MD5, reversed), Certificate1
// signs Certificate2's DER (PKCS#7) and, for a key downloaded from the MP,
// the key blob (PKCS#7). Nothing is stored, neither the records nor a newly
// obtained trusted root key, unless every check has passed. Certificate2 is
// optional: without it the record has no decryption certificate.
//
// Errors: as each function states; CIM errors are wbem::CIMException,
// certificate errors SSLException. Logging: "wex.common.certoperations",
// every line begins with "CertOperations: ".
// Thread-safety: any thread; getSelfSignedCert is serialised within the
// process, so concurrent first callers share one new pair.
#pragma once

#include "base/String.h"
#include "client-common/Export.h"
#include "client-common/MPParameters.h"
#include "client-common/OrvaneCertificate.h"
#include "wbem/CIMOMHandleIFC.h"

namespace OrvaneKovo
{
inline constexpr const char* LOCATION_SERVICES_NS = "kovo/ccm/LocationServices";
inline constexpr const char* CLIENT_CERT_CLASS = "ClientSelfSignedCert";
inline constexpr const char* MP_INFORMATION_CLASS = "SMS_MPInformation";

// getSelfSignedCert: fills cert (a new "Client's Self-Signed Certificate"
// when empty) with the stored pair, or, when none is stored, makes, stores
// and returns a new one. Throws SSLException when a stored pair cannot be
// used (nothing is changed).
// Throws the CIM errors of the queries and writes and SSLException of the
// key generation or protection of a new pair; the rewrite of a plain stored
// key throws nothing (its failure is logged).
KOVO_API void getSelfSignedCert(const wbem::CIMOMHandleIFCRef& cimom, CertificateRef& cert);
// renewSelfSignedCertIfDue: when the stored client certificate expires
// within daysBefore days of the system clock (base::getClock()), a new pair
// and certificate replace it (logged); true then. The caller registers the
// new certificate with the site. Throws as getSelfSignedCert.
inline constexpr int CLIENT_CERT_RENEWAL_DAYS = 30;
KOVO_API bool renewSelfSignedCertIfDue(const wbem::CIMOMHandleIFCRef& cimom,
                                       int daysBefore = CLIENT_CERT_RENEWAL_DAYS);
// haveSelfSignedCert: at least one stored pair; false on a CIM error.
[[nodiscard]] KOVO_API bool haveSelfSignedCert(const wbem::CIMOMHandleIFCRef& cimom);
// deleteSelfSignedCert: removes every stored pair; false on a CIM error.
KOVO_API bool deleteSelfSignedCert(const wbem::CIMOMHandleIFCRef& cimom);
// getHexedClientCertificate: the client certificate as hex DER text.
KOVO_API base::String getHexedClientCertificate(const wbem::CIMOMHandleIFCRef& cimom);
// getClientCertificateBlob: the client's public key blob as upper-case hex.
KOVO_API base::String getClientCertificateBlob(const wbem::CIMOMHandleIFCRef& cimom,
                                               OrvaneCertificate::BlobTypes type);

// storeNewCerts: every stored record replaced by one per entry (all with the
// same time stamps). Throws CIM errors; an entry without a verification
// certificate throws base::NULLReferenceException.
KOVO_API void storeNewCerts(const wbem::CIMOMHandleIFCRef& cimom, const MPCerts& certs,
                            const base::String& siteCode);
// readCertsFromRepository: appends the stored records; false (nothing
// appended) when none is stored, one of them does not load (logged at error
// level) or the repository's lock is not granted. CIM errors of the query
// pass out.
[[nodiscard]] KOVO_API bool readCertsFromRepository(const wbem::CIMOMHandleIFCRef& cimom,
                                                    MPCerts& certs);
// repositoryContainsCertificates: at least one record; false on a CIM error.
[[nodiscard]] KOVO_API bool repositoryContainsCertificates(const wbem::CIMOMHandleIFCRef& cimom);

// getMPCertsFromAD: appends one entry per usable MP object of the site or of
// a site assigned to it; logs and appends nothing when the machine is not
// joined or the tool fails. Never throws for directory or certificate
// errors.
KOVO_API void getMPCertsFromAD(MPCerts& certs, const base::String& siteCode);

// getMPCertificates: appends the MP's certificates by the order above and
// stores newly obtained ones. A repository lock that is not granted is
// logged and ends the call normally; every other failure passes out
// (configuration, request, XML, SSLException, VerifyException, CIM).
KOVO_API void getMPCertificates(const wbem::CIMOMHandleIFCRef& cimom, MPCerts& certs,
                                const MPParametersRef& params);
// getMPCertsOverHTTP: appends the one record of the MP's certificate page
// (params null: the configured MP); checks and stores nothing. Throws the
// request's and the XML parser's exceptions and SSLException for a page
// without Certificate1, without a signature or with a certificate that does
// not decode; nothing is appended then.
KOVO_API void getMPCertsOverHTTP(const wbem::CIMOMHandleIFCRef& cimom, MPCerts& certs,
                                 const MPParametersRef& params);
}  // namespace OrvaneKovo
