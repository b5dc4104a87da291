// CIMXMLResponse.cpp - the responses of CIMXML.h and their writer, shaped by
// the operation table (detail/CIMXMLOperations.h).
#include <string>

#include "wbem/CIMXML.h"
#include "wbem/detail/CIMXMLDecoder.h"
#include "wbem/detail/CIMXMLEncoder.h"
#include "wbem/detail/CIMXMLOperations.h"

namespace wbem
{

using namespace detail;  // NOLINT(google-build-using-namespace): the codec's own parts
using Req = CIMXMLRequest;
using T = CIMDataType;

namespace
{

// Copies the view into an owned String, so text taken from the reader stays valid after the reader
// moves on.
String str(std::string_view s) { return String(std::string(s)); }

// Says whether the results sit inside an IRETURNVALUE element. Method results stand directly under
// METHODRESPONSE, and None and Export carry no result at all. writeHead and writeTail both ask
// here, which keeps the opening and closing tags paired.
bool hasReturnValue(ResultShape s)
{
    return s != ResultShape::None && s != ResultShape::Method && s != ResultShape::Export;
}

}  // namespace

// ---------------------------------------------------------------------------
// Writing

CIMXMLResponseWriter::CIMXMLResponseWriter(const CIMXMLRequest& req)
    : m_operation(req.operation),
      m_messageId(req.messageId),
      m_methodName(req.methodName),
      m_nameSpace(req.nameSpace)
{
}

namespace
{

// Picks the element that wraps the answer. Whatever is neither an export nor a method call counts
// as intrinsic, UNSUPPORTED_INTRINSIC included. openResponse and closeResponse both use it, so the
// two tags agree.
const char* responseElement(Req::EOperation op)
{
    if (op == Req::EXPORT_INDICATION) return "EXPMETHODRESPONSE";
    if (op == Req::INVOKE_METHOD) return "METHODRESPONSE";
    return "IMETHODRESPONSE";
}

// Writes everything up to and including the start tag of the response element. kMessageHead has to
// end inside the MESSAGE start tag, because the ID and PROTOCOLVERSION attributes are appended
// straight after it. A closeResponse with the same operation must follow.
void openResponse(std::string& out, Req::EOperation op, const String& messageId, const String& name)
{
    out += kMessageHead;
    xmlAttr(out, "ID", messageId.view());
    out += " PROTOCOLVERSION=\"1.0\">";
    out += op == Req::EXPORT_INDICATION ? "<SIMPLEEXPRSP><" : "<SIMPLERSP><";
    out += responseElement(op);
    xmlAttr(out, "NAME", name.view());
    out += '>';
}

// Closes in reverse order what openResponse opened. A different operation here would leave
// mismatched tags.
void closeResponse(std::string& out, Req::EOperation op)
{
    out += "</";
    out += responseElement(op);
    out += op == Req::EXPORT_INDICATION ? "></SIMPLEEXPRSP>" : "></SIMPLERSP>";
    out += kMessageTail;
}

// One enum value stands for many names in the two cases tested here, so the name must come from
// the request. For the rest the operation table has the fixed name.
String nameOf(Req::EOperation op, const String& methodName)
{
    if (op == Req::INVOKE_METHOD || op == Req::UNSUPPORTED_INTRINSIC) return methodName;
    return operationSpec(op).name;
}

}  // namespace

// Leaves the text open at the point where results go: the caller then appends any number of
// results and ends with writeTail. Once this has run for a shape with a return value, IRETURNVALUE
// is already open and an ERROR no longer fits, which is why encode() handles errors before it
// makes a writer.
void CIMXMLResponseWriter::writeHead(std::string& out) const
{
    openResponse(out, m_operation, m_messageId, nameOf(m_operation, m_methodName));
    if (hasReturnValue(operationSpec(m_operation).result)) out += "<IRETURNVALUE>";
}

// Repeats the test of writeHead on the unchanged m_operation, so IRETURNVALUE is closed exactly
// when it was opened.
void CIMXMLResponseWriter::writeTail(std::string& out) const
{
    if (hasReturnValue(operationSpec(m_operation).result)) out += "</IRETURNVALUE>";
    closeResponse(out, m_operation);
}

// The result shape of the operation selects the form. Instance ignores the path, NamedInstances
// writes path and instance, ObjectsWithPath adds the full namespace path, and other shapes append
// nothing.
void CIMXMLResponseWriter::writeInstance(std::string& out, const CIMObjectPath& path,
                                         const CIMInstance& inst) const
{
    switch (operationSpec(m_operation).result)
    {
        case ResultShape::Instance:
            encodeInstanceTo(out, inst);
            break;
        case ResultShape::NamedInstances:
            namedInstance(out, path, inst);
            break;
        case ResultShape::ObjectsWithPath:
        {
            // A path that does not name an instance, such as the default one encode() passes, is
            // rebuilt from the instance and the request's namespace. A usable path is copied, so
            // the namespace filled in below does not touch the caller's object.
            CIMObjectPath p = path.isInstancePath() ? path : CIMObjectPath(m_nameSpace, inst);
            if (p.getNameSpace().empty()) p.setNameSpace(m_nameSpace);
            out += "<VALUE.OBJECTWITHPATH><INSTANCEPATH>";
            // Still empty here means the request had no namespace either. The empty namespace path
            // on localhost is then written by hand, so INSTANCEPATH keeps its two parts.
            if (p.getNameSpace().empty())
                out += "<NAMESPACEPATH><HOST>localhost</HOST><LOCALNAMESPACEPATH/></NAMESPACEPATH>";
            else
                encodeNamespacePath(out, p);
            encodeInstanceName(out, p);
            out += "</INSTANCEPATH>";
            encodeInstanceTo(out, inst);
            out += "</VALUE.OBJECTWITHPATH>";
            break;
        }
        default:
            break;
    }
}

// Serves both the single and the list shape. The writer does not count, so it is the caller who
// writes one name for InstanceName and any number for InstanceNames.
void CIMXMLResponseWriter::writeInstanceName(std::string& out, const CIMObjectPath& path) const
{
    const ResultShape s = operationSpec(m_operation).result;
    if (s == ResultShape::InstanceNames || s == ResultShape::InstanceName)
        encodeInstanceName(out, path);
}

void CIMXMLResponseWriter::writeClass(std::string& out, const CIMClass& cls) const
{
    const ResultShape s = operationSpec(m_operation).result;
    if (s == ResultShape::Class || s == ResultShape::Classes) encodeClassTo(out, cls);
}

void CIMXMLResponseWriter::writeClassName(std::string& out, const String& className) const
{
    if (operationSpec(m_operation).result != ResultShape::ClassNames) return;
    out += "<CLASSNAME";
    xmlAttr(out, "NAME", className.view());
    out += "/>";
}

void CIMXMLResponseWriter::writeQualifierType(std::string& out, const CIMQualifierType& qt) const
{
    const ResultShape s = operationSpec(m_operation).result;
    if (s == ResultShape::QualifierType || s == ResultShape::QualifierTypes)
        encodeQualifierTypeTo(out, qt);
}

// Writes the return value first, then the output parameters in array order. A null return value
// gives no RETURNVALUE element, and the parameters are still written.
void CIMXMLResponseWriter::writeMethodResult(std::string& out, const CIMValue& returnValue,
                                             const CIMParamValueArray& outParams) const
{
    if (operationSpec(m_operation).result != ResultShape::Method) return;
    if (!returnValue.isNull())
    {
        out += "<RETURNVALUE";
        // References are spelled out here rather than looked up through xmlTypeName.
        xmlAttr(out, "PARAMTYPE",
                returnValue.getType() == T::REFERENCE ? "reference"
                                                      : xmlTypeName(returnValue.getType()));
        embeddedAttr(out, returnValue.getType());
        out += '>';
        encodeValueTo(out, returnValue);
        out += "</RETURNVALUE>";
    }
    for (const CIMParamValue& p : outParams) paramValue(out, "PARAMVALUE", p);
}

// ---------------------------------------------------------------------------
// The response as a value

CIMXMLResponse CIMXMLResponse::forRequest(const CIMXMLRequest& req)
{
    // Takes over only what encode() needs to address and name the answer. The result fields keep
    // their defaults until the caller fills the one that fits the operation.
    CIMXMLResponse r;
    r.operation = req.operation;
    r.messageId = req.messageId;
    r.methodName = req.methodName;
    r.nameSpace = req.nameSpace;
    return r;
}

void CIMXMLResponse::setError(CIMException::ErrNoType code, const String& description)
{
    isError = true;
    // An error response never carries SUCCESS: setError(SUCCESS, "x") stores FAILED with the text
    // "x". Errors read from XML pass through here too.
    errorCode = code == CIMException::SUCCESS ? CIMException::FAILED : code;
    errorDescription = description;
}

void CIMXMLResponse::setError(const CIMException& e) { setError(e.getErrNo(), e.getMessage()); }

// Turns the stored error back into an exception with the same code and description, and does
// nothing for a successful response.
void CIMXMLResponse::throwIfError() const
{
    if (isError) WBEM_THROWCIMMSG(errorCode, errorDescription);
}

// Builds the whole message in memory. The error form comes first and alone; otherwise a writer
// produces head, results and tail in that order.
String CIMXMLResponse::encode() const
{
    std::string out;
    // Results already collected in the response are left out once isError is set, since the ERROR
    // element takes the place of the return value.
    if (isError)
    {
        openResponse(out, operation, messageId, nameOf(operation, methodName));
        out += "<ERROR";
        xmlAttr(out, "CODE", std::to_string(static_cast<int>(errorCode)));
        xmlAttr(out, "DESCRIPTION", errorDescription.view());
        out += "/>";
        closeResponse(out, operation);
        return String(std::move(out));
    }
    // The writer is constructed from a request but reads just these four fields, so the others can
    // stay at their defaults.
    CIMXMLRequest req;
    req.operation = operation;
    req.messageId = messageId;
    req.methodName = methodName;
    req.nameSpace = nameSpace;
    const CIMXMLResponseWriter w(req);
    w.writeHead(out);
    // This is the same table entry the writer's methods test, so each case calls a method that
    // accepts its shape. A field filled for some other shape is not written.
    switch (operationSpec(operation).result)
    {
        case ResultShape::Class:
            w.writeClass(out, cimClass);
            break;
        case ResultShape::Classes:
            for (const CIMClass& c : classes) w.writeClass(out, c);
            break;
        case ResultShape::ClassNames:
            for (const String& c : classNames) w.writeClassName(out, c);
            break;
        case ResultShape::Instance:
            // The empty path is only a placeholder, as the Instance shape writes no path.
            w.writeInstance(out, CIMObjectPath(), instance);
            break;
        case ResultShape::NamedInstances:
        case ResultShape::ObjectsWithPath:
        {
            // Names belong to instances by index, which holds only when both arrays have the same
            // length. With 3 instances and 2 names, all 3 instances are written with an empty path
            // rather than some with a wrong one.
            const bool paths = instanceNames.size() == instances.size();
            for (std::size_t i = 0; i < instances.size(); ++i)
                w.writeInstance(out, paths ? instanceNames[i] : CIMObjectPath(), instances[i]);
            break;
        }
        case ResultShape::InstanceNames:
            for (const CIMObjectPath& p : instanceNames) w.writeInstanceName(out, p);
            break;
        case ResultShape::InstanceName:
            w.writeInstanceName(out, objectPath);
            break;
        case ResultShape::QualifierType:
            w.writeQualifierType(out, qualifierType);
            break;
        case ResultShape::QualifierTypes:
            for (const CIMQualifierType& q : qualifierTypes) w.writeQualifierType(out, q);
            break;
        case ResultShape::Method:
            w.writeMethodResult(out, returnValue, outParams);
            break;
        // The head and tail alone make the complete answer.
        case ResultShape::None:
        case ResultShape::Export:
            break;
    }
    w.writeTail(out);
    return String(std::move(out));
}

// ---------------------------------------------------------------------------
// Reading

namespace
{

// Fills the response through setError, so the same rule about SUCCESS applies to a received code.
void readError(XMLReader& x, CIMXMLResponse& r)
{
    Int32 code = 1;
    try
    {
        code = str(x.attr("CODE")).toInt32();
    }
    catch (const base::StringConversionException&)
    {
        // Reports text that is not a number as invalid XML content, so callers of parse() meet the
        // codec's own kind of error instead of a string conversion exception.
        xmlInvalid(String("Bad error code \"" + str(x.attr("CODE")) + "\""));
    }
    r.setError(CIMException::fromNumber(code), str(x.attr("DESCRIPTION")));
    const int d = x.depth();
    // Runs to the end of ERROR, so that the check the caller makes next is about the siblings of
    // ERROR and not its contents.
    while (x.nextChild(d))
    {
        // The instances an ERROR may carry are not kept.
    }
}

// One child of METHODRESPONSE.
void readMethodChild(XMLReader& x, CIMXMLResponse& r)
{
    if (x.name() == "RETURNVALUE")
    {
        // The type is taken while the reader still stands on RETURNVALUE, because nextChild moves
        // it on to the value, which needs the type for decoding.
        const CIMDataType::Type t = typeFromAttr(x, "PARAMTYPE");
        const int vd = x.depth();
        // A RETURNVALUE without a child is accepted and leaves returnValue as it was.
        if (x.nextChild(vd))
        {
            r.returnValue = decodeValue(x, t);
            noChildren(x, vd, "RETURNVALUE");
        }
    }
    else if (x.name() == "PARAMVALUE")
    {
        r.outParams.push_back(decodeParamValue(x));
    }
    else
    {
        xmlInvalid(String("Unexpected <" + str(x.name()) + "> in <METHODRESPONSE>"));
    }
}

// One instance with its path: VALUE.NAMEDINSTANCE, VALUE.OBJECTWITHPATH,
// VALUE.INSTANCEWITHPATH.
void readInstanceWithPath(XMLReader& x, CIMXMLResponse& r,
                          const CIMXMLResponse::InstanceHandler* onInstance)
{
    // Kept because x.name() changes as soon as the reader steps to the path, while the checks and
    // messages below still need the outer element.
    const std::string_view el = x.name();
    const int d = x.depth();
    if (!x.nextChild(d)) xmlInvalid(String("A path expected in <" + str(el) + ">"));
    // Only VALUE.NAMEDINSTANCE is held to a bare INSTANCENAME here. For the other two elements
    // decodeObjectPath deals with whatever path element it finds.
    if (el == "VALUE.NAMEDINSTANCE" && x.name() != "INSTANCENAME")
        xmlInvalid("<INSTANCENAME> expected in <VALUE.NAMEDINSTANCE>");
    CIMObjectPath path = decodeObjectPath(x);
    // The order is fixed: the path comes first, INSTANCE directly after it, and noChildren then
    // checks that nothing else follows.
    if (!x.nextChild(d) || x.name() != "INSTANCE")
        xmlInvalid(String("<INSTANCE> expected in <" + str(el) + ">"));
    CIMInstance inst = decodeInstance(x);
    noChildren(x, d, el);
    // With a handler the pair is passed on and not stored, so a long enumeration does not pile up
    // in the response.
    if (onInstance != nullptr)
    {
        (*onInstance)(path, inst);
        return;
    }
    // One entry is added to each array, which gives the equal lengths by which encode() pairs
    // them.
    r.instanceNames.push_back(path);
    r.instances.push_back(inst);
}

// The name of each child picks the decoder. The shape only decides between the single field and
// the list, for example a CLASS goes to cimClass for ResultShape::Class and is appended to classes
// otherwise. No children at all leaves the fields at their defaults.
void readReturnValue(XMLReader& x, ResultShape shape, CIMXMLResponse& r,
                     const CIMXMLResponse::InstanceHandler* onInstance)
{
    const int d = x.depth();
    while (x.nextChild(d))
    {
        const std::string_view n = x.name();
        if (n == "CLASS")
        {
            if (shape == ResultShape::Class)
                r.cimClass = decodeClass(x);
            else
                r.classes.push_back(decodeClass(x));
        }
        else if (n == "CLASSNAME")
        {
            r.classNames.push_back(str(x.attr("NAME")));
            noChildren(x, x.depth(), "CLASSNAME");
        }
        else if (n == "INSTANCE")
        {
            r.instance = decodeInstance(x);
            // A bare INSTANCE brings no path, so the handler gets an empty one.
            if (onInstance != nullptr)
            {
                (*onInstance)(CIMObjectPath(), r.instance);
                // Cleared because the handler has already had the instance, matching the stored
                // lists, which also stay empty when there is a handler.
                r.instance = CIMInstance();
            }
        }
        else if (n == "VALUE.NAMEDINSTANCE" || n == "VALUE.OBJECTWITHPATH" ||
                 n == "VALUE.INSTANCEWITHPATH")
        {
            readInstanceWithPath(x, r, onInstance);
        }
        else if (n == "INSTANCENAME")
        {
            if (shape == ResultShape::InstanceName)
                r.objectPath = decodeObjectPath(x);
            else
                r.instanceNames.push_back(decodeObjectPath(x));
        }
        else if (n == "QUALIFIER.DECLARATION")
        {
            if (shape == ResultShape::QualifierType)
                r.qualifierType = decodeQualifierType(x);
            else
                r.qualifierTypes.push_back(decodeQualifierType(x));
        }
        else
        {
            xmlInvalid(String("Unexpected <" + str(n) + "> in <IRETURNVALUE>"));
        }
    }
}

// Walks down from the envelope through SIMPLERSP to the response element, finds the operation from
// its name, and reads the results with that operation's shape. Each depth is taken while the
// reader stands on the element, then used to step through or finish that level.
CIMXMLResponse parseResponse(XMLReader& x, const CIMXMLResponse::InstanceHandler* onInstance)
{
    const Envelope env = readEnvelope(x);
    CIMXMLResponse r;
    r.messageId = env.messageId;
    const int md = env.messageDepth;
    if (!x.nextChild(md) || (x.name() != "SIMPLERSP" && x.name() != "SIMPLEEXPRSP"))
        xmlInvalid("<SIMPLERSP> expected");
    const int sd = x.depth();
    if (!x.nextChild(sd)) xmlInvalid("Empty response");
    const std::string_view el = x.name();
    const String name = str(x.attr("NAME"));
    if (el == "EXPMETHODRESPONSE")
    {
        r.operation = Req::EXPORT_INDICATION;
    }
    else if (el == "METHODRESPONSE")
    {
        r.operation = Req::INVOKE_METHOD;
        r.methodName = name;
    }
    else if (el == "IMETHODRESPONSE")
    {
        // Tested before the lookup. The name is kept in methodName because the operation value
        // alone does not tell which intrinsic was meant, and nameOf needs it to write the answer
        // again.
        if (isUnservedIntrinsic(name.view()))
        {
            r.operation = Req::UNSUPPORTED_INTRINSIC;
            r.methodName = name;
        }
        else if (!CIMXMLRequest::operationFromName(name, r.operation))
        {
            xmlInvalid(String("Unknown operation \"" + name.toStdString() + "\" in the response"));
        }
    }
    else
    {
        xmlInvalid(String("Unexpected <" + str(el) + "> in <SIMPLERSP>"));
    }
    const int rd = x.depth();
    const ResultShape shape = operationSpec(r.operation).result;
    // A response element without children is a success with nothing to return, as after a delete,
    // and it skips straight to the closing checks.
    if (x.nextChild(rd))
    {
        if (x.name() == "ERROR")
        {
            readError(x, r);
            // ERROR must stand alone; results beside it are not accepted.
            noChildren(x, rd, el);
        }
        else if (r.operation == Req::INVOKE_METHOD)
        {
            // The nextChild above already stands on the first child, so the body has to run before
            // the reader is moved again.
            do
            {
                readMethodChild(x, r);
            } while (x.nextChild(rd));
        }
        else
        {
            if (x.name() != "IRETURNVALUE")
                xmlInvalid(String("<IRETURNVALUE> expected, found <" + str(x.name()) + ">"));
            readReturnValue(x, shape, r, onInstance);
            noChildren(x, rd, el);
        }
    }
    // The levels are finished from the inside out. CIM is the parent of MESSAGE, hence md - 1:
    // with MESSAGE at depth 2, CIM is checked at 1.
    noChildren(x, sd, "SIMPLERSP");
    noChildren(x, md, "MESSAGE");
    noChildren(x, md - 1, "CIM");
    return r;
}

}  // namespace

// Without a handler the instances are collected in the returned response.
CIMXMLResponse CIMXMLResponse::parse(std::string_view xml)
{
    return decodeText(xml, [](XMLReader& x) { return parseResponse(x, nullptr); });
}

// The handler runs during the parse, so it may have received instances before a later mistake in
// the text makes the parse throw. The reference captured here is used only within this call.
CIMXMLResponse CIMXMLResponse::parse(std::string_view xml, const InstanceHandler& onInstance)
{
    return decodeText(xml, [&onInstance](XMLReader& x) { return parseResponse(x, &onInstance); });
}

}  // namespace wbem
