/*
 * Converts CIM values to the plain C++ types that callers ask for by template argument, and a date
 * and time back to a CIM value. The string, boolean, integer and date conversions first pass
 * requireScalar, which throws ValueCastException through refuse for a null or an array. The
 * instance, object path and string array conversions skip that check and leave a value of another
 * kind to CIMValue::get.
 */
#include "tovikcommon/CIMValueConversion.h"

#include <string>

#include "wbem/CIMDateTime.h"

namespace TOVIKNS2
{
namespace
{
// WANTED ends the message's sentence, so it carries its own article, as in "a sint32".
[[noreturn]] void refuse(const wbem::CIMValue& value, const char* wanted)
{
    const std::string msg = std::string("Cannot convert the CIM value ") +
                            value.toString().toStdString() + " to " + wanted;
    throw wbem::ValueCastException(__FILE__, __LINE__, msg.c_str());
}

void requireScalar(const wbem::CIMValue& value, const char* wanted)
{
    if (value.isNull() || value.isArray())
    {
        refuse(value, wanted);
    }
}
}  // namespace

template <>
base::String convertCIMValueToValue<base::String>(const wbem::CIMValue& value)
{
    requireScalar(value, "a string");
    // Only a STRING is fetched as it is; a scalar of another type, such as a number, gives its
    // text form instead of being refused.
    if (value.getType() == wbem::CIMDataType::STRING)
    {
        base::String s;
        value.get(s);
        return s;
    }
    return value.toString();
}

template <>
bool convertCIMValueToValue<bool>(const wbem::CIMValue& value)
{
    requireScalar(value, "a boolean");
    return value.toBool();
}

template <>
base::Int32 convertCIMValueToValue<base::Int32>(const wbem::CIMValue& value)
{
    requireScalar(value, "a sint32");
    return value.toInt32();
}

template <>
base::UInt32 convertCIMValueToValue<base::UInt32>(const wbem::CIMValue& value)
{
    requireScalar(value, "a uint32");
    return value.toUInt32();
}

template <>
base::DateTime convertCIMValueToValue<base::DateTime>(const wbem::CIMValue& value)
{
    requireScalar(value, "a date and time");
    if (value.getType() == wbem::CIMDataType::DATETIME)
    {
        wbem::CIMDateTime dt;
        value.get(dt);
        return dt.toDateTime();
    }
    // Text is accepted as well, provided CIMDateTime can parse it.
    if (value.getType() == wbem::CIMDataType::STRING)
    {
        base::String text;
        value.get(text);
        return wbem::CIMDateTime(text).toDateTime();
    }
    // Reached by the other scalars, such as a boolean or a number; refuse is [[noreturn]], so no
    // return has to follow.
    refuse(value, "a date and time");
}

template <>
wbem::CIMInstance convertCIMValueToValue<wbem::CIMInstance>(const wbem::CIMValue& value)
{
    wbem::CIMInstance instance;
    value.get(instance);
    return instance;
}

template <>
wbem::CIMObjectPath convertCIMValueToValue<wbem::CIMObjectPath>(const wbem::CIMValue& value)
{
    wbem::CIMObjectPath path;
    value.get(path);
    return path;
}

template <>
base::StringArray convertCIMValueToValue<base::StringArray>(const wbem::CIMValue& value)
{
    // No requireScalar here: it would refuse the very arrays this conversion is for.
    base::StringArray strings;
    value.get(strings);
    return strings;
}

wbem::CIMValue convertValueToCIMValue(const base::DateTime& value)
{
    return wbem::CIMValue(wbem::CIMDateTime(value));
}
}  // namespace TOVIKNS2
