// DistributionPoint.h - what a direct request to a distribution point needs:
// its URL split and checked, the request's parameters, the piece its bodies
// are read in, and the check of an entry its listing names.
//
//   String protocol, host, port, path;
//   splitURL(url, protocol, host, port, path);   // refuses all but http
//   const MPParametersRef mp = directParameters(url, protocol, host, port);
//
// Used only by the sources of the action (the listing and the download); it
// is not part of the provider's interface.
// Errors: directParameters and splitURL refuse with SWDDownloadException every
// URL whose scheme is not "http" (splitURL also one that names no host).
// Thread-safety: no state; each call works on its arguments.
#pragma once

#include <cstddef>

#include "base/String.h"
#include "client-common/MPParameters.h"

namespace OrvaneKovo::distribution::detail
{
// The piece in which bodies are read and written.
inline constexpr std::size_t READ_SIZE = 4096;

// A decoded listing entry stays inside the package: no "." or ".." segment.
[[nodiscard]] bool entryStaysInside(const base::String& entry);
// The parameters of a direct request to a distribution point (http only).
MPParametersRef directParameters(const base::String& url, const base::String& protocol,
                                 const base::String& host, const base::String& port);
// Splits url; refuses schemes other than http in every mode.
void splitURL(const base::String& url, base::String& protocol, base::String& host,
              base::String& port, base::String& path);
}  // namespace OrvaneKovo::distribution::detail
