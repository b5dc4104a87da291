// SoftwareDistributionRun.h - the work of RunSoftwareDistCommand: who may
// ask, the trigger and the program's policy, the admission checks, the run
// of the program as root and its status events.
//
//   Int32 rc = OrvaneKovo::runSoftwareDistCommand(env, in, out, mp);   // 0: ran and succeeded
//
// Callers: root (on the socket or in-process) and nested calls from the
// central provider (wexsms_kovosmsinterface) only; anybody else gets
// CIMException ACCESS_DENIED from checkDistributionCaller before anything is
// read or run.
//
// The policy is the CCM_SoftwareDistribution of the trigger's three ids,
// read from "kovo/policy" first and "kovo/localpolicy" after it. Every
// LocalFilePaths entry must lie inside the package folder
// ("/var/opt/brindle/wexcm/packagecache/" and PKG_PackageID, through the
// system root seam), symbolic links resolved; otherwise -4 and nothing runs.
// PKG_PSF_ContainsSourceFiles, when absent, counts as "files were
// downloaded" (LocalFilePaths not empty), for the deployment handler and the
// run folder alike. The program runs in PRG_WorkingDirectory when it is set
// (a relative one under the package folder), else in the package folder when
// the package has files, else in "/"; with exactly the minimal environment
// and the four ORVANE_KOVO_* entries; under PRG_MaxDuration seconds (1800
// when absent, unreadable or 0). When the central provider has recorded the
// run's start in the program's run record (client-common/DistributionRunRecord.h),
// the program runs under that header's wrapper, which writes the program's
// process, its time limit and its end into the record and sends its output
// to the file beside it (read from there, at most the output limit, and
// removed): a program that outlives the object manager is still known there
// and keeps its output. Its output is kept up to the 64 MiB output limit;
// what it writes past that is discarded while it runs on to its own end
// (logged as a warning). Its status is the program's as the shell reports it
// (128 + n for a program ended by signal n), the same that a later object
// manager finds in the record. A relative script of the script form
// ("wex:script s") is the package's: when the program runs elsewhere and the
// package folder has it, it is named from the package folder, whatever the
// working folder holds. One that only the working folder has lies outside
// the package: it runs only when it and its folder pass
// FileUtils::whyNotTrustedToRun (never from a folder others may write);
// otherwise SoftDistProgramUnableToExecuteEvent and -3.
//
// Result: 0, or the code of the refusal (-2, -3, -4, -5, the exit status,
// -64 minus the signal, -1), or 1 for any other error, with ErrorMessage set
// (a failure of the success event after a successful run is logged and the
// result stays 0). A run the client stopped (at its time limit, or, run
// without the wrapper, at the 64 MiB output limit) never gives 0: its code
// is that of its status, or -1 when it exited 0 once stopped (ErrorMessage
// then names the output limit when that stopped it). ErrorMessage of a
// failed run is the program's first output record; when it wrote nothing, a
// text naming its status (126 and 127: the shell could not run or find the
// command), or why it could not be started, and the command. Status events
// go through sendSMSStatusMessageFromMOF to "kovo/status". Logging:
// "wex.softwareDistribution" (prefix "SoftwareDistribution: ") and
// "wex.WexClientStatus".
// Threads: no state; several calls may run at once.
#pragma once

#include "base/Exception.h"
#include "base/String.h"
#include "client-common/DistributionRunRecord.h"
#include "client-common/MPParameters.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMParamValue.h"
#include "wbem/CentralProvider.h"
#include "wbem/ProviderEnvironmentIFC.h"

namespace OrvaneKovo
{

// The refusal of one step of the method; its error code is the result.
BASE_DECLARE_EXCEPTION(RunCmd);

inline constexpr const char* CENTRAL_PROVIDER = wbem::CENTRAL_PROVIDER_PLUGIN;
inline constexpr const char* PACKAGE_CACHE = "/var/opt/brindle/wexcm/packagecache/";

// checkDistributionCaller: throws CIMException(ACCESS_DENIED) unless the
// caller is root or a nested call of the central provider.
void checkDistributionCaller(const wbem::CallerIdentity& caller);

// runSoftwareDistCommand: the method's work (see above); never throws for a
// failure of the distribution. Throws KovoLibraryException when out holds no
// ErrorMessage and a failure is to be reported.
wbem::Int32 runSoftwareDistCommand(const wbem::ProviderEnvironmentIFCRef& env,
                                   const wbem::CIMParamValueArray& in,
                                   wbem::CIMParamValueArray& out, const MPParametersRef& mp);

// programTimeLimit: the time limit in seconds of the policy (1800 when
// PRG_MaxDuration is absent, not a uint32 or 0).
[[nodiscard]] int programTimeLimit(const wbem::CIMInstance& policy);

}  // namespace OrvaneKovo
