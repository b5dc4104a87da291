// DistributionExceptions.h - the two errors of the software distribution
// action, thrown where they arise (BASE_THROW, so each names its own file and
// line). SoftwareDistribution.h passes them on to the action's users.
//
//   BASE_THROW(SWDDownloadException, Format("Invalid XML: %1", requirements));
//
// SWDDownloadException: everything that stops content from being located,
// listed, fetched or accepted. SWDException: the program's own refusals (a
// hash mismatch, a bad id, a dependency). Both carry error code -1 unless the
// thrower gives one.
// Thread-safety: value types. Errors: they are the errors.
#pragma once

#include "base/Exception.h"

namespace OrvaneKovo
{
BASE_DECLARE_EXCEPTION(SWD);
BASE_DECLARE_EXCEPTION(SWDDownload);
}  // namespace OrvaneKovo
