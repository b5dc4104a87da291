#include "wbem/CIMXML.h"

#include <new>
#include <string>

#include "wbem/XMLEscape.h"
#include "wbem/XMLParserDOM.h"
#include "wbem/detail/Text.h"

namespace wbem
{

using T = CIMDataType;
using Req = CIMXMLRequest;

// ---------------------------------------------------------------------------
// CIMXMLException

CIMXMLException::CIMXMLException(const char* file, int line, EKind kind, const String& msg)
    : CIMException(file, line, CIMException::FAILED, msg), m_kind(kind)
{
}

const char* CIMXMLException::getCIMErrorHeader() const
{
    switch (m_kind)
    {
        case NOT_WELL_FORMED:
            return "request-not-well-formed";
        case NOT_VALID:
            return "request-not-valid";
        case UNSUPPORTED_OPERATION:
            return "unsupported-operation";
    }
    return "request-not-valid";
}

const char* CIMXMLException::type() const { return "CIMXMLException"; }

CIMXMLException* CIMXMLException::clone() const noexcept
{
    try
    {
        return new (std::nothrow) CIMXMLException(*this);
    }
    catch (...)
    {
        return nullptr;
    }
}

void CIMXMLException::rethrow() const { throw *this; }

#define WBEM_XML_INVALID(msg) \
    throw ::wbem::CIMXMLException(__FILE__, __LINE__, ::wbem::CIMXMLException::NOT_VALID, (msg))

namespace
{

// ---------------------------------------------------------------------------
// Encoding

void esc(std::string& out, std::string_view s) { detail::appendXMLEscaped(out, s); }

void attr(std::string& out, const char* name, std::string_view value)
{
    out += ' ';
    out += name;
    out += "=\"";
    esc(out, value);
    out += '"';
}

const char* xmlTypeName(CIMDataType::Type t)
{
    if (t == T::NULLTYPE || t == T::EMBEDDEDINSTANCE || t == T::EMBEDDEDCLASS) return "string";
    return CIMDataType::typeName(t);
}

void encodeInstanceTo(std::string& out, const CIMInstance& inst);
void encodeClassTo(std::string& out, const CIMClass& cls);
void encodePathTo(std::string& out, const CIMObjectPath& path, bool local);

// Text of one scalar element inside <VALUE>.
void scalarText(std::string& out, const CIMValue& v)
{
    switch (v.getType())
    {
        case T::BOOLEAN:
            out += v.toBool() ? "TRUE" : "FALSE";
            return;
        case T::EMBEDDEDINSTANCE:
        {
            CIMInstance i;
            v.get(i);
            std::string x;
            encodeInstanceTo(x, i);
            esc(out, x);
            return;
        }
        case T::EMBEDDEDCLASS:
        {
            CIMClass c;
            v.get(c);
            std::string x;
            encodeClassTo(x, c);
            esc(out, x);
            return;
        }
        default:
            esc(out, v.toString().view());
            return;
    }
}

CIMValueArray split(const CIMValue& v)
{
    CIMValueArray r;
    const UInt32 n = v.getArraySize();
    // Element access goes through a cast to the scalar type for each index.
    switch (v.getType())
    {
#define WBEM_SPLIT(TYPE, ARR)                                            \
    case T::TYPE:                                                        \
    {                                                                    \
        ARR a;                                                           \
        v.get(a);                                                        \
        for (const auto& e : std::as_const(a)) r.push_back(CIMValue(e)); \
        break;                                                           \
    }
        WBEM_SPLIT(STRING, StringArray)
        WBEM_SPLIT(UINT8, UInt8Array)
        WBEM_SPLIT(SINT8, Int8Array)
        WBEM_SPLIT(UINT16, UInt16Array)
        WBEM_SPLIT(SINT16, Int16Array)
        WBEM_SPLIT(UINT32, UInt32Array)
        WBEM_SPLIT(SINT32, Int32Array)
        WBEM_SPLIT(UINT64, UInt64Array)
        WBEM_SPLIT(SINT64, Int64Array)
        WBEM_SPLIT(REAL32, Real32Array)
        WBEM_SPLIT(REAL64, Real64Array)
        WBEM_SPLIT(CHAR16, Char16Array)
        WBEM_SPLIT(DATETIME, CIMDateTimeArray)
        WBEM_SPLIT(REFERENCE, CIMObjectPathArray)
        WBEM_SPLIT(EMBEDDEDINSTANCE, CIMInstanceArray)
        WBEM_SPLIT(EMBEDDEDCLASS, CIMClassArray)
#undef WBEM_SPLIT
        case T::BOOLEAN:
        {
            BoolArray a;
            v.get(a);
            for (auto it = a.cbegin(); it != a.cend(); ++it)
                r.push_back(CIMValue(static_cast<bool>(*it)));
            break;
        }
        default:
            break;
    }
    (void)n;
    return r;
}

void encodeValueTo(std::string& out, const CIMValue& v)
{
    if (v.isNull()) return;
    if (v.getType() == T::REFERENCE)
    {
        if (!v.isArray())
        {
            CIMObjectPath p;
            v.get(p);
            out += "<VALUE.REFERENCE>";
            encodePathTo(out, p, p.getHost().empty());
            out += "</VALUE.REFERENCE>";
        }
        else
        {
            out += "<VALUE.REFARRAY>";
            for (const CIMValue& e : split(v)) encodeValueTo(out, e);
            out += "</VALUE.REFARRAY>";
        }
        return;
    }
    if (!v.isArray())
    {
        out += "<VALUE>";
        scalarText(out, v);
        out += "</VALUE>";
        return;
    }
    out += "<VALUE.ARRAY>";
    for (const CIMValue& e : split(v))
    {
        out += "<VALUE>";
        scalarText(out, e);
        out += "</VALUE>";
    }
    out += "</VALUE.ARRAY>";
}

void embeddedAttr(std::string& out, CIMDataType::Type t)
{
    if (t == T::EMBEDDEDINSTANCE) attr(out, "EmbeddedObject", "instance");
    if (t == T::EMBEDDEDCLASS) attr(out, "EmbeddedObject", "object");
}

void encodeQualifierTo(std::string& out, const CIMQualifier& q)
{
    out += "<QUALIFIER";
    attr(out, "NAME", q.getName().toString().view());
    attr(out, "TYPE", xmlTypeName(q.getValue().getType()));
    if (q.getPropagated()) attr(out, "PROPAGATED", "true");
    if (q.hasFlavor(CIMFlavor::DISABLEOVERRIDE)) attr(out, "OVERRIDABLE", "false");
    if (q.hasFlavor(CIMFlavor::RESTRICTED)) attr(out, "TOSUBCLASS", "false");
    if (q.hasFlavor(CIMFlavor::TRANSLATE)) attr(out, "TRANSLATABLE", "true");
    out += '>';
    encodeValueTo(out, q.getValue());
    out += "</QUALIFIER>";
}

void encodeQualifiers(std::string& out, const CIMQualifierArray& qs)
{
    for (const CIMQualifier& q : qs) encodeQualifierTo(out, q);
}

void encodePropertyTo(std::string& out, const CIMProperty& p)
{
    const CIMValue& v = p.getValue();
    CIMDataType type = p.getDataType();
    if (!v.isNull() && (type.getType() != v.getType() || type.isArray() != v.isArray()))
        type = v.getCIMDataType();
    const char* el = type.getType() == T::REFERENCE && !type.isArray() ? "PROPERTY.REFERENCE"
                     : type.isArray()                                  ? "PROPERTY.ARRAY"
                                                                       : "PROPERTY";
    out += '<';
    out += el;
    attr(out, "NAME", p.getName().toString().view());
    if (type.getType() == T::REFERENCE && !type.isArray())
    {
        if (!type.getRefClassName().empty())
            attr(out, "REFERENCECLASS", type.getRefClassName().view());
    }
    else
    {
        attr(out, "TYPE", xmlTypeName(type.getType()));
        embeddedAttr(out, type.getType());
        if (type.isArray() && type.getSize() > 0)
            attr(out, "ARRAYSIZE", std::to_string(type.getSize()));
        if (type.getType() == T::REFERENCE && !type.getRefClassName().empty())
            attr(out, "REFERENCECLASS", type.getRefClassName().view());
    }
    if (!p.getOriginClass().isNull())
        attr(out, "CLASSORIGIN", p.getOriginClass().toString().view());
    if (p.getPropagated()) attr(out, "PROPAGATED", "true");
    out += '>';
    encodeQualifiers(out, p.getQualifiers());
    encodeValueTo(out, v);
    out += "</";
    out += el;
    out += '>';
}

void encodeInstanceTo(std::string& out, const CIMInstance& inst)
{
    out += "<INSTANCE";
    attr(out, "CLASSNAME", inst.getClassName().view());
    out += '>';
    encodeQualifiers(out, inst.getQualifiers());
    for (const CIMProperty& p : inst.getProperties()) encodePropertyTo(out, p);
    out += "</INSTANCE>";
}

void encodeParameterTo(std::string& out, const CIMParameter& p)
{
    const CIMDataType& t = p.getDataType();
    const bool ref = t.getType() == T::REFERENCE;
    const char* el = ref ? (t.isArray() ? "PARAMETER.REFARRAY" : "PARAMETER.REFERENCE")
                         : (t.isArray() ? "PARAMETER.ARRAY" : "PARAMETER");
    out += '<';
    out += el;
    attr(out, "NAME", p.getName().toString().view());
    if (ref)
    {
        if (!t.getRefClassName().empty()) attr(out, "REFERENCECLASS", t.getRefClassName().view());
    }
    else
    {
        attr(out, "TYPE", xmlTypeName(t.getType()));
        embeddedAttr(out, t.getType());
    }
    if (t.isArray() && t.getSize() > 0) attr(out, "ARRAYSIZE", std::to_string(t.getSize()));
    out += '>';
    encodeQualifiers(out, p.getQualifiers());
    out += "</";
    out += el;
    out += '>';
}

void encodeClassTo(std::string& out, const CIMClass& cls)
{
    out += "<CLASS";
    attr(out, "NAME", cls.getName().view());
    if (!cls.getSuperClass().empty()) attr(out, "SUPERCLASS", cls.getSuperClass().view());
    out += '>';
    encodeQualifiers(out, cls.getQualifiers());
    for (const CIMProperty& p : cls.getAllProperties()) encodePropertyTo(out, p);
    for (const CIMMethod& m : cls.getAllMethods())
    {
        out += "<METHOD";
        attr(out, "NAME", m.getName().toString().view());
        if (!m.getReturnType().isNull())
            attr(out, "TYPE", xmlTypeName(m.getReturnType().getType()));
        if (!m.getOriginClass().isNull())
            attr(out, "CLASSORIGIN", m.getOriginClass().toString().view());
        if (m.getPropagated()) attr(out, "PROPAGATED", "true");
        out += '>';
        encodeQualifiers(out, m.getQualifiers());
        for (const CIMParameter& p : m.getParameters()) encodeParameterTo(out, p);
        out += "</METHOD>";
    }
    out += "</CLASS>";
}

void encodeLocalNamespace(std::string& out, const String& ns)
{
    out += "<LOCALNAMESPACEPATH>";
    const std::string_view s = ns.view();
    std::size_t start = 0;
    while (start <= s.size())
    {
        const std::size_t slash = s.find('/', start);
        const std::string_view part = s.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!part.empty())
        {
            out += "<NAMESPACE";
            attr(out, "NAME", part);
            out += "/>";
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    out += "</LOCALNAMESPACEPATH>";
}

void encodeNamespacePath(std::string& out, const CIMObjectPath& p)
{
    out += "<NAMESPACEPATH><HOST>";
    esc(out, p.getHost().empty() ? std::string_view("localhost") : p.getHost().view());
    out += "</HOST>";
    encodeLocalNamespace(out, p.getNameSpace());
    out += "</NAMESPACEPATH>";
}

void encodeKeyValue(std::string& out, const CIMValue& v)
{
    if (v.getType() == T::REFERENCE && !v.isArray())
    {
        encodeValueTo(out, v);
        return;
    }
    out += "<KEYVALUE";
    const CIMDataType t = v.getCIMDataType();
    if (v.getType() == T::BOOLEAN && !v.isArray())
    {
        attr(out, "VALUETYPE", "boolean");
        out += '>';
        out += v.toBool() ? "TRUE" : "FALSE";
    }
    else if (t.isNumericType() && !v.isArray())
    {
        attr(out, "VALUETYPE", "numeric");
        attr(out, "TYPE", CIMDataType::typeName(t.getType()));
        out += '>';
        esc(out, v.toString().view());
    }
    else
    {
        attr(out, "VALUETYPE", "string");
        if (!v.isNull() && t.getType() != T::STRING) attr(out, "TYPE", xmlTypeName(t.getType()));
        out += '>';
        if (!v.isNull()) esc(out, v.toString().view());
    }
    out += "</KEYVALUE>";
}

// INSTANCENAME: the class and keys only; namespace and host are never written.
void encodeInstanceName(std::string& out, const CIMObjectPath& p)
{
    out += "<INSTANCENAME";
    attr(out, "CLASSNAME", p.getClassName().view());
    out += '>';
    for (const CIMProperty& k : p.getKeys())
    {
        out += "<KEYBINDING";
        attr(out, "NAME", k.getName().toString().view());
        out += '>';
        encodeKeyValue(out, k.getValue());
        out += "</KEYBINDING>";
    }
    out += "</INSTANCENAME>";
}

// A path as INSTANCEPATH/CLASSPATH (with namespace), LOCAL... (local and a
// namespace) or INSTANCENAME/CLASSNAME (no namespace).
void encodePathTo(std::string& out, const CIMObjectPath& path, bool local)
{
    const bool hasNs = !path.getNameSpace().empty();
    if (path.isInstancePath())
    {
        if (!hasNs) return encodeInstanceName(out, path);
        out += local ? "<LOCALINSTANCEPATH>" : "<INSTANCEPATH>";
        if (local)
            encodeLocalNamespace(out, path.getNameSpace());
        else
            encodeNamespacePath(out, path);
        encodeInstanceName(out, path);
        out += local ? "</LOCALINSTANCEPATH>" : "</INSTANCEPATH>";
        return;
    }
    auto className = [&]
    {
        out += "<CLASSNAME";
        attr(out, "NAME", path.getClassName().view());
        out += "/>";
    };
    if (!hasNs) return className();
    out += local ? "<LOCALCLASSPATH>" : "<CLASSPATH>";
    if (local)
        encodeLocalNamespace(out, path.getNameSpace());
    else
        encodeNamespacePath(out, path);
    className();
    out += local ? "</LOCALCLASSPATH>" : "</CLASSPATH>";
}

void encodeQualifierTypeTo(std::string& out, const CIMQualifierType& qt)
{
    out += "<QUALIFIER.DECLARATION";
    attr(out, "NAME", qt.getName().toString().view());
    attr(out, "TYPE", xmlTypeName(qt.getDataType().getType()));
    if (qt.getDataType().isArray())
    {
        attr(out, "ISARRAY", "true");
        if (qt.getDataType().getSize() > 0)
            attr(out, "ARRAYSIZE", std::to_string(qt.getDataType().getSize()));
    }
    if (qt.hasFlavor(CIMFlavor::DISABLEOVERRIDE)) attr(out, "OVERRIDABLE", "false");
    if (qt.hasFlavor(CIMFlavor::RESTRICTED)) attr(out, "TOSUBCLASS", "false");
    if (qt.hasFlavor(CIMFlavor::TRANSLATE)) attr(out, "TRANSLATABLE", "true");
    out += '>';
    if (!qt.getScopes().empty())
    {
        out += "<SCOPE";
        static const std::pair<CIMScope::Scope, const char*> names[] = {
            {CIMScope::CLASS, "CLASS"},          {CIMScope::ASSOCIATION, "ASSOCIATION"},
            {CIMScope::REFERENCE, "REFERENCE"},  {CIMScope::PROPERTY, "PROPERTY"},
            {CIMScope::METHOD, "METHOD"},        {CIMScope::PARAMETER, "PARAMETER"},
            {CIMScope::INDICATION, "INDICATION"}};
        for (const auto& [scope, name] : names)
            if (qt.hasScope(CIMScope(scope))) attr(out, name, "true");
        out += "/>";
    }
    encodeValueTo(out, qt.getDefaultValue());
    out += "</QUALIFIER.DECLARATION>";
}

// ---------------------------------------------------------------------------
// Decoding

bool isTrueText(const String& s) { return detail::iequals(detail::trimView(s.view()), "true"); }

CIMDataType::Type typeFromAttr(const XMLNode& n, const char* attrName = "TYPE")
{
    const String& t = n.getAttributeRef(attrName);
    const String& embedded = n.getAttributeRef("EmbeddedObject").empty()
                                 ? n.getAttributeRef("EMBEDDEDOBJECT")
                                 : n.getAttributeRef("EmbeddedObject");
    if (detail::iequals(embedded.view(), "instance")) return T::EMBEDDEDINSTANCE;
    if (detail::iequals(embedded.view(), "object")) return T::EMBEDDEDCLASS;
    if (t.empty()) return T::NULLTYPE;
    const CIMDataType::Type r = CIMDataType::strToSimpleType(t);
    if (r == T::NULLTYPE)
        WBEM_XML_INVALID(String("Unknown CIM type \"" + t + "\" on <" + n.getName() + ">"));
    return r;
}

CIMValue scalarFromText(const String& text, CIMDataType::Type t);

CIMValue scalarFromValueNode(const XMLNode& v, CIMDataType::Type t)
{
    if (t == T::EMBEDDEDINSTANCE || t == T::EMBEDDEDCLASS)
    {
        XMLNode el = v.getChild();
        if (el.isNull())
        {
            const String text = v.getText();
            if (detail::trimView(text.view()).empty()) return CIMValue();
            try
            {
                el = XMLParserDOM::parse(text);
            }
            catch (const DOMException& e)
            {
                WBEM_XML_INVALID(String(std::string("Bad embedded object: ") + e.getMessage()));
            }
        }
        if (el.getName() == "INSTANCE") return CIMValue(CIMXML::decodeInstance(el));
        if (el.getName() == "CLASS") return CIMValue(CIMXML::decodeClass(el));
        WBEM_XML_INVALID(
            String("Embedded object must be INSTANCE or CLASS, found <" + el.getName() + ">"));
    }
    return scalarFromText(v.getTextRef(), t);
}

CIMValue scalarFromText(const String& text, CIMDataType::Type t)
{
    if (t == T::NULLTYPE || t == T::STRING) return CIMValue(text);
    try
    {
        return CIMValue::createSimpleValue(CIMDataType(t), text);
    }
    catch (const ValueCastException& e)
    {
        WBEM_XML_INVALID(String(e.getMessage()));
    }
}

template <class A>
void pushAll(A& arr, const CIMValueArray& elems)
{
    for (const CIMValue& e : elems)
    {
        typename A::value_type x;
        e.get(x);
        arr.push_back(x);
    }
}

CIMValue joinArray(CIMDataType::Type t, const CIMValueArray& elems)
{
    switch (t)
    {
#define WBEM_JOIN(TYPE, ARR) \
    case T::TYPE:            \
    {                        \
        ARR a;               \
        pushAll(a, elems);   \
        return CIMValue(a);  \
    }
        WBEM_JOIN(UINT8, UInt8Array)
        WBEM_JOIN(SINT8, Int8Array)
        WBEM_JOIN(UINT16, UInt16Array)
        WBEM_JOIN(SINT16, Int16Array)
        WBEM_JOIN(UINT32, UInt32Array)
        WBEM_JOIN(SINT32, Int32Array)
        WBEM_JOIN(UINT64, UInt64Array)
        WBEM_JOIN(SINT64, Int64Array)
        WBEM_JOIN(REAL32, Real32Array)
        WBEM_JOIN(REAL64, Real64Array)
        WBEM_JOIN(CHAR16, Char16Array)
        WBEM_JOIN(DATETIME, CIMDateTimeArray)
        WBEM_JOIN(REFERENCE, CIMObjectPathArray)
        WBEM_JOIN(EMBEDDEDINSTANCE, CIMInstanceArray)
        WBEM_JOIN(EMBEDDEDCLASS, CIMClassArray)
#undef WBEM_JOIN
        case T::BOOLEAN:
        {
            BoolArray a;
            for (const CIMValue& e : elems) a.push_back(e.toBool());
            return CIMValue(a);
        }
        default:
        {
            StringArray a;
            pushAll(a, elems);
            return CIMValue(a);
        }
    }
}

CIMValue decodeValueNode(const XMLNode& n, CIMDataType::Type t)
{
    const String& name = n.getName();
    if (name == "VALUE") return scalarFromValueNode(n, t);
    if (name == "VALUE.ARRAY")
    {
        CIMValueArray elems;
        for (XMLNode v = n.getChild(); !v.isNull(); v = v.getNext())
        {
            if (v.getName() == "VALUE.NULL")
                WBEM_XML_INVALID("Null array elements are not supported");
            if (v.getName() != "VALUE")
                WBEM_XML_INVALID(
                    String("<VALUE> expected in <VALUE.ARRAY>, found <" + v.getName() + ">"));
            CIMValue e = scalarFromValueNode(v, t);
            if (e.isNull()) WBEM_XML_INVALID("Empty embedded object in an array");
            elems.push_back(e);
        }
        return joinArray(t == T::NULLTYPE ? T::STRING : t, elems);
    }
    if (name == "VALUE.REFERENCE") return CIMValue(CIMXML::decodeObjectPath(n.getChild()));
    if (name == "VALUE.REFARRAY")
    {
        CIMObjectPathArray a;
        for (XMLNode v = n.getChild(); !v.isNull(); v = v.getNext())
            a.push_back(CIMXML::decodeObjectPath(v));
        return CIMValue(a);
    }
    WBEM_XML_INVALID(String("A value element expected, found <" + name + ">"));
}

bool isValueElement(const String& n)
{
    return n == "VALUE" || n == "VALUE.ARRAY" || n == "VALUE.REFERENCE" || n == "VALUE.REFARRAY";
}

void readFlavors(const XMLNode& n, CIMQualifier& q)
{
    if (n.hasAttribute("OVERRIDABLE") && !isTrueText(n.getAttributeRef("OVERRIDABLE")))
        q.addFlavor(CIMFlavor::DISABLEOVERRIDE);
    if (n.hasAttribute("TOSUBCLASS") && !isTrueText(n.getAttributeRef("TOSUBCLASS")))
        q.addFlavor(CIMFlavor::RESTRICTED);
    if (isTrueText(n.getAttributeRef("TRANSLATABLE"))) q.addFlavor(CIMFlavor::TRANSLATE);
}

CIMQualifier decodeQualifier(const XMLNode& n)
{
    const String& name = n.getAttributeRef("NAME");
    if (name.empty()) WBEM_XML_INVALID("<QUALIFIER> without NAME");
    CIMQualifier q{CIMName(name)};
    const CIMDataType::Type t = typeFromAttr(n);
    XMLNode v = n.getChild();
    if (!v.isNull()) q.setValue(decodeValueNode(v, t));
    q.setPropagated(isTrueText(n.getAttributeRef("PROPAGATED")));
    readFlavors(n, q);
    return q;
}

// Reads leading QUALIFIER children; returns the first other child.
XMLNode readQualifiers(XMLNode c, CIMQualifierArray& out)
{
    for (; !c.isNull() && c.getName() == "QUALIFIER"; c = c.getNext())
        out.push_back(decodeQualifier(c));
    return c;
}

CIMProperty decodeProperty(const XMLNode& n)
{
    const String& el = n.getName();
    const String& name = n.getAttributeRef("NAME");
    if (name.empty()) WBEM_XML_INVALID(String("<" + el + "> without NAME"));
    CIMDataType type;
    if (el == "PROPERTY.REFERENCE")
    {
        type = CIMDataType(CIMName(n.getAttributeRef("REFERENCECLASS")));
    }
    else
    {
        CIMDataType::Type t = typeFromAttr(n);
        if (t == T::NULLTYPE)
            WBEM_XML_INVALID(String("<" + el + " NAME=\"" + name + "\"> without TYPE"));
        Int32 size = CIMDataType::SIZE_SINGLE;
        if (el == "PROPERTY.ARRAY")
        {
            size = CIMDataType::SIZE_UNLIMITED;
            const String as = n.getAttributeRef("ARRAYSIZE");
            if (!as.empty())
            {
                try
                {
                    size = static_cast<Int32>(as.toUInt32());
                }
                catch (const base::StringConversionException&)
                {
                    WBEM_XML_INVALID(String("Bad ARRAYSIZE \"" + as + "\""));
                }
            }
        }
        type = t == T::REFERENCE ? CIMDataType(CIMName(n.getAttributeRef("REFERENCECLASS")), size)
                                 : CIMDataType(t, size);
    }
    CIMProperty p(CIMName(name), type);
    CIMQualifierArray qs;
    XMLNode c = readQualifiers(n.getChild(), qs);
    p.setQualifiers(qs);
    if (!c.isNull())
    {
        if (!isValueElement(c.getName()))
            WBEM_XML_INVALID(String("Unexpected <" + c.getName() + "> in <" + el + ">"));
        CIMValue v = decodeValueNode(c, type.getType());
        if (!v.isNull() && type.isArray() != v.isArray())
            WBEM_XML_INVALID(String("Value of property " + name + " does not match its arrayness"));
        p.setValue(v);
    }
    const String& origin = n.getAttributeRef("CLASSORIGIN");
    if (!origin.empty()) p.setOriginClass(CIMName(origin));
    p.setPropagated(isTrueText(n.getAttributeRef("PROPAGATED")));
    return p;
}

bool isPropertyElement(const String& n)
{
    return n == "PROPERTY" || n == "PROPERTY.ARRAY" || n == "PROPERTY.REFERENCE";
}

CIMParameter decodeParameter(const XMLNode& n)
{
    const String& el = n.getName();
    CIMParameter p{CIMName(n.getAttributeRef("NAME"))};
    if (p.isNull()) WBEM_XML_INVALID(String("<" + el + "> without NAME"));
    const bool isArray = el == "PARAMETER.ARRAY" || el == "PARAMETER.REFARRAY";
    const Int32 size = isArray ? CIMDataType::SIZE_UNLIMITED : CIMDataType::SIZE_SINGLE;
    if (el == "PARAMETER.REFERENCE" || el == "PARAMETER.REFARRAY")
        p.setDataType(CIMDataType(CIMName(n.getAttributeRef("REFERENCECLASS")), size));
    else if (el == "PARAMETER" || el == "PARAMETER.ARRAY")
        p.setDataType(CIMDataType(typeFromAttr(n), size));
    else
        WBEM_XML_INVALID(String("Unexpected <" + el + "> in <METHOD>"));
    CIMQualifierArray qs;
    readQualifiers(n.getChild(), qs);
    p.setQualifiers(qs);
    return p;
}

std::string decodeLocalNamespace(const XMLNode& n)
{
    std::string ns;
    for (XMLNode c = n.getChild(); !c.isNull(); c = c.getNext())
    {
        if (c.getName() != "NAMESPACE")
            WBEM_XML_INVALID(String("<NAMESPACE> expected, found <" + c.getName() + ">"));
        if (!ns.empty()) ns += '/';
        ns += c.getAttributeRef("NAME").view();
    }
    return ns;
}

CIMValue decodeKeyValue(const XMLNode& kv)
{
    const String& vt = kv.getAttributeRef("VALUETYPE");
    const String& text = kv.getTextRef();
    const String& typeAttr = kv.getAttributeRef("TYPE");
    if (!typeAttr.empty())
    {
        const CIMDataType::Type t = CIMDataType::strToSimpleType(typeAttr);
        if (t != T::NULLTYPE) return scalarFromText(text, t);
    }
    if (vt.empty() || vt == "string") return CIMValue(text);
    if (vt == "boolean") return scalarFromText(text, T::BOOLEAN);
    if (vt == "numeric")
    {
        const std::string_view s = detail::trimView(text.view());
        if (s.find_first_of(".eE") != std::string_view::npos &&
            s.find("0x") == std::string_view::npos)
            return scalarFromText(text, T::REAL64);
        return scalarFromText(text, !s.empty() && s[0] == '-' ? T::SINT64 : T::UINT64);
    }
    WBEM_XML_INVALID(String("Bad VALUETYPE \"" + vt + "\""));
}

CIMObjectPath decodeInstanceNameNode(const XMLNode& n)
{
    CIMObjectPath p{CIMName(n.getAttributeRef("CLASSNAME"))};
    if (p.isNull()) WBEM_XML_INVALID("<INSTANCENAME> without CLASSNAME");
    for (XMLNode kb = n.getChild(); !kb.isNull(); kb = kb.getNext())
    {
        if (kb.getName() == "KEYVALUE" || kb.getName() == "VALUE.REFERENCE")
        {
            // A single unnamed key (DSP0201 allows it); named after nothing.
            WBEM_XML_INVALID("Unnamed key values are not supported");
        }
        if (kb.getName() != "KEYBINDING")
            WBEM_XML_INVALID(String("<KEYBINDING> expected, found <" + kb.getName() + ">"));
        const String& name = kb.getAttributeRef("NAME");
        if (name.empty()) WBEM_XML_INVALID("<KEYBINDING> without NAME");
        const XMLNode v = kb.getChild();
        if (v.isNull())
            WBEM_XML_INVALID(String("<KEYBINDING NAME=\"" + name + "\"> without a value"));
        if (v.getName() == "KEYVALUE")
            p.setKeyValue(CIMName(name), decodeKeyValue(v));
        else if (v.getName() == "VALUE.REFERENCE")
            p.setKeyValue(CIMName(name), CIMValue(CIMXML::decodeObjectPath(v.getChild())));
        else
            WBEM_XML_INVALID(String("Unexpected <" + v.getName() + "> in <KEYBINDING>"));
    }
    return p;
}

XMLNode parseElement(const String& xml)
{
    try
    {
        XMLNode n = XMLParserDOM::parse(xml);
        if (n.isNull()) WBEM_XML_INVALID("Empty CIM-XML text");
        return n;
    }
    catch (const DOMException& e)
    {
        throw CIMXMLException(__FILE__, __LINE__, CIMXMLException::NOT_WELL_FORMED, e.getMessage());
    }
}

// ---------------------------------------------------------------------------
// Messages

struct OpName
{
    Req::EOperation op;
    const char* name;
};
const OpName kOps[] = {
    {Req::GET_CLASS, "GetClass"},
    {Req::ENUMERATE_CLASSES, "EnumerateClasses"},
    {Req::ENUMERATE_CLASS_NAMES, "EnumerateClassNames"},
    {Req::GET_INSTANCE, "GetInstance"},
    {Req::ENUMERATE_INSTANCES, "EnumerateInstances"},
    {Req::ENUMERATE_INSTANCE_NAMES, "EnumerateInstanceNames"},
    {Req::CREATE_INSTANCE, "CreateInstance"},
    {Req::MODIFY_INSTANCE, "ModifyInstance"},
    {Req::DELETE_INSTANCE, "DeleteInstance"},
    {Req::EXEC_QUERY, "ExecQuery"},
    {Req::CREATE_CLASS, "CreateClass"},
    {Req::MODIFY_CLASS, "ModifyClass"},
    {Req::DELETE_CLASS, "DeleteClass"},
    {Req::GET_QUALIFIER, "GetQualifier"},
    {Req::SET_QUALIFIER, "SetQualifier"},
    {Req::DELETE_QUALIFIER, "DeleteQualifier"},
    {Req::ENUMERATE_QUALIFIERS, "EnumerateQualifiers"},
    {Req::INVOKE_METHOD, ""},
    {Req::EXPORT_INDICATION, "ExportIndication"},
};

const char* opName(Req::EOperation op)
{
    for (const OpName& o : kOps)
        if (o.op == op) return o.name;
    return "";
}

const char* kHeader =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<CIM CIMVERSION=\"2.0\" "
    "DTDVERSION=\"2.0\"><MESSAGE";
const char* kTrailer = "</MESSAGE></CIM>\n";

void boolParam(std::string& out, const char* name, bool v)
{
    out += "<IPARAMVALUE";
    attr(out, "NAME", name);
    out += v ? "><VALUE>TRUE</VALUE></IPARAMVALUE>" : "><VALUE>FALSE</VALUE></IPARAMVALUE>";
}

void stringParam(std::string& out, const char* name, const String& v)
{
    out += "<IPARAMVALUE";
    attr(out, "NAME", name);
    out += "><VALUE>";
    esc(out, v.view());
    out += "</VALUE></IPARAMVALUE>";
}

void classNameParam(std::string& out, const String& cls)
{
    out += "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME";
    attr(out, "NAME", cls.view());
    out += "/></IPARAMVALUE>";
}

void propertyListParam(std::string& out, const Req& r)
{
    if (!r.hasPropertyList) return;
    out += "<IPARAMVALUE NAME=\"PropertyList\"><VALUE.ARRAY>";
    for (const String& p : r.propertyList)
    {
        out += "<VALUE>";
        esc(out, p.view());
        out += "</VALUE>";
    }
    out += "</VALUE.ARRAY></IPARAMVALUE>";
}

void namedInstance(std::string& out, const CIMObjectPath& name, const CIMInstance& inst)
{
    out += "<VALUE.NAMEDINSTANCE>";
    encodeInstanceName(out, name.isInstancePath() ? name : CIMObjectPath(String(), inst));
    encodeInstanceTo(out, inst);
    out += "</VALUE.NAMEDINSTANCE>";
}

void paramValue(std::string& out, const char* el, const CIMParamValue& pv)
{
    out += '<';
    out += el;
    attr(out, "NAME", pv.getName().view());
    const CIMValue& v = pv.getValue();
    if (!v.isNull())
    {
        if (v.getType() == T::REFERENCE)
            attr(out, "PARAMTYPE", "reference");
        else
            attr(out, "PARAMTYPE", xmlTypeName(v.getType()));
        embeddedAttr(out, v.getType());
    }
    out += '>';
    encodeValueTo(out, v);
    out += "</";
    out += el;
    out += '>';
}

CIMParamValue decodeParamValue(const XMLNode& n)
{
    const String& name = n.getAttributeRef("NAME");
    if (name.empty()) WBEM_XML_INVALID(String("<" + n.getName() + "> without NAME"));
    const XMLNode v = n.getChild();
    if (v.isNull()) return CIMParamValue(CIMName(name));
    CIMDataType::Type t = typeFromAttr(n, "PARAMTYPE");
    const String vn = v.getName();
    if (vn == "INSTANCE") return CIMParamValue(CIMName(name), CIMValue(CIMXML::decodeInstance(v)));
    if (vn == "CLASS") return CIMParamValue(CIMName(name), CIMValue(CIMXML::decodeClass(v)));
    if (vn == "INSTANCENAME" || vn == "CLASSNAME")
        return CIMParamValue(CIMName(name), CIMValue(CIMXML::decodeObjectPath(v)));
    return CIMParamValue(CIMName(name), decodeValueNode(v, t));
}

bool boolValueOf(const XMLNode& ip)
{
    const XMLNode v = ip.getChild();
    if (v.isNull() || v.getName() != "VALUE")
        WBEM_XML_INVALID(String("<VALUE> expected in <IPARAMVALUE NAME=\"" +
                                ip.getAttributeRef("NAME") + "\">"));
    const std::string_view t = detail::trimView(v.getText().view());
    if (detail::iequals(t, "true")) return true;
    if (detail::iequals(t, "false")) return false;
    WBEM_XML_INVALID(
        String("Boolean expected in <IPARAMVALUE NAME=\"" + ip.getAttributeRef("NAME") + "\">"));
}

String stringValueOf(const XMLNode& ip)
{
    const XMLNode v = ip.getChild();
    if (v.isNull()) return String();
    if (v.getName() != "VALUE")
        WBEM_XML_INVALID(String("<VALUE> expected in <IPARAMVALUE>, found <" + v.getName() + ">"));
    return v.getText();
}

String classNameOf(const XMLNode& ip)
{
    const XMLNode v = ip.getChild();
    if (v.isNull()) return String();
    if (v.getName() != "CLASSNAME")
        WBEM_XML_INVALID(String("<CLASSNAME> expected, found <" + v.getName() + ">"));
    return v.getAttributeRef("NAME");
}

XMLNode childNamed(const XMLNode& n, const char* name)
{
    const XMLNode c = n.getChild();
    if (c.isNull() || c.getName() != name)
        WBEM_XML_INVALID(
            String(std::string("<") + name + "> expected in <" + n.getName().toStdString() + ">"));
    return c;
}

// The MESSAGE element of a CIM document; checks the envelope.
XMLNode messageOf(const String& xml)
{
    const XMLNode cim = parseElement(xml);
    if (cim.getName() != "CIM")
        WBEM_XML_INVALID(String("<CIM> expected, found <" + cim.getName() + ">"));
    const String cimVersion = cim.getAttributeRef("CIMVERSION");
    if (!cimVersion.empty() && !cimVersion.startsWith("2."))
        WBEM_XML_INVALID(String("Unsupported CIMVERSION \"" + cimVersion + "\""));
    const XMLNode msg = childNamed(cim, "MESSAGE");
    return msg;
}

}  // namespace

// ---------------------------------------------------------------------------
// Object level API

namespace CIMXML
{

String encodeInstance(const CIMInstance& inst)
{
    std::string out;
    encodeInstanceTo(out, inst);
    return String(std::move(out));
}

String encodeClass(const CIMClass& cls)
{
    std::string out;
    encodeClassTo(out, cls);
    return String(std::move(out));
}

String encodeQualifierType(const CIMQualifierType& qt)
{
    std::string out;
    encodeQualifierTypeTo(out, qt);
    return String(std::move(out));
}

String encodeObjectPath(const CIMObjectPath& path)
{
    std::string out;
    encodePathTo(out, path, path.getHost().empty());
    return String(std::move(out));
}

String encodeValue(const CIMValue& value)
{
    std::string out;
    encodeValueTo(out, value);
    return String(std::move(out));
}

CIMInstance parseInstance(const String& xml) { return decodeInstance(parseElement(xml)); }
CIMClass parseClass(const String& xml) { return decodeClass(parseElement(xml)); }
CIMQualifierType parseQualifierType(const String& xml)
{
    return decodeQualifierType(parseElement(xml));
}
CIMObjectPath parseObjectPath(const String& xml) { return decodeObjectPath(parseElement(xml)); }

CIMInstance decodeInstance(const XMLNode& n)
{
    if (n.getName() != "INSTANCE")
        WBEM_XML_INVALID(String("<INSTANCE> expected, found <" + n.getName() + ">"));
    CIMInstance inst{CIMName(n.getAttributeRef("CLASSNAME"))};
    CIMQualifierArray qs;
    XMLNode c = readQualifiers(n.getChild(), qs);
    if (!qs.empty()) inst.setQualifiers(qs);
    CIMPropertyArray props;
    for (; !c.isNull(); c = c.getNext())
    {
        if (!isPropertyElement(c.getName()))
            WBEM_XML_INVALID(String("Unexpected <" + c.getName() + "> in <INSTANCE>"));
        props.push_back(decodeProperty(c));
    }
    inst.setProperties(props);
    return inst;
}

CIMClass decodeClass(const XMLNode& n)
{
    if (n.getName() != "CLASS")
        WBEM_XML_INVALID(String("<CLASS> expected, found <" + n.getName() + ">"));
    CIMClass cls{CIMName(n.getAttributeRef("NAME"))};
    if (cls.getName().empty()) WBEM_XML_INVALID("<CLASS> without NAME");
    cls.setSuperClass(CIMName(n.getAttributeRef("SUPERCLASS")));
    CIMQualifierArray qs;
    XMLNode c = readQualifiers(n.getChild(), qs);
    cls.setQualifiers(qs);
    CIMPropertyArray props;
    for (; !c.isNull() && isPropertyElement(c.getName()); c = c.getNext())
        props.push_back(decodeProperty(c));
    cls.setProperties(props);
    for (; !c.isNull(); c = c.getNext())
    {
        if (c.getName() != "METHOD")
            WBEM_XML_INVALID(String("Unexpected <" + c.getName() + "> in <CLASS>"));
        CIMMethod m{CIMName(c.getAttributeRef("NAME"))};
        if (m.isNull()) WBEM_XML_INVALID("<METHOD> without NAME");
        m.setReturnType(CIMDataType(typeFromAttr(c)));
        CIMQualifierArray mq;
        XMLNode p = readQualifiers(c.getChild(), mq);
        m.setQualifiers(mq);
        for (; !p.isNull(); p = p.getNext()) m.addParameter(decodeParameter(p));
        const String& origin = c.getAttributeRef("CLASSORIGIN");
        if (!origin.empty()) m.setOriginClass(CIMName(origin));
        m.setPropagated(isTrueText(c.getAttributeRef("PROPAGATED")));
        cls.addMethod(m);
    }
    return cls;
}

CIMQualifierType decodeQualifierType(const XMLNode& n)
{
    if (n.getName() != "QUALIFIER.DECLARATION")
        WBEM_XML_INVALID(String("<QUALIFIER.DECLARATION> expected, found <" + n.getName() + ">"));
    CIMQualifierType qt{CIMName(n.getAttributeRef("NAME"))};
    if (qt.isNull()) WBEM_XML_INVALID("<QUALIFIER.DECLARATION> without NAME");
    const CIMDataType::Type t = typeFromAttr(n);
    Int32 size = isTrueText(n.getAttributeRef("ISARRAY")) ? CIMDataType::SIZE_UNLIMITED
                                                          : CIMDataType::SIZE_SINGLE;
    if (size != CIMDataType::SIZE_SINGLE && !n.getAttributeRef("ARRAYSIZE").empty())
    {
        try
        {
            size = static_cast<Int32>(n.getAttributeRef("ARRAYSIZE").toUInt32());
        }
        catch (const base::StringConversionException&)
        {
            WBEM_XML_INVALID("Bad ARRAYSIZE");
        }
    }
    qt.setDataType(CIMDataType(t == T::NULLTYPE ? T::STRING : t, size));
    CIMQualifier flavors("x");
    readFlavors(n, flavors);
    for (const CIMFlavor& f : flavors.getFlavors()) qt.addFlavor(f);
    for (XMLNode c = n.getChild(); !c.isNull(); c = c.getNext())
    {
        if (c.getName() == "SCOPE")
        {
            static const std::pair<CIMScope::Scope, const char*> names[] = {
                {CIMScope::CLASS, "CLASS"},          {CIMScope::ASSOCIATION, "ASSOCIATION"},
                {CIMScope::REFERENCE, "REFERENCE"},  {CIMScope::PROPERTY, "PROPERTY"},
                {CIMScope::METHOD, "METHOD"},        {CIMScope::PARAMETER, "PARAMETER"},
                {CIMScope::INDICATION, "INDICATION"}};
            for (const auto& [scope, name] : names)
                if (isTrueText(c.getAttributeRef(name))) qt.addScope(CIMScope(scope));
        }
        else if (isValueElement(c.getName()))
        {
            qt.setDefaultValue(decodeValueNode(c, qt.getDataType().getType()));
        }
        else
        {
            WBEM_XML_INVALID(String("Unexpected <" + c.getName() + "> in <QUALIFIER.DECLARATION>"));
        }
    }
    return qt;
}

CIMObjectPath decodeObjectPath(const XMLNode& n)
{
    if (n.isNull()) WBEM_XML_INVALID("An object path element is missing");
    const String& name = n.getName();
    if (name == "INSTANCENAME") return decodeInstanceNameNode(n);
    if (name == "CLASSNAME")
    {
        CIMObjectPath p{CIMName(n.getAttributeRef("NAME"))};
        if (p.isNull()) WBEM_XML_INVALID("<CLASSNAME> without NAME");
        return p;
    }
    if (name == "VALUE.REFERENCE") return decodeObjectPath(n.getChild());
    if (name == "LOCALINSTANCEPATH" || name == "LOCALCLASSPATH")
    {
        const XMLNode ns = childNamed(n, "LOCALNAMESPACEPATH");
        CIMObjectPath p = decodeObjectPath(ns.getNext());
        p.setNameSpace(String(decodeLocalNamespace(ns)));
        return p;
    }
    if (name == "INSTANCEPATH" || name == "CLASSPATH")
    {
        const XMLNode nsp = childNamed(n, "NAMESPACEPATH");
        const XMLNode host = childNamed(nsp, "HOST");
        const XMLNode local = host.getNext();
        if (local.isNull() || local.getName() != "LOCALNAMESPACEPATH")
            WBEM_XML_INVALID("<LOCALNAMESPACEPATH> expected");
        CIMObjectPath p = decodeObjectPath(nsp.getNext());
        p.setNameSpace(String(decodeLocalNamespace(local)));
        // The host this library writes for a path without one.
        if (host.getText() != "localhost") p.setHost(host.getText());
        return p;
    }
    WBEM_XML_INVALID(String("An object path element expected, found <" + name + ">"));
}

CIMValue decodeValue(const XMLNode& node, const CIMDataType& type)
{
    return decodeValueNode(node, type.getType());
}

}  // namespace CIMXML

// ---------------------------------------------------------------------------
// Requests

String CIMXMLRequest::operationName() const
{
    if (operation == INVOKE_METHOD) return methodName;
    return opName(operation);
}

bool CIMXMLRequest::operationFromName(const String& name, EOperation& op)
{
    for (const OpName& o : kOps)
        if (o.name[0] && detail::iequals(name.view(), o.name))
        {
            op = o.op;
            return true;
        }
    return false;
}

String CIMXMLRequest::encode() const
{
    std::string out = kHeader;
    attr(out, "ID", messageId.view());
    out += " PROTOCOLVERSION=\"1.0\">";
    if (operation == EXPORT_INDICATION)
    {
        out +=
            "<SIMPLEEXPREQ><EXPMETHODCALL NAME=\"ExportIndication\"><EXPPARAMVALUE "
            "NAME=\"NewIndication\">";
        encodeInstanceTo(out, instance);
        out += "</EXPPARAMVALUE></EXPMETHODCALL></SIMPLEEXPREQ>";
        out += kTrailer;
        return String(std::move(out));
    }
    out += "<SIMPLEREQ>";
    if (operation == INVOKE_METHOD)
    {
        out += "<METHODCALL";
        attr(out, "NAME", methodName.view());
        out += '>';
        CIMObjectPath target(objectPath);
        if (target.getNameSpace().empty()) target.setNameSpace(nameSpace);
        target.setHost(String());
        encodePathTo(out, target, true);
        for (const CIMParamValue& p : params) paramValue(out, "PARAMVALUE", p);
        out += "</METHODCALL></SIMPLEREQ>";
        out += kTrailer;
        return String(std::move(out));
    }
    out += "<IMETHODCALL";
    attr(out, "NAME", opName(operation));
    out += '>';
    encodeLocalNamespace(out, nameSpace);
    auto instanceNameParam = [&](const char* pname, const CIMObjectPath& p)
    {
        out += "<IPARAMVALUE";
        attr(out, "NAME", pname);
        out += '>';
        encodeInstanceName(out, p);
        out += "</IPARAMVALUE>";
    };
    switch (operation)
    {
        case GET_CLASS:
            classNameParam(out, className);
            boolParam(out, "LocalOnly", localOnly);
            boolParam(out, "IncludeQualifiers", includeQualifiers);
            boolParam(out, "IncludeClassOrigin", includeClassOrigin);
            propertyListParam(out, *this);
            break;
        case ENUMERATE_CLASSES:
            if (!className.empty()) classNameParam(out, className);
            boolParam(out, "DeepInheritance", deepInheritance);
            boolParam(out, "LocalOnly", localOnly);
            boolParam(out, "IncludeQualifiers", includeQualifiers);
            boolParam(out, "IncludeClassOrigin", includeClassOrigin);
            break;
        case ENUMERATE_CLASS_NAMES:
            if (!className.empty()) classNameParam(out, className);
            boolParam(out, "DeepInheritance", deepInheritance);
            break;
        case GET_INSTANCE:
            instanceNameParam("InstanceName", instanceName);
            boolParam(out, "LocalOnly", localOnly);
            boolParam(out, "IncludeQualifiers", includeQualifiers);
            boolParam(out, "IncludeClassOrigin", includeClassOrigin);
            propertyListParam(out, *this);
            break;
        case ENUMERATE_INSTANCES:
            classNameParam(out, className);
            boolParam(out, "LocalOnly", localOnly);
            boolParam(out, "DeepInheritance", deepInheritance);
            boolParam(out, "IncludeQualifiers", includeQualifiers);
            boolParam(out, "IncludeClassOrigin", includeClassOrigin);
            propertyListParam(out, *this);
            break;
        case ENUMERATE_INSTANCE_NAMES:
            classNameParam(out, className);
            break;
        case CREATE_INSTANCE:
            out += "<IPARAMVALUE NAME=\"NewInstance\">";
            encodeInstanceTo(out, instance);
            out += "</IPARAMVALUE>";
            break;
        case MODIFY_INSTANCE:
            out += "<IPARAMVALUE NAME=\"ModifiedInstance\">";
            namedInstance(out, instanceName, instance);
            out += "</IPARAMVALUE>";
            boolParam(out, "IncludeQualifiers", includeQualifiers);
            propertyListParam(out, *this);
            break;
        case DELETE_INSTANCE:
            instanceNameParam("InstanceName", instanceName);
            break;
        case EXEC_QUERY:
            stringParam(out, "QueryLanguage", queryLanguage);
            stringParam(out, "Query", query);
            break;
        case CREATE_CLASS:
        case MODIFY_CLASS:
            out += operation == CREATE_CLASS ? "<IPARAMVALUE NAME=\"NewClass\">"
                                             : "<IPARAMVALUE NAME=\"ModifiedClass\">";
            encodeClassTo(out, cimClass);
            out += "</IPARAMVALUE>";
            break;
        case DELETE_CLASS:
            classNameParam(out, className);
            break;
        case GET_QUALIFIER:
        case DELETE_QUALIFIER:
            stringParam(out, "QualifierName", qualifierName);
            break;
        case SET_QUALIFIER:
            out += "<IPARAMVALUE NAME=\"QualifierDeclaration\">";
            encodeQualifierTypeTo(out, qualifierType);
            out += "</IPARAMVALUE>";
            break;
        case ENUMERATE_QUALIFIERS:
            break;
        default:
            break;
    }
    out += "</IMETHODCALL></SIMPLEREQ>";
    out += kTrailer;
    return String(std::move(out));
}

CIMXMLRequest CIMXMLRequest::parse(const String& xml)
{
    const XMLNode msg = messageOf(xml);
    CIMXMLRequest r;
    r.messageId = msg.getAttributeRef("ID");
    const XMLNode simple = msg.getChild();
    if (simple.isNull()) WBEM_XML_INVALID("Empty <MESSAGE>");
    if (simple.getName() == "MULTIREQ" || simple.getName() == "MULTIEXPREQ")
        throw CIMXMLException(__FILE__, __LINE__, CIMXMLException::UNSUPPORTED_OPERATION,
                              "Multiple requests in one message are not supported");
    if (simple.getName() == "SIMPLEEXPREQ")
    {
        const XMLNode call = childNamed(simple, "EXPMETHODCALL");
        if (!detail::iequals(call.getAttributeRef("NAME").view(), "ExportIndication"))
            throw CIMXMLException(
                __FILE__, __LINE__, CIMXMLException::UNSUPPORTED_OPERATION,
                String("Unsupported export method \"" + call.getAttributeRef("NAME") + "\""));
        r.operation = EXPORT_INDICATION;
        for (XMLNode p = call.getChild(); !p.isNull(); p = p.getNext())
        {
            if (p.getName() != "EXPPARAMVALUE")
                WBEM_XML_INVALID(String("Unexpected <" + p.getName() + "> in <EXPMETHODCALL>"));
            if (detail::iequals(p.getAttributeRef("NAME").view(), "NewIndication"))
                r.instance = CIMXML::decodeInstance(childNamed(p, "INSTANCE"));
        }
        if (r.instance.isNull()) WBEM_XML_INVALID("ExportIndication without NewIndication");
        return r;
    }
    if (simple.getName() != "SIMPLEREQ")
        WBEM_XML_INVALID(String("<SIMPLEREQ> expected, found <" + simple.getName() + ">"));
    const XMLNode call = simple.getChild();
    if (call.isNull()) WBEM_XML_INVALID("Empty <SIMPLEREQ>");
    if (call.getName() == "METHODCALL")
    {
        r.operation = INVOKE_METHOD;
        r.methodName = call.getAttributeRef("NAME");
        XMLNode c = call.getChild();
        if (c.isNull() || (c.getName() != "LOCALINSTANCEPATH" && c.getName() != "LOCALCLASSPATH"))
            WBEM_XML_INVALID("<LOCALINSTANCEPATH> or <LOCALCLASSPATH> expected in <METHODCALL>");
        r.objectPath = CIMXML::decodeObjectPath(c);
        r.nameSpace = r.objectPath.getNameSpace();
        for (c = c.getNext(); !c.isNull(); c = c.getNext())
        {
            if (c.getName() != "PARAMVALUE")
                WBEM_XML_INVALID(String("Unexpected <" + c.getName() + "> in <METHODCALL>"));
            r.params.push_back(decodeParamValue(c));
        }
        return r;
    }
    if (call.getName() != "IMETHODCALL")
        WBEM_XML_INVALID(String("<IMETHODCALL> expected, found <" + call.getName() + ">"));
    if (!operationFromName(call.getAttributeRef("NAME"), r.operation))
        throw CIMXMLException(
            __FILE__, __LINE__, CIMXMLException::UNSUPPORTED_OPERATION,
            String("Unsupported operation \"" + call.getAttributeRef("NAME") + "\""));
    const XMLNode ns = childNamed(call, "LOCALNAMESPACEPATH");
    r.nameSpace = String(decodeLocalNamespace(ns));
    // DSP0200 defaults for flags the request leaves out.
    switch (r.operation)
    {
        case GET_CLASS:
            r.localOnly = true;
            r.includeQualifiers = true;
            r.includeClassOrigin = false;
            break;
        case ENUMERATE_CLASSES:
            r.deepInheritance = false;
            r.localOnly = true;
            r.includeQualifiers = true;
            break;
        case ENUMERATE_CLASS_NAMES:
            r.deepInheritance = false;
            break;
        case GET_INSTANCE:
            r.localOnly = true;
            r.includeQualifiers = false;
            break;
        case ENUMERATE_INSTANCES:
            r.localOnly = true;
            r.deepInheritance = true;
            r.includeQualifiers = false;
            break;
        case MODIFY_INSTANCE:
            r.includeQualifiers = true;
            break;
        default:
            break;
    }
    bool haveInstance = false, haveName = false;
    for (XMLNode p = ns.getNext(); !p.isNull(); p = p.getNext())
    {
        if (p.getName() != "IPARAMVALUE")
            WBEM_XML_INVALID(String("Unexpected <" + p.getName() + "> in <IMETHODCALL>"));
        const String& name = p.getAttributeRef("NAME");
        const std::string_view n = name.view();
        if (n == "LocalOnly")
            r.localOnly = boolValueOf(p);
        else if (n == "DeepInheritance")
            r.deepInheritance = boolValueOf(p);
        else if (n == "IncludeQualifiers")
            r.includeQualifiers = boolValueOf(p);
        else if (n == "IncludeClassOrigin")
            r.includeClassOrigin = boolValueOf(p);
        else if (n == "ClassName")
            r.className = classNameOf(p);
        else if (n == "InstanceName")
        {
            r.instanceName = CIMXML::decodeObjectPath(childNamed(p, "INSTANCENAME"));
            r.instanceName.setNameSpace(r.nameSpace);
            haveName = true;
        }
        else if (n == "PropertyList")
        {
            const XMLNode arr = p.getChild();
            r.hasPropertyList = !arr.isNull();
            if (!arr.isNull())
            {
                if (arr.getName() != "VALUE.ARRAY")
                    WBEM_XML_INVALID("<VALUE.ARRAY> expected in PropertyList");
                for (XMLNode v = arr.getChild(); !v.isNull(); v = v.getNext())
                    r.propertyList.push_back(v.getText());
            }
        }
        else if (n == "NewInstance")
        {
            r.instance = CIMXML::decodeInstance(childNamed(p, "INSTANCE"));
            haveInstance = true;
        }
        else if (n == "ModifiedInstance")
        {
            const XMLNode named = childNamed(p, "VALUE.NAMEDINSTANCE");
            const XMLNode iname = childNamed(named, "INSTANCENAME");
            r.instanceName = CIMXML::decodeObjectPath(iname);
            r.instanceName.setNameSpace(r.nameSpace);
            const XMLNode inst = iname.getNext();
            if (inst.isNull()) WBEM_XML_INVALID("<INSTANCE> expected in <VALUE.NAMEDINSTANCE>");
            r.instance = CIMXML::decodeInstance(inst);
            haveInstance = haveName = true;
        }
        else if (n == "QueryLanguage")
            r.queryLanguage = stringValueOf(p);
        else if (n == "Query")
            r.query = stringValueOf(p);
        else if (n == "NewClass" || n == "ModifiedClass")
            r.cimClass = CIMXML::decodeClass(childNamed(p, "CLASS"));
        else if (n == "QualifierName")
            r.qualifierName = stringValueOf(p);
        else if (n == "QualifierDeclaration")
            r.qualifierType = CIMXML::decodeQualifierType(childNamed(p, "QUALIFIER.DECLARATION"));
        else
            WBEM_XML_INVALID(
                String("Unknown parameter \"" + name + "\" of " + call.getAttributeRef("NAME")));
    }
    // The parameters each operation cannot do without.
    switch (r.operation)
    {
        case GET_CLASS:
        case ENUMERATE_INSTANCES:
        case ENUMERATE_INSTANCE_NAMES:
        case DELETE_CLASS:
            if (r.className.empty())
                WBEM_XML_INVALID(String(std::string(opName(r.operation)) + " needs ClassName"));
            break;
        case GET_INSTANCE:
        case DELETE_INSTANCE:
            if (!haveName)
                WBEM_XML_INVALID(String(std::string(opName(r.operation)) + " needs InstanceName"));
            break;
        case CREATE_INSTANCE:
        case MODIFY_INSTANCE:
            if (!haveInstance)
                WBEM_XML_INVALID(String(std::string(opName(r.operation)) + " needs an instance"));
            break;
        case CREATE_CLASS:
        case MODIFY_CLASS:
            if (r.cimClass.isNull())
                WBEM_XML_INVALID(String(std::string(opName(r.operation)) + " needs a class"));
            break;
        case EXEC_QUERY:
            if (r.queryLanguage.empty()) WBEM_XML_INVALID("ExecQuery needs QueryLanguage");
            break;
        case GET_QUALIFIER:
        case DELETE_QUALIFIER:
            if (r.qualifierName.empty())
                WBEM_XML_INVALID(String(std::string(opName(r.operation)) + " needs QualifierName"));
            break;
        case SET_QUALIFIER:
            if (r.qualifierType.isNull())
                WBEM_XML_INVALID("SetQualifier needs QualifierDeclaration");
            break;
        default:
            break;
    }
    return r;
}

// ---------------------------------------------------------------------------
// Responses

CIMXMLResponse CIMXMLResponse::forRequest(const CIMXMLRequest& req)
{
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
    errorCode = code == CIMException::SUCCESS ? CIMException::FAILED : code;
    errorDescription = description;
}

void CIMXMLResponse::setError(const CIMException& e) { setError(e.getErrNo(), e.getMessage()); }

void CIMXMLResponse::throwIfError() const
{
    if (isError) WBEM_THROWCIMMSG(errorCode, errorDescription);
}

String CIMXMLResponse::encode() const
{
    std::string out = kHeader;
    attr(out, "ID", messageId.view());
    out += " PROTOCOLVERSION=\"1.0\">";
    const bool exp = operation == CIMXMLRequest::EXPORT_INDICATION;
    const bool extrinsic = operation == CIMXMLRequest::INVOKE_METHOD;
    const char* el = exp ? "EXPMETHODRESPONSE" : extrinsic ? "METHODRESPONSE" : "IMETHODRESPONSE";
    out += exp ? "<SIMPLEEXPRSP><" : "<SIMPLERSP><";
    out += el;
    attr(out, "NAME", extrinsic ? methodName.view() : std::string_view(opName(operation)));
    out += '>';
    if (isError)
    {
        out += "<ERROR";
        attr(out, "CODE", std::to_string(static_cast<int>(errorCode)));
        attr(out, "DESCRIPTION", errorDescription.view());
        out += "/>";
    }
    else if (extrinsic)
    {
        if (!returnValue.isNull())
        {
            out += "<RETURNVALUE";
            attr(out, "PARAMTYPE",
                 returnValue.getType() == T::REFERENCE ? "reference"
                                                       : xmlTypeName(returnValue.getType()));
            embeddedAttr(out, returnValue.getType());
            out += '>';
            encodeValueTo(out, returnValue);
            out += "</RETURNVALUE>";
        }
        for (const CIMParamValue& p : outParams) paramValue(out, "PARAMVALUE", p);
    }
    else if (!exp)
    {
        auto pathOf = [&](std::size_t i, const CIMInstance& inst)
        {
            if (instanceNames.size() == instances.size()) return instanceNames[i];
            return CIMObjectPath(nameSpace, inst);
        };
        switch (operation)
        {
            case CIMXMLRequest::GET_CLASS:
                out += "<IRETURNVALUE>";
                encodeClassTo(out, cimClass);
                out += "</IRETURNVALUE>";
                break;
            case CIMXMLRequest::ENUMERATE_CLASSES:
                out += "<IRETURNVALUE>";
                for (const CIMClass& c : classes) encodeClassTo(out, c);
                out += "</IRETURNVALUE>";
                break;
            case CIMXMLRequest::ENUMERATE_CLASS_NAMES:
                out += "<IRETURNVALUE>";
                for (const String& c : classNames)
                {
                    out += "<CLASSNAME";
                    attr(out, "NAME", c.view());
                    out += "/>";
                }
                out += "</IRETURNVALUE>";
                break;
            case CIMXMLRequest::GET_INSTANCE:
                out += "<IRETURNVALUE>";
                encodeInstanceTo(out, instance);
                out += "</IRETURNVALUE>";
                break;
            case CIMXMLRequest::ENUMERATE_INSTANCES:
                out += "<IRETURNVALUE>";
                for (std::size_t i = 0; i < instances.size(); ++i)
                    namedInstance(out, pathOf(i, instances[i]), instances[i]);
                out += "</IRETURNVALUE>";
                break;
            case CIMXMLRequest::ENUMERATE_INSTANCE_NAMES:
                out += "<IRETURNVALUE>";
                for (const CIMObjectPath& p : instanceNames) encodeInstanceName(out, p);
                out += "</IRETURNVALUE>";
                break;
            case CIMXMLRequest::CREATE_INSTANCE:
                out += "<IRETURNVALUE>";
                encodeInstanceName(out, objectPath);
                out += "</IRETURNVALUE>";
                break;
            case CIMXMLRequest::EXEC_QUERY:
                out += "<IRETURNVALUE>";
                for (std::size_t i = 0; i < instances.size(); ++i)
                {
                    CIMObjectPath p = pathOf(i, instances[i]);
                    if (p.getNameSpace().empty()) p.setNameSpace(nameSpace);
                    out += "<VALUE.OBJECTWITHPATH>";
                    if (p.getNameSpace().empty())
                    {
                        out +=
                            "<INSTANCEPATH><NAMESPACEPATH><HOST>localhost</"
                            "HOST><LOCALNAMESPACEPATH/></NAMESPACEPATH>";
                        encodeInstanceName(out, p);
                        out += "</INSTANCEPATH>";
                    }
                    else
                    {
                        out += "<INSTANCEPATH>";
                        encodeNamespacePath(out, p);
                        encodeInstanceName(out, p);
                        out += "</INSTANCEPATH>";
                    }
                    encodeInstanceTo(out, instances[i]);
                    out += "</VALUE.OBJECTWITHPATH>";
                }
                out += "</IRETURNVALUE>";
                break;
            case CIMXMLRequest::GET_QUALIFIER:
                out += "<IRETURNVALUE>";
                encodeQualifierTypeTo(out, qualifierType);
                out += "</IRETURNVALUE>";
                break;
            case CIMXMLRequest::ENUMERATE_QUALIFIERS:
                out += "<IRETURNVALUE>";
                for (const CIMQualifierType& q : qualifierTypes) encodeQualifierTypeTo(out, q);
                out += "</IRETURNVALUE>";
                break;
            default:
                break;
        }
    }
    out += "</";
    out += el;
    out += exp ? "></SIMPLEEXPRSP>" : "></SIMPLERSP>";
    out += kTrailer;
    return String(std::move(out));
}

CIMXMLResponse CIMXMLResponse::parse(const String& xml)
{
    const XMLNode msg = messageOf(xml);
    CIMXMLResponse r;
    r.messageId = msg.getAttributeRef("ID");
    const XMLNode simple = msg.getChild();
    if (simple.isNull() || (simple.getName() != "SIMPLERSP" && simple.getName() != "SIMPLEEXPRSP"))
        WBEM_XML_INVALID("<SIMPLERSP> expected");
    const XMLNode rsp = simple.getChild();
    if (rsp.isNull()) WBEM_XML_INVALID("Empty response");
    const String& el = rsp.getName();
    if (el == "EXPMETHODRESPONSE")
    {
        r.operation = CIMXMLRequest::EXPORT_INDICATION;
    }
    else if (el == "METHODRESPONSE")
    {
        r.operation = CIMXMLRequest::INVOKE_METHOD;
        r.methodName = rsp.getAttributeRef("NAME");
    }
    else if (el == "IMETHODRESPONSE")
    {
        if (!CIMXMLRequest::operationFromName(rsp.getAttributeRef("NAME"), r.operation))
            WBEM_XML_INVALID(String("Unknown operation \"" + rsp.getAttributeRef("NAME") +
                                    "\" in the response"));
    }
    else
    {
        WBEM_XML_INVALID(String("Unexpected <" + el + "> in <SIMPLERSP>"));
    }
    XMLNode c = rsp.getChild();
    if (!c.isNull() && c.getName() == "ERROR")
    {
        Int32 code = 1;
        try
        {
            code = c.getAttributeRef("CODE").toInt32();
        }
        catch (const base::StringConversionException&)
        {
            WBEM_XML_INVALID(String("Bad error code \"" + c.getAttributeRef("CODE") + "\""));
        }
        r.setError(CIMException::fromNumber(code), c.getAttributeRef("DESCRIPTION"));
        return r;
    }
    if (r.operation == CIMXMLRequest::INVOKE_METHOD)
    {
        for (; !c.isNull(); c = c.getNext())
        {
            if (c.getName() == "RETURNVALUE")
            {
                const XMLNode v = c.getChild();
                if (!v.isNull()) r.returnValue = decodeValueNode(v, typeFromAttr(c, "PARAMTYPE"));
            }
            else if (c.getName() == "PARAMVALUE")
            {
                r.outParams.push_back(decodeParamValue(c));
            }
            else
            {
                WBEM_XML_INVALID(String("Unexpected <" + c.getName() + "> in <METHODRESPONSE>"));
            }
        }
        return r;
    }
    if (c.isNull()) return r;
    if (c.getName() != "IRETURNVALUE")
        WBEM_XML_INVALID(String("<IRETURNVALUE> expected, found <" + c.getName() + ">"));
    for (XMLNode v = c.getChild(); !v.isNull(); v = v.getNext())
    {
        const String& n = v.getName();
        if (n == "CLASS")
        {
            CIMClass cls = CIMXML::decodeClass(v);
            if (r.operation == CIMXMLRequest::GET_CLASS)
                r.cimClass = cls;
            else
                r.classes.push_back(cls);
        }
        else if (n == "CLASSNAME")
        {
            r.classNames.push_back(v.getAttributeRef("NAME"));
        }
        else if (n == "INSTANCE")
        {
            r.instance = CIMXML::decodeInstance(v);
        }
        else if (n == "VALUE.NAMEDINSTANCE")
        {
            const XMLNode iname = childNamed(v, "INSTANCENAME");
            r.instanceNames.push_back(CIMXML::decodeObjectPath(iname));
            const XMLNode inst = iname.getNext();
            if (inst.isNull()) WBEM_XML_INVALID("<INSTANCE> expected in <VALUE.NAMEDINSTANCE>");
            r.instances.push_back(CIMXML::decodeInstance(inst));
        }
        else if (n == "VALUE.OBJECTWITHPATH" || n == "VALUE.INSTANCEWITHPATH")
        {
            const XMLNode path = v.getChild();
            r.instanceNames.push_back(CIMXML::decodeObjectPath(path));
            const XMLNode inst = path.getNext();
            if (inst.isNull() || inst.getName() != "INSTANCE")
                WBEM_XML_INVALID(String("<INSTANCE> expected in <" + n + ">"));
            r.instances.push_back(CIMXML::decodeInstance(inst));
        }
        else if (n == "INSTANCENAME")
        {
            CIMObjectPath p = CIMXML::decodeObjectPath(v);
            if (r.operation == CIMXMLRequest::CREATE_INSTANCE)
                r.objectPath = p;
            else
                r.instanceNames.push_back(p);
        }
        else if (n == "QUALIFIER.DECLARATION")
        {
            CIMQualifierType q = CIMXML::decodeQualifierType(v);
            if (r.operation == CIMXMLRequest::GET_QUALIFIER)
                r.qualifierType = q;
            else
                r.qualifierTypes.push_back(q);
        }
        else
        {
            WBEM_XML_INVALID(String("Unexpected <" + n + "> in <IRETURNVALUE>"));
        }
    }
    return r;
}

}  // namespace wbem
