// DistributionRunRecord.h - the record of a program's run, shared by the
// central provider (which takes the run's lock and writes its stages) and the
// software distribution command provider (whose program, wrapped, writes its
// own process and its end into the same record).
//
//   const String path = distributionRecordPath(true, distributionProgramKey(adv, pkg, prg));
//   const DistributionRunLine line = parseDistributionRunLine(text);   // never throws
//   argv = distributionRunWrapper(argv, path, line.startText, 1800, 64 << 20);  // wrapped
//
// A record file holds the status line of RUN_RECORD_WIDTH bytes (blank
// padded, a line end last), always written over the last one at offset 0, so
// that a record needs no new block after its first write, and after it the
// key the record stands for ("key <hex of the key's bytes>\n"):
//   <stage> <start> [<pid> <process start> [<limit>]]
// stage:  "idle" (no run; an empty file too), "idle:<rc>" (the last run ended
//         with rc and its caller had it), "recovered:<rc>" (a run ended with
//         rc while no caller waited for it: it was reported, and the next call
//         of the program takes it as its own by the program's rerun rule),
//         "start", "locate" (the content is being located: no download has
//         started), "download" (its download has started), "run" (a run in
//         that stage, or one cut there), "exited:<rc>" (the program ended with
//         rc; its end may not have been reported), "ended:<rc>" (the run ended
//         and was reported; its history may be missing).
// start:  the run's start time in seconds since the epoch.
// pid, process start: the wrapper that runs the program (the leader of the
//         program's process group) and its start time in clock ticks since
//         boot (field 22 of /proc/<pid>/stat; 0 when unknown), written by the
//         wrapper itself when the program starts.
// limit:  the program's time limit in seconds as its run has it, counted
//         from the wrapper's start.
// A line that does not parse (a torn write, bytes that are no record, a pid
// of 1 or below) has the stage "unknown" and no start time: an unfinished
// run of unknown stage.
//
// The wrapper is "/bin/sh -c <script> wexcm-run <record> <start> <limit>
// <output limit> <program...>": it sends the program's standard output and
// error through a reader of its own into the file beside the record
// (distributionRunOutputPath), which keeps the first bytes up to the output
// limit (whole blocks of 512 bytes: distributionRunOutputKept) and discards
// the rest while the program runs, so that no reader it could lose is left
// to the program and its output never ends it; it writes "run <start> <pid>
// <process start> <limit>" into the record, catches TERM (the program
// answers it), runs the program as its child, writes "exited:<status>
// <start>" when it ends (the status as the shell reports it: 128 + n for a
// program ended by signal n) and exits with that status. It outlives the
// object manager with the program, so the record always shows whether the
// program still runs and how it ended. A process is the record's wrapper only
// while its pid (above 1, not this process), its start time (never 0), its
// process group (its own) and its command line (the wrapper's, naming this
// record) all match.
//
// Files: RUN_RECORD_DIR (through the system root seam), "run-" (a program)
// or "folder-" (a package folder) and the hex of the SHA-256 of the key, so
// that any key has a name; a record made by an earlier version,
// "program-" or "package-" and the hex of the key's bytes, is still the
// record of its key while it exists. Errors: none thrown but std::bad_alloc.
// Thread-safety: pure functions.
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
// A program's time limit when its policy names none (or 0).
inline constexpr int DEFAULT_PROGRAM_LIMIT = 1800;

// The key of a program's runs: its advertisement, package and program ids.
KOVO_API base::String distributionProgramKey(const base::String& advertisementID,
                                             const base::String& packageID,
                                             const base::String& programID);
// The record file of a program's (program) or a package folder's key
// (rooted): the earlier version's name while a file of it exists, else the
// digest's.
KOVO_API base::String distributionRecordPath(bool program, const base::String& key);
// The key section written after the status line of the record of key.
KOVO_API base::String distributionRecordKeySection(const base::String& key);
// The key the record file name in folder stands for (from the name, or from
// the key section of a digest-named record, which must match its name);
// false when the name is none of ours or the key cannot be read.
KOVO_API bool distributionRecordKey(const base::String& folder, const base::String& fileName,
                                    bool& program, base::String& key);
// The note beside a program's record (RECORD.started) of its run's started
// event: the run's start text, whether the event went out, and its MOF
// text. The command provider writes it "pending" before it sends the event
// and "sent" once the site has it, so that the next object manager,
// reporting a run cut before its program started, sends that event before
// the run's end unless it went out. Written whole (a new file renamed over
// the old one, synced); false when it could not be.
KOVO_API bool writeDistributionStartNote(const base::String& recordPath,
                                         const base::String& startText, bool sent,
                                         const base::String& mof);
struct DistributionStartNote
{
    bool found = false;  // a note of the run of that start text
    bool sent = false;
    base::String mof;
};
// The note of the run that started at startText (found false for none, for
// one of another run, or for one that does not parse).
KOVO_API DistributionStartNote readDistributionStartNote(const base::String& recordPath,
                                                         const base::String& startText);
KOVO_API void removeDistributionStartNote(const base::String& recordPath);
// The file the wrapper of the record sends the program's output to.
KOVO_API base::String distributionRunOutputPath(const base::String& recordPath);
// The most of a program's output that its wrapper keeps under the output
// limit: the limit in whole blocks of 512 bytes (the shell's unit).
KOVO_API std::size_t distributionRunOutputKept(std::size_t limit);
// At most limit bytes of the output the wrapper of the record left ("" when
// none); the file is removed. cut, when given, tells whether the output
// reached what the wrapper keeps under that limit (what followed, if
// anything, was discarded).
KOVO_API base::String takeDistributionRunOutput(const base::String& recordPath, std::size_t limit,
                                                bool* cut = nullptr);

struct KOVO_API DistributionRunLine
{
    base::String stage;      // "idle" for an empty record
    base::String startText;  // the start field as written ("0" when none)
    base::DateTime start{base::Time::E_NOT_A_DATE_TIME};
    pid_t pid = 0;
    base::UInt64 processStart = 0;
    int limit = 0;  // seconds; 0 when the record names none

    // Whether the record shows a run that has not reached its end.
    [[nodiscard]] bool unfinished() const;
    // The rc of an "exited:", "ended:", "idle:" or "recovered:" stage; -1 when
    // it has none.
    [[nodiscard]] base::Int32 result() const;
    [[nodiscard]] bool stageIs(const char* name) const;  // the stage's word before ":"
};

// The status line of a record's text (its first RUN_RECORD_WIDTH bytes are
// read; what follows them is the key section).
KOVO_API DistributionRunLine parseDistributionRunLine(const base::String& text);
// One record line of RUN_RECORD_WIDTH bytes of text (cut or padded).
KOVO_API base::String formatDistributionRunLine(const base::String& text);

// The start time in clock ticks since boot of a live process; 0 when there is
// no such process (or its status cannot be read).
KOVO_API base::UInt64 distributionProcessStart(pid_t pid);
// Whether the wrapper the line of the record at recordPath names still runs
// (see above: pid, start time, process group and command line all match).
KOVO_API bool distributionRunProcessAlive(const DistributionRunLine& line,
                                          const base::String& recordPath);
// The seconds since the start of the process the line names (by its start
// time in clock ticks and the time since boot); -1 when unknown.
KOVO_API base::Int64 distributionRunSeconds(const DistributionRunLine& line);

// The program's argument vector wrapped as described above, with its time
// limit in seconds and its output limit in bytes; program[0] is run as
// given (resolve it first to keep the system root seam's placing).
KOVO_API base::StringArray distributionRunWrapper(const base::StringArray& program,
                                                  const base::String& recordPath,
                                                  const base::String& startText, int limit,
                                                  std::size_t outputLimit);
}  // namespace OrvaneKovo
