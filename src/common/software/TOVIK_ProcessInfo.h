// TOVIK_ProcessInfo.h - process records and the table-driven parser of ps
// output.
//
//   base::Array<ProcessInformation> all = TOVIKNS2::getProcesses(TOVIKNS2::E_PS_DEFAULT_COST);
//   ProcessInformation p = TOVIKNS2::getInfoForProcess(1, TOVIKNS2::E_PS_DEFAULT_COST);
//
// getProcesses forwards to the platform back-end (OrvaneCommonLinux.h). The
// Linux one reads "/proc" in one pass (ProcessTable.h) with the values ps
// would print; generic_get_processes and generic_parse_ps are the runner and
// the parser of ps output for platforms listed with ps, and know no
// platform: a back-end gives the heading table, the state-letter table, the
// number base of the session column and an optional getter of a process's
// executable path. Both listings derive the fields by the same rules.
//
// Parsing, stated once:
// - The first line is the heading; its words are looked up, case-sensitive,
//   in the heading table; unknown words are skipped but still count as
//   columns; a later duplicate heading wins. Without a command heading
//   nothing is parsed (error logged).
// - Each further line is cut at runs of white space. An empty line is
//   skipped. A line whose pid column is missing or not a number, or that has
//   no word in the command column, does not parse: it is skipped with an
//   info line ("GetProcesses:   Skipping unparsable ps line ...") and the
//   listing goes on. Other number columns that are not numbers give 0.
// - The command column must be the last: its word and every word after it
//   make commandLine, joined by single blanks. path is the first of those
//   words without '=' (environment settings are skipped); name is the path
//   after its last '/', the text inside "[...]" for kernel threads, without a
//   final ':' and without a leading '-' (login shells).
// - terminal "?", "??" and "-" become "none"; daemon is (session 0 and
//   terminal "none") or ppid <= 1; status is the first letter of the state
//   text found in the state table, else unknown.
// - A path getter's answer replaces path when it starts with '/'.
// Records come out in the order of the lines.
//
// Logging: category "tovik.common.software.process", prefix "GetProcesses: ".
// Errors: failures are logged and give an empty array. Nothing is thrown by
// the parser; a path getter's exception passes to the caller.
// Thread-safety: no shared state; any number of calls may run at once.
#pragma once

#include <cstddef>

#include "base/Array.h"
#include "base/Map.h"
#include "base/String.h"
#include "base/Types.h"
#include "software/Export.h"

namespace TOVIKNS2
{
// ProcessInformation: one running process, a plain value.
class SOFTWARE_API ProcessInformation
{
public:
    enum ProcessStatus
    {
        unknown = 0,
        running = 1,
        sleeping = 2,
        uninterruptible = 3,
        stopped = 4,
        zombie = 5,
        starting = 6,
        ready = 7,
        swapped = 8,
        growing = 9
    };

    // Empty texts, zero numbers, daemon false, status unknown.
    ProcessInformation() = default;
    // Stores each argument in its field; processGroupId is 0.
    ProcessInformation(const base::String& name_, const base::String& user_,
                       const base::String& path_, const base::String& commandLine_,
                       base::Int32 pid_, base::Int32 ppid_, base::Int32 session_, bool daemon_,
                       const base::String& terminal_, ProcessStatus status_);

    base::String name;
    base::String user;
    base::String path;
    base::String commandLine;
    base::Int32 pid = 0;
    base::Int32 ppid = 0;
    base::Int32 processGroupId = 0;
    base::Int32 session = 0;
    bool daemon = false;
    base::String terminal;
    ProcessStatus status = unknown;
    // Filled by the /proc listing only (ps prints neither): the real user id
    // (-1 when unknown) and the start in clock ticks after boot (0 when
    // unknown), which tells a process from a later one with the same pid.
    base::Int64 realUserId = -1;
    base::UInt64 startTicks = 0;
};

// Both compare pid alone.
SOFTWARE_API bool operator<(const ProcessInformation& a, const ProcessInformation& b);
SOFTWARE_API bool operator==(const ProcessInformation& a, const ProcessInformation& b);

// The cost a caller accepts for the listing; the Linux back-end ignores it.
enum PSExtractionCost
{
    E_PS_CHEAP_COST = 0,
    E_PS_DEFAULT_COST = 1,
    E_PS_EXPENSIVE_COST = 2
};

// The parser's vocabulary.
struct SOFTWARE_API psParsingParameters
{
    enum E_headings
    {
        user = 0,
        processId,
        parentProcessId,
        processGroupId,
        session,
        processStatus,
        terminal,
        commandLine,
        E_HEADINGS_COUNT
    };
    // Short labels of the kinds (debug messages only), indexed by E_headings.
    static const base::String heading_names[E_HEADINGS_COUNT];
    // Marks a kind that the heading line lacks.
    static constexpr std::size_t bad_index = 65535;

    typedef base::Map<base::String, E_headings> headings;
    typedef base::Map<char, ProcessInformation::ProcessStatus> states;

    // TokenizedEntries: a cursor over lines, each cut into words at runs of
    // blank, newline, carriage return, tab and vertical tab.
    // The lines are borrowed: they must outlive the cursor.
    class SOFTWARE_API TokenizedEntries
    {
    public:
        explicit TokenizedEntries(const base::StringArray& lines);
        [[nodiscard]] bool valid() const { return m_current < m_lines->size(); }
        // To the following line; nothing at the end.
        void next();
        // Cuts the current line again.
        void update();
        const base::String& line() const { return m_line; }
        const base::StringArray& tokline() const { return m_words; }

    private:
        const base::StringArray* m_lines;
        std::size_t m_current = 0;
        base::String m_line;
        base::StringArray m_words;
    };
};

// The executable path of a process, or empty / a non-absolute text for "none".
typedef base::String (*ProcessPathGetter)(const ProcessInformation&);
// The words of the current line; must advance the cursor by one line. columns
// is indexed by E_headings.
typedef base::StringArray (*ProcessEntryGetter)(psParsingParameters::TokenizedEntries&,
                                                const std::size_t* columns);

// defaultGetEntry: a copy of tokline(), then next().
SOFTWARE_API base::StringArray defaultGetEntry(psParsingParameters::TokenizedEntries& entries,
                                               const std::size_t* columns);

// The public listing; each forwards to its Platform back-end.
SOFTWARE_API base::Array<ProcessInformation> getProcesses(PSExtractionCost cost);
// A default record (pid 0) when the pid is not running.
SOFTWARE_API ProcessInformation getInfoForProcess(int pid, PSExtractionCost cost);
// One record per pid, in order; a default record for a pid not running.
SOFTWARE_API base::Array<ProcessInformation> getInfoForProcesses(const base::Array<int>& pids,
                                                                 PSExtractionCost cost);

// findDesiredProcess: a copy of the first record with the pid, else a default
// record. findDesiredProcesses: one findDesiredProcess per pid, in order.
SOFTWARE_API ProcessInformation
findDesiredProcess(int pid, const base::Array<ProcessInformation>& processes);
SOFTWARE_API base::Array<ProcessInformation> findDesiredProcesses(
    const base::Array<int>& pids, const base::Array<ProcessInformation>& processes);

// generic_get_processes: runs command (argument vector) as root and parses its
// lines, also those of a non-zero exit; empty (error logged) when it did not
// run (could not start, stopped at the 60-second limit) or printed nothing.
SOFTWARE_API base::Array<ProcessInformation> generic_get_processes(
    const psParsingParameters::headings& headings, psParsingParameters::states states,
    const base::StringArray& command, int numberBase, ProcessPathGetter pathGetter,
    ProcessEntryGetter entryGetter);

// generic_parse_ps: appends one record per parsed line of lines to result.
// A null entry getter means defaultGetEntry.
SOFTWARE_API void generic_parse_ps(const psParsingParameters::headings& headings,
                                   psParsingParameters::states states,
                                   const base::StringArray& lines, int numberBase,
                                   ProcessPathGetter pathGetter, ProcessEntryGetter entryGetter,
                                   base::Array<ProcessInformation>& result);
}  // namespace TOVIKNS2
