/*
 * Resolves a path through detail::resolveObject and turns a failed walk into an exception carrying
 * the errno value and its text.
 */
#include "tovikcommon/PrivilegedFileSystem.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "base/BaseExceptions.h"
#include "tovikcommon/detail/PathWalk.h"

namespace TOVIKNS2
{
base::String PrivilegedFileSystem::realPath(const base::String& path)
{
    detail::WalkResult object;
    if (!detail::resolveObject(path.toStdString(), true, false, object))
    {
        // Saved first, since building the message could overwrite errno.
        const int error = errno;
        const std::string msg =
            "Unable to resolve \"" + path.toStdString() + "\": " + std::strerror(error);
        throw base::FileSystemException(__FILE__, __LINE__, msg.c_str(), error);
    }
    return base::String(object.path);
}
}  // namespace TOVIKNS2
