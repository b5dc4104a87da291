// TOVIK_ProcScanner.h - which processes started and which ended between two
// looks at "/proc", without running ps.
//
//   Proc::ProcEntryArray current, added, removed;
//   Proc::updateProcEntries(current, added, removed);   // first call: all added
//   ...
//   Proc::updateProcEntries(current, added, removed);   // the changes since
//
// An entry is a pid and the status-change time of its "/proc/<pid>" folder,
// so a pid used again by a new process shows as one entry removed and one
// added. Non-numeric names ("self", "version") give no entry; a folder that
// vanished between listing and examining is dropped. Arrays come out sorted
// by pid, then time.
//
// Logging: category "tovik.software.process.proc", prefix "ProcScanner: ".
// Errors: readProc and updateProcEntries return false, changing nothing of
// the caller's state, when "/proc" cannot be listed; nothing is thrown.
// Thread-safety: all state is in the caller's arrays.
#pragma once

#include "base/Array.h"
#include "base/Types.h"
#include "software/Export.h"

namespace TOVIKNS2
{
namespace Proc
{
struct SOFTWARE_API ProcFileEntry
{
    base::Int32 pid = 0;
    base::UInt64 time = 0;  // seconds since the epoch
};

// By pid (signed), then time (unsigned).
SOFTWARE_API bool operator<(const ProcFileEntry& a, const ProcFileEntry& b);
SOFTWARE_API bool operator==(const ProcFileEntry& a, const ProcFileEntry& b);

typedef base::Array<ProcFileEntry> ProcEntryArray;

// readProc: entries replaced by one entry per process of "/proc", sorted.
[[nodiscard]] SOFTWARE_API bool readProc(ProcEntryArray& entries);

// mergeProcEntries: the entries only in first and only in second, as sets
// (inputs need not be sorted and may hold duplicates); both outputs sorted.
SOFTWARE_API void mergeProcEntries(const ProcEntryArray& first, const ProcEntryArray& second,
                                   ProcEntryArray& onlyInFirst, ProcEntryArray& onlyInSecond);

// updateProcEntries: scans again; added the entries new since current,
// removed those of current that are gone; current becomes the new scan.
[[nodiscard]] SOFTWARE_API bool updateProcEntries(ProcEntryArray& current, ProcEntryArray& added,
                                                  ProcEntryArray& removed);
}  // namespace Proc
}  // namespace TOVIKNS2
