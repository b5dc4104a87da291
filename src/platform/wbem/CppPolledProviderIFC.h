// CppPolledProviderIFC.h - a provider the object manager calls at intervals.
//
// After initialize, the object manager calls getInitialPollingInterval once:
// a positive number of seconds schedules the first poll that long after, 0
// never polls. poll returns the delay in seconds before the next poll; 0
// ends polling. Polls run on an object manager thread, one at a time for a
// provider. doShutdown, doCooperativeCancel and doDefinitiveCancel tell a
// running poll to stop (at shut down; cooperatively; at once); the defaults
// do nothing.
//
// Errors: an exception leaving poll is logged by the object manager and the
// poll is tried again after its last interval (the initial one until a poll
// returned another). Thread-safety: as CppProviderBaseIFC.
#pragma once

#include "wbem/CppProviderBaseIFC.h"
#include "wbem/Export.h"

namespace wbem
{
class WBEM_API CppPolledProviderIFC : public virtual CppProviderBaseIFC
{
public:
    ~CppPolledProviderIFC() override;

    virtual Int32 poll(const ProviderEnvironmentIFCRef& env) = 0;
    virtual Int32 getInitialPollingInterval(const ProviderEnvironmentIFCRef& env) = 0;

    virtual void doShutdown();
    virtual void doCooperativeCancel();
    virtual void doDefinitiveCancel();

    CppPolledProviderIFC* getPolledProvider() override;
};

using CppPolledProviderIFCRef = base::IntrusiveReference<CppPolledProviderIFC>;

}  // namespace wbem
