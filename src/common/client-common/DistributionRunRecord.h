// DistributionRunRecord.h - the record of a program's run, shared by the
// central provider (which takes the run's lock and writes its stages) and the
// software distribution command provider (whose program, wrapped, writes its
// own process and its end into the same record).
//
//   const String path = distributionRecordPath(true, distributionProgramKey(adv, pkg, prg));
//   const DistributionRunLine line = parseDistributionRunLine(text);   // never throws
//   argv = distributionRunWrapper(argv, path, line.startText);          // the wrapped program
//
// The record of a program is one line of RUN_RECORD_WIDTH bytes (blank padded,
// a line end last), always written over the last one at offset 0, so that a
// record needs no new block after its first write:
//   <stage> <start> [<pid> <process start>]
// stage:  "idle" (no run; an empty file too), "idle:<rc>" (the last run ended
//         with rc and its caller had it), "recovered:<rc>" (a run ended with
//         rc while no caller waited for it: it was reported, and the next call
//         of the program takes it as its own by the program's rerun rule),
//         "start", "download", "run" (a run in that stage, or one cut there),
//         "exited:<rc>" (the program ended with rc; its end may not have been
//         reported), "ended:<rc>" (the run ended and was reported; its history
//         may be missing).
// start:  the run's start time in seconds since the epoch.
// pid, process start: the wrapper that runs the program (the leader of the
//         program's process group) and its start time in clock ticks since
//         boot (field 22 of /proc/<pid>/stat; 0 when unknown), written by the
//         wrapper itself when the program starts.
// A line that does not parse (a torn write, bytes that are no record) has
// the stage "unknown" and no start time: an unfinished run of unknown stage.
//
// The wrapper is "/bin/sh -c <script> wexcm-run <record> <start> <program...>":
// it writes "run <start> <pid> <process start>" into the record, catches TERM
// (the program answers it), runs the program as its child, writes "exited:<status> <start>" when it
// ends, and ends as the program did (the same exit status, or the same signal). It outlives the
// object manager with the program, so the record always shows whether the program still runs and
// how it ended.
//
// Files: RUN_RECORD_DIR (through the system root seam), "program-" or
// "package-" and the hex of the id's bytes. Errors: none thrown but
// std::bad_alloc. Thread-safety: pure functions.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "base/DateTime.h"
#include "base/String.h"
#include "base/StringArray.h"
#include "base/Types.h"
#include "client-common/Export.h"

namespace OrvaneKovo
{
inline constexpr const char* RUN_RECORD_DIR = "/var/opt/brindle/wexcm/swdruns/";
inline constexpr std::size_t RUN_RECORD_WIDTH = 64;

// The key of a program's runs: its advertisement, package and program ids.
KOVO_API base::String distributionProgramKey(const base::String& advertisementID,
                                             const base::String& packageID,
                                             const base::String& programID);
// The record file of a program's (program) or a package folder's key (rooted).
KOVO_API base::String distributionRecordPath(bool program, const base::String& key);
// The key a record file name stands for; false when the name is none of ours.
KOVO_API bool distributionRecordKey(const base::String& fileName, bool& program, base::String& key);

struct KOVO_API DistributionRunLine
{
    base::String stage;      // "idle" for an empty record
    base::String startText;  // the start field as written ("0" when none)
    base::DateTime start{base::Time::E_NOT_A_DATE_TIME};
    pid_t pid = 0;
    base::UInt64 processStart = 0;

    // Whether the record shows a run that has not reached its end.
    [[nodiscard]] bool unfinished() const;
    // The rc of an "exited:", "ended:", "idle:" or "recovered:" stage; -1 when
    // it has none.
    [[nodiscard]] base::Int32 result() const;
    [[nodiscard]] bool stageIs(const char* name) const;  // the stage's word before ":"
};

KOVO_API DistributionRunLine parseDistributionRunLine(const base::String& text);
// One record line of RUN_RECORD_WIDTH bytes of text (cut or padded).
KOVO_API base::String formatDistributionRunLine(const base::String& text);

// The start time in clock ticks since boot of a live process; 0 when there is
// no such process (or its status cannot be read).
KOVO_API base::UInt64 distributionProcessStart(pid_t pid);
// Whether the wrapper the line names still runs (its pid lives with the
// same start time).
KOVO_API bool distributionRunProcessAlive(const DistributionRunLine& line);

// The program's argument vector wrapped as described above; program[0] is
// run as given (resolve it first to keep the system root seam's placing).
KOVO_API base::StringArray distributionRunWrapper(const base::StringArray& program,
                                                  const base::String& recordPath,
                                                  const base::String& startText);
}  // namespace OrvaneKovo
