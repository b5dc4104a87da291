// detail/CIMXMLEncoder.cpp - see CIMXMLEncoder.h.
#include "wbem/detail/CIMXMLEncoder.h"

#include <algorithm>
#include <vector>

#include "wbem/CIMException.h"
#include "wbem/XMLEscape.h"
#include "wbem/detail/ValueImpl.h"

namespace wbem::detail
{

using T = CIMDataType;

namespace
{

void esc(std::string& out, std::string_view s) { appendXMLEscaped(out, s); }

// The escaped text of an embedded object's encoding x, within its bound.
void embeddedText(std::string& out, std::string_view x)
{
    const std::size_t before = out.size();
    if (x.size() <= MAX_EMBEDDED_TEXT_BYTES) esc(out, x);
    if (out.size() - before > MAX_EMBEDDED_TEXT_BYTES || x.size() > MAX_EMBEDDED_TEXT_BYTES)
    {
        out.resize(before);
        WBEM_THROWCIMMSG(CIMException::FAILED, ("an embedded object's text would have more than " +
                                                std::to_string(MAX_EMBEDDED_TEXT_BYTES) + " bytes")
                                                   .c_str());
    }
}

void attr(std::string& out, const char* name, std::string_view value) { xmlAttr(out, name, value); }

// The escaped text of a value: a string's own text read where the value
// holds it, any other value's toString.
void valueText(std::string& out, const CIMValue& v)
{
    if (const CIMValue::Impl* impl = v.getImpl())
    {
        if (const String* s = std::get_if<String>(&impl->v))
        {
            esc(out, s->view());
            return;
        }
    }
    esc(out, v.toString().view());
}

}  // namespace

void xmlAttr(std::string& out, const char* name, std::string_view value)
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

// Text of one scalar element inside <VALUE>.
static void scalarText(std::string& out, const CIMValue& v)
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
            embeddedText(out, x);
            return;
        }
        case T::EMBEDDEDCLASS:
        {
            CIMClass c;
            v.get(c);
            std::string x;
            encodeClassTo(x, c);
            embeddedText(out, x);
            return;
        }
        default:
            valueText(out, v);
            return;
    }
}

static CIMValueArray split(const CIMValue& v)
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

static void encodeQualifierTo(std::string& out, const CIMQualifier& q)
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

static void encodeQualifiers(std::string& out, const CIMQualifierArray& qs)
{
    for (const CIMQualifier& q : qs) encodeQualifierTo(out, q);
}

static void encodePropertyTo(std::string& out, const CIMProperty& p)
{
    const CIMValue& v = p.getValue();
    CIMDataType type = p.getDataType();
    // A property declared an object (EmbeddedObject="object") says so
    // whether it holds a class or an instance.
    const bool objectHoldingInstance = type.getType() == T::EMBEDDEDCLASS &&
                                       v.getType() == T::EMBEDDEDINSTANCE &&
                                       type.isArray() == v.isArray();
    if (!v.isNull() && !objectHoldingInstance &&
        (type.getType() != v.getType() || type.isArray() != v.isArray()))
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
    // Through a const array: a walk of the returned one would copy each
    // property first.
    const CIMPropertyArray props = inst.getProperties();
    for (const CIMProperty& p : props) encodePropertyTo(out, p);
    out += "</INSTANCE>";
}

static void encodeParameterTo(std::string& out, const CIMParameter& p)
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
    const CIMPropertyArray props = cls.getAllProperties();
    for (const CIMProperty& p : props) encodePropertyTo(out, p);
    const CIMMethodArray methods = cls.getAllMethods();
    for (const CIMMethod& m : methods)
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

static void encodeKeyValue(std::string& out, const CIMValue& v)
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
        valueText(out, v);
    }
    else
    {
        attr(out, "VALUETYPE", "string");
        if (!v.isNull() && t.getType() != T::STRING) attr(out, "TYPE", xmlTypeName(t.getType()));
        out += '>';
        if (!v.isNull()) valueText(out, v);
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

// INSTANCENAME of an instance's own keys, written as encodeInstanceName
// writes CIMObjectPath(String(), inst) without making that path: a key named
// again (case ignored) takes the place of the first and is written there.
static void encodeNameOfInstance(std::string& out, const CIMInstance& inst)
{
    const CIMPropertyArray props = inst.getProperties();
    std::vector<const CIMProperty*> keys;
    for (const CIMProperty& p : props)
    {
        if (!p.isKey()) continue;
        const auto same =
            std::find_if(keys.begin(), keys.end(),
                         [&](const CIMProperty* k) { return k->getName() == p.getName(); });
        if (same != keys.end())
            *same = &p;
        else
            keys.push_back(&p);
    }
    out += "<INSTANCENAME";
    attr(out, "CLASSNAME", inst.getClassName().view());
    out += '>';
    for (const CIMProperty* k : keys)
    {
        out += "<KEYBINDING";
        attr(out, "NAME", k->getName().toString().view());
        out += '>';
        encodeKeyValue(out, k->getValue());
        out += "</KEYBINDING>";
    }
    out += "</INSTANCENAME>";
}

void namedInstance(std::string& out, const CIMObjectPath& name, const CIMInstance& inst)
{
    out += "<VALUE.NAMEDINSTANCE>";
    if (name.isInstancePath())
        encodeInstanceName(out, name);
    else
        encodeNameOfInstance(out, inst);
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

}  // namespace wbem::detail
