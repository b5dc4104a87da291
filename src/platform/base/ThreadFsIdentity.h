// ThreadFsIdentity.h - the calling thread's file-system identity switched to
// another user for one scope.
//
//   const base::ThreadFsIdentity as(*base::UserUtils::getIdentity("wexsms"));
//   if (!as.ok()) ...            // the switch failed: do not go on
//   ::open(path, O_RDONLY);      // checked with that user's rights
//
// Linux keeps the fs uid, fs gid and supplementary groups per thread; the raw
// system calls change only the calling thread (the C library's setgroups
// would change every thread of the process). Leaving fs uid 0 drops the file
// capabilities of the thread, coming back restores them, so within the scope
// the kernel checks every path step, open and connect(2) to a unix socket
// with that user's rights, as a child process switched to the user would.
// The destructor restores the process's own identity.
// Errors: ok() is false when the switch did not take (partially changed
// parts are restored all the same). Thread-safety: the calling thread's own.
#pragma once

#include <sys/types.h>

#include <vector>

#include "base/Exec.h"
#include "base/Export.h"

namespace base
{

class BASE_API ThreadFsIdentity
{
public:
    explicit ThreadFsIdentity(const Exec::Identity& identity);
    ~ThreadFsIdentity();
    ThreadFsIdentity(const ThreadFsIdentity&) = delete;
    ThreadFsIdentity& operator=(const ThreadFsIdentity&) = delete;
    [[nodiscard]] bool ok() const { return m_ok; }

private:
    std::vector<gid_t> m_groups;
    bool m_groupsChanged = false;
    bool m_gidChanged = false;
    bool m_uidChanged = false;
    bool m_ok = false;
};

}  // namespace base
