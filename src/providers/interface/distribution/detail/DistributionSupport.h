// DistributionSupport.h - what the steps of the software distribution action
// share: their log lines, the pause between the steps, and the parameters of
// a direct request to a distribution point. Their errors are thrown where they
// arise (BASE_THROW, with SoftwareDistribution.h's exceptions).
//
//   debug("Downloading " + url);                 // "SoftwareDistribution: " first
//
// Used only by the sources of the action (SoftwareDistribution.h and the
// headers it includes); it is not part of the provider's interface.
// Errors: directParameters and splitURL refuse with SWDDownloadException every
// URL whose scheme is not "http" (splitURL also one that names no host).
// Thread-safety: no state; each call works on its arguments (pause sleeps on
// the calling thread).
// Logging: "wex.softwareDistribution", prefix "SoftwareDistribution: ".
#pragma once

#include <cstddef>

#include "base/Exception.h"
#include "base/String.h"
#include "client-common/MPParameters.h"

namespace OrvaneKovo::distribution::detail
{
inline constexpr const char* PREFIX = "SoftwareDistribution: ";
// The piece in which bodies are read and written.
inline constexpr std::size_t READ_SIZE = 4096;

void debug(const base::String& text);
void logError(const base::String& text);
// The exception's text form (file, line, type, message, causes).
base::String text(const base::Exception& e);
// One second on the calling thread (see its definition).
void pause();
// A value as a MOF string's contents.
base::String esc(const base::String& value);
base::String orDefault(const base::String& value, const char* fallback);
// A decoded listing entry stays inside the package: no "." or ".." segment.
[[nodiscard]] bool entryStaysInside(const base::String& entry);
// The parameters of a direct request to a distribution point (http only).
MPParametersRef directParameters(const base::String& url, const base::String& protocol,
                                 const base::String& host, const base::String& port);
// Splits url; refuses schemes other than http in every mode.
void splitURL(const base::String& url, base::String& protocol, base::String& host,
              base::String& port, base::String& path);
}  // namespace OrvaneKovo::distribution::detail
