// detail/CIMXMLEncoder.cpp - see CIMXMLEncoder.h.
#include "wbem/detail/CIMXMLEncoder.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <type_traits>
#include <variant>
#include <vector>

#include "wbem/CIMException.h"
#include "wbem/XMLEscape.h"
#include "wbem/detail/TextOut.h"
#include "wbem/detail/ValueImpl.h"

namespace wbem::detail
{

using T = CIMDataType;

// Every writer below writes through one TextOut (detail/TextOut.h) of the
// string the caller gave: literals are copied at their known length, names
// and values escaped as XMLEscape writes them. The functions of the header
// open that TextOut on the caller's string and call these.
namespace
{

// The TYPE attribute text of a CIM type, as xmlTypeName gives it; every one
// is letters and digits, which escaping leaves as they are.
std::string_view typeText(CIMDataType::Type t)
{
    // The lambda fills the table once, on the first call, and C++ makes that start-up of a local
    // static thread-safe. The views hold no copy of the names, so the texts xmlTypeName returns
    // must live as long as the program.
    static const auto names = []
    {
        std::array<std::string_view, T::MAXDATATYPE> n{};
        // Uses each enum value as an index, so the types must stay numbered from 0 without leaving
        // the range below MAXDATATYPE.
        for (int i = 0; i < T::MAXDATATYPE; ++i)
            n[static_cast<std::size_t>(i)] = xmlTypeName(static_cast<CIMDataType::Type>(i));
        return n;
    }();
    // The bounds are tested before the index is used, so a value such as MAXDATATYPE itself goes
    // to xmlTypeName and never reads past the table.
    return t >= T::NULLTYPE && t < T::MAXDATATYPE ? names[static_cast<std::size_t>(t)]
                                                  : std::string_view(xmlTypeName(t));
}

// A count as decimal digits.
void decimal(TextOut& o, long long n)
{
    // The longest long long, -9223372036854775808, takes 20 characters, so 24 always suffice and
    // the error code needs no test. to_chars writes no terminating zero, hence the length taken
    // from r.ptr.
    char buf[24];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, n);
    o.put(buf, static_cast<std::size_t>(r.ptr - buf));
}

// The escaped text of an embedded object's encoding x, within its bound.
void embeddedText(TextOut& o, std::string_view x)
{
    // Remembered both to measure how much the escaped text adds and to know where to cut back to.
    const std::size_t before = o.size();
    // A text already over the bound is not escaped at all, which saves building a large output
    // only to drop it.
    if (x.size() <= MAX_EMBEDDED_TEXT_BYTES) o.escaped(x);
    // The bound holds for the escaped text too, since escaping can lengthen it: an ampersand grows
    // from one byte to five, so a text under the bound before escaping may be over it afterwards.
    if (o.size() - before > MAX_EMBEDDED_TEXT_BYTES || x.size() > MAX_EMBEDDED_TEXT_BYTES)
    {
        // Takes back this text before throwing. Element starts that the callers wrote earlier are
        // not taken back here.
        o.cut(before);
        WBEM_THROWCIMMSG(CIMException::FAILED, ("an embedded object's text would have more than " +
                                                std::to_string(MAX_EMBEDDED_TEXT_BYTES) + " bytes")
                                                   .c_str());
    }
}

// An integer's toString text (its decimal digits, a sign when negative),
// written at once; false for a value of another type (a boolean too).
bool integerText(TextOut& o, const Variant& v)
{
    return std::visit(
        [&o](const auto& x)
        {
            using X = std::decay_t<decltype(x)>;
            // bool counts as an integral type in C++, so it is excluded by name; without that a
            // boolean would be written as 1 or 0. The test is made at compile time for each
            // alternative of the Variant.
            if constexpr (std::is_integral_v<X> && !std::is_same_v<X, bool>)
            {
                char buf[24];
                // Widening by signedness keeps every value: -1 stays -1 as long long, and
                // 18446744073709551615 fits only unsigned long long. That longest text has 20
                // characters, so the buffer is large enough.
                const std::to_chars_result r = std::to_chars(
                    buf, buf + sizeof buf,
                    static_cast<
                        std::conditional_t<std::is_signed_v<X>, long long, unsigned long long>>(x));
                o.put(buf, static_cast<std::size_t>(r.ptr - buf));
                return true;
            }
            else
            {
                return false;
            }
        },
        v);
}

// The escaped text of a value: a string's own text read where the value
// holds it, an integer's digits, any other value's toString.
void valueText(TextOut& o, const CIMValue& v)
{
    // Tried first because it escapes the string in place, without the copy toString would make.
    if (const String* s = v.stringIf())
    {
        o.escaped(s->view());
        return;
    }
    // integerText writes as it tests: true means the digits are already out, false that nothing
    // was written and toString must still do the work. Digits and a minus sign need no escaping.
    if (const CIMValue::Impl* impl = v.getImpl(); impl != nullptr && integerText(o, impl->v))
        return;
    o.escaped(v.toString().view());
}

// Both embedded types are written with TYPE "string" (see xmlTypeName), so this attribute is what
// tells a reader that the text is an encoded object. Other types write nothing.
void embeddedAttr(TextOut& o, CIMDataType::Type t)
{
    if (t == T::EMBEDDEDINSTANCE) o.lit(" EmbeddedObject=\"instance\"");
    if (t == T::EMBEDDEDCLASS) o.lit(" EmbeddedObject=\"object\"");
}

// Text of one scalar element inside <VALUE>.
void scalarText(TextOut& o, const CIMValue& v)
{
    // Expects a scalar that is not null: encodeValue returns early on null and splits arrays
    // before it calls this.
    switch (v.getType())
    {
        case T::BOOLEAN:
            if (v.toBool())
                o.lit("TRUE");
            else
                o.lit("FALSE");
            return;
        case T::EMBEDDEDINSTANCE:
        {
            // The instance is encoded into a string of its own and then written as escaped text,
            // because it travels as character data, not as child elements. An object inside it
            // comes back through here, so each level escapes once more: a less-than sign takes 4
            // bytes at one level and 8 at two. The bound is tested at each level.
            CIMInstance i;
            v.get(i);
            std::string x;
            encodeInstanceTo(x, i);
            embeddedText(o, x);
            return;
        }
        case T::EMBEDDEDCLASS:
        {
            CIMClass c;
            v.get(c);
            std::string x;
            encodeClassTo(x, c);
            embeddedText(o, x);
            return;
        }
        default:
            valueText(o, v);
            return;
    }
}

// Turns an array value into one scalar CIMValue per element, in array order, so that the scalar
// writers serve arrays too. An empty array gives an empty result.
CIMValueArray split(const CIMValue& v)
{
    CIMValueArray r;
    // Element access goes through a cast to the scalar type for each index.
    switch (v.getType())
    {
// ARR must be the array class that CIMValue::get accepts for TYPE, as its element type picks the
// CIMValue constructor and so the type each element is written as. as_const makes the loop walk
// the array as const.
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
            // Kept out of the macro so that each element is cast to a plain bool, which selects
            // the bool constructor of CIMValue whatever the iterator yields.
            BoolArray a;
            v.get(a);
            for (auto it = a.cbegin(); it != a.cend(); ++it)
                r.push_back(CIMValue(static_cast<bool>(*it)));
            break;
        }
        // A type without a case gives no elements, and its array would be written as an empty one.
        // A new CIM type therefore needs a line above.
        default:
            break;
    }
    return r;
}

// Declared ahead because paths and values call each other: a reference value holds a path, and a
// key of that path may again be a reference value.
void encodePath(TextOut& o, const CIMObjectPath& path, bool local);

void encodeValue(TextOut& o, const CIMValue& v)
{
    // A null value writes no element at all, which keeps it apart from an empty string (an empty
    // VALUE) and an empty array (an empty VALUE.ARRAY).
    if (v.isNull()) return;
    const CIMDataType::Type type = v.getType();
    const bool array = v.isArray();
    if (type == T::REFERENCE)
    {
        if (!array)
        {
            CIMObjectPath p;
            v.get(p);
            o.lit("<VALUE.REFERENCE>");
            // Without a host the path is written in its local form, so encodeNamespacePath's
            // "localhost" is never put into a reference value.
            encodePath(o, p, p.getHost().empty());
            o.lit("</VALUE.REFERENCE>");
        }
        else
        {
            o.lit("<VALUE.REFARRAY>");
            // The elements are scalar references, so the call takes the branch above and goes one
            // array level deep at most.
            for (const CIMValue& e : split(v)) encodeValue(o, e);
            o.lit("</VALUE.REFARRAY>");
        }
        return;
    }
    if (!array)
    {
        o.lit("<VALUE>");
        scalarText(o, v);
        o.lit("</VALUE>");
        return;
    }
    o.lit("<VALUE.ARRAY>");
    // Every element gets its own VALUE, an empty string too, so the reader finds the same count
    // and order.
    for (const CIMValue& e : split(v))
    {
        o.lit("<VALUE>");
        scalarText(o, e);
        o.lit("</VALUE>");
    }
    o.lit("</VALUE.ARRAY>");
}

void encodeQualifier(TextOut& o, const CIMQualifier& q)
{
    o.lit("<QUALIFIER");
    o.attr(" NAME=\"", q.getName().toString().view());
    o.lit(" TYPE=\"");
    // The type is taken from the value, as a qualifier has no declared type here. The null type
    // comes out as "string".
    o.put(typeText(q.getValue().getType()));
    o.put('"');
    // These four attributes are written only where they differ from the defaults of the CIM-XML
    // DTD: PROPAGATED and TRANSLATABLE default to false, OVERRIDABLE and TOSUBCLASS to true.
    if (q.getPropagated()) o.lit(" PROPAGATED=\"true\"");
    if (q.hasFlavor(CIMFlavor::DISABLEOVERRIDE)) o.lit(" OVERRIDABLE=\"false\"");
    if (q.hasFlavor(CIMFlavor::RESTRICTED)) o.lit(" TOSUBCLASS=\"false\"");
    if (q.hasFlavor(CIMFlavor::TRANSLATE)) o.lit(" TRANSLATABLE=\"true\"");
    o.put('>');
    encodeValue(o, q.getValue());
    o.lit("</QUALIFIER>");
}

void encodeQualifiers(TextOut& o, const CIMQualifierArray& qs)
{
    for (const CIMQualifier& q : qs) encodeQualifier(o, q);
}

void encodeProperty(TextOut& o, const CIMProperty& p)
{
    const CIMValue& v = p.getValue();
    // Points at the declared type until the value shows another. ofValue stands outside the block
    // below because type may point at it until the end of the function.
    const CIMDataType* type = &p.getDataType();
    CIMDataType ofValue;
    if (!v.isNull())
    {
        const CIMDataType::Type vt = v.getType();
        const bool va = v.isArray();
        // A property declared an object (EmbeddedObject="object") says so
        // whether it holds a class or an instance.
        const bool objectHoldingInstance = type->getType() == T::EMBEDDEDCLASS &&
                                           vt == T::EMBEDDEDINSTANCE && type->isArray() == va;
        // Where declared type and value disagree, the value wins, so that the element name and
        // TYPE fit the text that follows. A property declared uint8 but holding a string array is
        // written as PROPERTY.ARRAY with TYPE "string". The array size and reference class then
        // come from the value's type as well.
        if (!objectHoldingInstance && (type->getType() != vt || type->isArray() != va))
        {
            ofValue = v.getCIMDataType();
            type = &ofValue;
        }
    }
    // Only a scalar reference has an element of its own. An array of references is written as
    // PROPERTY.ARRAY with a TYPE.
    const bool reference = type->getType() == T::REFERENCE && !type->isArray();
    const std::string_view el = reference         ? std::string_view("PROPERTY.REFERENCE")
                                : type->isArray() ? std::string_view("PROPERTY.ARRAY")
                                                  : std::string_view("PROPERTY");
    o.put('<');
    o.put(el);
    o.attr(" NAME=\"", p.getName().toString().view());
    if (reference)
    {
        if (!type->getRefClassName().empty())
            o.attr(" REFERENCECLASS=\"", type->getRefClassName().view());
    }
    else
    {
        o.lit(" TYPE=\"");
        o.put(typeText(type->getType()));
        o.put('"');
        embeddedAttr(o, type->getType());
        // A size of 0 or less means no fixed bound is written.
        if (type->isArray() && type->getSize() > 0)
        {
            o.lit(" ARRAYSIZE=\"");
            decimal(o, type->getSize());
            o.put('"');
        }
        // Reached for arrays of references only, since scalar ones took the first branch.
        if (type->getType() == T::REFERENCE && !type->getRefClassName().empty())
            o.attr(" REFERENCECLASS=\"", type->getRefClassName().view());
    }
    if (!p.getOriginClass().isNull())
        o.attr(" CLASSORIGIN=\"", p.getOriginClass().toString().view());
    if (p.getPropagated()) o.lit(" PROPAGATED=\"true\"");
    o.put('>');
    // Qualifiers must come before the value: the DTD fixes the order of children, and a validating
    // reader refuses another.
    encodeQualifiers(o, p.getQualifiers());
    encodeValue(o, v);
    o.lit("</");
    o.put(el);
    o.put('>');
}

void encodeInstance(TextOut& o, const CIMInstance& inst)
{
    o.lit("<INSTANCE");
    o.attr(" CLASSNAME=\"", inst.getClassName().view());
    o.put('>');
    encodeQualifiers(o, inst.getQualifiers());
    // Through a const array: a walk of the returned one would copy each
    // property first.
    const CIMPropertyArray props = inst.getProperties();
    for (const CIMProperty& p : props) encodeProperty(o, p);
    o.lit("</INSTANCE>");
}

void encodeParameter(TextOut& o, const CIMParameter& p)
{
    const CIMDataType& t = p.getDataType();
    const bool ref = t.getType() == T::REFERENCE;
    // Unlike properties, parameters have a separate element for arrays of references. Neither
    // reference form carries a TYPE, as the element name already says it.
    const std::string_view el =
        ref ? (t.isArray() ? std::string_view("PARAMETER.REFARRAY")
                           : std::string_view("PARAMETER.REFERENCE"))
            : (t.isArray() ? std::string_view("PARAMETER.ARRAY") : std::string_view("PARAMETER"));
    o.put('<');
    o.put(el);
    o.attr(" NAME=\"", p.getName().toString().view());
    if (ref)
    {
        if (!t.getRefClassName().empty()) o.attr(" REFERENCECLASS=\"", t.getRefClassName().view());
    }
    else
    {
        o.lit(" TYPE=\"");
        o.put(typeText(t.getType()));
        o.put('"');
        embeddedAttr(o, t.getType());
    }
    // Stands after both branches because PARAMETER.ARRAY and PARAMETER.REFARRAY may each have a
    // size.
    if (t.isArray() && t.getSize() > 0)
    {
        o.lit(" ARRAYSIZE=\"");
        decimal(o, t.getSize());
        o.put('"');
    }
    o.put('>');
    encodeQualifiers(o, p.getQualifiers());
    o.lit("</");
    o.put(el);
    o.put('>');
}

void encodeClass(TextOut& o, const CIMClass& cls)
{
    o.lit("<CLASS");
    o.attr(" NAME=\"", cls.getName().view());
    // A class without a superclass leaves the attribute out; an empty one would name a class with
    // no name.
    if (!cls.getSuperClass().empty()) o.attr(" SUPERCLASS=\"", cls.getSuperClass().view());
    o.put('>');
    encodeQualifiers(o, cls.getQualifiers());
    // The DTD order is qualifiers, properties, then methods, and within a method its qualifiers
    // before its parameters.
    const CIMPropertyArray props = cls.getAllProperties();
    for (const CIMProperty& p : props) encodeProperty(o, p);
    const CIMMethodArray methods = cls.getAllMethods();
    for (const CIMMethod& m : methods)
    {
        o.lit("<METHOD");
        o.attr(" NAME=\"", m.getName().toString().view());
        if (!m.getReturnType().isNull())
        {
            o.lit(" TYPE=\"");
            o.put(typeText(m.getReturnType().getType()));
            o.put('"');
        }
        if (!m.getOriginClass().isNull())
            o.attr(" CLASSORIGIN=\"", m.getOriginClass().toString().view());
        if (m.getPropagated()) o.lit(" PROPAGATED=\"true\"");
        o.put('>');
        encodeQualifiers(o, m.getQualifiers());
        for (const CIMParameter& p : m.getParameters()) encodeParameter(o, p);
        o.lit("</METHOD>");
    }
    o.lit("</CLASS>");
}

// Writes one NAMESPACE per part between slashes. Empty parts are dropped, so "/root//cimv2/" gives
// the same two elements as "root/cimv2", and an empty name gives a LOCALNAMESPACEPATH without
// children.
void encodeLocalNamespace(TextOut& o, const String& ns)
{
    o.lit("<LOCALNAMESPACEPATH>");
    const std::string_view s = ns.view();
    std::size_t start = 0;
    // start may equal the size after a closing slash: for "root/" the second pass starts at 5,
    // finds an empty part and leaves by the break. substr allows that position.
    while (start <= s.size())
    {
        const std::size_t slash = s.find('/', start);
        const std::string_view part = s.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!part.empty())
        {
            o.lit("<NAMESPACE");
            o.attr(" NAME=\"", part);
            o.lit("/>");
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    o.lit("</LOCALNAMESPACEPATH>");
}

void encodeNamespacePath(TextOut& o, const CIMObjectPath& p)
{
    o.lit("<NAMESPACEPATH><HOST>");
    // HOST must not be empty, so a path without a host gets "localhost" here.
    o.escaped(p.getHost().empty() ? std::string_view("localhost") : p.getHost().view());
    o.lit("</HOST>");
    encodeLocalNamespace(o, p.getNameSpace());
    o.lit("</NAMESPACEPATH>");
}

void encodeKeyValue(TextOut& o, const CIMValue& v)
{
    // A reference key stands directly in the KEYBINDING as VALUE.REFERENCE, without a KEYVALUE
    // around it. Its path may have reference keys in turn, so the depth follows the data.
    if (v.getType() == T::REFERENCE && !v.isArray())
    {
        encodeValue(o, v);
        return;
    }
    o.lit("<KEYVALUE");
    const CIMDataType t = v.getCIMDataType();
    if (v.getType() == T::BOOLEAN && !v.isArray())
    {
        o.lit(" VALUETYPE=\"boolean\">");
        if (v.toBool())
            o.lit("TRUE");
        else
            o.lit("FALSE");
    }
    else if (t.isNumericType() && !v.isArray())
    {
        o.lit(" VALUETYPE=\"numeric\" TYPE=\"");
        o.put(CIMDataType::typeName(t.getType()));
        o.lit("\">");
        valueText(o, v);
    }
    else
    {
        // Takes whatever is neither boolean nor numeric, and arrays. TYPE is added when the value
        // is not a string, so that a datetime key, for example, keeps its type. A null value
        // arriving here gives the same element as an empty string.
        o.lit(" VALUETYPE=\"string\"");
        if (!v.isNull() && t.getType() != T::STRING)
        {
            o.lit(" TYPE=\"");
            o.put(typeText(t.getType()));
            o.put('"');
        }
        o.put('>');
        if (!v.isNull()) valueText(o, v);
    }
    o.lit("</KEYVALUE>");
}

void encodeKeyBinding(TextOut& o, const CIMProperty& k)
{
    o.lit("<KEYBINDING");
    o.attr(" NAME=\"", k.getName().toString().view());
    o.put('>');
    encodeKeyValue(o, k.getValue());
    o.lit("</KEYBINDING>");
}

// INSTANCENAME: the class and keys only; namespace and host are never written.
void encodeInstanceName(TextOut& o, const CIMObjectPath& p)
{
    o.lit("<INSTANCENAME");
    o.attr(" CLASSNAME=\"", p.getClassName().view());
    o.put('>');
    for (const CIMProperty& k : p.getKeys()) encodeKeyBinding(o, k);
    o.lit("</INSTANCENAME>");
}

// A path as INSTANCEPATH/CLASSPATH (with namespace), LOCAL... (local and a
// namespace) or INSTANCENAME/CLASSNAME (no namespace).
void encodePath(TextOut& o, const CIMObjectPath& path, bool local)
{
    // Without a namespace only the bare name is written; the host is then left out and local has
    // no effect.
    const bool hasNs = !path.getNameSpace().empty();
    if (path.isInstancePath())
    {
        if (!hasNs) return encodeInstanceName(o, path);
        if (local)
        {
            o.lit("<LOCALINSTANCEPATH>");
            encodeLocalNamespace(o, path.getNameSpace());
        }
        else
        {
            o.lit("<INSTANCEPATH>");
            encodeNamespacePath(o, path);
        }
        // The name follows the namespace in both forms, and the end tag must repeat the choice
        // made by local above.
        encodeInstanceName(o, path);
        if (local)
            o.lit("</LOCALINSTANCEPATH>");
        else
            o.lit("</INSTANCEPATH>");
        return;
    }
    // Shared by the bare form and the two wrapped ones, so that the class name is written alike in
    // each.
    auto className = [&]
    {
        o.lit("<CLASSNAME");
        o.attr(" NAME=\"", path.getClassName().view());
        o.lit("/>");
    };
    if (!hasNs) return className();
    if (local)
    {
        o.lit("<LOCALCLASSPATH>");
        encodeLocalNamespace(o, path.getNameSpace());
    }
    else
    {
        o.lit("<CLASSPATH>");
        encodeNamespacePath(o, path);
    }
    className();
    if (local)
        o.lit("</LOCALCLASSPATH>");
    else
        o.lit("</CLASSPATH>");
}

void encodeQualifierType(TextOut& o, const CIMQualifierType& qt)
{
    o.lit("<QUALIFIER.DECLARATION");
    o.attr(" NAME=\"", qt.getName().toString().view());
    o.lit(" TYPE=\"");
    o.put(typeText(qt.getDataType().getType()));
    o.put('"');
    if (qt.getDataType().isArray())
    {
        o.lit(" ISARRAY=\"true\"");
        if (qt.getDataType().getSize() > 0)
        {
            o.lit(" ARRAYSIZE=\"");
            decimal(o, qt.getDataType().getSize());
            o.put('"');
        }
    }
    if (qt.hasFlavor(CIMFlavor::DISABLEOVERRIDE)) o.lit(" OVERRIDABLE=\"false\"");
    if (qt.hasFlavor(CIMFlavor::RESTRICTED)) o.lit(" TOSUBCLASS=\"false\"");
    if (qt.hasFlavor(CIMFlavor::TRANSLATE)) o.lit(" TRANSLATABLE=\"true\"");
    o.put('>');
    // A declaration without scopes has no SCOPE element.
    if (!qt.getScopes().empty())
    {
        o.lit("<SCOPE");
        // The table fixes the attribute order, whatever order the scopes were added in. A scope
        // missing from it would not be written.
        static const std::pair<CIMScope::Scope, std::string_view> names[] = {
            {CIMScope::CLASS, " CLASS=\"true\""},
            {CIMScope::ASSOCIATION, " ASSOCIATION=\"true\""},
            {CIMScope::REFERENCE, " REFERENCE=\"true\""},
            {CIMScope::PROPERTY, " PROPERTY=\"true\""},
            {CIMScope::METHOD, " METHOD=\"true\""},
            {CIMScope::PARAMETER, " PARAMETER=\"true\""},
            {CIMScope::INDICATION, " INDICATION=\"true\""}};
        for (const auto& [scope, text] : names)
            if (qt.hasScope(CIMScope(scope))) o.put(text);
        o.lit("/>");
    }
    encodeValue(o, qt.getDefaultValue());
    o.lit("</QUALIFIER.DECLARATION>");
}

// INSTANCENAME of an instance's own keys, written as encodeInstanceName
// writes CIMObjectPath(String(), inst) without making that path: a key named
// again (case ignored) takes the place of the first and is written there.
void encodeNameOfInstance(TextOut& o, const CIMInstance& inst)
{
    // keys holds pointers into props, so props must outlive it and stay unchanged until the last
    // key is written.
    const CIMPropertyArray props = inst.getProperties();
    std::vector<const CIMProperty*> keys;
    for (const CIMProperty& p : props)
    {
        if (!p.isKey()) continue;
        // With keys A=1, B=2 and a=3 the third finds the first and replaces its pointer, so a=3 is
        // written, then B=2. The search is linear, which suits the few keys of an instance.
        const auto same =
            std::find_if(keys.begin(), keys.end(),
                         [&](const CIMProperty* k) { return k->getName() == p.getName(); });
        if (same != keys.end())
            *same = &p;
        else
            keys.push_back(&p);
    }
    o.lit("<INSTANCENAME");
    o.attr(" CLASSNAME=\"", inst.getClassName().view());
    o.put('>');
    for (const CIMProperty* k : keys) encodeKeyBinding(o, *k);
    o.lit("</INSTANCENAME>");
}

// el is written as given, without escaping, in both the start and end tag, so it must be a valid
// element name.
void encodeParamValue(TextOut& o, std::string_view el, const CIMParamValue& pv)
{
    o.put('<');
    o.put(el);
    o.attr(" NAME=\"", pv.getName().view());
    const CIMValue& v = pv.getValue();
    // A null value has neither PARAMTYPE nor a child element; just the name is sent.
    if (!v.isNull())
    {
        o.lit(" PARAMTYPE=\"");
        if (v.getType() == T::REFERENCE)
            o.lit("reference");
        else
            o.put(typeText(v.getType()));
        o.put('"');
        embeddedAttr(o, v.getType());
    }
    o.put('>');
    encodeValue(o, v);
    o.lit("</");
    o.put(el);
    o.put('>');
}

}  // namespace

// Starts with a space, so it can directly follow an element name or another attribute. Only the
// value is escaped; name must be a valid attribute name.
void xmlAttr(std::string& out, const char* name, std::string_view value)
{
    TextOut o(out);
    o.put(' ');
    o.put(std::string_view(name));
    o.lit("=\"");
    o.escaped(value);
    o.put('"');
}

// Embedded objects and the null type travel as strings. typeText calls this while filling its
// table, so this function must not call typeText: re-entering the set-up of a local static is
// undefined.
const char* xmlTypeName(CIMDataType::Type t)
{
    if (t == T::NULLTYPE || t == T::EMBEDDEDINSTANCE || t == T::EMBEDDEDCLASS) return "string";
    return CIMDataType::typeName(t);
}

// The overload is chosen by the first argument: passing the TextOut calls the writer in the
// unnamed namespace, whereas passing out would call this function again without end. The wrappers
// below that share a writer's name rely on the same rule.
void embeddedAttr(std::string& out, CIMDataType::Type t)
{
    TextOut o(out);
    embeddedAttr(o, t);
}

void encodeValueTo(std::string& out, const CIMValue& v)
{
    TextOut o(out);
    encodeValue(o, v);
}

void encodeInstanceTo(std::string& out, const CIMInstance& inst)
{
    TextOut o(out);
    encodeInstance(o, inst);
}

void encodeClassTo(std::string& out, const CIMClass& cls)
{
    TextOut o(out);
    encodeClass(o, cls);
}

void encodeLocalNamespace(std::string& out, const String& ns)
{
    TextOut o(out);
    encodeLocalNamespace(o, ns);
}

void encodeNamespacePath(std::string& out, const CIMObjectPath& p)
{
    TextOut o(out);
    encodeNamespacePath(o, p);
}

void encodeInstanceName(std::string& out, const CIMObjectPath& p)
{
    TextOut o(out);
    encodeInstanceName(o, p);
}

// local picks between the LOCAL forms and those with a host, and the caller decides it; an empty
// host does not switch it here as it does for reference values.
void encodePathTo(std::string& out, const CIMObjectPath& path, bool local)
{
    TextOut o(out);
    encodePath(o, path, local);
}

void encodeQualifierTypeTo(std::string& out, const CIMQualifierType& qt)
{
    TextOut o(out);
    encodeQualifierType(o, qt);
}

void namedInstance(std::string& out, const CIMObjectPath& name, const CIMInstance& inst)
{
    TextOut o(out);
    o.lit("<VALUE.NAMEDINSTANCE>");
    // The keys of name are used when it is an instance path; otherwise they are gathered from the
    // key properties of inst. The name must come before the INSTANCE element, as the DTD orders
    // them.
    if (name.isInstancePath())
        encodeInstanceName(o, name);
    else
        encodeNameOfInstance(o, inst);
    encodeInstance(o, inst);
    o.lit("</VALUE.NAMEDINSTANCE>");
}

// el becomes a string_view by reading up to its terminating zero, so it must not be null.
void paramValue(std::string& out, const char* el, const CIMParamValue& pv)
{
    TextOut o(out);
    encodeParamValue(o, el, pv);
}

}  // namespace wbem::detail
