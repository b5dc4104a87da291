// MOF.cpp - turns parsed MOF productions into CIM objects, typed against the
// classes of the namespace, and hands them to the caller or the handle.
#include "wbem/MOF.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "wbem/CIMClass.h"
#include "wbem/CIMDataType.h"
#include "wbem/CIMException.h"
#include "wbem/CIMFlavor.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMMethod.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMParameter.h"
#include "wbem/CIMProperty.h"
#include "wbem/CIMQualifier.h"
#include "wbem/CIMQualifierType.h"
#include "wbem/CIMScope.h"
#include "wbem/CIMValue.h"
#include "wbem/detail/MOFAst.h"

namespace wbem
{
namespace
{
using detail::MOFPos;
using detail::MOFValue;

std::string lower(const std::string& s)
{
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

std::string lower(const String& s) { return lower(std::string(s.c_str(), s.length())); }

String str(const std::string& s) { return String(s); }

// "\\\\.\\root\\x", "//./root/x" and "root/x" all name root/x.
String normaliseNamespace(const std::string& raw)
{
    std::string s(raw);
    for (char& c : s)
        if (c == '\\') c = '/';
    // With the slashes unified, a leading "//" introduces a host part that runs to the next slash.
    // In "//./root/x" that slash is at index 3, so substr(4) leaves "root/x". A text with a host
    // only, such as "//abc", has no further slash and gives an empty namespace.
    if (s.compare(0, 2, "//") == 0)
    {
        std::size_t slash = s.find('/', 2);
        s = slash == std::string::npos ? std::string() : s.substr(slash + 1);
    }
    while (!s.empty() && s.front() == '/') s.erase(0, 1);
    while (!s.empty() && s.back() == '/') s.pop_back();
    return String(s);
}

// What an alias stands for once its declaration has been compiled. A class alias leaves the
// instance null, and aliasValue relies on that to fall back to the path.
struct Alias
{
    CIMInstance instance;  // instance alias
    CIMObjectPath path;    // its path (or a class path for a class alias)
};

// One Compiler serves one compile or store call. run takes productions one after another and hands
// each to its handler, which builds the CIM object, records it in the caches or the alias table,
// appends it to an out array if there is one, and sends it to the handle when m_store is set.
// Later productions are typed against what earlier ones recorded, so order in the text matters: an
// alias, for instance, can be used only after its declaration.
class Compiler
{
public:
    // With store true the handle must not be null, because the storing branches call through it
    // unchecked. With store false it may be null, and lookups then find just what the text itself
    // has declared so far.
    Compiler(const CIMOMHandleIFCRef& handle, const String& ns, bool store,
             const MOF::IncludeLoader& loader)
        : m_handle(handle), m_store(store), m_loader(loader), m_ns(ns)
    {
    }

    // The three out pointers are borrowed from the caller and may stay null, as storeMOF leaves
    // them; the objects are then built and stored but not collected.
    CIMInstanceArray* instancesOut = nullptr;
    CIMClassArray* classesOut = nullptr;
    CIMQualifierTypeArray* qualifierTypesOut = nullptr;
    MOF::StoreSummary summary;

    void run(const String& text, const String& fileName, int depth)
    {
        detail::MOFParser parser(text.c_str(), text.length());
        detail::MOFProduction prod;
        m_file = fileName;
        while (true)
        {
            // Only the parsing sits in this try. Errors that the handlers raise through fail
            // already carry their file and position, so they pass through unchanged.
            try
            {
                if (!parser.next(prod)) break;
            }
            catch (const detail::MOFSyntaxError& e)
            {
                fail(e.pos(), e.what());
            }
            switch (prod.kind)
            {
                case detail::MOFProduction::E_PRAGMA:
                    pragma(prod.pragma, depth);
                    break;
                case detail::MOFProduction::E_QUALIFIER_DECL:
                    qualifierDecl(prod.qualifierDecl);
                    break;
                case detail::MOFProduction::E_CLASS:
                    classDecl(prod.classDecl);
                    break;
                case detail::MOFProduction::E_INSTANCE:
                    instanceDecl(*prod.instanceDecl);
                    break;
            }
        }
    }

private:
    [[noreturn]] void fail(MOFPos pos, const std::string& msg,
                           const base::Exception* inner = nullptr) const
    {
        std::string text;
        if (!m_file.empty())
        {
            text += m_file.c_str();
            text += ": ";
        }
        text += "line " + std::to_string(pos.line) + ", column " + std::to_string(pos.column) +
                ": " + msg;
        throw MOFCompilerException(__FILE__, __LINE__, text.c_str(), pos.line, pos.column, inner);
    }

    std::string key(const String& name) const { return lower(m_ns) + '\n' + lower(name); }

    // ---- qualifiers ----------------------------------------------------

    CIMQualifierType qualifierType(const std::string& name)
    {
        std::string k = key(str(name));
        auto it = m_qualifierTypes.find(k);
        if (it != m_qualifierTypes.end()) return it->second;
        CIMQualifierType qt;
        if (m_handle)
        {
            try
            {
                qt = m_handle->getQualifierType(m_ns, str(name));
            }
            catch (const CIMException&)
            {
            }
        }
        // A failed lookup is cached as a null type, so an undeclared qualifier used on many
        // properties asks the handle once per namespace. Callers read null as "not declared" and
        // take the type from the literal instead.
        m_qualifierTypes.emplace(k, qt);
        return qt;
    }

    CIMQualifierArray qualifiers(const std::vector<detail::MOFQualifier>& list)
    {
        CIMQualifierArray all;
        for (const detail::MOFQualifier& q : list)
        {
            CIMQualifierType qt = qualifierType(q.name);
            CIMValue v;
            if (!q.hasValue)
            {
                // A bare qualifier is a true boolean (or the declared default).
                v = (qt.isNull() || qt.getDataType().getType() == CIMDataType::BOOLEAN)
                        ? CIMValue(true)
                        : qt.getDefaultValue();
            }
            else if (!qt.isNull() && !qt.getDataType().isNull())
            {
                v = typed(q.value, qt.getDataType(), nullptr);
            }
            else
            {
                v = inferred(q.value);
            }
            CIMQualifier out1(CIMName(str(q.name)), v);
            for (const std::string& f : q.flavors)
            {
                CIMFlavor fl = CIMFlavor::fromMOF(str(f));
                if (fl.isValid()) out1.addFlavor(fl);
            }
            // The declared flavors apply only when the text writes none. A single flavor written
            // with the qualifier means that the declared ones are not added to it.
            if (!qt.isNull() && q.flavors.empty()) out1.setFlavors(qt.getFlavors());
            all.push_back(out1);
        }
        // A name given twice: the later one in the place of the first.
        CIMQualifierArray out;
        setQualifiers(out, all);
        return out;
    }

    void qualifierDecl(const detail::MOFQualifierDecl& d)
    {
        CIMQualifierType qt(CIMName(str(d.name)));
        CIMDataType t = dataType(d.type, d.pos);
        qt.setDataType(t);
        if (d.hasDefault) qt.setDefaultValue(typed(d.defaultValue, t, nullptr));
        for (const std::string& s : d.scopes)
        {
            CIMScope sc = CIMScope::fromMOF(str(s));
            if (!sc.isValid()) fail(d.pos, "unknown scope '" + s + "' in qualifier " + d.name);
            qt.addScope(sc);
        }
        for (const std::string& f : d.flavors)
        {
            CIMFlavor fl = CIMFlavor::fromMOF(str(f));
            if (fl.isValid()) qt.addFlavor(fl);
        }
        // Recorded in compile-only runs as well, so that qualifiers later in the text are typed
        // against this declaration. The assignment also replaces a null entry left by an earlier
        // failed lookup.
        m_qualifierTypes[key(str(d.name))] = qt;
        if (qualifierTypesOut) qualifierTypesOut->push_back(qt);
        if (m_store)
        {
            try
            {
                m_handle->setQualifierType(m_ns, qt);
            }
            catch (const CIMException& e)
            {
                fail(d.pos, std::string("cannot store qualifier type ") + d.name + ": " + e.what(),
                     &e);
            }
            ++summary.qualifierTypes;
        }
    }

    // ---- types and values ------------------------------------------------

    CIMDataType dataType(const detail::MOFType& t, MOFPos pos) const
    {
        // SIZE_SINGLE marks a scalar. For an array a positive bound is kept, so an arraySize of 4
        // gives size 4, while 0 or a negative one gives SIZE_UNLIMITED.
        Int32 size = !t.isArray ? CIMDataType::SIZE_SINGLE
                                : (t.arraySize > 0 ? t.arraySize : CIMDataType::SIZE_UNLIMITED);
        if (t.isRef) return CIMDataType(CIMName(str(t.name)), size);
        CIMDataType::Type base = CIMDataType::strToSimpleType(str(t.name));
        // A real reference arrives with isRef set and its class as the name, and has returned
        // above. The bare type name for a reference is refused here because it names no class.
        if (base == CIMDataType::NULLTYPE || base == CIMDataType::REFERENCE)
            fail(pos, "unknown data type '" + t.name + "'");
        return CIMDataType(base, size);
    }

    // Finds only aliases recorded so far, so one used ahead of its declaration fails as undefined.
    // wantInstance asks for the object itself, to be embedded; otherwise the value is the path,
    // which is what a reference holds.
    CIMValue aliasValue(const MOFValue& v, bool wantInstance) const
    {
        auto it = m_aliases.find(lower(v.text));
        if (it == m_aliases.end()) fail(v.pos, "undefined alias $" + v.text);
        if (wantInstance && !it->second.instance.isNull()) return CIMValue(it->second.instance);
        return CIMValue(it->second.path);
    }

    // A literal with the type it was written as.
    CIMValue inferredScalar(const MOFValue& v)
    {
        switch (v.kind)
        {
            case MOFValue::E_NULL:
                return CIMValue(CIMNULL);
            case MOFValue::E_STRING:
                return CIMValue(str(v.text));
            case MOFValue::E_CHAR:
                return CIMValue(Char16(static_cast<UInt16>(v.character)));
            case MOFValue::E_INTEGER:
                if (!v.negative)
                {
                    // A literal without a minus sign is SINT64 as long as it fits and UINT64 only
                    // from 9223372036854775808 up. Where a type is declared, typedScalar casts
                    // from here to that type; elsewhere this choice is final.
                    if (v.magnitude > static_cast<UInt64>(INT64_MAX))
                        return CIMValue(static_cast<UInt64>(v.magnitude));
                    return CIMValue(static_cast<Int64>(v.magnitude));
                }
                // The negative range reaches one further than the positive: a magnitude of
                // 9223372036854775808 passes and gives the smallest Int64, while
                // 9223372036854775809 fails.
                if (v.magnitude > static_cast<UInt64>(INT64_MAX) + 1)
                    fail(v.pos, "integer value " + v.text + " out of range");
                // The sign is applied in 128 bits because the magnitude 9223372036854775808 has no
                // positive Int64 counterpart; only the negated result fits.
                return CIMValue(static_cast<Int64>(-static_cast<__int128>(v.magnitude)));
            case MOFValue::E_REAL:
                return CIMValue(static_cast<Real64>(v.real));
            case MOFValue::E_BOOLEAN:
                return CIMValue(v.boolean);
            case MOFValue::E_ALIAS:
                return aliasValue(v, false);
            case MOFValue::E_INSTANCE:
                return CIMValue(buildInstance(*v.instance));
            case MOFValue::E_ARRAY:
                break;
        }
        // Reached from the E_ARRAY case, so an array nested as an element of another array ends in
        // this error.
        fail(v.pos, "an array is not allowed here");
    }

    // Expects elements that already hold a T: casting and the refusal of NULL are the business of
    // the callers. An empty list gives an empty array of T.
    template <class T>
    CIMValue arrayOf(const std::vector<CIMValue>& elems)
    {
        Array<T> out;
        for (const CIMValue& e : elems)
        {
            T x;
            e.get(x);
            out.push_back(x);
        }
        return CIMValue(out);
    }

    // Types a value by its literals alone, for qualifiers without a known type and for instances
    // whose class lookupClass does not find. The first element sets the type of the array, and one
    // element of another type is enough to make it mixed.
    CIMValue inferred(const MOFValue& v)
    {
        if (v.kind != MOFValue::E_ARRAY) return inferredScalar(v);
        std::vector<CIMValue> elems;
        CIMDataType::Type t = CIMDataType::NULLTYPE;
        bool mixed = false;
        for (const MOFValue& e : v.elements)
        {
            CIMValue x = inferredScalar(e);
            if (x.isNull()) fail(e.pos, "NULL is not allowed in an array");
            if (t == CIMDataType::NULLTYPE)
                t = x.getType();
            else if (t != x.getType())
                mixed = true;
            elems.push_back(x);
        }
        if (mixed)
        {
            // Integers and reals mixed become reals; anything else becomes text.
            bool numeric = true;
            for (const CIMValue& x : elems) numeric = numeric && x.getCIMDataType().isNumericType();
            // For example {1, 2.5} holds SINT64 and REAL64, both numeric, and becomes an array of
            // reals, while {1, "a"} becomes an array of strings. SINT64 beside UINT64 counts as
            // mixed too, so {1, 9223372036854775808} also turns into reals.
            CIMDataType target(numeric ? CIMDataType::REAL64 : CIMDataType::STRING);
            for (CIMValue& x : elems) x = x.castTo(target);
            t = target.getType();
        }
        switch (t)
        {
            // NULLTYPE is left only when there were no elements. An empty {} gives no hint of its
            // type and becomes an empty string array.
            case CIMDataType::NULLTYPE:
            case CIMDataType::STRING:
                return arrayOf<String>(elems);
            case CIMDataType::SINT64:
                return arrayOf<Int64>(elems);
            case CIMDataType::UINT64:
                return arrayOf<UInt64>(elems);
            case CIMDataType::REAL64:
                return arrayOf<Real64>(elems);
            case CIMDataType::BOOLEAN:
                return arrayOf<bool>(elems);
            case CIMDataType::CHAR16:
                return arrayOf<Char16>(elems);
            case CIMDataType::REFERENCE:
                return arrayOf<CIMObjectPath>(elems);
            case CIMDataType::EMBEDDEDINSTANCE:
                return arrayOf<CIMInstance>(elems);
            default:
                break;
        }
        fail(v.pos, "unsupported array value");
    }

    // One element converted to the scalar type t.
    CIMValue typedScalar(const MOFValue& v, const CIMDataType& t)
    {
        if (v.kind == MOFValue::E_NULL) return CIMValue(CIMNULL);
        if (v.kind == MOFValue::E_ARRAY)
            fail(v.pos, "an array value for a scalar of type " + std::string(t.toString().c_str()));
        // References and embedded objects are settled inside the switch, since each accepts only
        // certain kinds of literal. The remaining types share the path below it, which infers a
        // type first and then casts.
        switch (t.getType())
        {
            case CIMDataType::REFERENCE:
                if (v.kind == MOFValue::E_ALIAS) return aliasValue(v, false);
                if (v.kind == MOFValue::E_STRING)
                {
                    try
                    {
                        return CIMValue(CIMObjectPath::parse(str(v.text)));
                    }
                    catch (const CIMException& e)
                    {
                        fail(v.pos, "invalid object path \"" + v.text + "\"", &e);
                    }
                }
                fail(v.pos, "a reference needs an object path or an alias");
            case CIMDataType::EMBEDDEDINSTANCE:
            case CIMDataType::EMBEDDEDCLASS:
                if (v.kind == MOFValue::E_INSTANCE) return CIMValue(buildInstance(*v.instance));
                if (v.kind == MOFValue::E_ALIAS) return aliasValue(v, true);
                if (v.kind == MOFValue::E_STRING) return embeddedFromText(v);
                fail(v.pos, "an embedded instance needs \"instance of\", an alias or MOF text");
            default:
                break;
        }
        // The literal first gets its natural type: a 5 meant for a uint8 starts as SINT64 and
        // reaches uint8 through castTo. When both types already agree the value is returned
        // without a cast.
        CIMValue x = inferredScalar(v);
        if (x.getType() == t.getType()) return x;
        // Instances and aliases are turned away before castTo, so the message can name both types
        // instead of reporting a failed conversion of some text.
        if (x.getType() == CIMDataType::EMBEDDEDINSTANCE || x.getType() == CIMDataType::REFERENCE)
            fail(v.pos, "a value of type " + std::string(x.getCIMDataType().toString().c_str()) +
                            " for a property of type " + std::string(t.toString().c_str()));
        try
        {
            return x.castTo(t);
        }
        catch (const base::Exception& e)
        {
            fail(v.pos,
                 "value " + (v.kind == MOFValue::E_STRING ? "\"" + v.text + "\"" : v.text) +
                     " does not convert to " + std::string(t.toString().c_str()),
                 &e);
        }
    }

    template <class T>
    CIMValue typedArrayOf(const std::vector<CIMValue>& elems)
    {
        return arrayOf<T>(elems);
    }

    // Converts a parsed value to the declared type t, where inferred has only the literal to go
    // by. decl is the property the value belongs to, or null for qualifier values and defaults,
    // and serves only to find the embedded-object qualifiers. NULL is accepted as the whole value
    // even for an array type, but not as an element of an array.
    CIMValue typed(const MOFValue& v, const CIMDataType& t, const CIMProperty* decl)
    {
        CIMDataType target = t;
        // Instances in a property declared EmbeddedObject (an object: a class
        // or an instance) or EmbeddedInstance are embedded instances.
        const MOFValue& first =
            v.kind == MOFValue::E_ARRAY && !v.elements.empty() ? v.elements[0] : v;
        // The first element alone decides for the whole array. The size of t is carried over, so a
        // string array becomes an array of embedded instances. A string literal does not switch
        // the target, so text given to a STRING property stays text.
        if (decl &&
            (t.getType() == CIMDataType::STRING || t.getType() == CIMDataType::EMBEDDEDCLASS) &&
            (decl->hasTrueQualifier("EmbeddedInstance") ||
             !decl->getQualifier("EmbeddedInstance").isNull() ||
             !decl->getQualifier("EmbeddedObject").isNull()) &&
            (first.kind == MOFValue::E_INSTANCE || first.kind == MOFValue::E_ALIAS))
        {
            target = CIMDataType(CIMDataType::EMBEDDEDINSTANCE, t.getSize());
        }
        if (v.kind == MOFValue::E_NULL) return CIMValue(CIMNULL);
        if (!target.isArray())
        {
            // Exactly one value in braces is accepted for a scalar, so {5} is read as 5. An empty
            // list or two and more values go on to typedScalar as an array and fail there.
            if (v.kind == MOFValue::E_ARRAY && v.elements.size() == 1)
                return typedScalar(v.elements[0], target);
            return typedScalar(v, target);
        }
        CIMDataType elemType = target.scalar();
        std::vector<CIMValue> elems;
        if (v.kind == MOFValue::E_ARRAY)
        {
            for (const MOFValue& e : v.elements)
            {
                CIMValue x = typedScalar(e, elemType);
                if (x.isNull()) fail(e.pos, "NULL is not allowed in an array");
                elems.push_back(x);
            }
        }
        else
        {
            // The other way round, a lone value given to an array type becomes an array of one
            // element.
            elems.push_back(typedScalar(v, elemType));
        }
        switch (elemType.getType())
        {
            case CIMDataType::UINT8:
                return arrayOf<UInt8>(elems);
            case CIMDataType::SINT8:
                return arrayOf<Int8>(elems);
            case CIMDataType::UINT16:
                return arrayOf<UInt16>(elems);
            case CIMDataType::SINT16:
                return arrayOf<Int16>(elems);
            case CIMDataType::UINT32:
                return arrayOf<UInt32>(elems);
            case CIMDataType::SINT32:
                return arrayOf<Int32>(elems);
            case CIMDataType::UINT64:
                return arrayOf<UInt64>(elems);
            case CIMDataType::SINT64:
                return arrayOf<Int64>(elems);
            case CIMDataType::STRING:
                return arrayOf<String>(elems);
            case CIMDataType::BOOLEAN:
                return arrayOf<bool>(elems);
            case CIMDataType::REAL32:
                return arrayOf<Real32>(elems);
            case CIMDataType::REAL64:
                return arrayOf<Real64>(elems);
            case CIMDataType::DATETIME:
                return arrayOf<CIMDateTime>(elems);
            case CIMDataType::CHAR16:
                return arrayOf<Char16>(elems);
            case CIMDataType::REFERENCE:
                return arrayOf<CIMObjectPath>(elems);
            case CIMDataType::EMBEDDEDINSTANCE:
                return arrayOf<CIMInstance>(elems);
            case CIMDataType::EMBEDDEDCLASS:
                return arrayOf<CIMClass>(elems);
            default:
                break;
        }
        fail(v.pos, "unsupported array type");
    }

    // An embedded instance written as a string holding its MOF.
    CIMValue embeddedFromText(const MOFValue& v)
    {
        detail::MOFParser inner(v.text.c_str(), v.text.size());
        detail::MOFProduction prod;
        try
        {
            // The second call to next has to report the end of the text; a further production
            // falls through to the error at the bottom. The instance shares the caches and aliases
            // of the surrounding text, but an alias declared on it is not recorded, because that
            // happens in instanceDecl.
            if (inner.next(prod) && prod.kind == detail::MOFProduction::E_INSTANCE)
            {
                CIMInstance inst = buildInstance(*prod.instanceDecl);
                detail::MOFProduction rest;
                if (!inner.next(rest)) return CIMValue(inst);
            }
        }
        catch (const detail::MOFSyntaxError& e)
        {
            // Reported at the position of the string literal, since the inner parser counts lines
            // and columns from the start of the embedded text.
            fail(v.pos, std::string("invalid embedded instance: ") + e.what());
        }
        fail(v.pos, "an embedded instance text must hold one \"instance of\"");
    }

    // ---- classes ---------------------------------------------------------

    // The class name of ns with its inherited properties, or null.
    CIMClass lookupClass(const String& name)
    {
        std::string k = key(name);
        auto it = m_classes.find(k);
        // Classes declared earlier in the text are found here before the handle is asked, because
        // classDecl records them under the same key. That is how instances are typed in a compile
        // without a handle.
        if (it != m_classes.end()) return it->second;
        CIMClass cls;
        if (m_handle)
        {
            try
            {
                // The inherited properties are asked for because buildInstance refuses a property
                // that the class it gets does not list.
                cls = m_handle->getClass(m_ns, name, WBEMFlags::E_NOT_LOCAL_ONLY,
                                         WBEMFlags::E_INCLUDE_QUALIFIERS,
                                         WBEMFlags::E_INCLUDE_CLASS_ORIGIN);
            }
            catch (const CIMException&)
            {
                // Unknown class or namespace: its instances stay untyped and
                // the object manager judges them when they are stored.
            }
        }
        // A null class is cached too, so an unknown name costs one request per namespace however
        // many instances use it.
        m_classes.emplace(k, cls);
        return cls;
    }

    // Builds two forms of the class. cls holds just what the text declares and goes to the out
    // array and the handle; full adds the inherited properties and goes to the cache, where
    // buildInstance and later subclasses find it.
    void classDecl(const detail::MOFClassDecl& d)
    {
        CIMClass cls(CIMName(str(d.name)));
        if (!d.superClass.empty()) cls.setSuperClass(CIMName(str(d.superClass)));
        cls.setQualifiers(qualifiers(d.qualifiers));
        CIMPropertyArray declared;
        declared.reserve(d.properties.size());
        for (const detail::MOFProperty& p : d.properties)
        {
            CIMDataType t = dataType(p.type, p.pos);
            CIMProperty prop(CIMName(str(p.name)), t);
            // Set before the type is settled and the default converted: the checks that follow
            // read the embedded qualifiers from prop, and so does typed.
            prop.setQualifiers(qualifiers(p.qualifiers));
            // EmbeddedInstance: an instance; EmbeddedObject: an object (a
            // class or an instance), written EmbeddedObject="object".
            if (t.getType() == CIMDataType::STRING &&
                !prop.getQualifier("EmbeddedInstance").isNull())
            {
                t = CIMDataType(CIMDataType::EMBEDDEDINSTANCE, t.getSize());
                prop.setDataType(t);
            }
            else if (t.getType() == CIMDataType::STRING &&
                     !prop.getQualifier("EmbeddedObject").isNull())
            {
                t = CIMDataType(CIMDataType::EMBEDDEDCLASS, t.getSize());
                prop.setDataType(t);
            }
            if (p.hasDefault) prop.setValue(typed(p.defaultValue, t, &prop));
            // Set once more after the value, so that the property ends with the declared type even
            // if the default has another one, such as an instance given to a property of type
            // EMBEDDEDCLASS.
            prop.setDataType(t);
            prop.setOriginClass(CIMName(str(d.name)));
            declared.push_back(prop);
        }
        // A name declared twice: the later one in the place of the first.
        cls.addProperties(declared);
        for (const detail::MOFMethod& m : d.methods)
        {
            CIMMethod meth(CIMName(str(m.name)), methodReturnType(m));
            meth.setQualifiers(qualifiers(m.qualifiers));
            for (const detail::MOFParameter& p : m.parameters)
            {
                CIMParameter param(CIMName(str(p.name)), dataType(p.type, p.pos));
                param.setQualifiers(qualifiers(p.qualifiers));
                meth.addParameter(param);
            }
            meth.setOriginClass(CIMName(str(d.name)));
            cls.addMethod(meth);
        }

        // The class as instances see it: inherited properties first.
        CIMClass full = cls;
        // Without a superclass, or with one that lookupClass does not find, full stays equal to
        // cls.
        if (!d.superClass.empty())
        {
            CIMClass super = lookupClass(str(d.superClass));
            if (!super.isNull())
            {
                // Names found through maps: a class of many properties.
                const CIMPropertyArray owned = cls.getAllProperties();
                std::unordered_map<std::string, std::size_t> ownAt;
                ownAt.reserve(owned.size());
                for (std::size_t i = 0; i < owned.size(); ++i)
                    ownAt.emplace(owned[i].getName().toLowerCase().toStdString(), i);
                std::unordered_set<std::string> superNames;
                CIMPropertyArray props;
                for (const CIMProperty& p : super.getAllProperties())
                {
                    std::string name = p.getName().toLowerCase().toStdString();
                    const auto at = ownAt.find(name);
                    // The name is moved away here, so the search in ownAt has to come first. The
                    // set later tells which of the class's own properties are new.
                    superNames.insert(std::move(name));
                    CIMProperty own = at == ownAt.end() ? CIMProperty() : owned[at->second];
                    if (own.isNull())
                    {
                        CIMProperty inherited = p;
                        inherited.setPropagated(true);
                        props.push_back(inherited);
                    }
                    else
                    {
                        // An override that does not repeat the key qualifier is still a key.
                        // buildInstance copies the key mark from this cached class to the values
                        // of an instance.
                        if (p.isKey() && !own.isKey()) own.setKey(true);
                        props.push_back(own);
                    }
                }
                // What remains are the properties that the superclass does not have. With a
                // superclass of A, B and own properties C, b the result is A, b, C: an override
                // takes the inherited place and new ones follow in declared order.
                for (const CIMProperty& p : owned)
                    if (superNames.count(p.getName().toLowerCase().toStdString()) == 0)
                        props.push_back(p);
                full.setProperties(props);
            }
        }
        // Assigned rather than emplaced, so that it replaces a null entry from an earlier failed
        // lookup, or an earlier declaration of the same class.
        m_classes[key(str(d.name))] = full;
        if (!d.alias.empty())
            m_aliases[lower(d.alias)] = Alias{CIMInstance(), CIMObjectPath(CIMName(str(d.name)))};

        if (classesOut) classesOut->push_back(cls);
        if (m_store)
        {
            try
            {
                // Creating comes first and modifying only after ALREADY_EXISTS, so storing the
                // same text again updates the class. The rethrow leaves the inner handler for the
                // outer one, which also receives errors from modifyClass, and both end as a
                // failure at the position of the class. The summary counts created and modified
                // classes alike.
                try
                {
                    m_handle->createClass(m_ns, cls);
                }
                catch (const CIMException& e)
                {
                    if (e.getErrNo() != CIMException::ALREADY_EXISTS) throw;
                    m_handle->modifyClass(m_ns, cls);
                }
            }
            catch (const CIMException& e)
            {
                fail(d.pos, std::string("cannot store class ") + d.name + ": " + e.what(), &e);
            }
            ++summary.classes;
        }
    }

    CIMDataType methodReturnType(const detail::MOFMethod& m) const
    {
        // A void method gets a default-constructed type. This is tested ahead of dataType, which
        // handles the names of value types and fails on unknown ones.
        if (!m.returnType.isRef && lower(m.returnType.name) == "void") return CIMDataType();
        return dataType(m.returnType, m.pos);
    }

    // ---- instances -------------------------------------------------------

    CIMInstance buildInstance(const detail::MOFInstanceDecl& d)
    {
        String className = str(d.className);
        CIMClass cls = d.className.empty() ? CIMClass() : lookupClass(className);
        CIMInstance inst(CIMName(cls.isNull() ? className : cls.getName()));
        if (!d.qualifiers.empty()) inst.setQualifiers(qualifiers(d.qualifiers));
        // Sets only the properties written in the text; defaults of the class are not copied in.
        // An embedded "instance of" comes back to buildInstance through typedScalar or
        // inferredScalar, so the same checks apply to it, but it is neither collected nor stored
        // on its own.
        for (const detail::MOFPropertyValue& pv : d.values)
        {
            CIMName name(str(pv.name));
            CIMProperty prop;
            if (cls.isNull())
            {
                prop = CIMProperty(name, inferred(pv.value));
            }
            else
            {
                CIMProperty decl = cls.getProperty(name);
                if (decl.isNull())
                    fail(pv.pos, "property " + pv.name + " is not declared in class " +
                                     std::string(cls.getName().c_str()));
                CIMValue v = typed(pv.value, decl.getDataType(), &decl);
                // Takes the name as the class spells it, not as the text does.
                prop = CIMProperty(decl.getName(), decl.getDataType());
                // typed may return an embedded instance for a property declared as a string, and
                // the property then follows the type of its value. A null value keeps the declared
                // type.
                if (!v.isNull() && v.getType() != decl.getDataType().getType())
                    prop.setDataType(v.getCIMDataType());
                prop.setValue(v);
                if (decl.isKey()) prop.setKey(true);
            }
            if (!pv.qualifiers.empty())
            {
                CIMQualifierArray merged = prop.getQualifiers();
                setQualifiers(merged, qualifiers(pv.qualifiers));
                prop.setQualifiers(merged);
            }
            inst.setProperty(prop);
        }
        return inst;
    }

    void instanceDecl(const detail::MOFInstanceDecl& d)
    {
        CIMInstance inst = buildInstance(d);
        // Recorded after the instance is built, so its own alias is not yet defined inside it, and
        // before it is stored. Both forms are kept: the instance for embedding and the path for
        // references.
        if (!d.alias.empty())
            m_aliases[lower(d.alias)] = Alias{inst, CIMObjectPath(String(), inst)};
        if (instancesOut) instancesOut->push_back(inst);
        if (m_store)
        {
            try
            {
                // Same order as for classes: an instance that already exists is modified, and
                // another error, or one from the modification, is reported at the position of the
                // declaration.
                try
                {
                    m_handle->createInstance(m_ns, inst);
                }
                catch (const CIMException& e)
                {
                    if (e.getErrNo() != CIMException::ALREADY_EXISTS) throw;
                    m_handle->modifyInstance(m_ns, inst, WBEMFlags::E_INCLUDE_QUALIFIERS);
                }
            }
            catch (const CIMException& e)
            {
                fail(d.pos, "cannot store an instance of " + d.className + ": " + e.what(), &e);
            }
            ++summary.instances;
        }
    }

    // ---- pragmas -----------------------------------------------------------

    void pragma(const detail::MOFPragma& p, int depth)
    {
        std::string name = lower(p.name);
        if (name == "namespace")
        {
            // Applies to the productions that follow, both in the cache keys and in the calls to
            // the handle. Aliases recorded earlier stay usable.
            m_ns = normaliseNamespace(p.value);
            return;
        }
        if (name == "include")
        {
            if (!m_store) fail(p.pos, "#pragma include is not processed when compiling only");
            if (!m_loader)
                fail(p.pos, "#pragma include(\"" + p.value + "\") without an include loader");
            // The top text runs at depth 0 and an included one at one more than its includer, so
            // files run at depths 1 to 16 and an include inside the one at 16 fails. This also
            // ends a file that includes itself.
            if (depth >= 16) fail(p.pos, "#pragma include nested too deeply");
            String text;
            try
            {
                text = m_loader(str(p.value));
            }
            catch (const base::Exception& e)
            {
                fail(p.pos, "cannot read included file \"" + p.value + "\": " + e.what(), &e);
            }
            String savedFile = m_file;
            run(text, str(p.value), depth + 1);
            m_file = savedFile;
            return;
        }
        // Other pragmas (locale, classflags, ...) do not change the result.
    }

    CIMOMHandleIFCRef m_handle;
    bool m_store;
    MOF::IncludeLoader m_loader;
    String m_ns;
    String m_file;
    // In this map and the next, a null entry means that the name was looked up and not found.
    std::unordered_map<std::string, CIMClass> m_classes;
    std::unordered_map<std::string, CIMQualifierType> m_qualifierTypes;
    // Keyed by the lower-case alias without a namespace; a later declaration of the same alias
    // replaces the earlier one.
    std::unordered_map<std::string, Alias> m_aliases;
};

}  // namespace

namespace MOF
{
// Stores nothing. The handle serves only to look up classes and qualifier types and may be null.
// Results are appended, so what the arrays already hold stays, and after an exception they keep
// the objects compiled before it.
void compileMOF(const String& mof, const CIMOMHandleIFCRef& handle, const String& ns,
                CIMInstanceArray& instances, CIMClassArray& classes,
                CIMQualifierTypeArray& qualifierTypes)
{
    Compiler c(handle, ns, false, IncludeLoader());
    c.instancesOut = &instances;
    c.classesOut = &classes;
    c.qualifierTypesOut = &qualifierTypes;
    c.run(mof, String(), 0);
}

StoreSummary storeMOF(const String& mof, const CIMOMHandleIFCRef& handle, const String& ns,
                      const String& fileName, const IncludeLoader& loader)
{
    // Checked once here because the storing handlers use the handle without a test.
    if (!handle) throw MOFCompilerException(__FILE__, __LINE__, "storeMOF needs a CIMOM handle");
    Compiler c(handle, ns, true, loader);
    c.run(mof, fileName, 0);
    // Reached only when the whole text went through: an exception carries no counts, although
    // earlier productions may already be stored.
    return c.summary;
}

}  // namespace MOF
}  // namespace wbem
