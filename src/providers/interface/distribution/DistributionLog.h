// DistributionLog.h - the log of the software distribution action: its
// category, the prefix of its lines and the text form of an exception for
// them.
//
//   debug("Downloading " + url);   // "SoftwareDistribution: Downloading ..."
//
// Used only by the sources of the action; it is not part of the provider's
// interface.
// Thread-safety: no state but the category's logger, made once on first use.
// Errors: none but std::bad_alloc.
// Logging: "wex.softwareDistribution", prefix "SoftwareDistribution: ".
#pragma once

#include "base/Exception.h"
#include "base/Logger.h"
#include "base/String.h"

namespace OrvaneKovo::distribution::detail
{
inline constexpr const char* PREFIX = "SoftwareDistribution: ";

// The action's logger, "wex.softwareDistribution".
const base::Logger& swdLogger();
// A debug or error line, PREFIX first.
void debug(const base::String& text);
void logError(const base::String& text);
// The exception's text form (file, line, type, message, causes).
base::String text(const base::Exception& e);
}  // namespace OrvaneKovo::distribution::detail
