// detail/CIMXMLOperations.h - the one table of the CIM-XML operations: for
// each, its name, its parameters (in the order they are written, with the
// request field each one fills, its default and whether it is required) and
// the shape of its result. The request and response encoders and decoders
// all walk this table; adding an operation means adding a row here (and the
// object manager call in the dispatcher). Private to the CIM library.
#pragma once

#include <span>
#include <string_view>

#include "wbem/CIMXML.h"
#include "wbem/detail/XMLReader.h"

namespace wbem::detail
{

enum class ParamKind
{
    Bool,           // <VALUE>TRUE</VALUE> -> flag
    ClassName,      // <CLASSNAME NAME=.../> -> className
    InstanceName,   // <INSTANCENAME> -> instanceName (request's namespace)
    PropertyList,   // <VALUE.ARRAY> -> hasPropertyList, propertyList
    Text,           // <VALUE>text</VALUE> -> text
    Instance,       // <INSTANCE> -> instance
    NamedInstance,  // <VALUE.NAMEDINSTANCE> -> instanceName, instance
    Class,          // <CLASS> -> cimClass
    QualifierType   // <QUALIFIER.DECLARATION> -> qualifierType
};

struct ParamSpec
{
    const char* name;
    ParamKind kind;
    // Bool: the flag and its value when the request leaves it out.
    bool CIMXMLRequest::*flag = nullptr;
    bool defaultValue = false;
    // Text: the field.
    String CIMXMLRequest::*text = nullptr;
    // A request without it (or with an empty name or text) is not valid.
    bool required = false;
    // ClassName: written only when not empty.
    bool optional = false;
};

enum class ResultShape
{
    None,
    Class,            // cimClass
    Classes,          // classes
    ClassNames,       // classNames
    Instance,         // instance
    NamedInstances,   // instances + instanceNames as VALUE.NAMEDINSTANCE
    InstanceNames,    // instanceNames
    InstanceName,     // objectPath
    ObjectsWithPath,  // instances + instanceNames as VALUE.OBJECTWITHPATH
    QualifierType,    // qualifierType
    QualifierTypes,   // qualifierTypes
    Method,           // returnValue, outParams (METHODCALL)
    Export            // nothing (EXPMETHODCALL)
};

struct OperationSpec
{
    CIMXMLRequest::EOperation op;
    // The IMETHODCALL / EXPMETHODCALL name ("" for InvokeMethod and the
    // unserved intrinsic methods, whose name travels in methodName).
    const char* name;
    std::span<const ParamSpec> params;
    ResultShape result;
};

// The row of op.
const OperationSpec& operationSpec(CIMXMLRequest::EOperation op);
// The served intrinsic method named name (case ignored); null when none.
const OperationSpec* intrinsicNamed(std::string_view name);
// True for an intrinsic method DSP0200 defines that is not served here.
[[nodiscard]] bool isUnservedIntrinsic(std::string_view name);

// The envelope every message shares: the XML declaration, <CIM> and the
// start of <MESSAGE> (its ID and PROTOCOLVERSION follow), and its end.
extern const char* const kMessageHead;
extern const char* const kMessageTail;

// The <CIM> and <MESSAGE> attributes of a message read by readEnvelope.
struct Envelope
{
    String messageId;
    String dtdVersion;
    String protocolVersion;
    int messageDepth = 0;  // the reader's depth of <MESSAGE>
};

// Reads <CIM> (the reader on the document element) and moves onto
// <MESSAGE>. Throws CIMXMLException: NOT_VALID for another element, UNSUPPORTED_CIM_VERSION
// for a CIMVERSION other than "2.x" (one without it is taken as 2.0).
Envelope readEnvelope(XMLReader& r);
// True when v is "<major>.<digits>".
[[nodiscard]] bool isVersion(std::string_view v, char major);

}  // namespace wbem::detail
