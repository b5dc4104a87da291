// CppMethodProviderIFC.h - a provider that runs the methods of its classes.
//
// The object manager routes every method call on a registered class (all
// its methods, or those listed in MethodProviderInfo) to invokeMethod, with
// the method name exactly as the caller wrote it (match it without case).
// Before the call it fills `out` with one entry per output parameter the
// method declares (value null); the provider sets the values of those
// entries (find them by name without case) and returns the method's value.
//
//   wbem::CIMValue invokeMethod(const wbem::ProviderEnvironmentIFCRef& env,
//                               const wbem::String& ns, const wbem::CIMObjectPath& path,
//                               const wbem::String& methodName,
//                               const wbem::CIMParamValueArray& in,
//                               wbem::CIMParamValueArray& out) override
//   {
//       if (!methodName.equalsIgnoreCase("getClientID"))
//           WBEM_THROWCIMMSG(wbem::CIMException::METHOD_NOT_FOUND,
//                            wbem::String("Cannot find method: ") + methodName);
//       ...
//   }
//
// getLockTypeForMethod tells the object manager whether the call needs the
// repository locked around it. The default is E_NO_LOCK: a method may call
// back into the object manager (also for writes) during its run, and a long
// method must not hold other requests back.
//
// Errors: a CIMException (or any exception) leaving invokeMethod reaches the
// caller as a failed call. Thread-safety: as CppProviderBaseIFC.
#pragma once

#include "wbem/CIMObjectPath.h"
#include "wbem/CIMParamValue.h"
#include "wbem/CIMValue.h"
#include "wbem/CppProviderBaseIFC.h"
#include "wbem/Export.h"
#include "wbem/ProviderInfo.h"

namespace wbem
{
class WBEM_API CppMethodProviderIFC : public virtual CppProviderBaseIFC
{
public:
    enum ELockType
    {
        E_NO_LOCK = 0,
        E_READ_LOCK,
        E_WRITE_LOCK
    };

    ~CppMethodProviderIFC() override;

    // Default: calls getMethodProviderInfo.
    virtual void getMethodProviderInfoWithEnv(const ProviderEnvironmentIFCRef& env,
                                              MethodProviderInfo& info);
    // Default: serves nothing.
    virtual void getMethodProviderInfo(MethodProviderInfo& info);

    virtual CIMValue invokeMethod(const ProviderEnvironmentIFCRef& env, const String& ns,
                                  const CIMObjectPath& path, const String& methodName,
                                  const CIMParamValueArray& in, CIMParamValueArray& out) = 0;

    // Default: E_NO_LOCK.
    virtual ELockType getLockTypeForMethod(const ProviderEnvironmentIFCRef& env, const String& ns,
                                           const CIMObjectPath& path, const String& methodName,
                                           const CIMParamValueArray& in);

    CppMethodProviderIFC* getMethodProvider() override;
};

using CppMethodProviderIFCRef = base::IntrusiveReference<CppMethodProviderIFC>;

}  // namespace wbem
