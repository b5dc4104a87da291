#include "tovikcommon/FileOperations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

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

bool FileOperations::readDirectoryPrivileged(const base::String& dir,
                                             base::Array<DirectoryEntry>& entries)
{
    entries.clear();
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
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
        {
            continue;
        }
        DirectoryEntry e;
        e.name = base::String(name);
        struct stat st;
        if (::fstatat(::dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        {
            e.info = base::FileSystem::informationOf(st);
        }
        else
        {
            e.error = errno;
        }
        entries.push_back(std::move(e));
    }
    ::closedir(d);
    return true;
}
}  // namespace TOVIKNS2
