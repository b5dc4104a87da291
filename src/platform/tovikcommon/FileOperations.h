// FileOperations.h - listing folders with privilege.
//
//   base::StringArray names;
//   if (TOVIKNS2::FileOperations::getDirectoryContentsPrivileged("/var/log", names)) { ... }
//
// The folder is placed below the base::fixedPath() root and walked as
// openFilePrivileged does (FileAccess.h); links on the way are followed
// under the link-owner rule.
// Error mode: false when the folder cannot be read. Thread-safety: any thread.
#pragma once

#include "base/Array.h"
#include "base/FileSystem.h"
#include "base/String.h"
#include "tovikcommon/Export.h"

namespace TOVIKNS2
{
class TOVIKCOMMON_API FileOperations
{
public:
    // getDirectoryContentsPrivileged: the bare names of the folder's entries
    // ("." and ".." included) in the order the system gives; replaces names.
    // False (names empty) when the folder cannot be read.
    [[nodiscard]] static bool getDirectoryContentsPrivileged(const base::String& dir,
                                                             base::StringArray& names);

    // One entry of readDirectoryPrivileged: its bare name and the status of
    // the entry itself (a final link not followed), read relative to the
    // open folder; error is 0, or the errno of a status that could not be
    // read (info is then empty).
    struct DirectoryEntry
    {
        base::String name;
        base::FileSystem::FileInformation info;
        int error = 0;
    };
    // readDirectoryPrivileged: the folder's entries without "." and "..",
    // each with its own status, in the order the system gives; replaces
    // entries. The folder is opened once, as getDirectoryContentsPrivileged
    // opens it, so each entry costs one status read and no path walk (the
    // file search reads whole trees this way). False (entries empty) when
    // the folder cannot be read.
    [[nodiscard]] static bool readDirectoryPrivileged(const base::String& dir,
                                                      base::Array<DirectoryEntry>& entries);
};
}  // namespace TOVIKNS2
