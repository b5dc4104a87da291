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

#include <cstddef>
#include <string_view>
#include <vector>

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

    // One entry of readDirectoryPrivileged: its bare name (in the storage
    // of the listing that holds it: valid while that listing is not read
    // into again, cleared or destroyed) and the status of the entry itself
    // (a final link not followed), read relative to the open folder.
    // complete is false when only the type is known (from the listing; a
    // caller that needs the rest reads the status itself); error is 0, or
    // the errno of a status that could not be read.
    struct DirectoryEntry
    {
        std::string_view name;
        base::FileSystem::FileInformation info;
        bool complete = false;
        int error = 0;
    };
    // A folder's entries as readDirectory lists them: the names of all of
    // them in one buffer of its own, so that a listing read into again (a
    // walk lists one folder after another into the same listing) reuses
    // both its entries' and its names' storage, and one entry costs no
    // allocation and no free of its own. Moving or swapping a listing keeps
    // its names where they are; a copy's entries name the copy's buffer.
    class TOVIKCOMMON_API DirectoryListing
    {
    public:
        DirectoryListing() = default;
        DirectoryListing(const DirectoryListing& other);
        DirectoryListing& operator=(const DirectoryListing& other);
        DirectoryListing(DirectoryListing&&) noexcept = default;
        DirectoryListing& operator=(DirectoryListing&&) noexcept = default;
        ~DirectoryListing() = default;

        const DirectoryEntry* begin() const noexcept { return m_entries.data(); }
        const DirectoryEntry* end() const noexcept { return m_entries.data() + m_entries.size(); }
        std::size_t size() const noexcept { return m_entries.size(); }
        bool empty() const noexcept { return m_entries.empty(); }
        const DirectoryEntry& operator[](std::size_t i) const { return m_entries[i]; }
        // No entries; the storage is kept for the next read.
        void clear() noexcept
        {
            m_entries.clear();
            m_names.clear();
        }
        // How many entries it holds room for.
        std::size_t capacity() const noexcept { return m_entries.capacity(); }

    private:
        friend class FileOperations;
        std::vector<DirectoryEntry> m_entries;
        std::vector<char> m_names;  // each name followed by a NUL, in the entries' order
    };
    // readDirectoryPrivileged: the folder's entries without "." and "..", in
    // the order the system gives; replaces entries. The folder is opened
    // once, as getDirectoryContentsPrivileged opens it. With statEntries
    // every entry's status is read; without, only folders (and entries the
    // listing gives no type for) are, and the others carry their type. No
    // path is walked per entry. False (entries empty) when the folder cannot
    // be read.
    [[nodiscard]] static bool readDirectoryPrivileged(const base::String& dir,
                                                      DirectoryListing& entries,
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
    // usable); the storage of what entries held is reused (the names of
    // the entries it held are no longer valid). False (entries empty) when
    // it cannot be read.
    [[nodiscard]] static bool readDirectory(int fd, DirectoryListing& entries, bool statEntries);
};
}  // namespace TOVIKNS2
