/*
 * Takes snapshots of the processes under /proc and works out what changed between two of them.
 * readProc makes a sorted list of pid and time pairs, mergeProcEntries splits two lists into their
 * differences, and updateProcEntries joins both to move the caller's list forward. The ordering
 * defined here decides what counts as the same process.
 */
#include "software/TOVIK_ProcScanner.h"

#include <algorithm>

#include "base/FileSystem.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "software/detail/RootSeam.h"
#include "text/OrvaneTextOperations.h"

namespace TOVIKNS2
{
namespace Proc
{
namespace
{
const char* const COMPONENT = "tovik.software.process.proc";

// Works on its own copy, so the caller's list is left alone. Sorting has to come first, as
// std::unique removes only neighbouring duplicates.
ProcEntryArray sortedUnique(ProcEntryArray entries)
{
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const ProcFileEntry& a, const ProcFileEntry& b)
                              { return !(a < b) && !(b < a); }),
                  entries.end());
    return entries;
}
}  // namespace

// The time breaks ties between equal pids. A pid that was reused thus counts as a different
// process, provided its time differs.
bool operator<(const ProcFileEntry& a, const ProcFileEntry& b)
{
    return a.pid != b.pid ? a.pid < b.pid : a.time < b.time;
}

bool operator==(const ProcFileEntry& a, const ProcFileEntry& b)
{
    return a.pid == b.pid && a.time == b.time;
}

// entries is emptied before the directory is read, so a false result leaves it empty. True means
// that /proc could be listed, even if no process entry was kept.
bool readProc(ProcEntryArray& entries)
{
    base::Logger logger(COMPONENT);
    BASE_LOG_DEBUG(logger, "ProcScanner: readProc() called");
    entries.clear();
    base::StringArray names;
    bool result = false;
    if (!base::FileSystem::getDirectoryContents(detail::hostPath("/proc"), names))
    {
        BASE_LOG_DEBUG(logger, "ProcScanner: Failed to read contents of /proc");
    }
    else
    {
        for (const base::String& name : names)
        {
            const base::String path = base::String("/proc/") + name;
            // Names that are not numbers, such as "self" or "meminfo", convert to the default 0,
            // which marks them as no process.
            const auto pid =
                static_cast<base::Int32>(string_to_number_nothrow<unsigned long>(name, 0UL, 10));
            if (pid == 0)
            {
                BASE_LOG_DEBUG3(logger, base::Format("ProcScanner: Ignoring non-numeric proc file "
                                                     "\"%1\".",
                                                     path));
                continue;
            }
            BASE_LOG_DEBUG3(logger, base::Format("ProcScanner: Running stat on %1", path));
            try
            {
                // A process may end between the listing and this call. The exception then costs
                // only its own entry and the scan goes on.
                const base::FileSystem::FileInformation info =
                    base::FileSystem::getFileInformation(detail::hostPath(path));
                ProcFileEntry entry;
                entry.pid = pid;
                entry.time = static_cast<base::UInt64>(info.ctime.get());
                BASE_LOG_DEBUG3(logger, base::Format("ProcScanner: Adding entry { %1, %2 }",
                                                     entry.pid, entry.time));
                entries.push_back(entry);
            }
            catch (const base::FileSystemException& e)
            {
                BASE_LOG_DEBUG3(logger,
                                base::Format("ProcScanner: Discarding entry. Failed to stat "
                                             "proc entry \"%1\". %2",
                                             path, e));
            }
        }
        std::sort(entries.begin(), entries.end());
        result = true;
    }
    BASE_LOG_DEBUG(logger, base::Format("ProcScanner: readProc() done: Found %1 process entries",
                                        entries.size()));
    return result;
}

// Walks both sorted lists side by side. With first {5,100} {9,300} and second {5,100} {9,200}, the
// pair for 5 cancels out, {9,200} goes to onlyInSecond and {9,300} to onlyInFirst. The outputs are
// cleared before the inputs are read, so no output may be the same array as an input.
void mergeProcEntries(const ProcEntryArray& first, const ProcEntryArray& second,
                      ProcEntryArray& onlyInFirst, ProcEntryArray& onlyInSecond)
{
    onlyInFirst.clear();
    onlyInSecond.clear();
    const ProcEntryArray a = sortedUnique(first);
    const ProcEntryArray b = sortedUnique(second);
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end())
    {
        if (*j < *i)
        {
            onlyInSecond.push_back(*j++);
        }
        else if (*i < *j)
        {
            onlyInFirst.push_back(*i++);
        }
        else
        {
            ++i;
            ++j;
        }
    }
    // One list is used up by now; whatever is left in the other has no counterpart.
    for (; j != b.end(); ++j)
    {
        onlyInSecond.push_back(*j);
    }
    for (; i != a.end(); ++i)
    {
        onlyInFirst.push_back(*i);
    }
}

// Scans into a local list, so a failed scan leaves all three of the caller's arrays as they were.
bool updateProcEntries(ProcEntryArray& current, ProcEntryArray& added, ProcEntryArray& removed)
{
    base::Logger logger(COMPONENT);
    ProcEntryArray scan;
    if (!readProc(scan))
    {
        return false;
    }
    BASE_LOG_DEBUG(logger,
                   base::Format("ProcScanner: Found %1 process entries in /proc", scan.size()));
    // Needs the old content of current, so it must run before the swap. Entries only in the scan
    // are the added ones, those only in current the removed ones.
    mergeProcEntries(scan, current, added, removed);
    current.swap(scan);
    // After the swap current is the new scan, so its size less the added entries is the number
    // unchanged: 10 scanned with 3 added leaves 7.
    BASE_LOG_DEBUG(logger,
                   base::Format("ProcScanner: Process stats: %1 new, %2 removed, %3 "
                                "unchanged",
                                added.size(), removed.size(), current.size() - added.size()));
    return true;
}
}  // namespace Proc
}  // namespace TOVIKNS2
