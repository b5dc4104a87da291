// WebDAVListing.h - the WebDAV listing of a package on its distribution
// point: the entries (files and folders) below the package's URL and the
// size of each, read as the reply arrives.
//
//   Array<UInt64> sizes;
//   StringArray entries = getListofFilesViaWebDAV(url, mp, &sizes);
//
// The listing is asked for with PROPFIND (direct) or read from the proxy's
// page; only http:// distribution points are spoken to. Listing entries must
// stay inside the package: an href that cannot be placed below the
// distribution point URL, or whose decoded form has a ".." or "." segment,
// refuses the whole package.
// A listing has at most MAX_LISTING_ENTRIES entries, each element at most
// MAX_LISTING_ENTRY_BYTES, at most MAX_LISTING_BYTES in all; it is read as it
// arrives and refused at the first step past a bound.
// Used by the download (PackageDownload.h) and its tests.
// Errors: SWDDownloadException (SoftwareDistribution.h), error code -1.
// Thread-safety: no state; each call works on its arguments.
// Logging: "wex.softwareDistribution", prefix "SoftwareDistribution: ".
#pragma once

#include "base/Array.h"
#include "base/String.h"
#include "base/StringArray.h"
#include "base/Types.h"
#include "client-common/MPParameters.h"
#include "wbem/XMLNode.h"

namespace OrvaneKovo
{
// The prefix the element binds to "DAV:" ("" when none); the text form reads
// the root element's start tag of a reply (the parser keeps no namespace
// declarations).
base::String getDAVNamespace(const wbem::XMLNode& element);
base::String getDAVNamespace(const base::String& reply);
// The most entries a package listing may have; a longer one refuses the
// package before anything is fetched.
inline constexpr std::size_t MAX_LISTING_ENTRIES = 65536;
// The largest element of a listing (a response element: an href of a path
// of 260 bytes, each escaped, with the three properties the request asks
// for), and so the largest listing: one element for each entry, one for the
// collection itself and one for the document around them. The listing is
// scanned as it arrives and refused at the first entry, element or byte past
// these bounds; only its response elements are kept, and each is parsed
// alone once the text has ended (no tree of the whole listing is built).
inline constexpr std::size_t MAX_LISTING_ENTRY_BYTES = 2048;
inline constexpr std::size_t MAX_LISTING_BYTES =
    (MAX_LISTING_ENTRIES + 2) * MAX_LISTING_ENTRY_BYTES;
// The root element's start tag is bounded as an element is (whole or not),
// and has at most this many attributes (its namespace declarations among
// them). Each entry is parsed inside a root of those declarations alone.
// A UTF-16 listing is converted as it arrives (MAX_LISTING_BYTES bounds its
// bytes as they come).
inline constexpr std::size_t MAX_LISTING_ROOT_ATTRIBUTES = 64;
// The size of a listing entry that gives none (or none that reads as a
// number); as a bound it means none.
inline constexpr base::UInt64 UNKNOWN_ENTRY_SIZE = ~base::UInt64(0);
// The listing entries relative to dpURL, escaped, in reply order; with
// sizes, each entry's listed size (UNKNOWN_ENTRY_SIZE when none) in the same
// order.
base::StringArray getRelativeFileURLsFromWebDAVResponse(const base::String& dpURL,
                                                        const base::String& reply,
                                                        base::Array<base::UInt64>* sizes = nullptr);
// PROPFIND (direct) or the proxy page; the entries (and their sizes).
base::StringArray getListofFilesViaWebDAV(const base::String& dpURL, const MPParametersRef& mp,
                                          base::Array<base::UInt64>* sizes = nullptr);
}  // namespace OrvaneKovo
