// PrivilegeManager.h - PrivilegeManager, the privileged operations a
// plug-in asks of the object manager, and their two exceptions.
//
//   wbem::PrivilegeManager pm = wbem::PrivilegeManager::getPrivilegeManager();
//   base::String target = pm.isNull() ? TOVIKNS2::FileUtils::followSymlink(path)
//                                     : pm.readLink(path.c_str());
//
// In this system every plug-in runs inside the object manager's process, and
// that process runs as root: there is no separate privileged helper to ask.
// getPrivilegeManager() therefore always returns the null manager, and
// isNull() is true. Plug-ins already take their own path for a null manager
// (they make the call themselves, with the process's privileges, which are
// the object manager's), so nothing is lost.
//
// readLink works on the null manager too: it reads the link in the calling
// process (readlink(2), the whole target however long, the target as
// stored, not resolved further). It throws PrivilegeManagerException naming
// the path and the errno text when the path is missing, is not a link or
// cannot be read, and for a null path.
//
// Errors: PrivilegeManagerException is an operation the manager refused or
// could not do; FatalPrivilegeManagerException means the manager itself is
// no longer usable (its channel to a privileged helper broke), so a caller
// that ignores ordinary refusals still lets it pass. The two are separate
// branches of the base exception family (neither derives from the other).
// The null manager never throws FatalPrivilegeManagerException.
// Thread-safety: a value; any number of threads may use managers at once.
#pragma once

#include "base/Exception.h"
#include "base/String.h"
#include "wbem/Export.h"

namespace wbem
{
BASE_DECLARE_EXCEPTION(PrivilegeManager);
BASE_DECLARE_EXCEPTION(FatalPrivilegeManager);

class WBEM_API PrivilegeManager
{
public:
    // The manager of this process: the null manager (see above).
    static PrivilegeManager getPrivilegeManager();

    [[nodiscard]] bool isNull() const noexcept { return true; }
    // The target of the symbolic link at path. Throws PrivilegeManagerException.
    base::String readLink(const char* path) const;

private:
    PrivilegeManager() = default;
};

}  // namespace wbem
