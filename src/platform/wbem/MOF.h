// MOF.h - the MOF compiler: MOF text to CIM classes, instances and
// qualifier types.
//
// Accepted text (DMTF MOF; keywords in any letter case): qualifier
// declarations ("Qualifier Key : boolean = false, Scope(property),
// Flavor(DisableOverride);"), class declarations with superclass,
// qualifiers, properties (every CIM type, arrays "[]" and "[n]", references
// "Class REF name", defaults), methods with parameters; "instance of C [as
// $alias] { P = value; ... };" with values of every type (strings with
// escapes \b \t \n \f \r \" \' \\ \xHHHH and adjacent literals joined,
// 'c' characters, decimal, 0x hex, binary "101b" and octal "017" integers,
// reals, TRUE, FALSE, NULL, "{...}" arrays, $alias references, nested
// "instance of" embedded instances); #pragma namespace("root/x");
// "//" and "/* */" comments; a leading UTF-8 byte order mark. It reads what
// CIMInstance::toMOF and CIMClass::toMOF write.
//
// Typing: each instance is checked against its class, found among the
// classes declared earlier in the text or through the handle in the current
// namespace (getClass, not local only). With a class, every value must name
// a declared property and is converted to the declared type (an integer
// literal for a string property gives its decimal text, "5" for a uint32
// gives 5, a scalar for an array property a one-element array); the
// property carries the class's key mark. Without a class (no handle, or the
// class is unknown to it) values keep the literal's type: string, sint64
// (uint64 above the sint64 range), real64, boolean, char16, reference for an
// alias, embedded instance. A property given twice keeps the last value.
//
//   wbem::CIMInstanceArray insts;
//   wbem::CIMClassArray classes;
//   wbem::CIMQualifierTypeArray quals;
//   wbem::MOF::compileMOF(text, handle, "kovo/policy", insts, classes, quals);
//
// Modes: compileMOF stores nothing; it appends the declared objects to the
// three arrays in text order and refuses "#pragma include". storeMOF is the
// installer's mode: it creates each qualifier type, class and instance
// through the handle in the namespace in force (creating, or modifying one
// that already exists), and reads "#pragma include" files through the
// caller's loader.
//
// Errors: MOFCompilerException with the line and column and a message such
// as "line 4, column 12: expected ';', found '}'" for syntax errors,
// unknown types, undeclared properties, values that do not convert,
// undefined aliases; during storeMOF a CIM error of the handle is its inner
// exception. The output arrays may hold the objects compiled before the
// error. Thread-safety: the functions keep no state between calls.
#pragma once

#include <functional>

#include "wbem/CIMFwd.h"
#include "wbem/CIMOMHandleIFC.h"
#include "wbem/Export.h"
#include "wbem/MOFCompilerException.h"

namespace wbem
{
namespace MOF
{
// Compiles mof without storing anything. handle may be null (no class
// lookups); ns is the namespace classes are looked up in until a
// "#pragma namespace" changes it. Throws MOFCompilerException.
WBEM_API void compileMOF(const String& mof, const CIMOMHandleIFCRef& handle, const String& ns,
                         CIMInstanceArray& instances, CIMClassArray& classes,
                         CIMQualifierTypeArray& qualifierTypes);

// Reads the text of an included file named as in "#pragma include"; throws
// any exception to refuse it (the compiler reports it with the position).
using IncludeLoader = std::function<String(const String& fileName)>;

struct StoreSummary
{
    UInt32 qualifierTypes = 0;
    UInt32 classes = 0;
    UInt32 instances = 0;
};

// Compiles mof and stores every declaration through handle (not null),
// starting in namespace ns. fileName names the text in messages. Without a
// loader "#pragma include" is an error. Throws MOFCompilerException; what
// was stored before the error stays stored.
WBEM_API StoreSummary storeMOF(const String& mof, const CIMOMHandleIFCRef& handle, const String& ns,
                               const String& fileName = String(),
                               const IncludeLoader& loader = IncludeLoader());

}  // namespace MOF
}  // namespace wbem
