// FileDetails.h - the record of one file or folder that the search
// examined: its folder, name and status (read when asked for, or given by
// the folder's listing), the rules that took it, and its temporary copy for
// file collection (in FILE_COLLECTION_WORK_DIR); statusOfPath and
// statusOfListed, the reads of a status that the search makes, through the
// bounded reader (detail/BoundedReader.h).
//
//   FileDetails record("/var/log", "syslog");   // status read now
//   record.getFullFilePath();                   // "/var/log/syslog"
//
// Part of the file search (FileSearch.h, which includes it).
// Errors: the constructors, the status getters and the status reads throw
// base::FileSystemException when the status cannot be read.
// Thread-safety: a record belongs to one thread.
// Logging: "wex.inventory.filedetails" and "wex.filecollection" (the copy).
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "base/Array.h"
#include "base/FileSystem.h"
#include "base/String.h"
#include "base/Types.h"
#include "detail/FolderListing.h"

namespace OrvaneKovo
{
class FileMatchRule;

// The work folder of file collection: its temporary copies and its skip
// marker (under the system root, base::fixedPath).
inline constexpr const char* FILE_COLLECTION_WORK_DIR = "/var/opt/brindle/wexcm/fileColTmp";

// One file system entry that the search examined.
class FileDetails
{
public:
    // From a folder and a name: full path = dir + "/" + name with runs of "/"
    // collapsed (an empty name keeps a trailing "/"); the status of the path
    // itself (a final link not followed) is read now, privileged. Throws
    // base::FileSystemException when it cannot be read.
    FileDetails(const base::String& dir, const base::String& name);
    // The same with the status the caller has read (a folder listing); when
    // complete is false, info holds only the type, and the rest of the
    // status is read (privileged) the first time it is asked for.
    FileDetails(const base::String& dir, const base::String& name,
                const base::FileSystem::FileInformation& info, bool complete = true);
    // The same with a folder text that the records of one folder share.
    FileDetails(std::shared_ptr<const base::String> dir, std::string_view name,
                const base::FileSystem::FileInformation& info, bool complete = true);
    FileDetails(const FileDetails&) = default;
    FileDetails& operator=(const FileDetails&) = default;
    FileDetails(FileDetails&&) = default;
    FileDetails& operator=(FileDetails&&) = default;
    ~FileDetails() = default;

    // refill: the record made anew for another entry of the same folder, as
    // the constructor above makes it (name: a listing's, not empty, no "/").
    // The walk judges a folder's files in one record: the folder text stays,
    // and what the record's strings hold is overwritten, not allocated again.
    void refill(std::string_view name, const base::FileSystem::FileInformation& info,
                bool complete);

    const base::String& getFileDir() const { return *m_fileDir; }
    // Whether the folder text holds no "//" (read once per folder text).
    bool dirIsPlain() const
    {
        if (m_dirPlain < 0)
        {
            m_dirPlain = m_fileDir->view().find("//") == std::string_view::npos ? 1 : 0;
        }
        return m_dirPlain != 0;
    }
    // The folder text itself, which the records of one folder share.
    const std::shared_ptr<const base::String>& sharedFileDir() const { return m_fileDir; }
    const base::String& getFileName() const { return m_fileName; }
    // Joined the first time it is asked for (most records of a walk never
    // are).
    const base::String& getFullFilePath() const;
    const base::String& getTmpFilePath() const { return m_tmpFilePath; }
    // The status getters read what the listing did not give (throw
    // base::FileSystemException when it cannot be read).
    base::UInt64 getFileSize() const { return status().size; }
    base::DateTime getModDate() const { return status().mtime; }
    const base::FileSystem::FileInformation& getFileInfo() const { return status(); }
    bool isRegularFile() const
    {
        return m_fileInfo.type == base::FileSystem::FileInformation::E_FILE_TYPE_FILE;
    }
    bool isDirectory() const
    {
        return m_fileInfo.type == base::FileSystem::FileInformation::E_FILE_TYPE_DIRECTORY;
    }
    bool isLink() const
    {
        return m_fileInfo.type == base::FileSystem::FileInformation::E_FILE_TYPE_SYMLINK;
    }
    bool isSpecialFile() const
    {
        return m_fileInfo.type == base::FileSystem::FileInformation::E_FILE_TYPE_SPECIAL;
    }
    base::FileSystem::FileInformation::EFileType fileType() const { return m_fileInfo.type; }
    // Whether the whole status is read (false: the listing gave the type only).
    bool statusIsRead() const { return m_complete; }
    // The entries of the folder this record names as the walk listed them,
    // while the walk's folder checks run (the walk owns the listing and
    // clears the pointer before it keeps the record); null when the record
    // carries none.
    const FolderListing* listing() const { return m_listing; }
    void setListing(const FolderListing* entries) { m_listing = entries; }
    std::size_t totalMatchedRules() const { return matchedRuleIds().size(); }
    const base::StringArray& matchedRuleIds() const
    {
        return m_idsStale ? noIds() : m_matchedRuleIds;
    }

    // commitByMatchedRule: the rule's commitMatch; true records its id.
    bool commitByMatchedRule(FileMatchRule& rule);
    // rollbackByMatchedRule: removes the first entry of the rule's id.
    void rollbackByMatchedRule(const FileMatchRule& rule);
    // makeTempCopy: copies the file, at most its recorded size, into a new
    // file of the work folder. Only a regular file is copied, opened without
    // following a final link, and only when the opened file is the one that
    // was examined (same device and inode); a file that shrank is copied
    // whole and its recorded size lowered. False with m_reason set when it
    // cannot be copied; false at once for a record copied before. A partial
    // copy is removed.
    bool makeTempCopy();

    base::String m_expression;  // the wildcard of the latest rule whose filter judged it
    base::String m_reason;      // why a filter (or the copy) refused it

private:
    const base::FileSystem::FileInformation& status() const;
    static const base::StringArray& noIds();

    std::shared_ptr<const base::String> m_fileDir;  // shared by the records of a folder
    base::String m_fileName;
    mutable base::String m_fullFilePath;  // empty until joined
    base::String m_tmpFilePath;
    mutable base::FileSystem::FileInformation m_fileInfo;
    mutable bool m_complete = true;
    base::StringArray m_matchedRuleIds;
    // After refill, m_matchedRuleIds are the previous entry's (no rule took
    // this one yet): kept so that a rule taking this one as well shares its
    // list again without a change of the list's share count.
    bool m_idsStale = false;
    mutable signed char m_dirPlain = -1;  // dirIsPlain: -1 not read yet
    const FolderListing* m_listing = nullptr;
};
using FileDetailsArray = base::Array<FileDetails>;

// statusOfPath: the status of path (a final link not followed), read
// privileged through the calling thread's bounded reader
// (detail/BoundedReader.h). Throws base::FileSystemException when it cannot
// be read, or not in time.
base::FileSystem::FileInformation statusOfPath(const base::String& path);

// statusOfListed: the status of path (a final link not followed), read
// privileged, for an entry its listing gave as of type. Throws
// base::FileSystemException when it cannot be read or is no longer of that
// type.
base::FileSystem::FileInformation statusOfListed(const base::String& path,
                                                 base::FileSystem::FileInformation::EFileType type);

}  // namespace OrvaneKovo
