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
#include "base/AutoDescriptor.h"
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
    // open folder. complete is false when only the type is known (from the
    // listing; a caller that needs the rest reads the status itself); error
    // is 0, or the errno of a status that could not be read.
    struct DirectoryEntry
    {
        base::String name;
        base::FileSystem::FileInformation info;
        bool complete = false;
        int error = 0;
    };
    // readDirectoryPrivileged: the folder's entries without "." and "..", in
    // the order the system gives; replaces entries. The folder is opened
    // once, as getDirectoryContentsPrivileged opens it. With statEntries
    // every entry's status is read; without, only folders (and entries the
    // listing gives no type for) are, and the others carry their type. No
    // path is walked per entry. False (entries empty) when the folder cannot
    // be read.
    [[nodiscard]] static bool readDirectoryPrivileged(const base::String& dir,
                                                      base::Array<DirectoryEntry>& entries,
                                                      bool statEntries = true);
    // The same in steps, for a walk of a whole tree that opens each folder
    // once, relative to its parent:
    // openDirectoryPrivileged: the folder opened for reading, walked as
    // getDirectoryContentsPrivileged walks it; -1 (errno) when it cannot be.
    static base::AutoDescriptor openDirectoryPrivileged(const base::String& dir);
    // openSubdirectory: the folder name inside the open folder parentFd,
    // never through a link (a link or anything but a folder fails); -1.
    static base::AutoDescriptor openSubdirectory(int parentFd, const base::String& name);
    // readFileInDirectory: the whole text of the regular file name inside
    // the open folder dirFd, never through a link (a link, a folder or a
    // device fails; the open never waits); replaces text. False (text
    // empty) when it cannot be opened or read.
    [[nodiscard]] static bool readFileInDirectory(int dirFd, const base::String& name,
                                                  base::String& text);
    // readDirectory: the entries of the open folder fd, as above, read from
    // fd's position: a descriptor just opened gives the whole folder; a
    // caller that reads it again seeks it to 0 first (fd stays open and
    // usable); the storage of what entries held is reused. False when it
    // cannot be read.
    [[nodiscard]] static bool readDirectory(int fd, base::Array<DirectoryEntry>& entries,
                                            bool statEntries);
};
}  // namespace TOVIKNS2
