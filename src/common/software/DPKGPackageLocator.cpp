#include "software/DPKGPackageLocator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/AutoDescriptor.h"
#include "base/FileSystem.h"
#include "base/Format.h"
#include "base/LazyGlobal.h"
#include "base/Logger.h"
#include "base/ThreadImpl.h"
#include "software/DPKGFileOwners.h"
#include "software/KeptToolOutput.h"
#include "software/PackageQueryRecord.h"
#include "software/detail/RootSeam.h"
#include "tovikcommon/FileOperations.h"
#include "tovikcommon/FileUtils.h"
#include "tovikcommon/StuckPaths.h"

namespace TOVIKNS2
{
namespace
{
base::LazyGlobal<base::String, const char*> COMPONENT_NAME = BASE_LAZY_GLOBAL_INIT("tovik.common");
const char* const LABEL = "DPKG Inventory: ";
// The database the query program reads (its built-in admin folder).
const char* const ADMIN_DIR = "/var/lib/dpkg";
const char* const CANDIDATES[] = {"/usr/bin/dpkg-query", nullptr};

// The pieces a file list is read in: whole lines, in storage kept from list
// to list for the action, small enough to stay in the processor's cache
// (the largest lists are megabytes). A line longer than it grows it.
constexpr std::size_t LIST_PIECE_BYTES = std::size_t{128} << 10;

struct ListBuffer
{
    std::unique_ptr<char[]> bytes = std::make_unique_for_overwrite<char[]>(LIST_PIECE_BYTES);
    std::size_t size = LIST_PIECE_BYTES;

    // Twice the room, the first kept bytes moved along.
    void grow(std::size_t kept)
    {
        auto more = std::make_unique_for_overwrite<char[]>(2 * size);
        std::memcpy(more.get(), bytes.get(), kept);
        bytes = std::move(more);
        size *= 2;
    }
};

// One file list of the folder dirFd, a regular file (a link is not
// followed), read to its end and given to take in pieces of whole lines (the
// last one without its line break where the file ends so); take returns
// whether to read on. False when it cannot be read.
template <typename Take>
bool readListLines(int dirFd, const base::String& name, ListBuffer& buffer, Take take)
{
    const base::AutoDescriptor fd(
        ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st
    {
    };
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    {
        return false;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    std::size_t total = 0;
    std::size_t kept = 0;  // the start of a line not yet whole, at the front
    for (;;)
    {
        if (kept == buffer.size)
        {
            buffer.grow(kept);
        }
        const std::size_t room = buffer.size - kept;
        const ssize_t n = ::read(fd.get(), buffer.bytes.get() + kept, room);
        if (n < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return false;
        }
        const auto got = static_cast<std::size_t>(n);
        total += got;
        // A read short of the room that reaches the size the file had when
        // opened is its end, as the next read's nothing would say.
        const bool end = got == 0 || (got < room && total == size);
        const std::size_t have = kept + got;
        char* const bytes = buffer.bytes.get();
        std::size_t whole = have;
        if (!end)
        {
            const void* const last = ::memrchr(bytes, '\n', have);
            whole = last == nullptr ? 0 : static_cast<const char*>(last) - bytes + 1;
        }
        if (whole > 0 && !take(std::string_view(bytes, whole)))
        {
            return true;
        }
        if (end)
        {
            return true;
        }
        kept = have - whole;
        std::memmove(bytes, bytes + whole, kept);
    }
}

const char* const DESIRED_TAGS[] = {"Package",    "Version",     "Architecture", "Installed-Size",
                                    "Maintainer", "Description", "Section",      "Replaces",
                                    "Recommends", "Suggests",    "Priority",     "Status",
                                    nullptr};

enum ETag
{
    E_PACKAGE,
    E_VERSION,
    E_ARCHITECTURE,
    E_INSTALLED_SIZE,
    E_MAINTAINER,
    E_DESCRIPTION,
    E_SECTION,
    E_REPLACES,
    E_RECOMMENDS,
    E_SUGGESTS,
    E_PRIORITY,
    E_STATUS,
    E_TAG_COUNT
};

// The search takes shell patterns; a path is searched for as written.
base::String literalSearchPattern(const base::String& path)
{
    base::String pattern;
    for (std::size_t i = 0; i < path.length(); ++i)
    {
        const char c = path[i];
        if (c == '*' || c == '?' || c == '[' || c == '\\')
        {
            pattern += '\\';
        }
        pattern += c;
    }
    return pattern;
}
}  // namespace

base::StringArray dpkgQueryTags() { return createArrayFromStatic(DESIRED_TAGS); }

PackageInfoRef dpkgPackageFromValues(const base::StringArray& values)
{
    if (values.size() < E_TAG_COUNT)
    {
        return PackageInfoRef();
    }
    PackageInfoRef package(new PackageInformation);
    package->name = values[E_PACKAGE];
    package->packageType = "DPKG";
    package->vendor = values[E_MAINTAINER];
    package->version = values[E_VERSION];
    package->architecture = values[E_ARCHITECTURE];
    package->installedSize = values[E_INSTALLED_SIZE];
    package->description = values[E_DESCRIPTION];
    package->identifier = package->name + "-" + package->version;
    package->extraProperties["PackageFileName"] =
        package->identifier + "-" + package->architecture + ".dpkg";
    if (!values[E_STATUS].empty())
    {
        package->extraProperties["Status"] = values[E_STATUS];
    }
    return package;
}

base::StringArray dpkgOwnersFromSearchLine(const base::String& line)
{
    base::StringArray owners;
    // "pkg: /path" or "pkg1, pkg2:arch: /path"; the owners end at ": ".
    const std::size_t end = line.indexOf(": ");
    if (line.empty() || line.startsWith("diversion by ") || end == base::String::npos)
    {
        return owners;
    }
    for (base::String owner : line.substring(0, end).tokenize(","))
    {
        owner.trim();
        const std::size_t colon = owner.indexOf(':');
        if (colon != base::String::npos)
        {
            owner = owner.substring(0, colon);
        }
        if (!owner.empty())
        {
            owners.push_back(owner);
        }
    }
    return owners;
}

base::String dpkgPathOfSearchLine(const base::String& line)
{
    const std::size_t end = line.indexOf(": ");
    return end == base::String::npos ? base::String() : line.substring(end + 2);
}

DPKGPackageLocator::DPKGPackageLocator()
    : ToolPackageLocator({"DPKG", "DPKGPackageLocator: ", LABEL, "No package claims"})
{
    for (const char* const* candidate = CANDIDATES; *candidate != nullptr; ++candidate)
    {
        if (base::FileSystem::exists(detail::hostPath(*candidate)))
        {
            setTool(*candidate);
            break;
        }
    }
}

DPKGPackageLocator::~DPKGPackageLocator() = default;

base::String DPKGPackageLocator::formatQuery(const base::StringArray& tags,
                                             const base::String& separator,
                                             base::Map<base::String, int>& positions) const
{
    return formatPackageQuery(
        tags, "${", "}", separator, [](const base::String&) { return true; }, positions);
}

base::StringArray DPKGPackageLocator::queryTags() const { return dpkgQueryTags(); }

base::StringArray DPKGPackageLocator::queryArguments(const base::String& format,
                                                     const base::String& pattern) const
{
    base::StringArray argv{toolPath(), "-f", format, "-W"};
    if (!pattern.empty())
    {
        argv.push_back("--");
        argv.push_back(pattern);
    }
    return argv;
}

PackageInfoRef DPKGPackageLocator::packageFromValues(const base::StringArray& values) const
{
    return dpkgPackageFromValues(values);
}

base::StringArray DPKGPackageLocator::ownerArguments(const base::String& file) const
{
    return {toolPath(), "-S", "--", literalSearchPattern(file)};
}

base::StringArray DPKGPackageLocator::ownerArgumentsForFiles(const base::StringArray& files) const
{
    base::StringArray argv{toolPath(), "-S", "--"};
    argv.reserve(files.size() + 3);
    for (const base::String& file : files)
    {
        argv.push_back(literalSearchPattern(file));
    }
    return argv;
}

base::String DPKGPackageLocator::pathOfOwnerLine(const base::String& line) const
{
    return dpkgPathOfSearchLine(line);
}

base::StringArray DPKGPackageLocator::queryArgumentsForNames(const base::String& format,
                                                             const base::StringArray& names) const
{
    base::StringArray argv{toolPath(), "-f", format, "-W", "--"};
    argv.reserve(names.size() + 5);
    for (const base::String& name : names)
    {
        argv.push_back(name);
    }
    return argv;
}

base::StringArray DPKGPackageLocator::ownersOfLine(const base::String& line) const
{
    return dpkgOwnersFromSearchLine(line);
}

namespace
{
// The identity and times of a file (and its size) as stamp text.
std::string statText(const struct stat& st)
{
    return std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
           std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
           std::to_string(st.st_mtim.tv_nsec) + ':' + std::to_string(st.st_ctim.tv_sec) + '.' +
           std::to_string(st.st_ctim.tv_nsec);
}
}  // namespace

namespace
{
// The stamp itself, read on the caller's thread.
bool readDatabaseStamp(std::string& stamp)
{
    stamp.clear();
    const base::String admin(ADMIN_DIR);
    base::StringArray entries;
    if (FileUtils::pathExistsPrivileged(admin + "/updates") &&
        (!FileOperations::getDirectoryContentsPrivileged(admin + "/updates", entries) ||
         dpkgJournalIsPending(entries)))
    {
        return false;
    }
    struct stat st
    {
    };
    if (::stat(detail::hostPath(admin + "/status").c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    {
        return false;
    }
    stamp = statText(st);
    return true;
}

// The database's reads, each run by boundedCall under the folder's name:
// a database on a file system that does not answer fails the call that
// needs it within the bound, naming the folder, and every later one at
// once until it answers.
template <class Op>
auto boundedDatabaseRead(Op op) -> decltype(op())
{
    return boundedCall(detail::hostPath(ADMIN_DIR), std::move(op));
}
}  // namespace

bool dpkgDatabaseStamp(std::string& stamp)
{
    auto answer = boundedDatabaseRead(
        []
        {
            std::string text;
            const bool ok = readDatabaseStamp(text);
            return std::make_pair(ok, std::move(text));
        });
    stamp = std::move(answer.second);
    return answer.first;
}

namespace
{
// The stamp of what the owners read from the database's files rest on: the
// folder, the status stamp, the "info" folder (a list is written as
// "<name>.list-new" and renamed over the old one, so the folder changes
// with it) and the diversions file, or that it is missing. False when one
// of them cannot be looked at, or there is no status stamp.
bool readOwnersStamp(std::string& stamp)
{
    std::string database;
    if (!readDatabaseStamp(database))
    {
        return false;
    }
    const base::String admin = detail::hostPath(ADMIN_DIR);
    struct stat info
    {
    };
    if (::stat((admin + "/info").c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    {
        return false;
    }
    std::string diversions = "none";
    struct stat st
    {
    };
    if (::stat((admin + "/diversions").c_str(), &st) == 0)
    {
        diversions = statText(st);
    }
    else if (errno != ENOENT)
    {
        return false;
    }
    stamp = std::string(admin.view()) + '\n' + database + '\n' + statText(info) + '\n' + diversions;
    return true;
}

// The answers the database's files give for the files (answers[i] for
// files[i]); false when they cannot all be read, and then no answer is
// known.
bool readOwnersFromDatabaseFiles(const base::StringArray& files, std::vector<KeptOwner>& answers)
{
    const base::Logger logger(COMPONENT_NAME);
    const base::String admin(ADMIN_DIR);
    base::StringArray entries;
    base::String status;
    const auto unread = [&](const base::String& what)
    {
        BASE_LOG_DEBUG(logger, base::String("DPKGPackageLocator: ") + what +
                                   "; the owner query asks for every file.");
        return false;
    };
    // No journal folder: no journal.
    if (FileUtils::pathExistsPrivileged(admin + "/updates") &&
        (!FileOperations::getDirectoryContentsPrivileged(admin + "/updates", entries) ||
         dpkgJournalIsPending(entries)))
    {
        return unread("The database's journal is not folded in, or cannot be listed");
    }
    if (!FileUtils::readContentsPrivileged(admin + "/status", status))
    {
        return unread("The status file cannot be read");
    }
    DPKGFileOwners owners(files);
    owners.setStatus(status);
    status = base::String();
    base::String text;
    if (FileUtils::readContentsPrivileged(admin + "/diversions", text))
    {
        owners.setDiversions(text);
    }
    else if (FileUtils::pathExistsPrivileged(admin + "/diversions"))
    {
        return unread("The diversions file cannot be read");
    }
    // The lists are read from the folder opened once.
    const base::AutoDescriptor info = FileOperations::openDirectoryPrivileged(admin + "/info");
    FileOperations::DirectoryListing lists;
    if (info.get() < 0 || !FileOperations::readDirectory(info.get(), lists, false))
    {
        return unread("The file lists cannot be listed");
    }
    text = base::String();
    ListBuffer buffer;
    for (const FileOperations::DirectoryEntry& entry : lists)
    {
        if (!entry.name.ends_with(".list") || entry.name.size() <= 5)
        {
            continue;
        }
        base::ThreadImpl::testCancel();
        const std::string_view stem = entry.name.substr(0, entry.name.size() - 5);
        const base::String name(entry.name);
        if (!readListLines(info.get(), name, buffer,
                           [&](std::string_view lines)
                           {
                               owners.addList(stem, lines);
                               return owners.listsArePlain();
                           }))
        {
            return unread("The file list " + name + " cannot be read");
        }
        if (!owners.listsArePlain())
        {
            break;  // nothing is answered here now: the other lists need no reading
        }
    }
    answers.assign(files.size(), KeptOwner());
    if (!owners.listsArePlain())
    {
        // An answer of the lists' own: the same again while they are.
        BASE_LOG_DEBUG(logger,
                       "DPKGPackageLocator: A file list holds a line not spelled as a "
                       "plain path; the owner query asks for every file.");
        return true;
    }
    for (std::size_t i = 0; i < files.size(); ++i)
    {
        if (owners.known(i))
        {
            answers[i].known = true;
            answers[i].owner = owners.ownerOf(i);
        }
    }
    return true;
}

bool ownersStamp(std::string& stamp)
{
    auto answer = boundedDatabaseRead(
        []
        {
            std::string text;
            const bool ok = readOwnersStamp(text);
            return std::make_pair(ok, std::move(text));
        });
    stamp = std::move(answer.second);
    return answer.first;
}

// The lists read on a thread of the bound's (their answers are taken only
// from a read that answered in time).
bool ownersFromDatabaseFiles(const base::StringArray& files, std::vector<KeptOwner>& answers)
{
    auto answer = boundedDatabaseRead(
        [files]
        {
            std::vector<KeptOwner> read;
            const bool ok = readOwnersFromDatabaseFiles(files, read);
            return std::make_pair(ok, std::move(read));
        });
    answers = std::move(answer.second);
    return answer.first;
}
}  // namespace

void DPKGPackageLocator::ownersWithoutTool(const base::StringArray& files,
                                           std::vector<base::StringArray>& names,
                                           std::vector<bool>& known) const
{
    if (files.empty())
    {
        return;
    }
    const base::Logger logger(COMPONENT_NAME);
    // The stamp before the reading and after it: answers read while the
    // database changed are not kept.
    std::string stamp;
    const bool stamped = ownersStamp(stamp);
    std::vector<KeptOwner> answers;
    const bool kept = stamped && keptOwners(stamp, files, answers);
    if (!kept)
    {
        if (!ownersFromDatabaseFiles(files, answers))
        {
            return;
        }
        std::string after;
        if (stamped && ownersStamp(after) && after == stamp)
        {
            keepOwners(stamp, files, answers);
        }
    }
    std::size_t answered = 0;
    for (std::size_t i = 0; i < files.size(); ++i)
    {
        if (answers[i].known)
        {
            known[i] = true;
            names[i].clear();
            if (!answers[i].owner.empty())
            {
                names[i].push_back(base::String(answers[i].owner.c_str()));
            }
            ++answered;
        }
    }
    BASE_LOG_DEBUG(logger, base::Format("DPKGPackageLocator: The database's files answer %1 of "
                                        "%2 files%3.",
                                        answered, files.size(), kept ? " (kept answers)" : "")
                               .toString());
}

base::StringArray DPKGPackageLocator::fileListArguments(const base::String& packageName) const
{
    return {toolPath(), "--listfiles", "--", packageName};
}
}  // namespace TOVIKNS2
