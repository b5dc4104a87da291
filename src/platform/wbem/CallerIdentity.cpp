// CallerIdentity.cpp - the caller of this thread's requests.
#include "wbem/CallerIdentity.h"

#include <unistd.h>

#include <algorithm>

namespace wbem
{

namespace
{
// Points into a live CallerScope; null while this thread has none open.
thread_local const CallerIdentity* t_caller = nullptr;  // the innermost open scope's
}  // namespace

bool CallerIdentity::isRoot() const { return channel != Channel::tcp && uid == 0; }

bool CallerIdentity::cameThrough(const String& provider) const
{
    // Only the last entry counts: for "via a > b", b matches and a does not.
    return !providers.empty() && providers.back().equalsIgnoreCase(provider);
}

String CallerIdentity::toString() const
{
    String s;
    switch (channel)
    {
        case Channel::inProcess:
            s = String("in-process uid ") + String(uid);
            break;
        case Channel::unixSocket:
            s = String("unix uid ") + String(uid);
            break;
        case Channel::tcp:
            s = String("tcp user ") + userName;
            break;
    }
    for (std::size_t i = 0; i < providers.size(); ++i)
    {
        s += (i == 0 ? " via " : " > ");
        s += providers[i];
    }
    return s;
}

CallerIdentity CallerIdentity::current()
{
    if (t_caller)
    {
        return *t_caller;
    }
    // The default channel, inProcess, is kept; only the uid needs filling in.
    CallerIdentity self;
    self.uid = static_cast<Int64>(::geteuid());
    return self;
}

// Publishes its own copy, so the argument need not outlive the scope.
CallerScope::CallerScope(const CallerIdentity& caller) : m_saved(t_caller), m_caller(caller)
{
    t_caller = &m_caller;
}

// Scopes must end in reverse order on their own thread, or t_caller would point to a dead one.
CallerScope::~CallerScope() { t_caller = m_saved; }

}  // namespace wbem
