// CIMPropertyHelpers.h - setProperty, setIfNotEmpty and getProperty: how the
// whole system sets and reads CIM instance properties.
//
//   TOVIKNS2::setProperty(inst, "Name", String("wexcmd"));
//   TOVIKNS2::setIfNotEmpty(inst, "Version", version);         // "" -> CIM null
//   TOVIKNS2::setIfNotEmpty(inst, "Port", port, UInt16(0));    // 0 -> CIM null
//   String user = TOVIKNS2::getProperty(inst, "UserName", String());
//
// Names: a string literal, a const char*, a String, a LazyGlobal holding a
// CIMName, or a LazyGlobal holding a String (built on first use, once, by
// whichever thread comes first). The name becomes a CIMName on every call.
//
// Values of setProperty become a CIMValue of the matching CIM type (String and
// string literals text, bool and Bool boolean, the integer and floating types
// and arrays of them, CIMDateTime, CIMInstance); a DateTime goes through
// convertValueToCIMValue; a CIMValue is stored as it is (this is how an
// explicit null is stored). getProperty reads through convertCIMValueToValue.
//
// Edge behaviour:
// - getProperty returns a copy of the default for a property that is absent
//   or present with a null value; it never throws for those.
// - setIfNotEmpty stores an explicit null (the property is present, its value
//   null) when the value equals T() (3 arguments) or the given empty value
//   (4 arguments), and the value otherwise.
// Errors: nothing is caught; what the object model and the conversions throw
// (for example ValueCastException for a value of another type) passes.
// Threads: no state of their own; an instance shared between threads is its
// owner's to guard.
#pragma once

#include <type_traits>

#include "base/DateTime.h"
#include "base/LazyGlobal.h"
#include "base/String.h"
#include "base/Types.h"
#include "tovikcommon/CIMValueConversion.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMName.h"
#include "wbem/CIMValue.h"

namespace TOVIKNS2
{
namespace detail
{
inline wbem::CIMName propertyName(const char* name) { return wbem::CIMName(name); }

inline wbem::CIMName propertyName(const base::String& name) { return wbem::CIMName(name); }

template <typename... Args>
wbem::CIMName propertyName(const base::LazyGlobal<wbem::CIMName, Args...>& name)
{
    return name.get();
}

template <typename... Args>
wbem::CIMName propertyName(const base::LazyGlobal<base::String, Args...>& name)
{
    return wbem::CIMName(name.get());
}

template <typename T>
wbem::CIMValue propertyValue(const T& value)
{
    if constexpr (std::is_same_v<T, wbem::CIMValue>)
    {
        return value;
    }
    else if constexpr (std::is_same_v<T, base::DateTime>)
    {
        return convertValueToCIMValue(value);
    }
    else if constexpr (std::is_same_v<T, base::Bool>)
    {
        return wbem::CIMValue(static_cast<bool>(value));
    }
    else if constexpr (std::is_array_v<T>)
    {
        return wbem::CIMValue(base::String(value));
    }
    else
    {
        return wbem::CIMValue(value);
    }
}
}  // namespace detail

// setProperty: the value as a CIMValue, stored under the name.
template <typename T, typename N>
void setProperty(wbem::CIMInstance& instance, const N& name, const T& value)
{
    wbem::CIMValue cimValue = detail::propertyValue(value);
    instance.setProperty(detail::propertyName(name), cimValue);
}

// setIfNotEmpty: the value, or an explicit null when it equals T().
template <typename T, typename N>
void setIfNotEmpty(wbem::CIMInstance& instance, const N& name, const T& value)
{
    if (value == T())
    {
        setProperty(instance, name, wbem::CIMValue(wbem::CIMNULL));
    }
    else
    {
        setProperty(instance, name, value);
    }
}

// setIfNotEmpty: the value, or an explicit null when it equals emptyValue.
template <typename T, typename N>
void setIfNotEmpty(wbem::CIMInstance& instance, const N& name, const T& value, const T& emptyValue)
{
    if (value == emptyValue)
    {
        setProperty(instance, name, wbem::CIMValue(wbem::CIMNULL));
    }
    else
    {
        setProperty(instance, name, value);
    }
}

// getProperty: the property's value as a T, or a copy of defaultValue when the
// property is absent or null.
template <typename T, typename N>
T getProperty(const wbem::CIMInstance& instance, const N& name, const T& defaultValue)
{
    if (!instance.propertyHasValue(detail::propertyName(name)))
    {
        return defaultValue;
    }
    return convertCIMValueToValue<T>(instance.getPropertyValue(detail::propertyName(name)));
}

}  // namespace TOVIKNS2
