#include "tovikcommon/FileOperations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tovikcommon/detail/FileOpen.h"
#include "tovikcommon/detail/PathWalk.h"

namespace TOVIKNS2
{
bool FileOperations::getDirectoryContentsPrivileged(const base::String& dir,
                                                    base::StringArray& names)
{
    names.clear();
    detail::WalkResult folder;
    if (!detail::resolveObject(dir.toStdString(), true, true, folder))
    {
        return false;
    }
    const int fd = detail::reopen(folder.fd.get(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
    {
        return false;
    }
    DIR* d = ::fdopendir(fd);
    if (d == nullptr)
    {
        ::close(fd);
        return false;
    }
    while (const struct dirent* entry = ::readdir(d))
    {
        names.push_back(base::String(entry->d_name));
    }
    ::closedir(d);
    return true;
}

base::AutoDescriptor FileOperations::openDirectoryPrivileged(const base::String& dir)
{
    detail::WalkResult folder;
    if (!detail::resolveObject(dir.toStdString(), true, true, folder))
    {
        return base::AutoDescriptor();
    }
    return base::AutoDescriptor(detail::reopen(folder.fd.get(), O_RDONLY | O_DIRECTORY));
}

base::AutoDescriptor FileOperations::openSubdirectory(int parentFd, const base::String& name)
{
    return base::AutoDescriptor(
        ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool FileOperations::readFileInDirectory(int dirFd, const base::String& name, base::String& text)
{
    text = base::String();
    const base::AutoDescriptor fd(
        ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st
    {
    };
    std::string content;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !detail::readAll(fd.get(), content))
    {
        return false;
    }
    text = base::String(std::move(content));
    return true;
}

FileOperations::DirectoryListing::DirectoryListing(const DirectoryListing& other)
    : m_entries(other.m_entries), m_names(other.m_names)
{
    // The copied entries name the copy's own buffer.
    for (std::size_t i = 0; i < m_entries.size(); ++i)
    {
        const std::string_view name = other.m_entries[i].name;
        m_entries[i].name =
            std::string_view(m_names.data() + (name.data() - other.m_names.data()), name.size());
    }
}

FileOperations::DirectoryListing& FileOperations::DirectoryListing::operator=(
    const DirectoryListing& other)
{
    if (this != &other)
    {
        DirectoryListing copy(other);
        *this = std::move(copy);
    }
    return *this;
}

bool FileOperations::readDirectory(int fd, DirectoryListing& listing, bool statEntries)
{
    // An entry's storage is dropped without a destructor: clearing the
    // listing costs nothing per entry.
    static_assert(std::is_trivially_destructible_v<DirectoryEntry>);
    // The entries and their names are written over what the listing held,
    // in its own storage (a walk lists one folder after another into the
    // same listing). The names are appended to one buffer, which may move
    // as it grows: each entry's name is pointed into it once all are read.
    std::vector<DirectoryEntry>& entries = listing.m_entries;
    std::vector<char>& names = listing.m_names;
    entries.clear();
    names.clear();
    // The folder is read from the descriptor's position (a descriptor just
    // opened: its start) with getdents64 on the caller's descriptor (no
    // stream, no second descriptor, no seek); the descriptor stays usable for
    // openat and fstatat.
    alignas(8) char buffer[32768];
    for (;;)
    {
        const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n < 0)
        {
            if (errno == EINTR) continue;
            listing.clear();
            return false;
        }
        if (n == 0)
        {
            const char* at = names.data();
            for (DirectoryEntry& e : entries)
            {
                e.name = std::string_view(at, e.name.size());
                at += e.name.size() + 1;
            }
            return true;
        }
        // Room for every entry these n bytes can hold (one takes 24 bytes
        // at least) and for all their names (each shorter than its record),
        // so that neither grows entry by entry; each at least doubles when
        // it grows.
        const std::size_t most = entries.size() + static_cast<std::size_t>(n) / 24;
        if (most > entries.capacity())
        {
            entries.reserve(std::max(most, 2 * entries.capacity()));
        }
        const std::size_t bytes = names.size() + static_cast<std::size_t>(n);
        if (bytes > names.capacity())
        {
            names.reserve(std::max(bytes, 2 * names.capacity()));
        }
        for (long at = 0; at < n;)
        {
            struct Dirent64
            {
                ino64_t d_ino;
                off64_t d_off;
                unsigned short d_reclen;
                unsigned char d_type;
                char d_name[1];
            };
            const auto* entry = reinterpret_cast<const Dirent64*>(buffer + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            {
                continue;
            }
            const std::size_t length = std::strlen(name);
            names.insert(names.end(), name, name + length + 1);
            DirectoryEntry& e = entries.emplace_back();
            // Its length is what counts for now: it is pointed into the
            // names once all are read.
            e.name = std::string_view(name, length);
            using Info = base::FileSystem::FileInformation;
            Info::EFileType type = Info::E_FILE_TYPE_UNKNOWN;
            switch (entry->d_type)
            {
                case DT_REG:
                    type = Info::E_FILE_TYPE_FILE;
                    break;
                case DT_LNK:
                    type = Info::E_FILE_TYPE_SYMLINK;
                    break;
                case DT_CHR:
                case DT_BLK:
                case DT_FIFO:
                case DT_SOCK:
                    type = Info::E_FILE_TYPE_SPECIAL;
                    break;
                default:  // folders, and entries without a type: read below
                    break;
            }
            if (statEntries || type == Info::E_FILE_TYPE_UNKNOWN)
            {
                struct stat st;
                if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                {
                    e.info = base::FileSystem::informationOf(st);
                    e.complete = true;
                    continue;
                }
                e.error = errno;
            }
            e.info.type = type;
        }
    }
}

bool FileOperations::readDirectoryPrivileged(const base::String& dir, DirectoryListing& entries,
                                             bool statEntries)
{
    entries.clear();
    const base::AutoDescriptor fd = openDirectoryPrivileged(dir);
    return fd && readDirectory(fd.get(), entries, statEntries);
}
}  // namespace TOVIKNS2
