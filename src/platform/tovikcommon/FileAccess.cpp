#include "tovikcommon/FileAccess.h"

#include <fcntl.h>
#include <sys/statvfs.h>

#include "tovikcommon/detail/FileOpen.h"
#include "tovikcommon/detail/PathWalk.h"

namespace TOVIKNS2
{
base::AutoDescriptor openFilePrivileged(const base::String& path, int flags)
{
    return base::AutoDescriptor(detail::openPrivileged(path.toStdString(), flags));
}

bool openFileUnprivileged(const base::String& path, base::IFileStream& stream)
{
    if (stream.is_open())
    {
        stream.close();
    }
    base::AutoDescriptor fd(detail::openUnprivileged(path.toStdString(), O_RDONLY));
    if (!fd)
    {
        return false;
    }
    // The stream opens the very file the descriptor holds.
    stream.clear();
    stream.open(base::String(detail::procPath(fd.get())));
    return stream.is_open();
}

bool fileSystemUsageUnprivileged(const base::String& path, struct statvfs& usage)
{
    // A path descriptor: reaching the path needs only the right to pass
    // through its folders, as for statvfs(2) itself; the call on the
    // descriptor checks nothing more.
    const base::AutoDescriptor fd(
        detail::openUnprivileged(path.toStdString(), O_PATH | O_NONBLOCK));
    if (!fd)
    {
        return false;
    }
    struct statvfs answer;
    if (::fstatvfs(fd.get(), &answer) != 0)
    {
        return false;
    }
    usage = answer;
    return true;
}
}  // namespace TOVIKNS2
