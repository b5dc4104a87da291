// detail/CIMXMLEncoder.h - writes CIM objects as CIM-XML elements (DSP0201)
// onto the end of a string. Private to the CIM library; the public forms
// are in CIMXML.h. The functions append and never throw but for allocation
// and for an embedded object past its bound: each level of embedding escapes
// the text of the levels inside it once more, so the escaped text of one
// embedded object (an EMBEDDEDINSTANCE or EMBEDDEDCLASS value) is at most
// MAX_EMBEDDED_TEXT_BYTES, twice the largest request the object manager
// takes, else CIMException FAILED (the answer is an error, not a text of
// many times the object's size).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "wbem/CIMXML.h"

namespace wbem::detail
{

// name="value" (value escaped), with a leading space.
void xmlAttr(std::string& out, const char* name, std::string_view value);
// The TYPE attribute text of a CIM type ("string" for the embedded types).
const char* xmlTypeName(CIMDataType::Type t);
// EmbeddedObject="instance"/"object" for the embedded types.
void embeddedAttr(std::string& out, CIMDataType::Type t);

inline constexpr std::size_t MAX_EMBEDDED_TEXT_BYTES = std::size_t(32) << 20;
void encodeInstanceTo(std::string& out, const CIMInstance& inst);
void encodeClassTo(std::string& out, const CIMClass& cls);
void encodeQualifierTypeTo(std::string& out, const CIMQualifierType& qt);
// <VALUE>, <VALUE.ARRAY>, <VALUE.REFERENCE> or <VALUE.REFARRAY>; nothing for null.
void encodeValueTo(std::string& out, const CIMValue& v);
// <LOCALNAMESPACEPATH> of "a/b".
void encodeLocalNamespace(std::string& out, const String& ns);
// <NAMESPACEPATH> with the path's host ("localhost" when none).
void encodeNamespacePath(std::string& out, const CIMObjectPath& p);
// <INSTANCENAME>: class and keys only.
void encodeInstanceName(std::string& out, const CIMObjectPath& p);
// INSTANCEPATH/CLASSPATH (with namespace), LOCAL... (local and a namespace)
// or INSTANCENAME/CLASSNAME (no namespace).
void encodePathTo(std::string& out, const CIMObjectPath& path, bool local);
// <VALUE.NAMEDINSTANCE>; the name from the instance's keys when name is no
// instance path.
void namedInstance(std::string& out, const CIMObjectPath& name, const CIMInstance& inst);
// <el NAME=... PARAMTYPE=...> value </el>.
void paramValue(std::string& out, const char* el, const CIMParamValue& pv);

}  // namespace wbem::detail
