// ProcessTable.h - the process listing read straight from "/proc", with the
// values "ps -eo user,pid,ppid,pgid,sess,state,tty,args" prints, and no
// program run.
//
//   psParsingParameters::states states = {{'S', ProcessInformation::sleeping}, ...};
//   base::Array<ProcessInformation> all = TOVIKNS2::Proc::readProcessTable(states);
//
// One pass over "/proc" (the machine root's, through the root seam): for
// each process folder its stat, status and cmdline files and its exe link.
// The column words are laid out as a ps line would give them and turned into
// the record by the rules of the ps parser (TOVIK_ProcessInfo.h), so both
// listings agree. What each column holds:
// - user: the name of the effective user (second id of the "Uid:" line of
//   status), from the machine's /etc/passwd, else the system's user database,
//   else the decimal id, as ps prints it, never cut short. realUserId is the
//   real user id (the first). On the machine's own /proc both ids come from
//   the kernel through a pidfd (PIDFD_GET_INFO: the same ids, without status
//   made as text); status is read where that cannot tell them (an older
//   kernel, a captured /proc).
// - pid, ppid, pgid, sess, state: stat fields 1, 4, 5, 6 and 3; startTicks is
//   field 22 (the start in clock ticks after boot).
// - tty: stat field 7 named as ps names it ("pts/3", "tty1", "ttyS0",
//   "console"; other drivers from /proc/tty/drivers, else "major,minor"); "?"
//   (which the record maps to "none") without a terminal.
// - args: the NUL-separated words of cmdline, a line feed as a blank and
//   other control bytes as '?' (as ps shows them);
//   when cmdline is empty (kernel threads, zombies) "[comm]", with
//   "<defunct>" after it for a zombie.
// - path: the exe link's target when it is absolute and not under /proc,
//   else the first command word, as the parser derives it.
// Records come out in the order of the pid folders' names, as numbers.
//
// Errors: a process that ends while it is read, or whose stat does not
// parse, is left out (debug line); an unreadable "/proc" gives an empty
// listing and an error line. Nothing is thrown.
// Logging: category "tovik.common.software.process", prefix "GetProcesses: ".
// Thread-safety: no shared state but one atomic flag (the kernel cannot
// tell ids through a pidfd); any number of listings may run at once.
#pragma once

#include <string>
#include <string_view>

#include "base/Array.h"
#include "base/String.h"
#include "base/Types.h"
#include "software/Export.h"
#include "software/TOVIK_ProcessInfo.h"

namespace TOVIKNS2
{
namespace Proc
{
// The fields of one /proc/<pid>/stat line that the listing uses.
struct SOFTWARE_API StatFields
{
    base::Int32 pid = 0;
    base::String comm;  // field 2 without its parentheses
    char state = 0;
    base::Int32 ppid = 0;
    base::Int32 pgrp = 0;
    base::Int32 session = 0;
    base::Int64 ttyNr = 0;
    base::UInt64 startTicks = 0;
};

// parseStat: the fields of a stat text. The command name may hold blanks and
// parentheses, so the fields after it are counted from its last ')'. False
// (out unspecified) when a field is missing or not a number.
[[nodiscard]] SOFTWARE_API bool parseStat(std::string_view text, StatFields& out);

// parseUserIds: the real and effective user ids of a status text ("Uid:"
// line); false when there is no such line with two numbers.
[[nodiscard]] SOFTWARE_API bool parseUserIds(std::string_view status, base::Int64& real,
                                             base::Int64& effective);

// terminalName: ps's name of the terminal device ttyNr (the kernel's
// encoding of stat field 7); drivers is the text of /proc/tty/drivers, used
// for devices other than pts, tty, ttyS and console. "?" for 0.
SOFTWARE_API base::String terminalName(base::Int64 ttyNr, std::string_view drivers);

// commandWords: the args column as words (see above).
SOFTWARE_API base::StringArray commandWords(std::string_view cmdline, const StatFields& stat);

// readProcessTable: every process of the machine, states mapping the state
// letters (as for generic_parse_ps).
SOFTWARE_API base::Array<ProcessInformation> readProcessTable(
    const psParsingParameters::states& states);
}  // namespace Proc
}  // namespace TOVIKNS2
