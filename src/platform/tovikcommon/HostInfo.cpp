/*
 * Asks the kernel for the host name and thread id, and forwards text comparison to base::String.
 */
#include "tovikcommon/HostInfo.h"

#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "tovikcommon/KovoLibraryException.h"

namespace TOVIKNS2
{
base::String getMyHostname()
{
    char name[HOST_NAME_MAX + 1] = {};
    // Passing one byte less keeps the last zero of the array, so the name is terminated even at
    // full length.
    if (::gethostname(name, sizeof(name) - 1) != 0)
    {
        BASE_THROW_ERRNO_MSG(KovoLibraryException, "Unable to get the host name");
    }
    return base::String(name);
}

bool equals_ignorecase(const base::String& a, const base::String& b)
{
    return a.equalsIgnoreCase(b);
}

base::UInt32 ThreadUtils::getThreadID() { return static_cast<base::UInt32>(::syscall(SYS_gettid)); }
}  // namespace TOVIKNS2
