// ProviderEnvironmentIFC.h - what the object manager gives a provider for one
// call: handles back into the object manager, a logger and configuration.
//
//   wbem::CIMOMHandleIFCRef h = env->getCIMOMHandle();
//   base::Logger log = env->getLogger("wex.SMSPolicyMonitor");
//   wbem::String interval = env->getConfigItem("tovik.metering.poll_interval", "60");
//   if (!env->getCaller().isRoot()) ...   // who made the request (CallerIdentity.h)
//
// getCIMOMHandle() runs calls in-process through the whole object manager
// (providers included) on the caller's thread, so a provider may call back
// into it during its own call without deadlock. getRepositoryCIMOMHandle()
// reaches the repository only (no providers). A fresh handle may be taken at
// each use; both are reference counted.
//
// Errors: the getters never throw for a live environment; a null
// ProviderEnvironmentIFCRef throws the base library's null-reference
// exception when used. Thread-safety: an environment may be used from the
// thread of the call it was given for, and from threads that call shares.
#pragma once

#include "base/IntrusiveCountableBase.h"
#include "base/IntrusiveReference.h"
#include "base/Logger.h"
#include "wbem/CIMFwd.h"
#include "wbem/CIMOMHandleIFC.h"
#include "wbem/CallerIdentity.h"
#include "wbem/Export.h"

namespace wbem
{
class WBEM_API ProviderEnvironmentIFC : public base::IntrusiveCountableBase
{
public:
    ~ProviderEnvironmentIFC() override;

    // The object manager, providers included.
    virtual CIMOMHandleIFCRef getCIMOMHandle() const = 0;
    // The repository alone.
    virtual CIMOMHandleIFCRef getRepositoryCIMOMHandle() const = 0;
    // A logger for componentName writing to the object manager's log.
    virtual base::Logger getLogger(const String& componentName) const = 0;
    // The object manager's configuration item name, or defaultValue when it
    // is not set.
    virtual String getConfigItem(const String& name,
                                 const String& defaultValue = String()) const = 0;
    // Who made the request being served, as the object manager carries it to
    // the provider's thread (CallerIdentity.h); valid on the call's thread.
    [[nodiscard]] virtual CallerIdentity getCaller() const;
};

using ProviderEnvironmentIFCRef = base::IntrusiveReference<ProviderEnvironmentIFC>;

}  // namespace wbem
