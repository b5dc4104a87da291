// ThreadFsIdentity.cpp - see ThreadFsIdentity.h.
#include "base/ThreadFsIdentity.h"

#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/Logger.h"

namespace base
{

// Switches the calling thread's filesystem identity, groups first, then gid, then uid. Each
// changed flag records a step for the destructor to undo, and m_ok becomes true only if all of
// them succeed.
ThreadFsIdentity::ThreadFsIdentity(const Exec::Identity& identity)
{
    const int count = ::getgroups(0, nullptr);
    if (count < 0) return;
    m_groups.resize(static_cast<std::size_t>(count));
    if (::getgroups(count, m_groups.data()) != count) return;
    // The raw system call affects this thread alone; the C library's setgroups() would change the
    // whole process.
    if (::syscall(SYS_setgroups, identity.supplementaryGroups.size(),
                  identity.supplementaryGroups.data()) != 0)
        return;
    m_groupsChanged = true;
    (void)::setfsgid(identity.gid);
    m_gidChanged = true;
    // setfsgid() reports no failure, so an invalid id is passed to read back the current value.
    if (static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) != identity.gid) return;
    (void)::setfsuid(identity.uid);
    m_uidChanged = true;
    m_ok = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == identity.uid;
}

ThreadFsIdentity::~ThreadFsIdentity()
{
    // Restoring must not disturb the errno of the work done under this identity.
    const int saved = errno;
    if (m_uidChanged) (void)::setfsuid(::geteuid());
    if (m_gidChanged) (void)::setfsgid(::getegid());
    if (m_groupsChanged && ::syscall(SYS_setgroups, m_groups.size(), m_groups.data()) != 0)
    {
        static const Logger logger("base.ThreadFsIdentity");
        BASE_LOG_ERROR(logger, std::string("the thread's groups could not be restored: ") +
                                   std::strerror(errno));
    }
    errno = saved;
}

}  // namespace base
