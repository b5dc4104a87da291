// CIMXML.h - CIM-XML (DMTF DSP0201 representation, DSP0200 operations):
// encoding and decoding of CIM objects, operation requests and responses,
// errors and the ExportIndication export request.
//
// Two levels:
//   1. Objects: CIMXML::encodeInstance / parseInstance, encodeClass /
//      parseClass, encodeQualifierType / parseQualifierType, encodeObjectPath
//      / parseObjectPath, and decode...(const XMLNode&) for an element already
//      in a tree (read again from its text: the parse... forms are faster). The text of an object
//      is its element (<INSTANCE>, <CLASS>, <QUALIFIER.DECLARATION>,
//      <INSTANCEPATH>/<INSTANCENAME>/...) without an XML declaration; it keeps every type, array,
//      null value, qualifier, key mark and embedded instance, so it is a faithful storage form.
//   2. Messages: CIMXMLRequest and CIMXMLResponse hold one operation each;
//      encode() gives the whole <CIM> document, parse() reads one.
//
//   // client side
//   wbem::CIMXMLRequest req;
//   req.operation = wbem::CIMXMLRequest::GET_INSTANCE;
//   req.nameSpace = "kovo/policy";
//   req.instanceName = path;
//   send(req.encode());                       // HTTP headers: req.operationName()
//   wbem::CIMXMLResponse rsp = wbem::CIMXMLResponse::parse(body);
//   rsp.throwIfError();                       // CIMException with the server's code
//   use(rsp.instance);
//
//   // server side
//   wbem::CIMXMLRequest req = wbem::CIMXMLRequest::parse(body);   // CIMXMLException
//   wbem::CIMXMLResponse rsp = wbem::CIMXMLResponse::forRequest(req);
//   rsp.instance = handle->getInstance(...);  // or rsp.setError(cimException)
//   reply(rsp.encode());
//
// Which fields an operation uses (request -> response):
//   GetClass               className, localOnly, includeQualifiers,
//                          includeClassOrigin, propertyList -> cimClass
//   EnumerateClasses       className ("" = all), deepInheritance, localOnly,
//                          includeQualifiers, includeClassOrigin -> classes
//   EnumerateClassNames    className, deepInheritance -> classNames
//   GetInstance            instanceName, localOnly, includeQualifiers,
//                          includeClassOrigin, propertyList -> instance
//   EnumerateInstances     className, localOnly, deepInheritance,
//                          includeQualifiers, includeClassOrigin,
//                          propertyList -> instances (+ instanceNames)
//   EnumerateInstanceNames className -> instanceNames
//   CreateInstance         instance -> objectPath
//   ModifyInstance         instance, instanceName (derived from the
//                          instance's keys when null), includeQualifiers,
//                          propertyList -> nothing
//   DeleteInstance         instanceName -> nothing
//   ExecQuery              queryLanguage, query -> instances (+ instanceNames)
//   CreateClass/ModifyClass cimClass -> nothing;  DeleteClass className
//   GetQualifier           qualifierName -> qualifierType
//   SetQualifier           qualifierType;  DeleteQualifier qualifierName
//   EnumerateQualifiers    -> qualifierTypes
//   InvokeMethod           objectPath (class path or instance path),
//                          methodName, params -> returnValue, outParams
//   ExportIndication       instance (the indication) -> nothing
//   UnsupportedIntrinsic   methodName (Associators, ...) -> nothing (the
//                          answer is CIM_ERR_NOT_SUPPORTED)
// The operations, their parameters, defaults and result shapes are one table
// (detail/CIMXMLOperations.h); an operation is added there.
// When a request omits a flag, parse() applies DSP0200's default for the
// operation; encode() always writes every flag. A property list is sent only
// when hasPropertyList is set (an empty list means "no properties"). White
// space around the text of a boolean, number or datetime value is ignored;
// a string keeps it.
//
// Decoding reads the text once, building the objects as it goes (no tree);
// the XML rules are XMLParserDOM's (no network, no entities, UTF-8 unless a
// UTF-16 byte order mark). Errors: parse() of a request throws
// CIMXMLException whose kind gives the DSP0200 CIMError header and HTTP
// status (getCIMErrorHeader, getHTTPStatus); a request (operation or
// export) must name DTDVERSION "2.x" (else UNSUPPORTED_DTD_VERSION) and
// PROTOCOLVERSION "1.x" (else UNSUPPORTED_PROTOCOL_VERSION; without either
// attribute NOT_VALID), CIM names that are not empty (else NOT_VALID), and an
// export an indication class that is a CIM name (else NOT_VALID); any
// message a CIMVERSION "2.x" or none (else UNSUPPORTED_CIM_VERSION). parse() of a response throws
// CIMXMLException too; a well-formed error response parses into isError/errorCode/
// errorDescription. The object parsers throw CIMXMLException(NOT_VALID) for
// a wrong element and CIMXMLException(NOT_WELL_FORMED) for bad XML.
// Thread-safety: stateless functions and value structs.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "wbem/CIMClass.h"
#include "wbem/CIMException.h"
#include "wbem/CIMFwd.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMParamValue.h"
#include "wbem/CIMQualifierType.h"
#include "wbem/CIMValue.h"
#include "wbem/Export.h"
#include "wbem/XMLNode.h"

namespace wbem
{

class WBEM_API CIMXMLException : public CIMException
{
public:
    enum EKind
    {
        NOT_WELL_FORMED,
        NOT_VALID,
        // A name that is no operation or export method DSP0200 defines.
        UNSUPPORTED_OPERATION,
        // A CIMVERSION other than "2.x".
        UNSUPPORTED_CIM_VERSION,
        // MULTIREQ / MULTIEXPREQ.
        MULTIPLE_REQUESTS,
        // A request's DTDVERSION other than "2.x".
        UNSUPPORTED_DTD_VERSION,
        // A request's PROTOCOLVERSION other than "1.x".
        UNSUPPORTED_PROTOCOL_VERSION
    };
    CIMXMLException(const char* file, int line, EKind kind, const String& msg);
    EKind getKind() const { return m_kind; }
    // The DSP0200 CIMError header value for the kind: "request-not-well-formed",
    // "request-not-valid", "unsupported-operation", "unsupported-cim-version",
    // "multiple-requests-unsupported", "unsupported-dtd-version",
    // "unsupported-protocol-version".
    const char* getCIMErrorHeader() const;
    // The HTTP status DSP0200 gives the kind: 400 for a request that is not
    // well-formed or not valid, 501 for the others.
    int getHTTPStatus() const;
    const char* type() const override;
    CIMXMLException* clone() const noexcept override;
    void rethrow() const override;

private:
    EKind m_kind;
};

namespace CIMXML
{

WBEM_API String encodeInstance(const CIMInstance& inst);
WBEM_API String encodeClass(const CIMClass& cls);
WBEM_API String encodeQualifierType(const CIMQualifierType& qt);
// With a namespace: <INSTANCEPATH> when the path has a host, else
// <LOCALINSTANCEPATH>; without one <INSTANCENAME>; class paths likewise as
// <CLASSPATH>, <LOCALCLASSPATH>, <CLASSNAME>. (A decoded host "localhost"
// reads back as no host.)
WBEM_API String encodeObjectPath(const CIMObjectPath& path);
// A value as <VALUE>, <VALUE.ARRAY>, <VALUE.REFERENCE> or <VALUE.REFARRAY>
// ("" for null).
WBEM_API String encodeValue(const CIMValue& value);

WBEM_API CIMInstance parseInstance(const String& xml);
WBEM_API CIMClass parseClass(const String& xml);
WBEM_API CIMQualifierType parseQualifierType(const String& xml);
WBEM_API CIMObjectPath parseObjectPath(const String& xml);

WBEM_API CIMInstance decodeInstance(const XMLNode& node);
WBEM_API CIMClass decodeClass(const XMLNode& node);
WBEM_API CIMQualifierType decodeQualifierType(const XMLNode& node);
// Any of INSTANCEPATH, LOCALINSTANCEPATH, INSTANCENAME, CLASSPATH,
// LOCALCLASSPATH, CLASSNAME, VALUE.REFERENCE.
WBEM_API CIMObjectPath decodeObjectPath(const XMLNode& node);
// A <VALUE>, <VALUE.ARRAY>, <VALUE.REFERENCE> or <VALUE.REFARRAY> read as
// type (the null type reads text as string).
WBEM_API CIMValue decodeValue(const XMLNode& node, const CIMDataType& type);

}  // namespace CIMXML

struct WBEM_API CIMXMLRequest
{
    enum EOperation
    {
        GET_CLASS,
        ENUMERATE_CLASSES,
        ENUMERATE_CLASS_NAMES,
        GET_INSTANCE,
        ENUMERATE_INSTANCES,
        ENUMERATE_INSTANCE_NAMES,
        CREATE_INSTANCE,
        MODIFY_INSTANCE,
        DELETE_INSTANCE,
        EXEC_QUERY,
        CREATE_CLASS,
        MODIFY_CLASS,
        DELETE_CLASS,
        GET_QUALIFIER,
        SET_QUALIFIER,
        DELETE_QUALIFIER,
        ENUMERATE_QUALIFIERS,
        INVOKE_METHOD,
        EXPORT_INDICATION,
        // An intrinsic method DSP0200 defines that is not served here
        // (Associators, References, GetProperty, the Open/Pull operations...):
        // its name is in methodName, the dispatcher answers CIM_ERR_NOT_SUPPORTED.
        UNSUPPORTED_INTRINSIC
    };

    EOperation operation = GET_CLASS;
    String messageId = "1";
    String nameSpace;
    String className;
    CIMObjectPath instanceName;
    CIMInstance instance;
    CIMClass cimClass;
    CIMQualifierType qualifierType;
    String qualifierName;
    bool localOnly = false;
    bool deepInheritance = true;
    bool includeQualifiers = false;
    bool includeClassOrigin = false;
    bool hasPropertyList = false;
    StringArray propertyList;
    String queryLanguage;
    String query;
    CIMObjectPath objectPath;
    String methodName;
    CIMParamValueArray params;
    // parse(): why the server must answer the request CIM_ERR_INVALID_PARAMETER
    // although it reads (an IPARAMVALUE given more than once, names compared
    // without case; its last copy is in the fields; a parameter or target path
    // nested deeper than the XML reader takes, where reading stopped); empty
    // when nothing is wrong.
    String invalidParameter;

    // "GetClass", ..., "ExportIndication"; the method name for InvokeMethod
    // and UnsupportedIntrinsic (the value of the CIMMethod header).
    String operationName() const;
    // True for the export request (CIMExport header instead of CIMOperation).
    [[nodiscard]] bool isExport() const { return operation == EXPORT_INDICATION; }
    // The whole <CIM> document.
    String encode() const;
    // Throws CIMXMLException. The text is read where it is (no copy).
    static CIMXMLRequest parse(std::string_view xml);
    // check: called while a request is read, with what is read so far: once
    // its operation is known (ADDRESSED false) and again once what it
    // addresses is read too (the namespace of an intrinsic method, the
    // object path of a method call; ADDRESSED true), before any of its
    // parameters. An exception it throws ends the reading there and passes
    // to the caller of parse (a body that contradicts its headers is read
    // no further).
    using Check = std::function<void(const CIMXMLRequest& soFar, bool addressed)>;
    static CIMXMLRequest parse(std::string_view xml, const Check& check);
    static CIMXMLRequest parse(const String& xml) { return parse(xml.view()); }
    static CIMXMLRequest parse(const char* xml) { return parse(std::string_view(xml)); }
    // The operation named name ("GetInstance", case ignored); false when
    // unknown.
    [[nodiscard]] static bool operationFromName(const String& name, EOperation& op);
};

struct WBEM_API CIMXMLResponse
{
    CIMXMLRequest::EOperation operation = CIMXMLRequest::GET_CLASS;
    String messageId = "1";
    String methodName;  // InvokeMethod
    String nameSpace;   // for the paths of ExecQuery results

    bool isError = false;
    CIMException::ErrNoType errorCode = CIMException::SUCCESS;
    String errorDescription;

    CIMClass cimClass;
    CIMClassArray classes;
    StringArray classNames;
    CIMInstance instance;
    CIMInstanceArray instances;
    // EnumerateInstanceNames result; for EnumerateInstances and ExecQuery the
    // paths of instances (parallel; when its size differs, encode() derives each
    // path from the instance's keys).
    CIMObjectPathArray instanceNames;
    CIMObjectPath objectPath;  // CreateInstance
    CIMQualifierType qualifierType;
    CIMQualifierTypeArray qualifierTypes;
    CIMValue returnValue;
    CIMParamValueArray outParams;

    // An empty response answering req (operation, message id, method name,
    // namespace copied).
    static CIMXMLResponse forRequest(const CIMXMLRequest& req);
    void setError(CIMException::ErrNoType code, const String& description);
    void setError(const CIMException& e);
    // Throws CIMException(errorCode, errorDescription) for an error response.
    void throwIfError() const;
    String encode() const;
    // Throws CIMXMLException for a document that is not a CIM-XML response.
    // The text is read where it is (no copy).
    static CIMXMLResponse parse(std::string_view xml);
    static CIMXMLResponse parse(const String& xml) { return parse(xml.view()); }
    static CIMXMLResponse parse(const char* xml) { return parse(std::string_view(xml)); }
    // The same, handing each instance of the result (GetInstance,
    // EnumerateInstances, ExecQuery) with its path (null for GetInstance) to
    // onInstance as soon as it is read, instead of keeping it in instances
    // and instanceNames: a large answer is never held whole. An exception
    // from onInstance ends the parse and passes through unchanged.
    using InstanceHandler = std::function<void(const CIMObjectPath&, const CIMInstance&)>;
    static CIMXMLResponse parse(std::string_view xml, const InstanceHandler& onInstance);
};

// The text of a successful response written in pieces, for an answer that is
// sent while its results arrive (CIMXMLResponse::encode writes through it):
//
//   CIMXMLResponseWriter w(req);
//   std::string out;
//   w.writeHead(out);                                  // up to the results
//   for each result: w.writeInstance(out, path, inst)  // send out, clear it
//   w.writeTail(out);
//
// The write... function of a result the operation does not return writes
// nothing (writeInstance for EnumerateInstanceNames, say). writeInstance
// writes <VALUE.NAMEDINSTANCE> for EnumerateInstances, <VALUE.OBJECTWITHPATH>
// for ExecQuery (path's namespace, else the request's) and <INSTANCE> for
// GetInstance; a path without keys is derived from the instance's keys.
// Errors: none but allocation. Thread-safety: a value type.
class WBEM_API CIMXMLResponseWriter
{
public:
    explicit CIMXMLResponseWriter(const CIMXMLRequest& req);
    void writeHead(std::string& out) const;
    void writeInstance(std::string& out, const CIMObjectPath& path, const CIMInstance& inst) const;
    void writeInstanceName(std::string& out, const CIMObjectPath& path) const;
    void writeClass(std::string& out, const CIMClass& cls) const;
    void writeClassName(std::string& out, const String& className) const;
    void writeQualifierType(std::string& out, const CIMQualifierType& qt) const;
    // InvokeMethod: the return value and the out parameters.
    void writeMethodResult(std::string& out, const CIMValue& returnValue,
                           const CIMParamValueArray& outParams) const;
    void writeTail(std::string& out) const;

private:
    CIMXMLRequest::EOperation m_operation;
    String m_messageId;
    String m_methodName;
    String m_nameSpace;
};

}  // namespace wbem
