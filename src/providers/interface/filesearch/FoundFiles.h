// FoundFiles.h - the files a search found, packed: for a search that keeps
// every file it finds (software inventory), so that a million records fit in
// tens of megabytes. findMatchingFiles (FileSearch.h) fills it; file
// collection, whose filters copy files and give reasons, keeps
// FileDetailsArray.
//
//   FoundFiles found;
//   FileDetailsArray rejected, unchanged;
//   FileMatchRules searched;
//   findMatchingFiles(rules, found, rejected, unchanged, searched);
//   for (const FoundFile& file : found) use(file.getFullFilePath(), file.matchedRuleIds());
//
// A record keeps what the consumer reads: its folder (one text per folder
// the walk listed), its name, the rules that took it, the wildcard of the
// latest rule whose filter judged it (FileDetails::m_expression), its type
// and, when the listing read it, its size and modification time. A record
// listed with its type only reads the rest of its status the first time it
// is asked for, as FileDetails does, and keeps it.
// Order: the order records were added in; takeBack and removeDuplicates
// keep it.
// Errors: getFileSize and getModDate throw base::FileSystemException when
// the status cannot be read or the entry changed its type; operator[] throws
// base::ArrayOutOfBoundsException for an index out of range. A record with a
// temporary copy is refused: the copy is removed with an error line (the
// list keeps no copies).
// Thread-safety: one thread; a FoundFile is valid while its list is alive
// and unchanged.
// Logging: "wex.filelocator" (takeBack's and add's lines).
#pragma once

#include <cstddef>
#include <iterator>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/DateTime.h"
#include "base/String.h"
#include "base/Types.h"
#include "filesearch/FileDetails.h"
#include "filesearch/FileMatchRule.h"

namespace base
{
class Logger;
}

namespace OrvaneKovo
{
class FoundFiles;

// One record of a FoundFiles, read through the names FileDetails has.
class FoundFile
{
public:
    FoundFile(const FoundFiles& files, std::size_t index) : m_files(&files), m_index(index) {}

    const base::StringArray& matchedRuleIds() const;
    // The folder and name joined as FileDetails joins them (runs of "/"
    // collapsed).
    base::String getFullFilePath() const;
    base::String getFileName() const;
    // The same without a copy (valid while the list lives).
    std::string_view getFileNameView() const;
    const base::String& getFileDir() const;
    // Read the first time when the listing gave the type only (throw
    // base::FileSystemException when they cannot be read).
    base::UInt64 getFileSize() const;
    base::DateTime getModDate() const;
    // The wildcard of the latest rule whose filter judged the file.
    const base::String& expression() const;

private:
    const FoundFiles* m_files;
    std::size_t m_index;
};

class FoundFiles
{
public:
    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = FoundFile;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = FoundFile;

        const_iterator(const FoundFiles& files, std::size_t index) : m_files(&files), m_index(index)
        {
        }
        FoundFile operator*() const { return FoundFile(*m_files, m_index); }
        const_iterator& operator++()
        {
            ++m_index;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return m_index == other.m_index; }
        bool operator!=(const const_iterator& other) const { return m_index != other.m_index; }

    private:
        const FoundFiles* m_files;
        std::size_t m_index;
    };

    FoundFiles() = default;
    FoundFiles(const FoundFiles&) = delete;
    FoundFiles& operator=(const FoundFiles&) = delete;
    FoundFiles(FoundFiles&&) = default;
    FoundFiles& operator=(FoundFiles&&) = default;
    ~FoundFiles();

    std::size_t size() const noexcept { return m_records.size(); }
    bool empty() const noexcept { return m_records.empty(); }
    FoundFile operator[](std::size_t index) const;
    const_iterator begin() const { return const_iterator(*this, 0); }
    const_iterator end() const { return const_iterator(*this, m_records.size()); }

    // --- filled by the search ---
    // add: a record the rules took, at the end. REQUIRES: the records of one
    // folder text (FileDetails::sharedFileDir) come from one listing of it,
    // so their names differ (the walk's records do).
    void add(const FileDetails& record);
    // takeBack: the rule's id leaves each record once (its first entry);
    // records left without a rule leave the list (each a debug line on
    // logger).
    void takeBack(const FileMatchRule& rule, const base::Logger& logger);
    // removeDuplicates: keeps the first record of each full path.
    void removeDuplicates();

private:
    friend class FoundFile;

    struct Record
    {
        base::UInt64 size;
        base::DateTime modified;
        const char* name;
        base::UInt32 nameLength;
        base::UInt32 folder;  // index in m_folders
        base::UInt32 match;   // index in m_matches
        base::UInt8 type;     // base::FileSystem::FileInformation::EFileType
        bool complete;        // size and modified are read
    };
    struct Folder
    {
        std::shared_ptr<const base::String> text;  // as the records share it
        base::String prefix;                       // joined with "" ("/" at the end)
    };
    // The rules that took a record and the wildcard of the latest that judged it.
    struct Match
    {
        base::StringArray ids;
        base::String expression;
    };

    // The records in blocks of a fixed power of two, found by a shift and a
    // mask; a block never moves, so growing copies nothing.
    class Records
    {
    public:
        std::size_t size() const noexcept { return m_size; }
        bool empty() const noexcept { return m_size == 0; }
        Record& operator[](std::size_t index) const
        {
            return m_blocks[index >> BLOCK_SHIFT][index & (BLOCK - 1)];
        }
        void push_back(const Record& r)
        {
            if ((m_size >> BLOCK_SHIFT) == m_blocks.size())
            {
                // Not zeroed: each record is written whole before it is read.
                m_blocks.push_back(std::make_unique_for_overwrite<Record[]>(BLOCK));
            }
            (*this)[m_size++] = r;
        }
        // REQUIRES: size <= size(); the blocks past it are freed.
        void shrink(std::size_t size)
        {
            m_size = size;
            m_blocks.resize((size + BLOCK - 1) >> BLOCK_SHIFT);
        }

    private:
        static constexpr std::size_t BLOCK_SHIFT = 10;
        static constexpr std::size_t BLOCK = std::size_t{1} << BLOCK_SHIFT;
        std::vector<std::unique_ptr<Record[]>> m_blocks;
        std::size_t m_size = 0;
    };

    const Record& record(std::size_t index) const;
    Record& statusOf(std::size_t index) const;
    base::UInt32 folderOf(const std::shared_ptr<const base::String>& text);
    base::UInt32 matchOf(const base::StringArray& ids, const base::String& expression);
    const char* keepName(std::string_view name);

    // mutable: a status read late is kept in its record.
    Records m_records;
    std::vector<std::unique_ptr<char[]>> m_nameBlocks;
    std::size_t m_blockLeft = 0;
    char* m_blockAt = nullptr;
    std::vector<Folder> m_folders;
    std::unordered_map<const base::String*, base::UInt32> m_folderIndex;
    std::vector<Match> m_matches;
    std::map<std::string, base::UInt32> m_matchIndex;  // ids and expression, NUL-separated
};
}  // namespace OrvaneKovo
