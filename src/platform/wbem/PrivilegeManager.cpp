/*
 * Reads a symbolic link directly in the calling process and defines the two exception types that
 * the header declares.
 */
#include "wbem/PrivilegeManager.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace wbem
{
BASE_DEFINE_EXCEPTION(PrivilegeManager);
BASE_DEFINE_EXCEPTION(FatalPrivilegeManager);

PrivilegeManager PrivilegeManager::getPrivilegeManager() { return PrivilegeManager(); }

base::String PrivilegeManager::readLink(const char* path) const
{
    if (path == nullptr) BASE_THROW(PrivilegeManagerException, "readLink: no path given");
    std::vector<char> buf(256);
    for (;;)
    {
        const ssize_t n = ::readlink(path, buf.data(), buf.size());
        if (n < 0)
            BASE_THROW_ERRNO_MSG(PrivilegeManagerException,
                                 base::String("readLink(\"") + path + "\")");
        // readlink neither adds a terminator nor reports a cut, so a full buffer counts as
        // possibly cut. A 256-byte target fills the first buffer and is read again with 512.
        if (static_cast<std::size_t>(n) < buf.size())
            return base::String(buf.data(), static_cast<std::size_t>(n));
        buf.resize(buf.size() * 2);  // the target may have been cut: read again
    }
}

}  // namespace wbem
