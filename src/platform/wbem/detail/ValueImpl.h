// detail/ValueImpl.h - the contents of a CIMValue (private to the library).
#pragma once

#include <memory>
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

// A reference held by a value. An object path is several strings wide: kept
// in place it would make the contents of every value, a boolean's as much as
// a reference's, that wide, so it is held through a pointer and the contents
// stay the size of a string or a datetime.
class BoxedPath
{
public:
    BoxedPath(const CIMObjectPath& path) : m_path(std::make_shared<const CIMObjectPath>(path)) {}
    const CIMObjectPath& get() const { return *m_path; }
    friend bool operator==(const BoxedPath& a, const BoxedPath& b)
    {
        return a.m_path == b.m_path || *a.m_path == *b.m_path;
    }

private:
    std::shared_ptr<const CIMObjectPath> m_path;
};

using Variant =
    std::variant<String, bool, UInt8, Int8, UInt16, Int16, UInt32, Int32, UInt64, Int64, Real32,
                 Real64, Char16, CIMDateTime, BoxedPath, CIMInstance, CIMClass, StringArray,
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
