/*
 * Turns lines of ps output into process records and forwards the public listing calls to the
 * platform back-end. generic_get_processes runs the command and hands its lines to
 * generic_parse_ps, which maps the heading words to column numbers and then takes the further
 * lines through an entry getter. buildProcessRecord copies the plain fields of a line and rejects
 * it when pid or command is missing; deriveProcessRecord then works out the fields that depend on
 * others. Parser and entry getter share one cursor, so a getter that does not advance it would
 * keep the loop from ending.
 */
#include "software/TOVIK_ProcessInfo.h"

#include <algorithm>

#include "base/Format.h"
#include "base/LazyGlobal.h"
#include "base/Logger.h"
#include "base/Secure.h"
#include "software/OrvaneCommonLinux.h"
#include "software/detail/CommandRan.h"
#include "software/detail/ProcessRecord.h"
#include "text/OrvaneTextOperations.h"
#include "tovikcommon/Execute.h"

namespace TOVIKNS2
{
namespace
{
base::LazyGlobal<base::String, const char*> COMPONENT_NAME =
    BASE_LAZY_GLOBAL_INIT("tovik.common.software.process");

// Columns are counted in words, so a blank inside a value would shift every column after it. Only
// the command may hold blanks, which is why it has to come last.
const char* const WORD_DELIMITERS = " \n\r\t\v";

// Indexed by E_headings, so the order must follow that enum; used for debug messages only.
const char* const FIELD_NAMES[psParsingParameters::E_HEADINGS_COUNT] = {
    "user",    "processId",     "parentProcessId", "processGroupId",
    "session", "processStatus", "terminal",        "commandLine"};

// The column's word, or empty when the column is missing or the line short.
base::String columnText(const base::StringArray& words, std::size_t column)
{
    // bad_index is an ordinary number, 65535, which a very long line could reach as a real index,
    // so it is tested apart from the size.
    return column == psParsingParameters::bad_index || column >= words.size() ? base::String()
                                                                              : words[column];
}

// A whole decimal (or numberBase) number; false when the text is not one.
bool toNumber(const base::String& text, int numberBase, base::Int32& value)
{
    // The conversion reports bad text by throwing. Catching it here lets one odd line be skipped
    // instead of ending the whole listing; value keeps its old content then.
    try
    {
        value = static_cast<base::Int32>(text.toUInt64(numberBase));
        return true;
    }
    catch (const base::StringConversionException&)
    {
        return false;
    }
}

// Brackets are tested first so that a '/' inside them survives: "[kworker/0:1]" gives
// "kworker/0:1". Otherwise the part after the last '/' is kept, and then a final ':' and a leading
// '-' go: "/usr/sbin/sshd:" gives "sshd" and "-bash" gives "bash". An empty path gives an empty
// name.
base::String nameFromPath(const base::String& path)
{
    base::String name;
    if (!path.empty() && path.startsWith('[') && path.endsWith(']'))
    {
        name = path.substring(1, path.length() - 2);
        name.trim();
    }
    else if (path.indexOf('/') == base::String::npos)
    {
        name = path.endsWith(':') ? path.substring(0, path.length() - 1) : path;
    }
    else
    {
        name = path.substring(path.lastIndexOf('/') + 1);
    }
    if (name.endsWith(':'))
    {
        name = name.substring(0, name.length() - 1);
    }
    if (name.startsWith('-'))
    {
        name = name.substring(1);
    }
    return name;
}
}  // namespace

namespace detail
{
// Serves the message about an unmatched state: a table with the letters R and S gives "R S ".
base::String stateLetters(const psParsingParameters::states& states)
{
    base::String letters;
    for (const auto& entry : states)
    {
        letters += entry.first;
        letters += ' ';
    }
    return letters;
}

// Returns false for a line that is not a process; record then holds default values, because it is
// reset before the checks and toNumber stores nothing on failure. columns must have
// E_HEADINGS_COUNT elements. words are the pieces of line, which is passed only for the log
// message.
bool buildProcessRecord(const base::StringArray& words, const std::size_t* columns, int numberBase,
                        const psParsingParameters::states& states, const base::String& allLetters,
                        ProcessPathGetter pathGetter, const base::Logger& logger,
                        const base::String& line, ProcessInformation& record)
{
    typedef psParsingParameters P;
    base::String text[P::E_HEADINGS_COUNT];
    // After this loop a missing column and a line that is too short look the same, an empty text,
    // so the code below needs no index checks for the plain fields.
    for (int kind = 0; kind < P::E_HEADINGS_COUNT; ++kind)
    {
        text[kind] = columnText(words, columns[kind]);
        if (columns[kind] == P::bad_index || columns[kind] >= words.size())
        {
            BASE_LOG_DEBUG3(logger, base::Format("GetProcesses:   Skipped unused heading %1",
                                                 P::heading_names[kind]));
        }
        else
        {
            BASE_LOG_DEBUG3(logger, base::Format("GetProcesses:   mapped column %1 to field %2",
                                                 P::heading_names[kind], FIELD_NAMES[kind]));
        }
    }

    record = ProcessInformation();
    if (text[P::commandLine].empty() || !toNumber(text[P::processId], 10, record.pid))
    {
        BASE_LOG_INFO(logger, base::Format("GetProcesses:   Skipping unparsable ps line "
                                           "(no pid or no command): \"%1\"",
                                           line));
        return false;
    }
    record.user = text[P::user];
    record.commandLine = text[P::commandLine];
    // These numbers are not essential: text that does not convert becomes 0 and the record is
    // kept. Only the session is read with numberBase; pid, parent and group are decimal.
    record.ppid = static_cast<base::Int32>(
        string_to_number_nothrow<unsigned long>(text[P::parentProcessId], 0UL, 10));
    record.processGroupId = static_cast<base::Int32>(
        string_to_number_nothrow<unsigned long>(text[P::processGroupId], 0UL, 10));
    record.session = static_cast<base::Int32>(
        string_to_number_nothrow<unsigned long>(text[P::session], 0UL, numberBase));
    record.terminal = text[P::terminal];
    // A null state text means that ps printed no such column at all, which leaves the status
    // unknown without a log message. A line too short to reach an existing column passes an empty
    // text instead, and that is logged.
    deriveProcessRecord(
        words, columns[P::commandLine],
        columns[P::processStatus] != P::bad_index ? &text[P::processStatus] : nullptr, states,
        allLetters, pathGetter, logger, record);
    return true;
}

// Expects pid, ppid, session and terminal to be set in record already; commandLine is rebuilt from
// words whatever it held. The order of the steps matters: the terminal is normalised before daemon
// is decided, and the name is taken before the path getter can replace the path.
void deriveProcessRecord(const base::StringArray& words, std::size_t commandColumn,
                         const base::String* stateText, const psParsingParameters::states& states,
                         const base::String& allLetters, ProcessPathGetter pathGetter,
                         const base::Logger& logger, ProcessInformation& record)
{
    record.commandLine = commandColumn < words.size() ? words[commandColumn] : base::String();

    if (record.terminal == "??" || record.terminal == "-" || record.terminal == "?")
    {
        BASE_LOG_DEBUG3(
            logger, base::Format("GetProcesses:   Terminal %1 mapped to none.", record.terminal));
        record.terminal = "none";
    }
    else
    {
        BASE_LOG_DEBUG3(logger, base::Format("GetProcesses:   Terminal %1 not mapped to none.",
                                             record.terminal));
    }

    // Relies on the terminal text "none" set just above. ppid 0 also results from a missing or
    // unreadable parent column, so such a record counts as a daemon.
    record.daemon = (record.session == 0 && record.terminal == "none") || record.ppid <= 1;
    BASE_LOG_DEBUG3(logger,
                    record.daemon ? "GetProcesses: It's a daemon!" : "GetProcesses: Not a daemon!");

    for (std::size_t i = commandColumn + 1; i < words.size(); ++i)
    {
        record.commandLine += ' ';
        record.commandLine += words[i];
    }
    // Takes the first word without '=': for "LANG=C /bin/sh -c x=1" the path is "/bin/sh", and the
    // later "x=1" is never looked at. When each word holds a '=', path stays as the caller left
    // it.
    for (std::size_t i = commandColumn; i < words.size(); ++i)
    {
        if (words[i].indexOf('=') == base::String::npos)
        {
            record.path = words[i];
            break;
        }
    }
    // Taken from the command line and not from the executable, so the name stays as the process
    // shows it even when the getter below finds another path.
    record.name = nameFromPath(record.path);

    // The getter receives the record with its name and command-line path filled in, but with the
    // status not yet set. Pid 0 is not asked for. An answer that is empty or not absolute leaves
    // the path from the command line in place.
    if (pathGetter != nullptr && record.pid != 0)
    {
        const base::String exe = pathGetter(record);
        if (!exe.empty() && exe.startsWith('/'))
        {
            record.path = exe;
        }
    }

    if (stateText != nullptr)
    {
        const base::String& state = *stateText;
        bool found = false;
        // Letters are tried from left to right and the first one in the table wins. With a table
        // that maps S to sleeping, "Ss+" stops at the S and the modifiers after it have no effect.
        for (std::size_t i = 0; i < state.length() && !found; ++i)
        {
            const auto status = states.find(state[i]);
            if (status != states.end())
            {
                record.status = status->second;
                found = true;
            }
        }
        if (!found)
        {
            BASE_LOG_INFO(logger, base::Format("GetProcesses:   Could not find any state of "
                                               "'%1' in state field '%2', process in unknown "
                                               "state.",
                                               allLetters, state));
        }
    }

    BASE_LOG_DEBUG3(
        logger,
        base::Format("GetProcesses: Name=\"%1\", user=\"%2\", path=\"%3\", pid=%4, "
                     "ppid=%5, term_process_gid=%6, status=%7, term=\"%8\", "
                     "commandline=\"%9\"",
                     record.name, record.user, record.path, record.pid, record.ppid, record.session,
                     int(record.status), record.terminal, record.commandLine));
}
}  // namespace detail

// Must stay in the order of E_headings, which indexes it.
const base::String psParsingParameters::heading_names[psParsingParameters::E_HEADINGS_COUNT] = {
    "user", "pid", "ppid", "pgid", "session", "state", "tty", "command"};

// processGroupId, realUserId and startTicks have no parameter and keep their in-class defaults 0,
// -1 and 0.
ProcessInformation::ProcessInformation(const base::String& name_, const base::String& user_,
                                       const base::String& path_, const base::String& commandLine_,
                                       base::Int32 pid_, base::Int32 ppid_, base::Int32 session_,
                                       bool daemon_, const base::String& terminal_,
                                       ProcessStatus status_)
    : name(name_),
      user(user_),
      path(path_),
      commandLine(commandLine_),
      pid(pid_),
      ppid(ppid_),
      session(session_),
      daemon(daemon_),
      terminal(terminal_),
      status(status_)
{
}

// Since pid alone decides, two records of different processes that used the same pid one after the
// other compare equal; startTicks has to be compared separately to tell them apart.
bool operator<(const ProcessInformation& a, const ProcessInformation& b) { return a.pid < b.pid; }

bool operator==(const ProcessInformation& a, const ProcessInformation& b) { return a.pid == b.pid; }

psParsingParameters::TokenizedEntries::TokenizedEntries(const base::StringArray& lines)
    : m_lines(&lines)
{
    // Loads the first line, so line() and tokline() can be used before any call of next().
    update();
}

void psParsingParameters::TokenizedEntries::next()
{
    if (valid())
    {
        ++m_current;
        update();
    }
}

void psParsingParameters::TokenizedEntries::update()
{
    if (valid())
    {
        m_line = (*m_lines)[m_current];
        m_words = m_line.tokenize(WORD_DELIMITERS);
    }
    else
    {
        // Past the end both views become empty, so a caller does not see the last line a second
        // time.
        m_line = base::String();
        m_words.clear();
    }
}

base::StringArray defaultGetEntry(psParsingParameters::TokenizedEntries& entries,
                                  const std::size_t* /*columns*/)
{
    // Must be a copy made before next(): tokline() refers to the cursor's own words, which next()
    // overwrites.
    base::StringArray words = entries.tokline();
    entries.next();
    return words;
}

base::Array<ProcessInformation> getProcesses(PSExtractionCost cost)
{
    return Platform::getProcesses(cost);
}

ProcessInformation getInfoForProcess(int pid, PSExtractionCost cost)
{
    return Platform::getInfoForProcess(pid, cost);
}

base::Array<ProcessInformation> getInfoForProcesses(const base::Array<int>& pids,
                                                    PSExtractionCost cost)
{
    return Platform::getInfoForProcesses(pids, cost);
}

ProcessInformation findDesiredProcess(int pid, const base::Array<ProcessInformation>& processes)
{
    const auto found = std::find_if(processes.begin(), processes.end(),
                                    [pid](const ProcessInformation& p) { return p.pid == pid; });
    return found == processes.end() ? ProcessInformation() : *found;
}

base::Array<ProcessInformation> findDesiredProcesses(
    const base::Array<int>& pids, const base::Array<ProcessInformation>& processes)
{
    base::Array<ProcessInformation> result;
    result.reserve(pids.size());
    // One result per pid, so result[i] belongs to pids[i]; a pid listed twice gives two equal
    // records. Each lookup scans the whole process list.
    for (int pid : pids)
    {
        result.push_back(findDesiredProcess(pid, processes));
    }
    return result;
}

base::Array<ProcessInformation> generic_get_processes(const psParsingParameters::headings& headings,
                                                      psParsingParameters::states states,
                                                      const base::StringArray& command,
                                                      int numberBase, ProcessPathGetter pathGetter,
                                                      ProcessEntryGetter entryGetter)
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG3(logger, "GetProcesses: generic_get_processes() called");
    base::Array<ProcessInformation> result;
    base::StringArray lines;
    const base::String commandText = untokenize(command, " ");
    base::Process::Status status;
    const bool exitedZero = executePrivilegedA(command, "root", lines, "GetProcesses:  ", "\n", "",
                                               &status, 60, base::Secure::minimalEnvironment(), "");
    // The test is whether the command ran, not whether it exited with 0, so the lines of a ps that
    // ended with another exit code are still parsed.
    if (!detail::commandRan(exitedZero, status))
    {
        BASE_LOG_ERROR(logger, base::Format("GetProcesses:  executePrivilegedA of \"%1\" failed.",
                                            commandText));
        dump_to_log(lines, logger, "GetProcesses:  command output: ", true);
    }
    else if (lines.empty())
    {
        BASE_LOG_ERROR(logger, base::Format("GetProcesses:   \"%1\" returned no data (return "
                                            "value=0)",
                                            commandText));
    }
    else
    {
        BASE_LOG_DEBUG3(logger, "GetProcesses: Output from PS:");
        dump_to_log(lines, logger, "GetProcesses: PS Line: ", true);
        generic_parse_ps(headings, std::move(states), lines, numberBase, pathGetter, entryGetter,
                         result);
    }
    BASE_LOG_DEBUG(logger,
                   base::Format("GetProcesses: get_processes() found %1 processes", result.size()));
    return result;
}

void generic_parse_ps(const psParsingParameters::headings& headings,
                      psParsingParameters::states states, const base::StringArray& lines,
                      int numberBase, ProcessPathGetter pathGetter, ProcessEntryGetter entryGetter,
                      base::Array<ProcessInformation>& result)
{
    typedef psParsingParameters P;
    base::Logger logger(COMPONENT_NAME);
    P::TokenizedEntries entries(lines);
    BASE_LOG_DEBUG3(logger,
                    base::Format("GetProcesses:   Process heading line: %1", entries.line()));

    std::size_t columns[P::E_HEADINGS_COUNT];
    // A kind that the heading does not name must read as missing; without this its element would
    // be uninitialised.
    std::fill(std::begin(columns), std::end(columns), P::bad_index);
    const base::StringArray& heading = entries.tokline();
    for (std::size_t i = 0; i < heading.size(); ++i)
    {
        const auto kind = headings.find(heading[i]);
        if (kind != headings.end())
        {
            BASE_LOG_DEBUG3(logger, base::Format("GetProcesses:   %1 %2 is in column %3",
                                                 P::heading_names[kind->second], heading[i], i));
            // i counts unknown words too. With PID and COMMAND in the table, the heading "PID X
            // COMMAND" gives processId column 0 and commandLine column 2.
            columns[kind->second] = i;
        }
        else
        {
            BASE_LOG_DEBUG3(logger, base::Format("GetProcesses:   Could not identify ps heading "
                                                 "%1, skipping.",
                                                 heading[i]));
        }
    }
    // Only after the loop, because heading refers to the cursor's words and this call replaces
    // them with those of the first process line.
    entries.next();
    BASE_LOG_DEBUG3(logger, "GetProcesses: Heading Processed...");

    if (columns[P::commandLine] == P::bad_index)
    {
        BASE_LOG_ERROR(logger,
                       "GetProcesses:   Unexpected ps output! Could not find index of "
                       "command heading.");
        BASE_LOG_DEBUG3(logger, "GetProcesses:   output was: ");
        dump_to_log(lines, logger, "GetProcesses:  ps output: ", true);
        return;
    }
    if (entryGetter == nullptr)
    {
        entryGetter = &defaultGetEntry;
    }
    const psParsingParameters::states table = std::move(states);
    // Built once before the loop, as it is the same for all lines.
    const base::String allLetters = detail::stateLetters(table);

    while (entries.valid())
    {
        BASE_LOG_DEBUG3(logger, base::Format("GetProcesses: Checking line \"%1\"", entries.line()));
        // Copied before the getter runs, since the getter moves the cursor and entries.line()
        // would then be the following line.
        const base::String line = entries.line();
        const base::StringArray words = entryGetter(entries, columns);
        if (words.empty())
        {
            BASE_LOG_DEBUG3(logger, "GetProcesses: Got an empty line. Skipping it.");
            // No next() is needed here, because the getter has already advanced.
            continue;
        }
        BASE_LOG_DEBUG3(logger, base::Format("GetProcesses:   Checking line (%1 tokens): %2",
                                             words.size(), line));
        ProcessInformation record;
        if (detail::buildProcessRecord(words, columns, numberBase, table, allLetters, pathGetter,
                                       logger, line, record))
        {
            result.push_back(record);
        }
    }
}
}  // namespace TOVIKNS2
