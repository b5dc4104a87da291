// StorageRun.h - how the storage queries run their system tools and name
// their log category (inside the hardware library only).
//
//   base::StringArray lines;
//   if (storage_detail::runToolAnyExit(argv, true, "DiskDrive: ", lines)) { ... lines ... }
//
// runToolAnyExit runs argv (no shell) through the outside library's runner, as root
// when privileged and as the unprivileged user otherwise, with the minimal
// secure environment, "\n" as the line delimiter and a limit of 60 seconds.
// It returns true when the program ran: it started and ended by itself,
// whatever its exit status (the storage tools print what they found also
// when they exit non-zero). False when it could not start, was stopped at the
// time limit or ended by a signal. The output lines are filled in every case.
//
// Thread-safety: any thread. Errors: bool result; nothing throws but
// std::bad_alloc.
#pragma once

#include "base/Logger.h"
#include "base/String.h"

namespace TOVIKNS2
{
namespace storage_detail
{
// The log category of the storage queries, "tovik.common".
const base::Logger& storageLogger();

[[nodiscard]] bool runToolAnyExit(const base::StringArray& argv, bool privileged,
                                  const base::String& label, base::StringArray& lines);

// withoutEmptyLines: the lines less the empty ones (fdisk starts some of its
// listings with one; its readers count lines without them).
base::StringArray withoutEmptyLines(const base::StringArray& lines);
}  // namespace storage_detail
}  // namespace TOVIKNS2
