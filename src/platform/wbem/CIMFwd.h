// CIMFwd.h - forward declarations of the CIM object classes and their array
// typedefs.
//
// Include this header where a declaration only names a CIM object or an array
// of them; include the class's own header to use it. Every array is a
// base::Array (copy-on-write, bounds-checked).
//
//   #include "wbem/CIMFwd.h"
//   wbem::CIMInstanceArray collect(const wbem::String& ns);
//
// The base library's names that the CIM library's interfaces use (String,
// Array, the fixed-width integer types) are also visible in namespace wbem, so
// code written against the CIM library reads the same in both namespaces.
// Thread-safety: declarations only.
#pragma once

#include "base/Array.h"
#include "base/String.h"
#include "base/Types.h"

namespace wbem
{

using base::Array;
using base::Int16;
using base::Int32;
using base::Int64;
using base::Int8;
using base::Real32;
using base::Real64;
using base::String;
using base::StringArray;
using base::UInt16;
using base::UInt32;
using base::UInt64;
using base::UInt8;

class CIMName;
class CIMDataType;
class CIMDateTime;
class CIMValue;
class CIMFlavor;
class CIMScope;
class CIMQualifier;
class CIMQualifierType;
class CIMProperty;
class CIMParameter;
class CIMMethod;
class CIMParamValue;
class CIMClass;
class CIMInstance;
class CIMObjectPath;
class CIMException;

// The explicit null marker: CIMValue(CIMNULL), CIMInstance(CIMNULL), ...
enum ECIMNULL
{
    CIMNULL
};

using CIMNameArray = Array<CIMName>;
using CIMDataTypeArray = Array<CIMDataType>;
using CIMDateTimeArray = Array<CIMDateTime>;
using CIMValueArray = Array<CIMValue>;
using CIMFlavorArray = Array<CIMFlavor>;
using CIMScopeArray = Array<CIMScope>;
using CIMQualifierArray = Array<CIMQualifier>;
using CIMQualifierTypeArray = Array<CIMQualifierType>;
using CIMPropertyArray = Array<CIMProperty>;
using CIMParameterArray = Array<CIMParameter>;
using CIMMethodArray = Array<CIMMethod>;
using CIMParamValueArray = Array<CIMParamValue>;
using CIMClassArray = Array<CIMClass>;
using CIMInstanceArray = Array<CIMInstance>;
using CIMObjectPathArray = Array<CIMObjectPath>;

}  // namespace wbem
