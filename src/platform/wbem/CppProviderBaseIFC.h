// CppProviderBaseIFC.h - the root of every provider plug-in object.
//
// A plug-in's factory (see ProviderRegistration.h) returns a new object of a
// class deriving from one or more provider interfaces, all of which derive
// virtually from this base, so a provider has one reference count however
// many interfaces it implements. The object manager owns it through a
// CppProviderBaseIFCRef (the count starts at 0) and asks it for each
// interface with the get...Provider accessors: each returns this object as
// that interface when it implements it, else null.
//
// Lifecycle: initialize(env) once after loading, before any other call;
// shuttingDown(env) once when the object manager stops; canUnload() says
// whether an idle provider may be released before that. The defaults do
// nothing and keep the provider loaded (canUnload() false).
//
// Thread-safety: the object manager may call one provider object from
// several threads at once; a provider keeps no call state in members, or
// guards it. Errors: an exception leaving any provider call becomes a CIM
// error of that request (CIMException as thrown, anything else FAILED).
#pragma once

#include "base/IntrusiveCountableBase.h"
#include "base/IntrusiveReference.h"
#include "wbem/Export.h"
#include "wbem/ProviderEnvironmentIFC.h"

namespace wbem
{
class CppInstanceProviderIFC;
class CppSecondaryInstanceProviderIFC;
class CppMethodProviderIFC;
class CppAssociatorProviderIFC;
class CppIndicationExportProviderIFC;
class CppPolledProviderIFC;
class CppIndicationProviderIFC;
class CppQueryProviderIFC;

class WBEM_API CppProviderBaseIFC : public virtual base::IntrusiveCountableBase
{
public:
    ~CppProviderBaseIFC() override;

    // Called once after loading. Default: nothing.
    virtual void initialize(const ProviderEnvironmentIFCRef& env);
    // Called once before the object manager releases the provider at shut
    // down. Default: nothing.
    virtual void shuttingDown(const ProviderEnvironmentIFCRef& env);
    // Whether the provider may be released while the object manager runs.
    // Default: false.
    [[nodiscard]] virtual bool canUnload();

    // This object as each provider kind, or null. The interfaces override
    // their own accessor; there is no need to override these.
    virtual CppInstanceProviderIFC* getInstanceProvider();
    // Secondary instance, associator and query providers are not used by
    // the system; these always return null.
    virtual CppSecondaryInstanceProviderIFC* getSecondaryInstanceProvider();
    virtual CppMethodProviderIFC* getMethodProvider();
    virtual CppAssociatorProviderIFC* getAssociatorProvider();
    virtual CppIndicationExportProviderIFC* getIndicationExportProvider();
    virtual CppPolledProviderIFC* getPolledProvider();
    virtual CppIndicationProviderIFC* getIndicationProvider();
    virtual CppQueryProviderIFC* getQueryProvider();
};

using CppProviderBaseIFCRef = base::IntrusiveReference<CppProviderBaseIFC>;

}  // namespace wbem
