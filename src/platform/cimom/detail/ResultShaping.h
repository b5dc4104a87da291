// ResultShaping.h - applying the request flags to classes and instances.
//
// Provides the one place where localOnly, deep, includeQualifiers,
// includeClassOrigin and property lists shape what an operation returns,
// for repository and provider results alike.
//
// shapeInstance: with a requested class and shallow, only the properties
// that class declares (with localOnly only those it does not inherit); with
// a property list only the listed ones; key properties are always kept
// (with their Key qualifier) so the result still names its instance.
// When the shape asks for the whole instance (deep or without a requested
// class, not localOnly, with qualifiers and class origin, no property list)
// the result shares the given instance instead of copying it.
// shapeClass: localOnly drops inherited properties, methods and qualifiers;
// without qualifiers no element carries any; without class origin no
// element names one; a property list limits the properties.
// Thread-safety: pure functions. Nothing throws except allocation.
#pragma once

#include "wbem/CIMClass.h"
#include "wbem/CIMInstance.h"
#include "wbem/WBEMFlags.h"

namespace wbem::cimom_detail
{

struct Shape
{
    bool deep = true;
    bool localOnly = false;
    bool includeQualifiers = false;
    bool includeClassOrigin = false;
    const StringArray* propertyList = nullptr;
};

// The shape an operation's flags ask for (deep: its own flag, where it has one).
inline Shape shapeOf(WBEMFlags::ELocalOnlyFlag localOnly,
                     WBEMFlags::EIncludeQualifiersFlag includeQualifiers,
                     WBEMFlags::EIncludeClassOriginFlag includeClassOrigin,
                     const StringArray* propertyList)
{
    return Shape{true, localOnly == WBEMFlags::E_LOCAL_ONLY,
                 includeQualifiers == WBEMFlags::E_INCLUDE_QUALIFIERS,
                 includeClassOrigin == WBEMFlags::E_INCLUDE_CLASS_ORIGIN, propertyList};
}

CIMInstance shapeInstance(const CIMInstance& inst, const CIMClass& requestedClass,
                          const Shape& shape);
CIMClass shapeClass(const CIMClass& cls, const Shape& shape);

}  // namespace wbem::cimom_detail
