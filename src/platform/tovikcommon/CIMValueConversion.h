// CIMValueConversion.h - between CIM values and the native types the
// providers and the client library keep.
//
//   String name = TOVIKNS2::convertCIMValueToValue<base::String>(v);
//   base::UInt32 n;  TOVIKNS2::convertCIMValueToValue(v, n);
//   wbem::CIMValue when = TOVIKNS2::convertValueToCIMValue(base::DateTime::getCurrent());
//
// convertCIMValueToValue<T> for T =
//   base::String        a string as it is; any other non-null scalar as its
//                       text (CIMValue::toString: "5", "true", a datetime's
//                       25-character form).
//   bool                a boolean; an integer (0 false, other true) or the text
//                       "true"/"false" (case ignored) as CIMValue::toBool.
//   base::Int32 (int), base::UInt32 (unsigned int)
//                       an integer of any CIM width within range, or a text
//                       holding a decimal number, as CIMValue::toInt32/toUInt32.
//   base::DateTime      a datetime that is a point in time, or a text in the
//                       datetime form.
//   wbem::CIMInstance   an embedded instance.
//   wbem::CIMObjectPath a reference.
//   base::StringArray   an array of strings.
//   any other type that wbem::CIMValue::get reads (UInt16, CIMDateTime,
//                       UInt8Array, ...): the value of exactly that type.
// Anything else (a null value, an array for a scalar, a value of another
// type) throws wbem::ValueCastException; a datetime interval asked for as a
// DateTime throws wbem::CIMException (INVALID_PARAMETER), as the CIM library
// does.
//
// convertValueToCIMValue(base::DateTime) gives a datetime value
// (wbem::CIMDateTime of the moment, local time with the local UTC offset);
// a special DateTime (not-a-date-time, +/-infinity) gives the empty datetime.
//
// Thread-safety: pure functions.
#pragma once

#include "base/DateTime.h"
#include "base/String.h"
#include "tovikcommon/Export.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMValue.h"

namespace TOVIKNS2
{
template <class T>
T convertCIMValueToValue(const wbem::CIMValue& value)
{
    T out{};
    value.get(out);
    return out;
}

// The same, into out (replaced only when the conversion succeeds).
template <class T>
void convertCIMValueToValue(const wbem::CIMValue& value, T& out)
{
    out = convertCIMValueToValue<T>(value);
}

template <>
TOVIKCOMMON_API base::String convertCIMValueToValue<base::String>(const wbem::CIMValue& value);
template <>
TOVIKCOMMON_API bool convertCIMValueToValue<bool>(const wbem::CIMValue& value);
template <>
TOVIKCOMMON_API base::Int32 convertCIMValueToValue<base::Int32>(const wbem::CIMValue& value);
template <>
TOVIKCOMMON_API base::UInt32 convertCIMValueToValue<base::UInt32>(const wbem::CIMValue& value);
template <>
TOVIKCOMMON_API base::DateTime convertCIMValueToValue<base::DateTime>(const wbem::CIMValue& value);
template <>
TOVIKCOMMON_API wbem::CIMInstance convertCIMValueToValue<wbem::CIMInstance>(
    const wbem::CIMValue& value);
template <>
TOVIKCOMMON_API wbem::CIMObjectPath convertCIMValueToValue<wbem::CIMObjectPath>(
    const wbem::CIMValue& value);
template <>
TOVIKCOMMON_API base::StringArray convertCIMValueToValue<base::StringArray>(
    const wbem::CIMValue& value);

TOVIKCOMMON_API wbem::CIMValue convertValueToCIMValue(const base::DateTime& value);
}  // namespace TOVIKNS2
