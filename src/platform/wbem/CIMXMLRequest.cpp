// CIMXMLRequest.cpp - the operation and export requests of CIMXML.h, written
// and read from the operation table (detail/CIMXMLOperations.h).
#include <string>

#include "wbem/CIMXML.h"
#include "wbem/XMLEscape.h"
#include "wbem/detail/CIMXMLDecoder.h"
#include "wbem/detail/CIMXMLEncoder.h"
#include "wbem/detail/CIMXMLOperations.h"
#include "wbem/detail/Text.h"

namespace wbem
{

using namespace detail;  // NOLINT(google-build-using-namespace): the codec's own parts
using Req = CIMXMLRequest;

namespace
{

// Used where a request asks for something not offered, such as another version, operation or
// several requests at once. The kind tells these cases apart; malformed content goes through
// xmlInvalid.
[[noreturn]] void refuse(CIMXMLException::EKind kind, const String& msg)
{
    throw CIMXMLException(__FILE__, __LINE__, kind, msg);
}

// Copies the characters, so the result stays valid after the reader has moved on from the element
// the view came from.
String str(std::string_view s) { return String(std::string(s)); }

// Thrown once r.invalidParameter names a parameter nested too deep to read;
// the request is answered from what was read before it.
struct NestedTooDeep
{
};

// Runs read (the reader on the element of what); an element nested deeper
// than the reader takes makes the request one with an invalid parameter.
template <class F>
void readBounded(XMLReader& x, Req& r, const std::string& what, F read)
{
    try
    {
        read();
    }
    catch (const DOMException&)
    {
        // Other DOM errors mean a malformed document and pass through unchanged. Excess depth
        // alone becomes an invalid parameter of an otherwise usable request.
        if (!x.tooDeep()) throw;
        r.invalidParameter = String(what + " is nested deeper than " +
                                    std::to_string(XML_MAX_DEPTH) + " XML elements");
        // The reader cannot continue after this, so the throw leaves the parameter loops, and
        // parseRequest returns what has been gathered so far.
        throw NestedTooDeep();
    }
}

// ---------------------------------------------------------------------------
// Writing

void openParam(std::string& out, const char* name)
{
    // Leaves the element open; writeParam adds the end tag after the value.
    out += "<IPARAMVALUE";
    xmlAttr(out, "NAME", name);
    out += '>';
}

// The table row p says which member of r holds the value: flag and text are member pointers, and
// the other kinds have a fixed member. A parameter to be left out must return before openParam, or
// an unfinished element would stay in the output.
void writeParam(std::string& out, const ParamSpec& p, const Req& r)
{
    switch (p.kind)
    {
        case ParamKind::Bool:
            openParam(out, p.name);
            out += r.*p.flag ? "<VALUE>TRUE</VALUE>" : "<VALUE>FALSE</VALUE>";
            break;
        case ParamKind::ClassName:
            // An optional empty class name is left out altogether, while a required one is written
            // even when empty.
            if (p.optional && r.className.empty()) return;
            openParam(out, p.name);
            out += "<CLASSNAME";
            xmlAttr(out, "NAME", r.className.view());
            out += "/>";
            break;
        case ParamKind::InstanceName:
            openParam(out, p.name);
            encodeInstanceName(out, r.instanceName);
            break;
        case ParamKind::PropertyList:
            // The flag keeps "no list" apart from "an empty list". Without it the parameter is
            // omitted; with it and no names, an empty VALUE.ARRAY is written, and readParam
            // restores the same difference.
            if (!r.hasPropertyList) return;
            openParam(out, p.name);
            out += "<VALUE.ARRAY>";
            for (const String& prop : r.propertyList)
            {
                out += "<VALUE>";
                // Names are text from the caller, so characters such as '&' and '<' must be
                // escaped to keep the document well formed.
                appendXMLEscaped(out, prop.view());
                out += "</VALUE>";
            }
            out += "</VALUE.ARRAY>";
            break;
        case ParamKind::Text:
            openParam(out, p.name);
            out += "<VALUE>";
            appendXMLEscaped(out, (r.*p.text).view());
            out += "</VALUE>";
            break;
        case ParamKind::Instance:
            openParam(out, p.name);
            encodeInstanceTo(out, r.instance);
            break;
        case ParamKind::NamedInstance:
            openParam(out, p.name);
            namedInstance(out, r.instanceName, r.instance);
            break;
        case ParamKind::Class:
            openParam(out, p.name);
            encodeClassTo(out, r.cimClass);
            break;
        case ParamKind::QualifierType:
            openParam(out, p.name);
            encodeQualifierTypeTo(out, r.qualifierType);
            break;
    }
    out += "</IPARAMVALUE>";
}

// ---------------------------------------------------------------------------
// Reading

// The element child of the IPARAMVALUE at depth d, which must be named el;
// false when the parameter has none.
bool paramChild(XMLReader& r, int d, const char* el, const ParamSpec& p)
{
    if (!r.nextChild(d)) return false;
    // A wrong element is an error and not a null parameter, so it throws. False is kept for an
    // IPARAMVALUE with no child element.
    if (r.name() != el)
        xmlInvalid(String("<" + std::string(el) + "> expected in <IPARAMVALUE NAME=\"" + p.name +
                          "\">, found <" + std::string(r.name()) + ">"));
    return true;
}

// Reads one IPARAMVALUE (the reader on it) into r; false when the parameter
// was null (no child element where the operation needs one).
bool readParam(XMLReader& x, const ParamSpec& p, Req& r)
{
    // The depth is taken before the reader moves to a child, because it marks the IPARAMVALUE for
    // the later nextChild and noChildren calls.
    const int d = x.depth();
    const std::string what = std::string("<IPARAMVALUE NAME=\"") + p.name + "\">";
    switch (p.kind)
    {
        case ParamKind::Bool:
        {
            // A Boolean without a VALUE is refused outright. Returning false would leave the
            // default in place and hide the mistake.
            if (!paramChild(x, d, "VALUE", p)) xmlInvalid(String("<VALUE> expected in " + what));
            noChildren(x, x.depth(), "VALUE");
            // The text is named before it is looked at (see the regression
            // test of Boolean parameters).
            const std::string& text = x.text();
            r.*p.flag = boolFromText(text, what);
            break;
        }
        case ParamKind::ClassName:
            // A null class name leaves className empty and still returns true. When the parameter
            // is required, present turns it down later by looking at the value.
            if (paramChild(x, d, "CLASSNAME", p))
            {
                r.className = nameAttr(x, "NAME");
                noChildren(x, x.depth(), "CLASSNAME");
            }
            break;
        case ParamKind::InstanceName:
            if (!paramChild(x, d, "INSTANCENAME", p)) return false;
            r.instanceName = decodeObjectPath(x);
            // The path is given the namespace of the whole call, which readIntrinsic has already
            // read from LOCALNAMESPACEPATH. This is why the namespace must be decoded before the
            // parameters.
            r.instanceName.setNameSpace(r.nameSpace);
            break;
        case ParamKind::PropertyList:
            // A parameter without a child counts as no list, the same as leaving it out. An empty
            // VALUE.ARRAY sets the flag and adds no names.
            r.hasPropertyList = paramChild(x, d, "VALUE.ARRAY", p);
            if (r.hasPropertyList)
            {
                const int ad = x.depth();
                while (x.nextChild(ad))
                {
                    if (x.name() != "VALUE")
                        xmlInvalid(String("<VALUE> expected in PropertyList, found <" +
                                          std::string(x.name()) + ">"));
                    noChildren(x, x.depth(), "VALUE");
                    r.propertyList.push_back(str(x.text()));
                }
            }
            break;
        case ParamKind::Text:
            // As with class names, a missing VALUE leaves the member unchanged and returns true,
            // so present has to test the text itself.
            if (paramChild(x, d, "VALUE", p))
            {
                noChildren(x, x.depth(), "VALUE");
                r.*p.text = str(x.text());
            }
            break;
        case ParamKind::Instance:
            if (!paramChild(x, d, "INSTANCE", p)) return false;
            r.instance = decodeInstance(x);
            break;
        case ParamKind::NamedInstance:
        {
            if (!paramChild(x, d, "VALUE.NAMEDINSTANCE", p)) return false;
            const int nd = x.depth();
            // The order is fixed: the instance name comes first, then the instance, and nothing
            // may follow. The depth nd keeps both steps on children of the same
            // VALUE.NAMEDINSTANCE.
            if (!x.nextChild(nd) || x.name() != "INSTANCENAME")
                xmlInvalid("<INSTANCENAME> expected in <VALUE.NAMEDINSTANCE>");
            r.instanceName = decodeObjectPath(x);
            r.instanceName.setNameSpace(r.nameSpace);
            if (!x.nextChild(nd)) xmlInvalid("<INSTANCE> expected in <VALUE.NAMEDINSTANCE>");
            r.instance = decodeInstance(x);
            noChildren(x, nd, "VALUE.NAMEDINSTANCE");
            break;
        }
        case ParamKind::Class:
            if (!paramChild(x, d, "CLASS", p)) return false;
            r.cimClass = decodeClass(x);
            break;
        case ParamKind::QualifierType:
            if (!paramChild(x, d, "QUALIFIER.DECLARATION", p)) return false;
            r.qualifierType = decodeQualifierType(x);
            break;
    }
    // Each kind takes at most one child, so a second one in the same IPARAMVALUE is refused here.
    noChildren(x, d, "IPARAMVALUE");
    return true;
}

// True when a required parameter p has what the operation cannot do without.
bool present(const ParamSpec& p, const Req& r, bool seen)
{
    if (!seen) return false;
    // Having been seen is not enough for these two kinds, because readParam also returns true when
    // their value is missing. An IPARAMVALUE with no child sets the seen bit but leaves className
    // empty, and this test catches it.
    if (p.kind == ParamKind::ClassName) return !r.className.empty();
    if (p.kind == ParamKind::Text) return !(r.*p.text).empty();
    return true;
}

// check (may be null): see CIMXMLRequest::parse.
using Check = CIMXMLRequest::Check;

// Reads the call in message order: name, namespace, then parameters matched against the
// operation's table row. The check runs twice, with false once the operation is known and with
// true once the namespace is known, both before parameters are decoded.
void readIntrinsic(XMLReader& x, Req& r, const Check* check)
{
    const int d = x.depth();
    // The name is copied because it is still needed after the reader has moved to the child
    // elements.
    const String name = str(x.attr("NAME"));
    const OperationSpec* spec = intrinsicNamed(name.view());
    if (spec == nullptr)
    {
        // An operation that is known but not served still yields a request, so that it can be
        // answered with a CIM error. A name that is not known at all ends the parse with an
        // exception.
        if (!isUnservedIntrinsic(name.view()))
            refuse(CIMXMLException::UNSUPPORTED_OPERATION,
                   String("Unsupported operation \"" + name.toStdString() + "\""));
        // Answered CIM_ERR_NOT_SUPPORTED; its parameters are not read.
        r.operation = Req::UNSUPPORTED_INTRINSIC;
        // The table entry cannot supply the name here, so operationName returns this copy for the
        // operation.
        r.methodName = name;
        if (check != nullptr) (*check)(r, false);
        // The namespace is optional in this branch. If the first child is something else, the
        // second check is not made and nameSpace stays unset.
        if (x.nextChild(d) && x.name() == "LOCALNAMESPACEPATH")
        {
            r.nameSpace = decodeLocalNamespace(x);
            if (check != nullptr) (*check)(r, true);
        }
        // The condition does the work: it steps over the remaining children so that the reader
        // reaches the end of the IMETHODCALL and the caller can go on checking the message.
        while (x.nextChild(d))
        {
        }
        return;
    }
    r.operation = spec->op;
    // At this point just the message ID and the operation are set; the namespace and parameters
    // are still to come.
    if (check != nullptr) (*check)(r, false);
    if (!x.nextChild(d) || x.name() != "LOCALNAMESPACEPATH")
        xmlInvalid("<LOCALNAMESPACEPATH> expected in <IMETHODCALL>");
    r.nameSpace = decodeLocalNamespace(x);
    if (check != nullptr) (*check)(r, true);
    // Defaults go in before reading, so a Boolean the request leaves out keeps the value its
    // operation prescribes and not the one from Req.
    for (const ParamSpec& p : spec->params)
        if (p.kind == ParamKind::Bool) r.*p.flag = p.defaultValue;
    // Bit i stands for spec->params[i]. The given mask records each appearance and seen those
    // where readParam returned true, so a null instance name is given but not seen. The parameter
    // at index 2 uses bit value 4. A table row must not hold more parameters than unsigned has
    // bits.
    unsigned seen = 0;
    unsigned given = 0;
    while (x.nextChild(d))
    {
        if (x.name() != "IPARAMVALUE")
            xmlInvalid(String("Unexpected <" + str(x.name()) + "> in <IMETHODCALL>"));
        const std::string_view pname = x.attr("NAME");
        // Parameters may come in any order and letter case. If the search ends with i equal to the
        // table size, the name is not one of this operation's.
        std::size_t i = 0;
        while (i < spec->params.size() && !iequals(pname, spec->params[i].name)) ++i;
        if (i == spec->params.size())
            xmlInvalid(String("Unknown parameter \"" + std::string(pname) + "\" of " + spec->name));
        // A repeat does not stop the parse: the request is returned with invalidParameter set for
        // the caller to answer. The first such message is kept and later ones do not replace it.
        if ((given & (1U << i)) != 0 && r.invalidParameter.empty())
            r.invalidParameter = String(std::string("The parameter ") + spec->params[i].name +
                                        " of " + spec->name + " is given more than once");
        given |= 1U << i;
        // If the value is nested too deep, the exception leaves this function, and the test for
        // required parameters below is skipped. The request then goes back with invalidParameter
        // as its finding.
        readBounded(x, r,
                    std::string("The parameter ") + spec->params[i].name + " of " + spec->name,
                    [&]
                    {
                        if (readParam(x, spec->params[i], r)) seen |= 1U << i;
                    });
    }
    // This has to wait until all parameters are read, since their order is free. A required
    // parameter sent as null fails here just like one that was left out.
    for (std::size_t i = 0; i < spec->params.size(); ++i)
    {
        const ParamSpec& p = spec->params[i];
        if (p.required && !present(p, r, (seen & (1U << i)) != 0))
            xmlInvalid(String(std::string(spec->name) + " needs " + p.name));
    }
}

// A method call has no LOCALNAMESPACEPATH of its own; the namespace comes out of the object path.
// The first check therefore runs with the method name alone, and the second after the path has
// been decoded.
void readMethodCall(XMLReader& x, Req& r, const Check* check)
{
    const int d = x.depth();
    r.operation = Req::INVOKE_METHOD;
    r.methodName = nameAttr(x, "NAME");
    if (check != nullptr) (*check)(r, false);
    if (!x.nextChild(d) || (x.name() != "LOCALINSTANCEPATH" && x.name() != "LOCALCLASSPATH"))
        xmlInvalid("<LOCALINSTANCEPATH> or <LOCALCLASSPATH> expected in <METHODCALL>");
    const std::string method = r.methodName.toStdString();
    // A path nested too deep leaves through NestedTooDeep, so the check with true is not made for
    // a namespace that was never read.
    readBounded(x, r, "The object path of " + method, [&] { r.objectPath = decodeObjectPath(x); });
    r.nameSpace = r.objectPath.getNameSpace();
    if (check != nullptr && r.invalidParameter.empty()) (*check)(r, true);
    while (x.nextChild(d))
    {
        if (x.name() != "PARAMVALUE")
            xmlInvalid(String("Unexpected <" + str(x.name()) + "> in <METHODCALL>"));
        // The label is built before decoding, because the reader will have left the PARAMVALUE and
        // its NAME by the time an error is reported.
        const std::string what = "The parameter " + std::string(x.attr("NAME")) + " of " + method;
        // There is no table for the parameters of a method, so names are taken as they come and
        // kept in message order.
        readBounded(x, r, what, [&] { r.params.push_back(decodeParamValue(x)); });
    }
}

// An export carries no namespace, so the check runs once, with false. Nothing here uses
// readBounded: an indication nested too deep is an error of the whole request, not an invalid
// parameter.
void readExport(XMLReader& x, Req& r, const Check* check)
{
    const int sd = x.depth();
    if (!x.nextChild(sd) || x.name() != "EXPMETHODCALL")
        xmlInvalid("<EXPMETHODCALL> expected in <SIMPLEEXPREQ>");
    const int d = x.depth();
    // The method name is compared without regard to case. Another name is refused as unsupported,
    // which is a different answer from a malformed message.
    if (!iequals(x.attr("NAME"), "ExportIndication"))
        refuse(CIMXMLException::UNSUPPORTED_OPERATION,
               String("Unsupported export method \"" + str(x.attr("NAME")) + "\""));
    r.operation = Req::EXPORT_INDICATION;
    if (check != nullptr) (*check)(r, false);
    while (x.nextChild(d))
    {
        if (x.name() != "EXPPARAMVALUE")
            xmlInvalid(String("Unexpected <" + str(x.name()) + "> in <EXPMETHODCALL>"));
        const bool indication = iequals(x.attr("NAME"), "NewIndication");
        const int pd = x.depth();
        if (!indication) continue;  // read past by the next nextChild
        if (!x.nextChild(pd) || x.name() != "INSTANCE")
            xmlInvalid("<INSTANCE> expected in <EXPPARAMVALUE>");
        // If NewIndication appears more than once, the last one replaces the earlier ones.
        r.instance = decodeInstance(x);
        noChildren(x, pd, "EXPPARAMVALUE");
    }
    // A second EXPMETHODCALL in the same SIMPLEEXPREQ is refused here.
    noChildren(x, sd, "SIMPLEEXPREQ");
    // Other parameters are skipped without complaint, so whether the indication was there at all
    // can be told only after the loop.
    if (r.instance.isNull()) xmlInvalid("ExportIndication without NewIndication");
    // Checked here so that the receiver of the indication can rely on a well-formed class name.
    if (!isCIMName(r.instance.getClassName().view()))
        xmlInvalid(String("The indication's class name \"" +
                          r.instance.getClassName().toStdString() + "\" is not a CIM name"));
}

// A request names the DTD and protocol versions it is written in (both are
// required attributes); this object manager and its listener speak 2.x and
// 1.x.
void checkVersions(const Envelope& env)
{
    // A missing version makes the message invalid, while one that is present but not spoken has
    // its own exception kind. "2.0" passes this pair of tests and "3.0" is refused by the second.
    if (env.dtdVersion.empty()) xmlInvalid("<CIM> without DTDVERSION");
    if (!isVersion(env.dtdVersion.view(), '2'))
        refuse(CIMXMLException::UNSUPPORTED_DTD_VERSION,
               String("Unsupported DTDVERSION \"" + env.dtdVersion.toStdString() + "\""));
    if (env.protocolVersion.empty()) xmlInvalid("<MESSAGE> without PROTOCOLVERSION");
    if (!isVersion(env.protocolVersion.view(), '1'))
        refuse(CIMXMLException::UNSUPPORTED_PROTOCOL_VERSION,
               String("Unsupported PROTOCOLVERSION \"" + env.protocolVersion.toStdString() + "\""));
}

// Versions are tested before the operation is looked at, so a message in another protocol version
// is refused for that reason and not for some element it contains.
Req parseRequest(XMLReader& x, const Check* check)
{
    const Envelope env = readEnvelope(x);
    checkVersions(env);
    Req r;
    r.messageId = env.messageId;
    const int md = env.messageDepth;
    if (!x.nextChild(md)) xmlInvalid("Empty <MESSAGE>");
    // This view does not own its characters, so it is used only before the reader moves on.
    const std::string_view simple = x.name();
    if (simple == "MULTIREQ" || simple == "MULTIEXPREQ")
        refuse(CIMXMLException::MULTIPLE_REQUESTS,
               "Multiple requests in one message are not supported");
    if (simple == "SIMPLEEXPREQ")
    {
        readExport(x, r, check);
    }
    else if (simple == "SIMPLEREQ")
    {
        const int sd = x.depth();
        if (!x.nextChild(sd)) xmlInvalid("Empty <SIMPLEREQ>");
        // NestedTooDeep is caught around both kinds of call and goes no further than this
        // function. Other exceptions pass through to the caller of parse.
        try
        {
            if (x.name() == "METHODCALL")
                readMethodCall(x, r, check);
            else if (x.name() == "IMETHODCALL")
                readIntrinsic(x, r, check);
            else
                xmlInvalid(String("<IMETHODCALL> expected, found <" + str(x.name()) + ">"));
        }
        catch (const NestedTooDeep&)
        {
            return r;  // the reader stopped; the rest of the text is not read
        }
        // One call per SIMPLEREQ: a second element after the first is an error. The lines at the
        // end apply the same rule to MESSAGE and to CIM, whose depth is one less than that of
        // MESSAGE.
        noChildren(x, sd, "SIMPLEREQ");
    }
    else
    {
        xmlInvalid(String("<SIMPLEREQ> expected, found <" + str(simple) + ">"));
    }
    noChildren(x, md, "MESSAGE");
    noChildren(x, md - 1, "CIM");
    return r;
}

}  // namespace

// For method calls and unserved operations the name is known from the request alone; for the rest
// the operation table gives its own spelling, whatever letter case the sender used.
String CIMXMLRequest::operationName() const
{
    if (operation == INVOKE_METHOD || operation == UNSUPPORTED_INTRINSIC) return methodName;
    return operationSpec(operation).name;
}

// op is written only when true is returned. The export operation needs its own comparison after
// the lookup among the intrinsic ones.
bool CIMXMLRequest::operationFromName(const String& name, EOperation& op)
{
    if (const OperationSpec* spec = intrinsicNamed(name.view()))
    {
        op = spec->op;
        return true;
    }
    if (iequals(name.view(), operationSpec(EXPORT_INDICATION).name))
    {
        op = EXPORT_INDICATION;
        return true;
    }
    return false;
}

// Writes the three forms that parseRequest reads back: an export, a method call, or an intrinsic
// operation driven by its table row. The ID and PROTOCOLVERSION attributes complete the MESSAGE
// tag that the head leaves open.
String CIMXMLRequest::encode() const
{
    std::string out = kMessageHead;
    xmlAttr(out, "ID", messageId.view());
    out += " PROTOCOLVERSION=\"1.0\">";
    if (operation == EXPORT_INDICATION)
    {
        out +=
            "<SIMPLEEXPREQ><EXPMETHODCALL NAME=\"ExportIndication\"><EXPPARAMVALUE "
            "NAME=\"NewIndication\">";
        encodeInstanceTo(out, instance);
        out += "</EXPPARAMVALUE></EXPMETHODCALL></SIMPLEEXPREQ>";
    }
    else if (operation == INVOKE_METHOD)
    {
        out += "<SIMPLEREQ><METHODCALL";
        xmlAttr(out, "NAME", methodName.view());
        out += '>';
        // The work is done on a copy because encode must not change the request. A path without a
        // namespace takes the request's, so an empty one with nameSpace "root/cimv2" is sent as
        // root/cimv2.
        CIMObjectPath target(objectPath);
        if (target.getNameSpace().empty()) target.setNameSpace(nameSpace);
        // The call uses a local path, which has no place for a host, and readMethodCall accepts no
        // other kind.
        target.setHost(String());
        encodePathTo(out, target, true);
        for (const CIMParamValue& p : params) paramValue(out, "PARAMVALUE", p);
        out += "</METHODCALL></SIMPLEREQ>";
    }
    else
    {
        const OperationSpec& spec = operationSpec(operation);
        out += "<SIMPLEREQ><IMETHODCALL";
        xmlAttr(out, "NAME", operationName().view());
        out += '>';
        // The namespace must come before the parameters, because readIntrinsic requires it as the
        // first child.
        encodeLocalNamespace(out, nameSpace);
        for (const ParamSpec& p : spec.params) writeParam(out, p, *this);
        out += "</IMETHODCALL></SIMPLEREQ>";
    }
    out += kMessageTail;
    return String(std::move(out));
}

CIMXMLRequest CIMXMLRequest::parse(std::string_view xml)
{
    return decodeText(xml, [](XMLReader& x) { return parseRequest(x, nullptr); });
}

CIMXMLRequest CIMXMLRequest::parse(std::string_view xml, const Check& check)
{
    // An empty function object is passed on as null, so the readers need just one test before
    // calling it. The reference to check is used while decodeText runs.
    return decodeText(xml,
                      [&check](XMLReader& x) { return parseRequest(x, check ? &check : nullptr); });
}

}  // namespace wbem
