// CIMOMHandleIFC.h - the interface every CIM operation of the system goes
// through.
//
// A handle names no namespace of its own: every call takes the namespace it
// works in ("kovo/policy"). Implementations: the object manager engine (used
// in-process by providers, through ProviderEnvironmentIFC::getCIMOMHandle,
// and by tests) and the client handle (CIM-XML to a running object manager).
// Both give the same semantics; the documentation below is the contract each
// implementation keeps.
//
//   wbem::CIMOMHandleIFCRef h = env->getCIMOMHandle();
//   wbem::CIMInstanceArray msgs = h->execQueryA("kovo/ccm",
//       "select * from CCM_StateMessage where MessageSent = false", "wql");
//   wbem::CIMClass cls = h->getClass("kovo", "Orvane_HardwareFinished");
//   h->modifyInstance("kovo/SoftwareMeteringAgent", inst,
//                     wbem::WBEMFlags::E_INCLUDE_QUALIFIERS, &propertyNames);
//
// Forms of the result-returning operations: the virtual one streams each
// result to a ResultHandlerIFC on the calling thread before it returns; the
// `...A` form returns an Array; the `...E` form an Enumeration. The `A` and
// `E` forms are non-virtual and built on the streaming one, so an
// implementation writes each operation once.
//
// Errors: every operation reports a failure as CIMException with the DMTF
// code: INVALID_NAMESPACE (3) for an unknown namespace, INVALID_CLASS (5) for
// an unknown class, NOT_FOUND (6) for an absent instance, ALREADY_EXISTS (11)
// on creating an existing class or instance, INVALID_QUERY (15) for a query
// that does not parse, QUERY_LANGUAGE_NOT_SUPPORTED (14) for a language other
// than "wql" (compared without case), METHOD_NOT_FOUND (17), NOT_SUPPORTED
// (7), FAILED (1) otherwise. An exception thrown by a result handler passes
// through unchanged. A repository lock that cannot be taken in time may
// surface as base::DeadlockException.
//
// Thread-safety: the engine's handle may be used from several threads at once
// and re-entered from a provider called by it; a client handle is one
// connection and serialises its calls. Ownership: handles are reference
// counted (CIMOMHandleIFCRef); a null reference throws the base library's
// null-reference exception when used.
#pragma once

#include "base/IntrusiveCountableBase.h"
#include "base/IntrusiveReference.h"
#include "wbem/CIMClass.h"
#include "wbem/CIMEnumeration.h"
#include "wbem/CIMException.h"
#include "wbem/CIMFwd.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMParamValue.h"
#include "wbem/CIMQualifierType.h"
#include "wbem/CIMValue.h"
#include "wbem/Export.h"
#include "wbem/ResultHandlerIFC.h"
#include "wbem/WBEMFlags.h"

namespace wbem
{
class WBEM_API CIMOMHandleIFC : public base::IntrusiveCountableBase
{
public:
    ~CIMOMHandleIFC() override;

    // ---- classes -------------------------------------------------------

    // The class className of ns. localOnly leaves out inherited properties
    // and methods; without qualifiers the class and its features carry none;
    // without class origin no origin class is set; propertyList (null = all)
    // limits the properties. Throws INVALID_NAMESPACE, NOT_FOUND for an
    // unknown class.
    virtual CIMClass getClass(
        const String& ns, const String& className,
        WBEMFlags::ELocalOnlyFlag localOnly = WBEMFlags::E_NOT_LOCAL_ONLY,
        WBEMFlags::EIncludeQualifiersFlag includeQualifiers = WBEMFlags::E_INCLUDE_QUALIFIERS,
        WBEMFlags::EIncludeClassOriginFlag includeClassOrigin = WBEMFlags::E_INCLUDE_CLASS_ORIGIN,
        const StringArray* propertyList = nullptr) = 0;

    // The subclasses of className ("" = the root classes; with E_DEEP every
    // class below). Throws INVALID_NAMESPACE, INVALID_CLASS.
    virtual void enumClass(
        const String& ns, const String& className, CIMClassResultHandlerIFC& result,
        WBEMFlags::EDeepFlag deep = WBEMFlags::E_SHALLOW,
        WBEMFlags::ELocalOnlyFlag localOnly = WBEMFlags::E_NOT_LOCAL_ONLY,
        WBEMFlags::EIncludeQualifiersFlag includeQualifiers = WBEMFlags::E_INCLUDE_QUALIFIERS,
        WBEMFlags::EIncludeClassOriginFlag includeClassOrigin =
            WBEMFlags::E_INCLUDE_CLASS_ORIGIN) = 0;
    CIMClassArray enumClassA(
        const String& ns, const String& className, WBEMFlags::EDeepFlag deep = WBEMFlags::E_SHALLOW,
        WBEMFlags::ELocalOnlyFlag localOnly = WBEMFlags::E_NOT_LOCAL_ONLY,
        WBEMFlags::EIncludeQualifiersFlag includeQualifiers = WBEMFlags::E_INCLUDE_QUALIFIERS,
        WBEMFlags::EIncludeClassOriginFlag includeClassOrigin = WBEMFlags::E_INCLUDE_CLASS_ORIGIN);
    CIMClassEnumeration enumClassE(
        const String& ns, const String& className, WBEMFlags::EDeepFlag deep = WBEMFlags::E_SHALLOW,
        WBEMFlags::ELocalOnlyFlag localOnly = WBEMFlags::E_NOT_LOCAL_ONLY,
        WBEMFlags::EIncludeQualifiersFlag includeQualifiers = WBEMFlags::E_INCLUDE_QUALIFIERS,
        WBEMFlags::EIncludeClassOriginFlag includeClassOrigin = WBEMFlags::E_INCLUDE_CLASS_ORIGIN);

    // The names of the subclasses of className, as enumClass.
    virtual void enumClassNames(const String& ns, const String& className,
                                StringResultHandlerIFC& result,
                                WBEMFlags::EDeepFlag deep = WBEMFlags::E_DEEP) = 0;
    StringArray enumClassNamesA(const String& ns, const String& className,
                                WBEMFlags::EDeepFlag deep = WBEMFlags::E_DEEP);
    StringEnumeration enumClassNamesE(const String& ns, const String& className,
                                      WBEMFlags::EDeepFlag deep = WBEMFlags::E_DEEP);

    // Stores a new class (its superclass must exist: INVALID_SUPERCLASS).
    // Throws ALREADY_EXISTS when the class exists.
    virtual void createClass(const String& ns, const CIMClass& cls) = 0;
    // Replaces an existing class (NOT_FOUND when absent).
    virtual void modifyClass(const String& ns, const CIMClass& cls) = 0;
    // Removes a class, its subclasses and their instances (NOT_FOUND when
    // absent).
    virtual void deleteClass(const String& ns, const String& className) = 0;

    // ---- instances -----------------------------------------------------

    // The instances of className, with E_DEEP those of its subclasses too,
    // each with its real class name and its key properties whatever
    // propertyList says. Defaults as the system calls it: deep, not local
    // only, no qualifiers, no class origin, every property. Throws
    // INVALID_NAMESPACE, INVALID_CLASS.
    virtual void enumInstances(
        const String& ns, const String& className, CIMInstanceResultHandlerIFC& result,
        WBEMFlags::EDeepFlag deep = WBEMFlags::E_DEEP,
        WBEMFlags::ELocalOnlyFlag localOnly = WBEMFlags::E_NOT_LOCAL_ONLY,
        WBEMFlags::EIncludeQualifiersFlag includeQualifiers = WBEMFlags::E_EXCLUDE_QUALIFIERS,
        WBEMFlags::EIncludeClassOriginFlag includeClassOrigin = WBEMFlags::E_EXCLUDE_CLASS_ORIGIN,
        const StringArray* propertyList = nullptr) = 0;
    CIMInstanceArray enumInstancesA(
        const String& ns, const String& className, WBEMFlags::EDeepFlag deep = WBEMFlags::E_DEEP,
        WBEMFlags::ELocalOnlyFlag localOnly = WBEMFlags::E_NOT_LOCAL_ONLY,
        WBEMFlags::EIncludeQualifiersFlag includeQualifiers = WBEMFlags::E_EXCLUDE_QUALIFIERS,
        WBEMFlags::EIncludeClassOriginFlag includeClassOrigin = WBEMFlags::E_EXCLUDE_CLASS_ORIGIN,
        const StringArray* propertyList = nullptr);
    CIMInstanceEnumeration enumInstancesE(
        const String& ns, const String& className, WBEMFlags::EDeepFlag deep = WBEMFlags::E_DEEP,
        WBEMFlags::ELocalOnlyFlag localOnly = WBEMFlags::E_NOT_LOCAL_ONLY,
        WBEMFlags::EIncludeQualifiersFlag includeQualifiers = WBEMFlags::E_EXCLUDE_QUALIFIERS,
        WBEMFlags::EIncludeClassOriginFlag includeClassOrigin = WBEMFlags::E_EXCLUDE_CLASS_ORIGIN,
        const StringArray* propertyList = nullptr);

    // The paths (namespace, class, keys) of the instances of className and
    // of its subclasses. Throws INVALID_NAMESPACE, INVALID_CLASS.
    virtual void enumInstanceNames(const String& ns, const String& className,
                                   CIMObjectPathResultHandlerIFC& result) = 0;
    CIMObjectPathArray enumInstanceNamesA(const String& ns, const String& className);
    CIMObjectPathEnumeration enumInstanceNamesE(const String& ns, const String& className);

    // The instance named by path (its class and keys; the path's namespace
    // is ignored, ns rules). Throws NOT_FOUND when absent, INVALID_CLASS,
    // INVALID_NAMESPACE.
    virtual CIMInstance getInstance(
        const String& ns, const CIMObjectPath& path,
        WBEMFlags::ELocalOnlyFlag localOnly = WBEMFlags::E_NOT_LOCAL_ONLY,
        WBEMFlags::EIncludeQualifiersFlag includeQualifiers = WBEMFlags::E_EXCLUDE_QUALIFIERS,
        WBEMFlags::EIncludeClassOriginFlag includeClassOrigin = WBEMFlags::E_EXCLUDE_CLASS_ORIGIN,
        const StringArray* propertyList = nullptr) = 0;

    // Stores a new instance; values are coerced to the declared types.
    // Returns its path. Throws ALREADY_EXISTS, INVALID_CLASS,
    // NO_SUCH_PROPERTY, TYPE_MISMATCH, INVALID_NAMESPACE.
    virtual CIMObjectPath createInstance(const String& ns, const CIMInstance& instance) = 0;

    // Changes the stored instance named by modifiedInstance's class and keys.
    // Without a property list every property of the stored instance is
    // replaced by modifiedInstance's (properties it lacks become null or
    // their default); with one, only the listed properties change.
    // Throws NOT_FOUND when absent.
    virtual void modifyInstance(
        const String& ns, const CIMInstance& modifiedInstance,
        WBEMFlags::EIncludeQualifiersFlag includeQualifiers = WBEMFlags::E_INCLUDE_QUALIFIERS,
        const StringArray* propertyList = nullptr) = 0;

    // Removes the instance named by path. Throws NOT_FOUND when absent.
    virtual void deleteInstance(const String& ns, const CIMObjectPath& path) = 0;

    // Runs a query: "select ... from C [where ...]" hands each matching
    // instance of C and its subclasses to result (projected to the select
    // list plus keys); "delete from C [where ...]" removes the matching
    // instances and hands each removed one to result. queryLanguage is
    // compared without case with "wql". Throws INVALID_QUERY,
    // QUERY_LANGUAGE_NOT_SUPPORTED, INVALID_CLASS, INVALID_NAMESPACE.
    virtual void execQuery(const String& ns, CIMInstanceResultHandlerIFC& result,
                           const String& query, const String& queryLanguage) = 0;
    CIMInstanceArray execQueryA(const String& ns, const String& query, const String& queryLanguage);
    CIMInstanceEnumeration execQueryE(const String& ns, const String& query,
                                      const String& queryLanguage);

    // ---- methods and indications ---------------------------------------

    // Calls methodName on path (a class path for a static method). The
    // method is found without regard to case. outParams receives the
    // method's output parameters: those the method declares as OUT, filled
    // before the provider runs and set by it. Returns the method's value.
    // Throws METHOD_NOT_FOUND, NOT_FOUND, INVALID_CLASS, or the provider's
    // CIMException.
    virtual CIMValue invokeMethod(const String& ns, const CIMObjectPath& path,
                                  const String& methodName, const CIMParamValueArray& inParams,
                                  CIMParamValueArray& outParams) = 0;

    // Hands an indication to the indication server of the object manager,
    // which delivers it to every matching subscription of ns. Returns before
    // delivery.
    virtual void exportIndication(const CIMInstance& indication, const String& ns) = 0;

    // ---- qualifier types -----------------------------------------------

    // Throws NOT_FOUND when ns declares no qualifier type name.
    virtual CIMQualifierType getQualifierType(const String& ns, const String& name) = 0;
    // Creates or replaces a qualifier type.
    virtual void setQualifierType(const String& ns, const CIMQualifierType& qualifierType) = 0;
    // Throws NOT_FOUND when absent.
    virtual void deleteQualifierType(const String& ns, const String& name) = 0;
    virtual void enumQualifierTypes(const String& ns, CIMQualifierTypeResultHandlerIFC& result) = 0;
    CIMQualifierTypeArray enumQualifierTypesA(const String& ns);
    CIMQualifierTypeEnumeration enumQualifierTypesE(const String& ns);

    // Ends the handle's use: a client handle closes its connection, the
    // engine's handle does nothing. Later calls may throw.
    virtual void close();
};

using CIMOMHandleIFCRef = base::IntrusiveReference<CIMOMHandleIFC>;

}  // namespace wbem
