// CallerIdentity.h - who made the request a provider is serving.
//
//   wbem::CallerIdentity who = env->getCaller();
//   if (!who.isRoot() && !who.cameThrough("wexsms_kovosmsinterface"))
//       WBEM_THROWCIMMSG(wbem::CIMException::ACCESS_DENIED, "...");
//
// Provides: CallerIdentity (the channel a request arrived on, the peer's uid
// or Basic user, and the providers a nested call came through) and
// CallerScope, which names the caller of the requests made on this thread
// while it lives. The object manager's server opens a scope around each
// request it dispatches; the engine carries the caller of a request to the
// worker that runs the provider and, for a call a provider makes back through
// its handle, appends that provider's name to `providers` (kept through every
// deeper nested call). A thread that opened no scope calls in-process, as the
// process's own user (tests, mofcomp, the engine's own delivery threads).
//
// Thread-safety: a CallerScope is this thread's alone; CallerIdentity is a
// plain value. Errors: nothing here throws.
#pragma once

#include <sys/types.h>

#include "wbem/CIMFwd.h"
#include "wbem/Export.h"

namespace wbem
{

struct WBEM_API CallerIdentity
{
    enum class Channel
    {
        inProcess,   // a call inside the object manager's process
        unixSocket,  // a client on the local socket: uid is its peer uid
        tcp          // a client of the TCP port: userName is its Basic user
    };
    Channel channel = Channel::inProcess;
    // The peer's uid on the socket, the process's own in-process; -1 on TCP.
    Int64 uid = -1;
    // The HTTP Basic user on TCP; empty otherwise.
    String userName;
    // The providers a nested call came through, outermost first; empty for
    // a request made directly.
    StringArray providers;

    // True for a request by uid 0 on the socket or in-process (never TCP).
    [[nodiscard]] bool isRoot() const;
    // True when the innermost provider that made this call back into the
    // object manager is `provider` (the plug-in name, case-insensitive).
    [[nodiscard]] bool cameThrough(const String& provider) const;
    // "unix uid 0", "tcp user admin", "in-process uid 0", followed by
    // " via a > b" when nested. For log lines.
    [[nodiscard]] String toString() const;

    // The caller of requests made on this thread now.
    [[nodiscard]] static CallerIdentity current();
};

// Names the caller of the requests made on this thread until it is
// destroyed; scopes nest (the previous caller returns on destruction).
class WBEM_API CallerScope
{
public:
    explicit CallerScope(const CallerIdentity& caller);
    ~CallerScope();
    CallerScope(const CallerScope&) = delete;
    CallerScope& operator=(const CallerScope&) = delete;

private:
    const CallerIdentity* m_saved;
    CallerIdentity m_caller;
};

}  // namespace wbem
