// UnfinishedRuns.h - the runs of programs that never reached their end (the
// object manager stopped during them): one reported when a call of its
// program finds it in the program's record, and all of them reported by the
// provider's poll from the start of the object manager. SoftwareDistribution.h
// passes both on to the action's users.
//
//   const base::Int32 nextLook = reportUnfinishedRuns(handle);   // 0: none needed
//
// Errors: reportUnfinishedRun passes on what the status messages and the
// history throw; reportUnfinishedRuns logs a record it could not report and
// goes on. Thread-safety: the caller of reportUnfinishedRun holds the run's
// record; the polls come one at a time.
// Logging: "wex.softwareDistribution", prefix "SoftwareDistribution: ".
#pragma once

#include "base/String.h"
#include "base/Types.h"
#include "client-common/MPParameters.h"
#include "client-common/SoftwareDistributionInformation.h"
#include "distribution/RunRecord.h"
#include "wbem/CIMOMHandleIFC.h"

namespace OrvaneKovo
{
// A run of the program that never reached its end, reported once, with a
// history of its own: a program that ended meanwhile with its own end, a cut
// run failed. rc is the run's result. True when the program is to run now:
// its rerun rule says so after that result, or the run had ended and written
// its history.
bool reportUnfinishedRun(const wbem::CIMOMHandleIFCRef& handle, const MPParametersRef& mp,
                         const SoftwareDistributionInformation& record, RunRecord& run,
                         base::String& message, base::Int32& rc);

// The unfinished runs the records show, reported as a call of their program
// would report them (their end when they ended while no object manager ran,
// else failed once), each record then closed ("recovered:<rc>") for the next
// call of the program to take by its rerun rule. A program that still runs
// (it outlived the object manager) is left for a later look, or ended once
// past its time limit; a record that another call holds is that call's. The
// number of seconds until the next look is needed (0: none).
base::Int32 reportUnfinishedRuns(const wbem::CIMOMHandleIFCRef& handle);
}  // namespace OrvaneKovo
