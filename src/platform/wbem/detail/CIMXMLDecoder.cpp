// detail/CIMXMLDecoder.cpp - see CIMXMLDecoder.h.
#include "wbem/detail/CIMXMLDecoder.h"

#include <iterator>
#include <utility>

#include "wbem/detail/Text.h"

namespace wbem::detail
{

using T = CIMDataType;

namespace
{

// Makes an owning copy, so the result does not depend on what the view points into.
String str(std::string_view s) { return String(std::string(s)); }

String unexpected(std::string_view child, std::string_view parent)
{
    return String("Unexpected <" + std::string(child) + "> in <" + std::string(parent) + ">");
}

// VALUE.NULL is not in the list, so a property or qualifier declaration holding one is refused as
// having an unexpected child.
bool isValueElement(std::string_view n)
{
    return n == "VALUE" || n == "VALUE.ARRAY" || n == "VALUE.REFERENCE" || n == "VALUE.REFARRAY";
}

bool isPropertyElement(std::string_view n)
{
    return n == "PROPERTY" || n == "PROPERTY.ARRAY" || n == "PROPERTY.REFERENCE";
}

// Moves to the first child of the element at depth d and checks its name.
void expectChild(XMLReader& r, int d, const char* name, std::string_view parent)
{
    // A missing child and a wrongly named one give the same message. On success the reader stands
    // on the child, ready for the caller to decode.
    if (!r.nextChild(d) || r.name() != name)
        xmlInvalid(String("<" + std::string(name) + "> expected in <" + std::string(parent) + ">"));
}

// A failed number conversion is turned into the decoder's own exception, so callers have one kind
// of error to handle.
Int32 arraySize(std::string_view text)
{
    try
    {
        return static_cast<Int32>(str(text).toUInt32());
    }
    catch (const base::StringConversionException&)
    {
        xmlInvalid(String("Bad ARRAYSIZE \"" + std::string(text) + "\""));
    }
}

// Without a type, or as a string, the text is kept exactly, blanks included. For other types a
// failed cast is reported as an invalid document.
CIMValue scalarFromText(const String& text, CIMDataType::Type t)
{
    if (t == T::NULLTYPE || t == T::STRING) return CIMValue(text);
    try
    {
        // Surrounding white space is no part of a boolean, number or
        // datetime; the value parsers skip it.
        return CIMValue::createSimpleValue(CIMDataType(t), text);
    }
    catch (const ValueCastException& e)
    {
        xmlInvalid(String(e.getMessage()));
    }
}

// Counts one level of embedding on the reader while an embedded object is
// read; refuses a level beyond XML_MAX_EMBEDDED.
class EmbeddedLevel
{
public:
    explicit EmbeddedLevel(XMLReader& r) : m_r(r)
    {
        // The check comes before the count is raised: if it throws, the destructor does not run,
        // so the count must still be unchanged.
        if (r.embedded() >= XML_MAX_EMBEDDED)
            xmlInvalid(String("Embedded objects nested deeper than " +
                              std::to_string(XML_MAX_EMBEDDED) + " levels"));
        r.enterEmbedded();
    }
    // Runs also when decoding the object throws, which keeps the count on the reader balanced.
    ~EmbeddedLevel() { m_r.leaveEmbedded(); }
    // A copy would lower the count twice for one raise.
    EmbeddedLevel(const EmbeddedLevel&) = delete;
    EmbeddedLevel& operator=(const EmbeddedLevel&) = delete;

private:
    XMLReader& m_r;
};

// <VALUE> of type t; for the embedded types the object is a child element
// or the escaped text of one (null when the text is blank). The text is read
// from the depth of this element on, one level of embedding deeper.
CIMValue scalarFromValue(XMLReader& r, CIMDataType::Type t)
{
    // Taken while the reader stands on VALUE; nextChild() moves it on, and later calls need the
    // depth of this element.
    const int d = r.depth();
    if (t == T::EMBEDDEDINSTANCE || t == T::EMBEDDEDCLASS)
    {
        // First form: the object is a real child element. If there is none, the call has read past
        // the character data and text() can be used below.
        if (r.nextChild(d))
        {
            CIMValue v;
            {
                const EmbeddedLevel level(r);
                if (r.name() == "INSTANCE")
                    v = CIMValue(decodeInstance(r));
                else if (r.name() == "CLASS")
                    v = CIMValue(decodeClass(r));
                else
                    xmlInvalid(String("Embedded object must be INSTANCE or CLASS, found <" +
                                      std::string(r.name()) + ">"));
            }
            noChildren(r, d, "VALUE");
            return v;
        }
        const std::string& text = r.text();
        if (trimView(text).empty()) return CIMValue();
        // EmbeddedLevel is not used for the escaped form, because the object is read by a second
        // reader. That one starts with this reader's count plus one, so the limit holds across
        // both.
        if (r.embedded() >= XML_MAX_EMBEDDED)
            xmlInvalid(String("Embedded objects nested deeper than " +
                              std::to_string(XML_MAX_EMBEDDED) + " levels"));
        try
        {
            // Second form: the text is itself an XML document, such as an escaped <INSTANCE>, and
            // is decoded by a reader of its own. Passing on depth and embedding keeps nested texts
            // from starting again at zero.
            return decodeText(
                text,
                [](XMLReader& inner)
                {
                    if (inner.name() == "INSTANCE") return CIMValue(decodeInstance(inner));
                    if (inner.name() == "CLASS") return CIMValue(decodeClass(inner));
                    xmlInvalid(String("Embedded object must be INSTANCE or CLASS, found <" +
                                      std::string(inner.name()) + ">"));
                },
                d + 1, r.embedded() + 1);
        }
        catch (const CIMXMLException& e)
        {
            // The outer document is well formed even when the embedded text is not, so that error
            // is reported as an invalid value. Errors of another kind pass through unchanged.
            if (e.getKind() != CIMXMLException::NOT_WELL_FORMED) throw;
            xmlInvalid(String(std::string("Bad embedded object: ") + e.getMessage()));
        }
    }
    // Comes before text(): the reader has to move on to the end of the element to collect its
    // character data. decodeKeyValue() and the HOST element keep the same order.
    noChildren(r, d, "VALUE");
    return scalarFromText(str(r.text()), t);
}

// Copies the elements into a typed array; get() takes its target type from the array's value type,
// so A has to match the type the elements were decoded as.
template <class A>
void pushAll(A& arr, const CIMValueArray& elems)
{
    if (!elems.empty()) arr.reserve(elems.size());
    for (const CIMValue& e : elems)
    {
        typename A::value_type x;
        e.get(x);
        arr.push_back(x);
    }
}

// Builds one array value from separately decoded scalars. The type t picks the array class, so an
// empty list still gives an array of the right type and not a null value.
CIMValue joinArray(CIMDataType::Type t, const CIMValueArray& elems)
{
    switch (t)
    {
// Each use expands to one case of the switch with its own array variable; the braces keep those
// variables apart.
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
            if (!elems.empty()) a.reserve(elems.size());
            for (const CIMValue& e : elems) a.push_back(e.toBool());
            return CIMValue(a);
        }
        // Takes strings and every type without a case above.
        default:
        {
            StringArray a;
            pushAll(a, elems);
            return CIMValue(a);
        }
    }
}

// A missing attribute adds no flavor. OVERRIDABLE and TOSUBCLASS count as true when absent, so
// they add one only when present with another value: OVERRIDABLE="false" gives DISABLEOVERRIDE.
// TRANSLATABLE counts as false when absent and adds one only when true.
void readFlavors(const XMLReader& r, CIMQualifier& q)
{
    if (r.hasAttr("OVERRIDABLE") && !isTrueText(r.attr("OVERRIDABLE")))
        q.addFlavor(CIMFlavor::DISABLEOVERRIDE);
    if (r.hasAttr("TOSUBCLASS") && !isTrueText(r.attr("TOSUBCLASS")))
        q.addFlavor(CIMFlavor::RESTRICTED);
    if (isTrueText(r.attr("TRANSLATABLE"))) q.addFlavor(CIMFlavor::TRANSLATE);
}

// Attributes are read first, while the reader still stands on the element. At most one child is
// accepted, and it must be a value element; without a child no value is set.
CIMQualifier decodeQualifier(XMLReader& r)
{
    const String name = nameAttr(r, "NAME");
    if (name.empty()) xmlInvalid("<QUALIFIER> without NAME");
    CIMQualifier q{CIMName(name)};
    // NULLTYPE when the attribute is missing; a value is then decoded as a string.
    const CIMDataType::Type t = typeFromAttr(r, "TYPE");
    q.setPropagated(isTrueText(r.attr("PROPAGATED")));
    readFlavors(r, q);
    const int d = r.depth();
    if (r.nextChild(d))
    {
        q.setValue(decodeValue(r, t));
        noChildren(r, d, "QUALIFIER");
    }
    return q;
}

// Reads the attributes, then any qualifiers, then at most one value. A property without a value
// element is accepted and gets no value.
CIMProperty decodeProperty(XMLReader& r)
{
    const std::string_view el = r.name();  // the reader's interned name
    const String name = nameAttr(r, "NAME");
    CIMDataType type;
    if (el == "PROPERTY.REFERENCE")
    {
        type = CIMDataType(CIMName(str(r.attr("REFERENCECLASS"))));
    }
    else
    {
        // Unlike a qualifier, a property has to state its type: a missing one is refused here and
        // does not fall back to string.
        const CIMDataType::Type t = typeFromAttr(r, "TYPE");
        if (t == T::NULLTYPE)
            xmlInvalid(String("<" + std::string(el) + " NAME=\"" + name.toStdString() +
                              "\"> without TYPE"));
        Int32 size = CIMDataType::SIZE_SINGLE;
        if (el == "PROPERTY.ARRAY")
        {
            // ARRAYSIZE is optional: without it the array is unlimited, with "4" its size is 4.
            size = CIMDataType::SIZE_UNLIMITED;
            if (!r.attr("ARRAYSIZE").empty()) size = arraySize(r.attr("ARRAYSIZE"));
        }
        // A reference type also needs the class it refers to, so it is built from REFERENCECLASS
        // and not from the type alone.
        type = t == T::REFERENCE ? CIMDataType(CIMName(str(r.attr("REFERENCECLASS"))), size)
                                 : CIMDataType(t, size);
    }
    CIMProperty p(CIMName(name), type);
    const std::string_view origin = r.attr("CLASSORIGIN");
    if (!origin.empty()) p.setOriginClass(CIMName(str(origin)));
    p.setPropagated(isTrueText(r.attr("PROPAGATED")));

    const int d = r.depth();
    CIMQualifierArray qs;
    bool haveValue = false;
    while (r.nextChild(d))
    {
        // Once a value has been read, a further qualifier or a second value falls through to the
        // error below.
        if (r.name() == "QUALIFIER" && !haveValue)
        {
            qs.push_back(decodeQualifier(r));
        }
        else if (isValueElement(r.name()) && !haveValue)
        {
            CIMValue v = decodeValue(r, type.getType());
            // A null value has no shape to compare and is accepted for arrays and scalars alike.
            // Otherwise a VALUE.ARRAY in a PROPERTY, or a VALUE in a PROPERTY.ARRAY, is refused.
            if (!v.isNull() && type.isArray() != v.isArray())
                xmlInvalid(String("Value of property " + name.toStdString() +
                                  " does not match its arrayness"));
            p.setValue(v);
            haveValue = true;
        }
        else
        {
            xmlInvalid(unexpected(r.name(), el));
        }
    }
    if (!qs.empty()) p.setQualifiers(qs);
    return p;
}

// Also acts as the check on a method's children: an element that is none of the four parameter
// kinds is refused here, with METHOD named as the parent.
CIMParameter decodeParameter(XMLReader& r)
{
    const std::string_view el = r.name();
    CIMParameter p{CIMName(nameAttr(r, "NAME"))};
    if (p.isNull()) xmlInvalid(String("<" + std::string(el) + "> without NAME"));
    const bool isArray = el == "PARAMETER.ARRAY" || el == "PARAMETER.REFARRAY";
    const Int32 size = isArray ? CIMDataType::SIZE_UNLIMITED : CIMDataType::SIZE_SINGLE;
    if (el == "PARAMETER.REFERENCE" || el == "PARAMETER.REFARRAY")
        p.setDataType(CIMDataType(CIMName(str(r.attr("REFERENCECLASS"))), size));
    else if (el == "PARAMETER" || el == "PARAMETER.ARRAY")
        p.setDataType(CIMDataType(typeFromAttr(r, "TYPE"), size));
    else
        xmlInvalid(unexpected(el, "METHOD"));
    const int d = r.depth();
    CIMQualifierArray qs;
    while (r.nextChild(d))
    {
        if (r.name() != "QUALIFIER") xmlInvalid(unexpected(r.name(), el));
        qs.push_back(decodeQualifier(r));
    }
    p.setQualifiers(qs);
    return p;
}

// Qualifiers have to come before parameters. A missing TYPE is accepted and leaves the return type
// as NULLTYPE.
CIMMethod decodeMethod(XMLReader& r)
{
    CIMMethod m{CIMName(nameAttr(r, "NAME"))};
    if (m.isNull()) xmlInvalid("<METHOD> without NAME");
    m.setReturnType(CIMDataType(typeFromAttr(r, "TYPE")));
    const std::string_view origin = r.attr("CLASSORIGIN");
    if (!origin.empty()) m.setOriginClass(CIMName(str(origin)));
    m.setPropagated(isTrueText(r.attr("PROPAGATED")));
    const int d = r.depth();
    CIMQualifierArray qs;
    bool inParameters = false;
    while (r.nextChild(d))
    {
        if (r.name() == "QUALIFIER" && !inParameters)
        {
            qs.push_back(decodeQualifier(r));
            continue;
        }
        // From here on a QUALIFIER is passed to decodeParameter() as well, which refuses it; this
        // is how the order is enforced.
        inParameters = true;
        m.addParameter(decodeParameter(r));
    }
    m.setQualifiers(qs);
    return m;
}

// Picks the key's type from TYPE when that names a known type, otherwise from VALUETYPE. An
// unknown TYPE is not an error here, unlike in typeFromAttr().
CIMValue decodeKeyValue(XMLReader& r)
{
    // Both attributes are copied before noChildren() moves the reader off the start tag.
    const String vt = str(r.attr("VALUETYPE"));
    const String typeAttr = str(r.attr("TYPE"));
    noChildren(r, r.depth(), "KEYVALUE");
    const String text = str(r.text());
    if (!typeAttr.empty())
    {
        const CIMDataType::Type t = CIMDataType::strToSimpleType(typeAttr);
        if (t != T::NULLTYPE) return scalarFromText(text, t);
    }
    // With no usable type information the key is a string, its blanks kept.
    if (vt.empty() || vt == "string") return CIMValue(text);
    if (vt == "boolean") return scalarFromText(text, T::BOOLEAN);
    if (vt == "numeric")
    {
        // The spelling decides the type: "1.5" and "2e3" become REAL64, "-5" SINT64 and "42"
        // UINT64. The test for x keeps a hexadecimal number such as "0x1E" out of the real branch
        // despite its E. Blank text goes to UINT64, where the conversion has to judge it.
        const std::string_view s = trimView(text.view());
        if (s.find_first_of(".eE") != std::string_view::npos &&
            s.find_first_of("xX") == std::string_view::npos)
            return scalarFromText(text, T::REAL64);
        return scalarFromText(text, !s.empty() && s[0] == '-' ? T::SINT64 : T::UINT64);
    }
    xmlInvalid(String("Bad VALUETYPE \"" + vt.toStdString() + "\""));
}

// Expects any number of KEYBINDING children, each with a name and exactly one value. With none,
// the path has a class name and no keys.
CIMObjectPath decodeInstanceName(XMLReader& r)
{
    CIMObjectPath p{CIMName(nameAttr(r, "CLASSNAME"))};
    if (p.isNull()) xmlInvalid("<INSTANCENAME> without CLASSNAME");
    const int d = r.depth();
    while (r.nextChild(d))
    {
        // A single unnamed key (DSP0201 allows it) would be named after nothing.
        if (r.name() == "KEYVALUE" || r.name() == "VALUE.REFERENCE")
            xmlInvalid("Unnamed key values are not supported");
        if (r.name() != "KEYBINDING") xmlInvalid(unexpected(r.name(), "INSTANCENAME"));
        const String name = nameAttr(r, "NAME");
        if (name.empty()) xmlInvalid("<KEYBINDING> without NAME");
        // The binding has a depth of its own; using d for its value would look for the next
        // KEYBINDING instead.
        const int kd = r.depth();
        if (!r.nextChild(kd))
            xmlInvalid(String("<KEYBINDING NAME=\"" + name.toStdString() + "\"> without a value"));
        if (r.name() == "KEYVALUE")
            p.setKeyValue(CIMName(name), decodeKeyValue(r));
        else if (r.name() == "VALUE.REFERENCE")
            p.setKeyValue(CIMName(name), CIMValue(decodeObjectPath(r)));
        else
            xmlInvalid(unexpected(r.name(), "KEYBINDING"));
        noChildren(r, kd, "KEYBINDING");
    }
    return p;
}

}  // namespace

// Ends every refusal in this decoder. It does not return, so callers need no return after it, and
// the file and line in the exception are those of this function.
void xmlInvalid(const String& msg)
{
    throw CIMXMLException(__FILE__, __LINE__, CIMXMLException::NOT_VALID, msg);
}

// Lenient: an empty, missing or misspelt value counts as false. boolFromText() is the strict
// counterpart and throws for these.
bool isTrueText(std::string_view s) { return iequals(trimView(s), "true"); }

bool boolFromText(std::string_view text, std::string_view what)
{
    const std::string_view t = trimView(text);
    if (iequals(t, "true")) return true;
    if (iequals(t, "false")) return false;
    xmlInvalid(String("Boolean expected in " + std::string(what)));
}

// Accepts "_a1" and refuses "" and "1a". Bytes from 0x80 up are allowed in any position, so UTF-8
// letters pass without being decoded.
bool isCIMName(std::string_view s)
{
    auto start = [](char c)
    {
        // The cast matters where char is signed: the byte 0xC3 would be -61 there and fail the
        // comparison.
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
               static_cast<unsigned char>(c) >= 0x80;
    };
    if (s.empty() || !start(s[0])) return false;
    for (const char c : s)
        if (!start(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

// Moves the reader on to the end of the element at depth d and throws if another child turns up.
// Call it with the parent's depth, after the last child wanted has been decoded.
void noChildren(XMLReader& r, int d, std::string_view el)
{
    if (r.nextChild(d)) xmlInvalid(unexpected(r.name(), el));
}

// A blank name is refused, but one with blanks around it is returned untrimmed.
String nameAttr(const XMLReader& r, const char* attrName)
{
    const std::string_view v = r.attr(attrName);
    if (trimView(v).empty())
        xmlInvalid(String("<" + std::string(r.name()) + "> with an empty " + attrName));
    return str(v);
}

// The embedded object attribute, in either spelling, wins over the plain type, since such values
// are otherwise declared as strings. NULLTYPE means the type attribute is absent, and each caller
// decides whether that is allowed; an unknown type name throws.
CIMDataType::Type typeFromAttr(const XMLReader& r, const char* attrName)
{
    std::string_view embedded = r.attr("EmbeddedObject");
    if (embedded.empty()) embedded = r.attr("EMBEDDEDOBJECT");
    if (iequals(embedded, "instance")) return T::EMBEDDEDINSTANCE;
    // EMBEDDEDCLASS here stands for either kind of object: the value decoded may turn out to be an
    // instance.
    if (iequals(embedded, "object")) return T::EMBEDDEDCLASS;
    const std::string_view t = r.attr(attrName);
    if (t.empty()) return T::NULLTYPE;
    const CIMDataType::Type type = CIMDataType::strToSimpleType(str(t));
    if (type == T::NULLTYPE)
        xmlInvalid(String("Unknown CIM type \"" + std::string(t) + "\" on <" +
                          std::string(r.name()) + ">"));
    return type;
}

// The element's name, not t, chooses the form, and t is used only for VALUE and VALUE.ARRAY.
// Callers that care whether the result is an array have to check it themselves, as
// decodeProperty() does.
CIMValue decodeValue(XMLReader& r, CIMDataType::Type t)
{
    const std::string_view name = r.name();
    const int d = r.depth();
    if (name == "VALUE") return scalarFromValue(r, t);
    if (name == "VALUE.ARRAY")
    {
        CIMValueArray elems;
        while (r.nextChild(d))
        {
            if (r.name() == "VALUE.NULL") xmlInvalid("Null array elements are not supported");
            if (r.name() != "VALUE")
                xmlInvalid(String("<VALUE> expected in <VALUE.ARRAY>, found <" +
                                  std::string(r.name()) + ">"));
            CIMValue e = scalarFromValue(r, t);
            // A blank VALUE of an embedded type decodes to null, which is refused here just as
            // VALUE.NULL is.
            if (e.isNull()) xmlInvalid("Empty embedded object in an array");
            elems.push_back(std::move(e));
        }
        // An array of objects (EmbeddedObject="object") may hold instances.
        if (t == T::EMBEDDEDCLASS && !elems.empty() && elems[0].getType() == T::EMBEDDEDINSTANCE)
            return joinArray(T::EMBEDDEDINSTANCE, elems);
        // Without a type the elements were decoded as strings, so the array is one of strings too.
        return joinArray(t == T::NULLTYPE ? T::STRING : t, elems);
    }
    if (name == "VALUE.REFERENCE")
    {
        // Exactly one object path is expected: none is refused here, a second one by noChildren()
        // below.
        if (!r.nextChild(d)) xmlInvalid("An object path element is missing");
        CIMValue v(decodeObjectPath(r));
        noChildren(r, d, "VALUE.REFERENCE");
        return v;
    }
    if (name == "VALUE.REFARRAY")
    {
        // Each child is a full object path, and decodeObjectPath() also unwraps a VALUE.REFERENCE
        // around it. No children give an empty array.
        CIMObjectPathArray a;
        while (r.nextChild(d)) a.push_back(decodeObjectPath(r));
        return CIMValue(a);
    }
    xmlInvalid(String("A value element expected, found <" + std::string(name) + ">"));
}

// The reader must stand on the INSTANCE element itself, since its attributes are read before the
// first child.
CIMInstance decodeInstance(XMLReader& r)
{
    if (r.name() != "INSTANCE")
        xmlInvalid(String("<INSTANCE> expected, found <" + std::string(r.name()) + ">"));
    CIMInstance inst{CIMName(nameAttr(r, "CLASSNAME"))};
    const int d = r.depth();
    CIMQualifierArray qs;
    CIMPropertyArray props;
    while (r.nextChild(d))
    {
        // Qualifiers of the instance come before its properties; after the first property one is
        // refused as unexpected.
        if (r.name() == "QUALIFIER" && props.empty())
            qs.push_back(decodeQualifier(r));
        else if (isPropertyElement(r.name()))
            props.push_back(decodeProperty(r));
        else
            xmlInvalid(unexpected(r.name(), "INSTANCE"));
    }
    if (!qs.empty()) inst.setQualifiers(qs);
    // The instance keeps the array as it is: without the room it grew.
    if (props.capacity() > props.size())
        props = CIMPropertyArray(std::make_move_iterator(props.begin()),
                                 std::make_move_iterator(props.end()));
    inst.setProperties(props);
    return inst;
}

CIMClass decodeClass(XMLReader& r)
{
    if (r.name() != "CLASS")
        xmlInvalid(String("<CLASS> expected, found <" + std::string(r.name()) + ">"));
    CIMClass cls{CIMName(nameAttr(r, "NAME"))};
    if (cls.getName().empty()) xmlInvalid("<CLASS> without NAME");
    // Without SUPERCLASS this is the empty name.
    cls.setSuperClass(CIMName(str(r.attr("SUPERCLASS"))));
    const int d = r.depth();
    CIMQualifierArray qs;
    CIMPropertyArray props;
    // Qualifiers, then properties, then methods.
    int part = 0;
    while (r.nextChild(d))
    {
        if (r.name() == "QUALIFIER" && part == 0)
        {
            qs.push_back(decodeQualifier(r));
        }
        else if (isPropertyElement(r.name()) && part <= 1)
        {
            part = 1;
            props.push_back(decodeProperty(r));
        }
        else if (r.name() == "METHOD")
        {
            // A METHOD is accepted at any stage and closes the earlier ones: a PROPERTY after it
            // finds part at 2 and is refused.
            part = 2;
            cls.addMethod(decodeMethod(r));
        }
        else
        {
            xmlInvalid(unexpected(r.name(), "CLASS"));
        }
    }
    cls.setQualifiers(qs);
    cls.setProperties(props);
    return cls;
}

CIMQualifierType decodeQualifierType(XMLReader& r)
{
    if (r.name() != "QUALIFIER.DECLARATION")
        xmlInvalid(
            String("<QUALIFIER.DECLARATION> expected, found <" + std::string(r.name()) + ">"));
    CIMQualifierType qt{CIMName(nameAttr(r, "NAME"))};
    if (qt.isNull()) xmlInvalid("<QUALIFIER.DECLARATION> without NAME");
    const CIMDataType::Type t = typeFromAttr(r, "TYPE");
    Int32 size =
        isTrueText(r.attr("ISARRAY")) ? CIMDataType::SIZE_UNLIMITED : CIMDataType::SIZE_SINGLE;
    // ARRAYSIZE is looked at only when ISARRAY is true; on a scalar declaration it is ignored.
    if (size != CIMDataType::SIZE_SINGLE && !r.attr("ARRAYSIZE").empty())
        size = arraySize(r.attr("ARRAYSIZE"));
    qt.setDataType(CIMDataType(t == T::NULLTYPE ? T::STRING : t, size));
    // A scratch qualifier, because readFlavors() fills a CIMQualifier; its flavors are then copied
    // to the declaration and the name "x" is dropped with it.
    CIMQualifier flavors("x");
    readFlavors(r, flavors);
    for (const CIMFlavor& f : flavors.getFlavors()) qt.addFlavor(f);
    const int d = r.depth();
    while (r.nextChild(d))
    {
        if (r.name() == "SCOPE")
        {
            // Each scope is an attribute of its own on SCOPE, so <SCOPE CLASS="true"
            // METHOD="false"/> adds CLASS alone.
            static const std::pair<CIMScope::Scope, const char*> names[] = {
                {CIMScope::CLASS, "CLASS"},          {CIMScope::ASSOCIATION, "ASSOCIATION"},
                {CIMScope::REFERENCE, "REFERENCE"},  {CIMScope::PROPERTY, "PROPERTY"},
                {CIMScope::METHOD, "METHOD"},        {CIMScope::PARAMETER, "PARAMETER"},
                {CIMScope::INDICATION, "INDICATION"}};
            for (const auto& [scope, scopeName] : names)
                if (isTrueText(r.attr(scopeName))) qt.addScope(CIMScope(scope));
        }
        else if (isValueElement(r.name()))
        {
            // Uses the type stored above, so a declaration without TYPE gets a string default.
            // SCOPE and the value may come in either order.
            qt.setDefaultValue(decodeValue(r, qt.getDataType().getType()));
        }
        else
        {
            xmlInvalid(unexpected(r.name(), "QUALIFIER.DECLARATION"));
        }
    }
    return qt;
}

// Joins the parts with slashes: the names "root" and "cimv2" give "root/cimv2". Without children
// the result is empty.
String decodeLocalNamespace(XMLReader& r)
{
    std::string ns;
    const int d = r.depth();
    while (r.nextChild(d))
    {
        if (r.name() != "NAMESPACE")
            xmlInvalid(String("<NAMESPACE> expected, found <" + std::string(r.name()) + ">"));
        if (!ns.empty()) ns += '/';
        ns += nameAttr(r, "NAME").view();
    }
    return String(std::move(ns));
}

// Handles bare names, references around a path, and full or local paths. The last two hold a
// namespace part followed by the named object, which is decoded by calling this function again;
// the namespace and host are then set on that result.
CIMObjectPath decodeObjectPath(XMLReader& r)
{
    const std::string_view name = r.name();
    const int d = r.depth();
    if (name == "INSTANCENAME") return decodeInstanceName(r);
    if (name == "CLASSNAME")
    {
        CIMObjectPath p{CIMName(nameAttr(r, "NAME"))};
        if (p.isNull()) xmlInvalid("<CLASSNAME> without NAME");
        noChildren(r, d, "CLASSNAME");
        return p;
    }
    if (name == "VALUE.REFERENCE")
    {
        if (!r.nextChild(d)) xmlInvalid("An object path element is missing");
        // The wrapper adds nothing to the path, so the inner path is returned as it is.
        CIMObjectPath p = decodeObjectPath(r);
        noChildren(r, d, "VALUE.REFERENCE");
        return p;
    }
    const bool local = name == "LOCALINSTANCEPATH" || name == "LOCALCLASSPATH";
    if (!local && name != "INSTANCEPATH" && name != "CLASSPATH")
        xmlInvalid(String("An object path element expected, found <" + std::string(name) + ">"));
    String ns;
    String host;
    if (local)
    {
        expectChild(r, d, "LOCALNAMESPACEPATH", name);
        ns = decodeLocalNamespace(r);
    }
    else
    {
        expectChild(r, d, "NAMESPACEPATH", name);
        // NAMESPACEPATH has children of its own, HOST and then LOCALNAMESPACEPATH in that order,
        // so they are stepped through at its depth and not at d.
        const int nd = r.depth();
        expectChild(r, nd, "HOST", "NAMESPACEPATH");
        noChildren(r, r.depth(), "HOST");
        host = str(r.text());
        expectChild(r, nd, "LOCALNAMESPACEPATH", "NAMESPACEPATH");
        ns = decodeLocalNamespace(r);
        noChildren(r, nd, "NAMESPACEPATH");
    }
    // The namespace part has been read to its end, so the next child at d is the object's name.
    if (!r.nextChild(d)) xmlInvalid("An object path element is missing");
    CIMObjectPath p = decodeObjectPath(r);
    noChildren(r, d, name);
    p.setNameSpace(ns);
    // The host this library writes for a path without one.
    if (!local && host != "localhost") p.setHost(host);
    return p;
}

// The value may be a bare INSTANCE, CLASS or object name as well as a value element. PARAMTYPE is
// applied only to a value element, though an unknown type is refused in every case.
CIMParamValue decodeParamValue(XMLReader& r)
{
    const std::string_view el = r.name();
    const String name = nameAttr(r, "NAME");
    const CIMDataType::Type t = typeFromAttr(r, "PARAMTYPE");
    const int d = r.depth();
    // A parameter without a child is accepted and returned with its name only.
    if (!r.nextChild(d)) return CIMParamValue(CIMName(name));
    CIMValue v;
    const std::string_view vn = r.name();
    if (vn == "INSTANCE")
        v = CIMValue(decodeInstance(r));
    else if (vn == "CLASS")
        v = CIMValue(decodeClass(r));
    else if (vn == "INSTANCENAME" || vn == "CLASSNAME")
        v = CIMValue(decodeObjectPath(r));
    else
        v = decodeValue(r, t);
    noChildren(r, d, el);
    return CIMParamValue(CIMName(name), v);
}

}  // namespace wbem::detail
