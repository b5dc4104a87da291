// WBEMFlags.h - the flags of CIM operations, as named enums.
//
// Every operation of CIMOMHandleIFC and of the provider interfaces that takes
// a flag takes one of these enums, so a call reads as what it asks for:
//
//   handle->enumInstancesA(ns, "SMS_MPInformation", wbem::WBEMFlags::E_DEEP,
//                          wbem::WBEMFlags::E_NOT_LOCAL_ONLY,
//                          wbem::WBEMFlags::E_EXCLUDE_QUALIFIERS,
//                          wbem::WBEMFlags::E_EXCLUDE_CLASS_ORIGIN);
//
// The numeric values are fixed: the "off" value of each flag is 0, the "on"
// value 1 (E_DEEP == 1, E_LOCAL_ONLY == 1, ...). A property list is passed
// separately as `const StringArray*`: null means every property, a non-null
// empty array means no property besides the keys.
// Thread-safety: constants.
#pragma once

namespace wbem
{
namespace WBEMFlags
{
// Enumeration of instances or classes: subclasses included (deep) or not.
enum EDeepFlag
{
    E_SHALLOW = 0,
    E_DEEP = 1
};

// Only the properties (and methods) the class itself declares, or also the
// inherited ones.
enum ELocalOnlyFlag
{
    E_NOT_LOCAL_ONLY = 0,
    E_LOCAL_ONLY = 1
};

enum EIncludeQualifiersFlag
{
    E_EXCLUDE_QUALIFIERS = 0,
    E_INCLUDE_QUALIFIERS = 1
};

enum EIncludeClassOriginFlag
{
    E_EXCLUDE_CLASS_ORIGIN = 0,
    E_INCLUDE_CLASS_ORIGIN = 1
};

}  // namespace WBEMFlags
}  // namespace wbem
