#include "tovikcommon/FileOperations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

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

bool FileOperations::readDirectory(int fd, base::Array<DirectoryEntry>& entries, bool statEntries)
{
    // The entries are written over those the array holds (their names'
    // storage reused: a walk lists one folder after another into the same
    // array), then the ones left over are dropped.
    std::size_t used = 0;
    const std::size_t held = entries.size();
    DirectoryEntry* slots = held != 0 ? entries.data() : nullptr;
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
            entries.clear();
            return false;
        }
        if (n == 0)
        {
            entries.resize(used);
            return true;
        }
        // Room for every entry these n bytes can hold (one takes 24 bytes
        // at least), so that the array does not grow entry by entry; it at
        // least doubles when it grows.
        const std::size_t most = used + static_cast<std::size_t>(n) / 24;
        if (most > held && most > entries.capacity())
        {
            entries.reserve(std::max(most, 2 * entries.capacity()));
            if (held != 0) slots = entries.data();  // moved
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
            DirectoryEntry& e = used < held ? slots[used] : entries.emplace_back();
            ++used;
            if (!e.name.empty()) e.name.erase();
            e.name.concat(name);
            e.complete = false;
            e.error = 0;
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
            static const Info blank;
            e.info = blank;
            e.info.type = type;
        }
    }
}

bool FileOperations::readDirectoryPrivileged(const base::String& dir,
                                             base::Array<DirectoryEntry>& entries, bool statEntries)
{
    entries.clear();
    const base::AutoDescriptor fd = openDirectoryPrivileged(dir);
    return fd && readDirectory(fd.get(), entries, statEntries);
}
}  // namespace TOVIKNS2
