#include "tovikcommon/FileOperations.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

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
}  // namespace TOVIKNS2
