// detail/ProcessRecord.h - one ProcessInformation from the column words of a
// process, the one place where name, path, command line, terminal, daemon
// flag and status are derived (private to the software library).
//
// generic_parse_ps reads the column texts with buildProcessRecord; the /proc
// reader (ProcessTable.h) fills the numbers itself; both then derive the rest
// with deriveProcessRecord. The rules are those stated in
// TOVIK_ProcessInfo.h; debug3 lines as the ps parser writes them.
#pragma once

#include <cstddef>

#include "base/Logger.h"
#include "base/String.h"
#include "software/TOVIK_ProcessInfo.h"

namespace TOVIKNS2
{
namespace detail
{
// Fills record from words; columns is indexed by E_headings (bad_index for
// a missing kind). allLetters: the states table's letters as the unknown-state
// line lists them. False (with the info line "Skipping unparsable ps line")
// when the pid column is no number or the command column is empty.
[[nodiscard]] bool buildProcessRecord(const base::StringArray& words, const std::size_t* columns,
                                      int numberBase, const psParsingParameters::states& states,
                                      const base::String& allLetters, ProcessPathGetter pathGetter,
                                      const base::Logger& logger, const base::String& line,
                                      ProcessInformation& record);

// deriveProcessRecord: the fields that follow from the others. record holds
// user, pid, ppid, processGroupId, session and the terminal as listed; words
// from commandColumn on are the command and its arguments; stateText is the
// state column's text (nullptr: the listing has none). Maps the terminal to
// "none", sets daemon, commandLine, path (a path getter's absolute answer
// replaces the first command word), name and status.
void deriveProcessRecord(const base::StringArray& words, std::size_t commandColumn,
                         const base::String* stateText, const psParsingParameters::states& states,
                         const base::String& allLetters, ProcessPathGetter pathGetter,
                         const base::Logger& logger, ProcessInformation& record);

// The letters of a states table, each followed by a blank, in order.
base::String stateLetters(const psParsingParameters::states& states);
}  // namespace detail
}  // namespace TOVIKNS2
