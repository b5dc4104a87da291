// ProgramPolicy.h - a program of the software distribution as policy gives
// it: its one record by policy id, and its time limit as the command
// provider runs it. Shared by a call of the program (SoftwareDistribution.cpp)
// and the report of unfinished runs (UnfinishedRuns.cpp).
//
//   const SoftwareDistributionInformation dep = getSingleDistribution(handle, policyID);
//   run.waitForProgram(programLimitSeconds(record));
//
// Used only by the sources of the action; it is not part of the provider's
// interface.
// Errors: getSingleDistribution passes on what the policy query throws.
// Thread-safety: no state; each call works on its arguments.
#pragma once

#include "base/String.h"
#include "client-common/SoftwareDistributionInformation.h"
#include "wbem/CIMOMHandleIFC.h"

namespace OrvaneKovo::distribution::detail
{
// The program's record in policy (an empty policy id when none).
SoftwareDistributionInformation getSingleDistribution(const wbem::CIMOMHandleIFCRef& handle,
                                                      const base::String& policyID);
// The program's time limit in seconds (PRG_MaxDuration; the default when it
// is absent or 0).
int programLimitSeconds(const SoftwareDistributionInformation& record);
}  // namespace OrvaneKovo::distribution::detail
