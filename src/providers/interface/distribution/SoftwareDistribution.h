// SoftwareDistribution.h - the software distribution action
// (KovoSMSInterface::doSoftwareDistribution): the trigger, the result, the
// errors of its steps and the report of the runs that never ended. Its steps
// have headers of their own, included here: the content location request
// (ContentLocation.h), the WebDAV listing of the package on the distribution
// point (WebDAVListing.h), the download into the package cache
// (PackageDownload.h), the package hash (PackageHash.h), the package cache
// and the removal of a package's folder (PackageCache.h), and the record of
// the runs in progress (RunRecord.h).
//
//   String url = makePackageLocationRequest(handle, record, mp);   // locateDP
//   StringArray paths;
//   downloadFiles(handle, record, url, paths, mp);    // list, fetch, hash, events
//   ... RunSoftwareDistCommand(PolicyID, TriggerMessage, LocalFilePaths = paths) ...
//   recursiveDeleteFiles(packageCacheFolder(record.packageID), true);
//
// Runs in progress (RunRecord.h): a call of a program that another call of
// this object manager runs joins that run and returns its result (nothing is
// located, fetched, run or reported again), without waiting on the run's
// lock; past MAX_JOINED_CALLS such calls one more is refused at once (-1,
// ErrorMessage saying so). A call of a program that another run holds (an
// earlier object manager's, or a record's holder) waits for it and returns
// that run's result from its record; so does a call that finds the program
// still running after the object manager that started it stopped, until the
// program ends or passes the time limit its wrapper recorded. The writer of
// a package folder waits while a program of the package that outlived the
// object manager that started it still runs there. A call that finds the
// program's record of a run that never ended reports it once: a program
// that ended meanwhile with its end (SoftDistProgramCompletedSuccessfullyEvent
// or SoftDistProgramErrorEvent with its status), a run cut during its
// download failed (SoftDistDownloadFailedEvent and
// SoftDistAdvertDownloadFailedEvent), one cut before its download's started
// event with no event (the site saw nothing start), any other failed
// (SoftDistProgramErrorEvent); it writes its history, and runs the program
// only when its rerun rule says so after that result. A run that
// reportUnfinishedRuns reported is taken the same way by the next call. The
// package folder is emptied before the download, under its writer's lock,
// and removed only by that writer. A history that cannot be written is
// logged and named in ErrorMessage after the run's own cause; the result
// stays the run's. Dependencies are followed before the program's lock is
// taken: a chain that comes back to a program on it is refused before any
// lock, so two calls of programs that depend on each other never wait for
// each other; such a refusal writes no history (nothing ran). A stop of the
// object manager felt in the program's call is no failure of the program:
// the record keeps the program's end for the next object manager, and a
// success that has gone out is recorded as reported before anything else.
//
// Errors: SWDDownloadException for everything that stops content from being
// located, listed, fetched or accepted; SWDException for the program's own
// refusals (a hash mismatch, a bad id, a dependency). Both carry error code -1
// unless stated. Thread-safety: no state; each call works on its arguments.
// Logging: "wex.softwareDistribution", prefix "SoftwareDistribution: ".
#pragma once

#include "base/Exception.h"
#include "base/Logger.h"
#include "base/String.h"
#include "base/Types.h"
#include "client-common/MPParameters.h"
#include "client-common/SoftwareDistributionInformation.h"
#include "distribution/ContentLocation.h"
#include "distribution/DistributionExceptions.h"
#include "distribution/PackageCache.h"
#include "distribution/PackageDownload.h"
#include "distribution/PackageHash.h"
#include "distribution/RunRecord.h"
#include "distribution/UnfinishedRuns.h"
#include "distribution/WebDAVListing.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMOMHandleIFC.h"

namespace OrvaneKovo
{
// The longest dependency chain followed in one call.
inline constexpr int MAX_DEPENDENCY_DEPTH = 16;
// The calls of one program by callers other than root that may wait at once
// for its run in this object manager; one more is refused (root's never are).
inline constexpr int MAX_JOINED_CALLS = 2;

// The dependency's trigger text (ids XML-escaped).
base::String buildDeploymentTrigger(const base::String& advertisementID,
                                    const base::String& packageID, const base::String& programID);
// NumDistributed + 1 and one entry in each of the four arrays.
void setOutputData(const SoftwareDistributionInformation& record, wbem::CIMInstance& result);
void addOutputItem(const base::String& text, const char* property, wbem::CIMInstance& result);

}  // namespace OrvaneKovo
