// ObjectCodec.h - the repository's storage form of CIM objects.
//
// Provides encode/decode for CIMInstance, CIMClass, CIMQualifierType and the
// keys-only form of instance names in a
// compact, self-delimiting text form (length-prefixed strings, decimal
// integers, reals as hexadecimal floating point). A decoded object equals the
// encoded one in every part the CIM objects keep: names as spelled, types
// (array sizes, reference classes, embedded instances and classes),
// values, qualifiers with flavors, origin classes, propagated marks, methods
// and parameters.
//
// Errors: decode throws CodecException for text that is not in this form (a
// damaged row); encode never fails except allocation.
// Thread-safety: free functions without shared state.
#pragma once

#include <string>

#include "base/Exception.h"
#include "base/String.h"
#include "cimom/Export.h"
#include "wbem/CIMFwd.h"

namespace wbem::cimom_detail
{

BASE_DECLARE_EXCEPTION(Codec);

CIMOM_API std::string encodeInstance(const CIMInstance& inst);
CIMOM_API CIMInstance decodeInstance(const std::string& text);
// The name in ns of the instance encoded in text: what
// CIMObjectPath(ns, decodeInstance(text)) gives, made without the instance's
// other properties (an enumeration of names reads only the keys).
CIMOM_API CIMObjectPath decodeInstanceName(const std::string& text, const String& ns);
// The keys-only form of an instance name: its class name and key bindings
// (names as spelled, values with their types), no host or namespace. What a
// stored instance is named by without reading the instance.
CIMOM_API std::string encodeName(const CIMObjectPath& name);
// The name in ns whose keys-only form is text: decodeName(encodeName(p), ns)
// equals p with its namespace set to ns and no host.
CIMOM_API CIMObjectPath decodeName(const std::string& text, const String& ns);
CIMOM_API std::string encodeClass(const CIMClass& cls);
CIMOM_API CIMClass decodeClass(const std::string& text);
CIMOM_API std::string encodeQualifierType(const CIMQualifierType& qt);
CIMOM_API CIMQualifierType decodeQualifierType(const std::string& text);

}  // namespace wbem::cimom_detail
