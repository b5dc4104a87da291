// CIMOMHandleIFC.cpp - the array and enumeration forms, built on the
// streaming operations.
#include "wbem/CIMOMHandleIFC.h"

namespace wbem
{
CIMOMHandleIFC::~CIMOMHandleIFC() = default;

// Does nothing by default, so an implementation with nothing to release need not override it.
void CIMOMHandleIFC::close() {}

CIMClassArray CIMOMHandleIFC::enumClassA(const String& ns, const String& className,
                                         WBEMFlags::EDeepFlag deep,
                                         WBEMFlags::ELocalOnlyFlag localOnly,
                                         WBEMFlags::EIncludeQualifiersFlag includeQualifiers,
                                         WBEMFlags::EIncludeClassOriginFlag includeClassOrigin)
{
    CIMClassArray out;
    CIMClassArrayBuilder b(out);
    // The virtual call reaches the implementation's own enumClass, which feeds each class to b,
    // and b collects them in out. This relies on the streaming form delivering every result before
    // it returns. If it throws, out is discarded, so the caller gets the exception and no partial
    // array.
    enumClass(ns, className, b, deep, localOnly, includeQualifiers, includeClassOrigin);
    return out;
}

CIMClassEnumeration CIMOMHandleIFC::enumClassE(
    const String& ns, const String& className, WBEMFlags::EDeepFlag deep,
    WBEMFlags::ELocalOnlyFlag localOnly, WBEMFlags::EIncludeQualifiersFlag includeQualifiers,
    WBEMFlags::EIncludeClassOriginFlag includeClassOrigin)
{
    CIMClassEnumeration out;
    EnumerationBuilder<CIMClass> b(out);
    // The enumeration is filled completely before it is returned, so iterating it later makes no
    // further calls on the handle. Errors therefore surface here and not during iteration.
    enumClass(ns, className, b, deep, localOnly, includeQualifiers, includeClassOrigin);
    return out;
}

StringArray CIMOMHandleIFC::enumClassNamesA(const String& ns, const String& className,
                                            WBEMFlags::EDeepFlag deep)
{
    StringArray out;
    StringArrayBuilder b(out);
    // The default for deep is E_DEEP here but E_SHALLOW in enumClassA. With defaults, the names
    // can thus cover more classes than the class array does; pass the flag explicitly when the two
    // must match.
    enumClassNames(ns, className, b, deep);
    return out;
}

StringEnumeration CIMOMHandleIFC::enumClassNamesE(const String& ns, const String& className,
                                                  WBEMFlags::EDeepFlag deep)
{
    StringEnumeration out;
    EnumerationBuilder<String> b(out);
    enumClassNames(ns, className, b, deep);
    return out;
}

CIMInstanceArray CIMOMHandleIFC::enumInstancesA(
    const String& ns, const String& className, WBEMFlags::EDeepFlag deep,
    WBEMFlags::ELocalOnlyFlag localOnly, WBEMFlags::EIncludeQualifiersFlag includeQualifiers,
    WBEMFlags::EIncludeClassOriginFlag includeClassOrigin, const StringArray* propertyList)
{
    CIMInstanceArray out;
    CIMInstanceArrayBuilder b(out);
    // propertyList is handed on as a bare pointer, with null meaning every property. The caller's
    // array must stay alive for the duration of this call.
    enumInstances(ns, className, b, deep, localOnly, includeQualifiers, includeClassOrigin,
                  propertyList);
    return out;
}

CIMInstanceEnumeration CIMOMHandleIFC::enumInstancesE(
    const String& ns, const String& className, WBEMFlags::EDeepFlag deep,
    WBEMFlags::ELocalOnlyFlag localOnly, WBEMFlags::EIncludeQualifiersFlag includeQualifiers,
    WBEMFlags::EIncludeClassOriginFlag includeClassOrigin, const StringArray* propertyList)
{
    CIMInstanceEnumeration out;
    EnumerationBuilder<CIMInstance> b(out);
    // All instances are gathered before the caller sees the first one; for a large class, the
    // streaming form lets a handler process them one at a time.
    enumInstances(ns, className, b, deep, localOnly, includeQualifiers, includeClassOrigin,
                  propertyList);
    return out;
}

CIMObjectPathArray CIMOMHandleIFC::enumInstanceNamesA(const String& ns, const String& className)
{
    CIMObjectPathArray out;
    CIMObjectPathArrayBuilder b(out);
    // There is no deep flag to pass: the streaming contract already includes the instances of
    // subclasses.
    enumInstanceNames(ns, className, b);
    return out;
}

CIMObjectPathEnumeration CIMOMHandleIFC::enumInstanceNamesE(const String& ns,
                                                            const String& className)
{
    CIMObjectPathEnumeration out;
    EnumerationBuilder<CIMObjectPath> b(out);
    enumInstanceNames(ns, className, b);
    return out;
}

CIMInstanceArray CIMOMHandleIFC::execQueryA(const String& ns, const String& query,
                                            const String& queryLanguage)
{
    CIMInstanceArray out;
    CIMInstanceArrayBuilder b(out);
    // The handler comes second here, ahead of the query, unlike the argument order of this
    // wrapper. query and queryLanguage have the same type, so swapping them would still compile.
    // For a "delete from" query the returned array holds the instances that were removed.
    execQuery(ns, b, query, queryLanguage);
    return out;
}

CIMInstanceEnumeration CIMOMHandleIFC::execQueryE(const String& ns, const String& query,
                                                  const String& queryLanguage)
{
    CIMInstanceEnumeration out;
    EnumerationBuilder<CIMInstance> b(out);
    // A delete query does its work during this call, whether or not the caller reads the
    // enumeration.
    execQuery(ns, b, query, queryLanguage);
    return out;
}

CIMQualifierTypeArray CIMOMHandleIFC::enumQualifierTypesA(const String& ns)
{
    CIMQualifierTypeArray out;
    CIMQualifierTypeArrayBuilder b(out);
    // Only the namespace narrows this listing, so the result holds every qualifier type the
    // implementation reports for ns.
    enumQualifierTypes(ns, b);
    return out;
}

CIMQualifierTypeEnumeration CIMOMHandleIFC::enumQualifierTypesE(const String& ns)
{
    CIMQualifierTypeEnumeration out;
    EnumerationBuilder<CIMQualifierType> b(out);
    enumQualifierTypes(ns, b);
    return out;
}

}  // namespace wbem
