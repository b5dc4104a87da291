// CallContext.h - what the engine knows of the call running on a thread.
//
// Provides the thread-local state the engine's files share: how deep
// provider calls are nested on this thread, the provider running on it,
// whether the call came through the repository handle (instance routing
// limited to the repository), whether its provider calls run in place, and the lifecycle
// indications waiting for the commit of the transaction this thread has open. Used by CIMOMEngine's
// files and by the engine handle (EngineHandle.h); nothing outside the
// engine reads it.
// Thread-safety: every variable is the running thread's own; the engine sets
// and restores them around each call, so no lock guards them.
#pragma once

#include <functional>
#include <vector>

#include "wbem/CIMFwd.h"

namespace wbem::cimom_detail
{

inline thread_local int t_depth = 0;                     // provider calls active on this thread
inline thread_local const String* t_provider = nullptr;  // the provider running on this thread
inline thread_local bool t_repositoryOnly = false;       // inside a repository handle's call
// Set while a caller that waits for the whole result anyway (the indication
// server's poll) enumerates: its provider calls run on this thread, with no
// worker and no hand-off between the two.
inline thread_local bool t_inPlace = false;
// The lifecycle indications waiting for the commit of the transaction this
// thread has open (inOneTransaction), or null.
inline thread_local std::vector<std::function<void()>>* t_afterCommit = nullptr;

}  // namespace wbem::cimom_detail
