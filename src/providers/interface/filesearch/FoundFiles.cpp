// The packed list of the files a search found (FoundFiles.h).
#include "filesearch/FoundFiles.h"

#include <cstring>
#include <set>
#include <utility>

#include "base/BaseExceptions.h"
#include "base/Format.h"
#include "base/Logger.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;

namespace
{
// Stores search results compactly: a record points to its name and holds two numbers, one for a
// shared table of folders and one for a shared table of rule id lists with their wildcard. add
// fills these tables and appends the record; takeBack and removeDuplicates then filter the records
// in place, keeping their order. FoundFile is only a list pointer and an index, and turns the
// numbers back into paths and ids when asked. A size or time not known at add is read on first
// request and written into the record, even through a const list.
const char* const LOCATOR_CATEGORY = "wex.filelocator";
// Names are kept in blocks of this size (a longer name gets a block of its own).
const std::size_t NAME_BLOCK = std::size_t{1} << 16;

// Closes each id with a NUL and puts a byte 1 before the wildcard. The ids {"a", "b"} and {"ab"}
// therefore give different keys under the same wildcard.
std::string matchKey(const base::StringArray& ids, const String& expression)
{
    std::string key;
    for (const String& id : ids)
    {
        key.append(id.view());
        key += '\0';
    }
    key += '\1';
    key.append(expression.view());
    return key;
}
}  // namespace

// --- FoundFile -------------------------------------------------------------------

const base::StringArray& FoundFile::matchedRuleIds() const
{
    return m_files->m_matches[m_files->record(m_index).match].ids;
}

// The folder's prefix already ends in "/", so the name is appended with no separator.
String FoundFile::getFullFilePath() const
{
    const FoundFiles::Record& r = m_files->record(m_index);
    String path = m_files->m_folders[r.folder].prefix;
    path += String(r.name, r.nameLength);
    return path;
}

String FoundFile::getFileName() const
{
    const FoundFiles::Record& r = m_files->record(m_index);
    return String(r.name, r.nameLength);
}

std::string_view FoundFile::getFileNameView() const
{
    const FoundFiles::Record& r = m_files->record(m_index);
    return {r.name, r.nameLength};
}

const String& FoundFile::getFileDir() const
{
    return *m_files->m_folders[m_files->record(m_index).folder].text;
}

base::UInt64 FoundFile::getFileSize() const { return m_files->statusOf(m_index).size; }

base::DateTime FoundFile::getModDate() const { return m_files->statusOf(m_index).modified; }

const String& FoundFile::expression() const
{
    return m_files->m_matches[m_files->record(m_index).match].expression;
}

// --- FoundFiles ------------------------------------------------------------------

FoundFiles::~FoundFiles() = default;

// record is called only for its range check, so a bad index throws here and not at the first read
// through the FoundFile.
FoundFile FoundFiles::operator[](std::size_t index) const
{
    (void)record(index);
    return FoundFile(*this, index);
}

const FoundFiles::Record& FoundFiles::record(std::size_t index) const
{
    if (index >= m_records.size())
    {
        BASE_THROW(base::ArrayOutOfBoundsException,
                   Format("record %1 of %2", index, m_records.size()).toString());
    }
    return m_records[index];
}

// Const, yet it writes: Records hands out writable records from a const list. complete is set
// last, so a read that throws leaves the record unread and the next request tries again.
FoundFiles::Record& FoundFiles::statusOf(std::size_t index) const
{
    (void)record(index);
    Record& r = m_records[index];
    if (!r.complete)
    {
        const base::FileSystem::FileInformation info =
            statusOfListed(FoundFile(*this, index).getFullFilePath(),
                           static_cast<base::FileSystem::FileInformation::EFileType>(r.type));
        r.size = info.size;
        r.modified = info.mtime;
        r.complete = true;
    }
    return r;
}

// Looks the folder up by the address of its text, not by its letters: equal texts in two strings
// get two entries, which removeDuplicates treats as one through their prefix. The entry's
// shared_ptr keeps the string alive, so its address cannot pass to another folder while it is a
// key.
base::UInt32 FoundFiles::folderOf(const std::shared_ptr<const String>& text)
{
    // The records of one folder come in a row; a folder's own record comes
    // after those of the folders below it.
    if (!m_folders.empty() && m_folders.back().text == text)
    {
        return static_cast<base::UInt32>(m_folders.size() - 1);
    }
    const auto known = m_folderIndex.find(text.get());
    if (known != m_folderIndex.end())
    {
        return known->second;
    }
    const auto index = static_cast<base::UInt32>(m_folders.size());
    m_folders.push_back(Folder{text, joinPath(*text, {})});
    m_folderIndex.emplace(text.get(), index);
    return index;
}

base::UInt32 FoundFiles::matchOf(const base::StringArray& ids, const String& expression)
{
    if (!m_matches.empty() && m_matches.back().ids == ids &&
        m_matches.back().expression == expression)
    {
        return static_cast<base::UInt32>(m_matches.size() - 1);
    }
    // The index offered is the slot push_back would fill next. For a known key emplace changes
    // nothing, and at holds the older index.
    const auto [at, added] = m_matchIndex.emplace(matchKey(ids, expression),
                                                  static_cast<base::UInt32>(m_matches.size()));
    if (added)
    {
        m_matches.push_back(Match{ids, expression});
    }
    return at->second;
}

const char* FoundFiles::keepName(std::string_view name)
{
    // A name is never split: with 100 bytes left, a name of 120 starts a new block and the 100
    // stay unused. Blocks do not move, so the pointers in the records stay valid; no NUL is added,
    // so a name must be read with its length.
    if (name.size() > m_blockLeft)
    {
        const std::size_t size = std::max(NAME_BLOCK, name.size());
        m_nameBlocks.push_back(std::make_unique_for_overwrite<char[]>(size));
        m_blockAt = m_nameBlocks.back().get();
        m_blockLeft = size;
    }
    char* kept = m_blockAt;
    // Before the first block m_blockAt is null, and an empty name must not pass that to memcpy.
    if (!name.empty())
    {
        std::memcpy(kept, name.data(), name.size());
    }
    m_blockAt += name.size();
    m_blockLeft -= name.size();
    return kept;
}

void FoundFiles::add(const FileDetails& record)
{
    if (!record.getTmpFilePath().empty())
    {
        static const base::Logger logger(LOCATOR_CATEGORY);
        BASE_LOG_ERROR(logger, Format("FoundFiles: \"%1\" came with a temporary copy, which this "
                                      "list does not keep; the copy \"%2\" is removed.",
                                      record.getFullFilePath(), record.getTmpFilePath()));
        (void)base::FileSystem::removeFile(record.getTmpFilePath());
    }
    const std::string_view name = record.getFileName().view();
    Record r{};
    r.name = keepName(name);
    r.nameLength = static_cast<base::UInt32>(name.size());
    r.folder = folderOf(record.sharedFileDir());
    r.match = matchOf(record.matchedRuleIds(), record.m_expression);
    r.type = static_cast<base::UInt8>(record.fileType());
    // The status the listing (or a filter) read is kept; the rest is read
    // when it is asked for.
    r.complete = record.statusIsRead();
    if (r.complete)
    {
        r.size = record.getFileSize();
        r.modified = record.getModDate();
    }
    m_records.push_back(r);
}

// Works out the new rule list once per distinct list, not per record, and packs the remaining
// records to the front. With rule A aborted, records under {A, B} move to {B}, those under {A}
// leave and those under {B} keep their index. Only records are freed; names, folders and old lists
// stay stored.
void FoundFiles::takeBack(const FileMatchRule& rule, const base::Logger& logger)
{
    const bool debug = logger.isDebugEnabled();
    // What each list of rules becomes: NONE when it is left empty.
    const base::UInt32 NONE = ~base::UInt32{0};
    const base::UInt32 UNKNOWN = NONE - 1;
    std::vector<base::UInt32> next(m_matches.size(), UNKNOWN);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_records.size(); ++i)
    {
        Record r = m_records[i];
        if (r.match < next.size() && next[r.match] == UNKNOWN)
        {
            base::StringArray ids;
            bool found = false;
            for (const String& id : m_matches[r.match].ids)
            {
                if (!found && id == rule.getId())
                {
                    found = true;
                    continue;
                }
                ids.push_back(id);
            }
            // Copied because matchOf may grow m_matches, which would leave a reference into it
            // dangling.
            const String expression = m_matches[r.match].expression;
            next[r.match] = !found ? r.match : ids.empty() ? NONE : matchOf(ids, expression);
        }
        const base::UInt32 to = r.match < next.size() ? next[r.match] : r.match;
        if (to == NONE)
        {
            if (debug)
            {
                BASE_LOG_DEBUG(logger,
                               Format("peruseDirectory: \"%1\" is no longer matched: rule \"%2\" "
                                      "was aborted.",
                                      FoundFile(*this, i).getFullFilePath(), rule.getId()));
            }
            continue;
        }
        r.match = to;
        m_records[kept++] = r;
    }
    m_records.shrink(kept);
}

// Groups folders with equal prefixes, then keeps the first record of each name in a group.
// Prefixes "/opt/", "/usr/", "/opt/" give group {0, 1, 0} and members {2, 1, 0}; only names from
// group 0 enter seen, as a group of one folder cannot hold duplicates.
void FoundFiles::removeDuplicates()
{
    // Two records share a full path only when their folders' texts join to
    // one prefix: the names of one folder listing are distinct.
    std::map<std::string_view, base::UInt32> firstWithPrefix;
    std::vector<base::UInt32> group(m_folders.size());
    bool shared = false;
    for (std::size_t f = 0; f < m_folders.size(); ++f)
    {
        const auto [at, added] =
            firstWithPrefix.emplace(m_folders[f].prefix.view(), static_cast<base::UInt32>(f));
        group[f] = at->second;
        shared = shared || !added;
    }
    if (!shared)
    {
        return;
    }
    std::vector<std::size_t> members(m_folders.size(), 0);
    for (const base::UInt32 g : group)
    {
        ++members[g];
    }
    std::set<std::pair<base::UInt32, std::string_view>> seen;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_records.size(); ++i)
    {
        const Record r = m_records[i];
        const base::UInt32 g = group[r.folder];
        if (members[g] > 1 && !seen.emplace(g, std::string_view(r.name, r.nameLength)).second)
        {
            continue;
        }
        m_records[kept++] = r;
    }
    m_records.shrink(kept);
}
}  // namespace OrvaneKovo
