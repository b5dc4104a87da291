// ContentLocation.h - where a package's content is: the content location
// request to the management point (locateDP) and the distribution point URL
// that its reply gives.
//
//   String url = makePackageLocationRequest(handle, record, mp);
//
// Distribution points are reached over plain HTTP only: a URL whose scheme is
// not "http" is refused before anything is sent (there is no trust source for
// distribution point certificates yet). The content location reply must be
// signed in the direct mode; through the SSL proxy the TLS session vouches for
// it; through the plain proxy nothing would, so no location is accepted
// there.
// Used by the action (SoftwareDistribution.h) and its tests.
// Errors: SWDDownloadException (SoftwareDistribution.h), error code -1;
// getIPAddressesAndSubnets throws KovoLibraryException.
// Thread-safety: no state; each call works on its arguments.
// Logging: "wex.softwareDistribution", prefix "SoftwareDistribution: ".
#pragma once

#include <cstddef>

#include "base/String.h"
#include "client-common/MPParameters.h"
#include "client-common/SoftwareDistributionInformation.h"
#include "wbem/CIMOMHandleIFC.h"
#include "wbem/XMLNode.h"

namespace OrvaneKovo
{
// The IPAddress elements of every interface that is up and not the loopback;
// KovoLibraryException when there is no enumerator or no address.
base::String getIPAddressesAndSubnets();
// The ContentLocationRequest document (attribute values XML-escaped).
base::String buildContentLocationRequest(const base::String& packageID,
                                         const base::String& sourceVersion,
                                         const base::String& siteCode, const base::String& adSite,
                                         const base::String& addresses);
// Asks the management point (locateDP) and returns the chosen URL.
base::String makePackageLocationRequest(const wbem::CIMOMHandleIFCRef& handle,
                                        const SoftwareDistributionInformation& record,
                                        const MPParametersRef& mp);
// The reply is read one location record at a time (no tree of the whole
// reply is built): a record has at most MAX_LOCATION_RECORD_BYTES (a few URLs
// and paths of a distribution point), a reply at most MAX_LOCATION_RECORDS;
// past either, or at a record cut off, the location is refused.
inline constexpr std::size_t MAX_LOCATION_RECORD_BYTES = std::size_t{64} * 1024;
inline constexpr std::size_t MAX_LOCATION_RECORDS = 4096;
base::String getDistributionURLFromContentLocationQueryXML(const base::String& reply);
base::String getDistributionURLFromContentLocationQueryXML(const wbem::XMLNode& reply);
}  // namespace OrvaneKovo
