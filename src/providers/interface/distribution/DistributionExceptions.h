// DistributionExceptions.h - the two errors of the software distribution
// action, thrown where they arise (BASE_THROW, so each names its own file and
// line). SoftwareDistribution.h passes them on to the action's users.
//
//   BASE_THROW(SWDDownloadException, Format("Invalid XML: %1", requirements));
//
// SWDDownloadException: everything that stops content from being located,
// listed, fetched or accepted. SWDException: the program's own refusals (a
// hash mismatch, a bad id, a dependency). Both carry error code -1 unless the
// thrower gives one. SWDGivenUpException: the call's client gave up while the
// call only waited for a guard (the program's lock or run, the package
// folder's): it ends having done nothing (see throwIfGivenUp).
// Thread-safety: value types. Errors: they are the errors.
#pragma once

#include "base/Exception.h"
#include "base/String.h"

namespace OrvaneKovo
{
BASE_DECLARE_EXCEPTION(SWD);
BASE_DECLARE_EXCEPTION(SWDDownload);
BASE_DECLARE_EXCEPTION(SWDGivenUp);

// throwIfGivenUp: in a wait for a guard before the call's run or download
// begins: SWDGivenUpException naming what it waited for (awaited) when the
// call's client has gone (base::ThreadImpl::givenUp; the object manager
// gives up a call that runs to its end instead of cancelling it). Once its
// run has begun, a call runs to its end whoever waits for it.
void throwIfGivenUp(const base::String& awaited);
}  // namespace OrvaneKovo
