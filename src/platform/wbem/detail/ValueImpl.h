// detail/ValueImpl.h - the contents of a CIMValue (private to the library).
#pragma once

#include <string>
#include <variant>

#include "wbem/CIMClass.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMValue.h"

namespace wbem
{
namespace detail
{

using Variant =
    std::variant<String, bool, UInt8, Int8, UInt16, Int16, UInt32, Int32, UInt64, Int64, Real32,
                 Real64, Char16, CIMDateTime, CIMObjectPath, CIMInstance, CIMClass, StringArray,
                 BoolArray, UInt8Array, Int8Array, UInt16Array, Int16Array, UInt32Array, Int32Array,
                 UInt64Array, Int64Array, Real32Array, Real64Array, Char16Array, CIMDateTimeArray,
                 CIMObjectPathArray, CIMInstanceArray, CIMClassArray>;

// The MOF value form of an embedded instance ("instance of X { ... }").
std::string instanceMOFValue(const CIMInstance& inst);

}  // namespace detail

struct CIMValue::Impl
{
    detail::Variant v;
};

}  // namespace wbem
