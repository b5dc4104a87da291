// OrvaneMPMaintenance.h - one certificate maintenance cycle: renews the
// site's trusted root key and the management point's certificates kept in
// the repository.
//
//   if (!doCertificateMaintenance(cimom, params)) report("not updated");
//
// Active Directory first: a key found there is stored; when AD also lists
// MP certificates for the site they are stored and the cycle ends. Otherwise
// the MP's key information and certificate pages are read, and what they
// give is accepted only along a chain of signatures that starts at what the
// client already trusts:
// - the current key is the one AD gave in this cycle, else the stored one;
//   a key from the MP that differs from it must carry a PKCS#7 signature by
//   the verification certificate stored for the answering MP (found by its
//   MACHINENAME); with no such stored record the cycle fails. A certificate
//   merely downloaded never vouches for a key;
// - Certificate1 must be signed by the current key (MD5, over its hex text);
// - Certificate2, when the MP supplies one, by Certificate1 (PKCS#7).
// The texts of the key and of Certificate1 are trimmed, and the signatures
// are checked over the trimmed texts. What passes replaces what was stored
// (one record: the answering MP's).
//
// Result: true when the cycle ran to its end (the anchors were confirmed or
// renewed); false when it ended early without renewing anything because a
// reply held no text or no Certificate1 (logged at error level).
// Errors: every failure that stops the cycle is an exception: the missing
// "wexcm.site_code", AD and repository errors, request errors,
// KovoLibraryException for a reply that is not XML, for a page without
// TRUSTEDROOTKEY and for a changed key that nothing stored can vouch for,
// VerifyException for a failed signature check. Nothing is stored from a
// reply whose checks failed; a key validated earlier in the cycle stays.
// Logging: "wex.mp.maintenance", prefix "KovoCertificateMaintenance: ".
// Thread-safety: no state; runs on the caller's thread.
#pragma once

#include "client-common/Export.h"
#include "client-common/MPParameters.h"
#include "wbem/CIMOMHandleIFC.h"

namespace OrvaneKovo
{
[[nodiscard]] KOVO_API bool doCertificateMaintenance(const wbem::CIMOMHandleIFCRef& cimom,
                                                     const MPParametersRef& params);
}  // namespace OrvaneKovo
