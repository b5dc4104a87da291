/*
 * Compiles MOF text and checks the declarations, typed values, error positions and store calls
 * that come out of it. The helper compile runs MOF::compileMOF and returns the results as arrays,
 * looking classes up in a StoreHandle when it is given one. MOF::storeMOF writes through the
 * handle instead, and the handle's log shows which calls were made and in what order. typedClass
 * is shared by the conversion, round trip and error tests, and typedHandle files it under the
 * namespace that compile uses by default, as the class would not be found under another. The last
 * two tests limit the CPU time spent on long lists.
 */
#include "wbem/MOF.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "support/ThreadCpu.h"
#include "wbem/CIMClass.h"
#include "wbem/CIMDateTime.h"
#include "wbem/CIMException.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMQualifierType.h"
#include "wbem/CIMValue.h"

using namespace wbem;

namespace
{
// The part of an object manager the compiler talks to: classes per
// namespace, and a log of what a storing compile did. (The object manager
// engine lives in a library above this one.)
class StoreHandle : public CIMOMHandleIFC
{
public:
    // The class part is in lower case, so names match in any case, while the namespace is compared
    // as written: CCM_Typed in kovo/policy is kept under "kovo/policy:ccm_typed".
    std::map<std::string, CIMClass> classes;  // "ns:lowercase class"
    // One line for each storing call, with the method, the namespace and the name. Calls that are
    // then refused are in it as well.
    std::vector<std::string> log;
    // Set by a test to make createInstance refuse. Nothing here updates it, since instances are
    // logged but not kept.
    bool instanceExists = false;

    static std::string key(const String& ns, const String& name)
    {
        // Works on a copy because toLowerCase changes the string in place.
        String n = name;
        n.toLowerCase();
        return std::string(ns.c_str()) + ":" + n.c_str();
    }
    // Replaces a class already filed under the same key and writes no log line, so a test can
    // prepare classes without disturbing the log.
    void addClass(const String& ns, const CIMClass& cls) { classes[key(ns, cls.getName())] = cls; }

    CIMClass getClass(const String& ns, const String& className, WBEMFlags::ELocalOnlyFlag,
                      WBEMFlags::EIncludeQualifiersFlag, WBEMFlags::EIncludeClassOriginFlag,
                      const StringArray*) override
    {
        auto it = classes.find(key(ns, className));
        // Uses find and not the index operator, which would add an empty class under the missing
        // name. The flags and the property list are ignored, and the class comes back as it was
        // stored.
        if (it == classes.end()) WBEM_THROWCIMMSG(CIMException::NOT_FOUND, className);
        return it->second;
    }
    void createClass(const String& ns, const CIMClass& cls) override
    {
        bool exists = classes.count(key(ns, cls.getName())) != 0;
        // Logged before the refusal below, so creating a class that exists leaves a createClass
        // line, followed by a modifyClass line when the compiler falls back to that.
        log.push_back("createClass " + std::string(ns.c_str()) + " " + cls.getName().c_str());
        if (exists) WBEM_THROWCIM(CIMException::ALREADY_EXISTS);
        addClass(ns, cls);
    }
    void modifyClass(const String& ns, const CIMClass& cls) override
    {
        log.push_back("modifyClass " + std::string(ns.c_str()) + " " + cls.getName().c_str());
        // Takes the new class whole, without merging it with the old one or asking whether there
        // was one.
        addClass(ns, cls);
    }
    CIMObjectPath createInstance(const String& ns, const CIMInstance& inst) override
    {
        log.push_back("createInstance " + std::string(ns.c_str()) + " " +
                      inst.getClassName().c_str());
        // Comes before the test of instanceExists, so this class fails with INVALID_CLASS whatever
        // the flag says. That error is not the one that leads the compiler on to modifyInstance.
        if (inst.getClassName() == "Broken")
            WBEM_THROWCIMMSG(CIMException::INVALID_CLASS, "Broken");
        if (instanceExists) WBEM_THROWCIM(CIMException::ALREADY_EXISTS);
        return CIMObjectPath(ns, inst);
    }
    void modifyInstance(const String& ns, const CIMInstance& inst,
                        WBEMFlags::EIncludeQualifiersFlag, const StringArray* props) override
    {
        // The ending " with list" appears when a property list is passed, so an expected line
        // without it also checks that the list was null.
        log.push_back("modifyInstance " + std::string(ns.c_str()) + " " +
                      inst.getClassName().c_str() + (props ? " with list" : ""));
    }
    void setQualifierType(const String& ns, const CIMQualifierType& qt) override
    {
        log.push_back("setQualifierType " + std::string(ns.c_str()) + " " +
                      qt.getName().toString().c_str());
    }
    CIMQualifierType getQualifierType(const String&, const String& name) override
    {
        // No qualifier type can be read back from this handle, not even one that setQualifierType
        // has just logged.
        WBEM_THROWCIMMSG(CIMException::NOT_FOUND, name);
    }

    // Not used by the compiler.
    void enumClass(const String&, const String&, CIMClassResultHandlerIFC&, WBEMFlags::EDeepFlag,
                   WBEMFlags::ELocalOnlyFlag, WBEMFlags::EIncludeQualifiersFlag,
                   WBEMFlags::EIncludeClassOriginFlag) override
    {
        // This method and the ones below throw, so a call the compiler is not expected to make
        // ends in an error and not in an invented result.
        WBEM_THROWCIM(CIMException::NOT_SUPPORTED);
    }
    void enumClassNames(const String&, const String&, StringResultHandlerIFC&,
                        WBEMFlags::EDeepFlag) override
    {
        WBEM_THROWCIM(CIMException::NOT_SUPPORTED);
    }
    void deleteClass(const String&, const String&) override
    {
        WBEM_THROWCIM(CIMException::NOT_SUPPORTED);
    }
    void enumInstances(const String&, const String&, CIMInstanceResultHandlerIFC&,
                       WBEMFlags::EDeepFlag, WBEMFlags::ELocalOnlyFlag,
                       WBEMFlags::EIncludeQualifiersFlag, WBEMFlags::EIncludeClassOriginFlag,
                       const StringArray*) override
    {
        WBEM_THROWCIM(CIMException::NOT_SUPPORTED);
    }
    void enumInstanceNames(const String&, const String&, CIMObjectPathResultHandlerIFC&) override
    {
        WBEM_THROWCIM(CIMException::NOT_SUPPORTED);
    }
    CIMInstance getInstance(const String&, const CIMObjectPath&, WBEMFlags::ELocalOnlyFlag,
                            WBEMFlags::EIncludeQualifiersFlag, WBEMFlags::EIncludeClassOriginFlag,
                            const StringArray*) override
    {
        WBEM_THROWCIM(CIMException::NOT_SUPPORTED);
    }
    void deleteInstance(const String&, const CIMObjectPath&) override
    {
        WBEM_THROWCIM(CIMException::NOT_SUPPORTED);
    }
    void execQuery(const String&, CIMInstanceResultHandlerIFC&, const String&,
                   const String&) override
    {
        WBEM_THROWCIM(CIMException::NOT_SUPPORTED);
    }
    CIMValue invokeMethod(const String&, const CIMObjectPath&, const String&,
                          const CIMParamValueArray&, CIMParamValueArray&) override
    {
        WBEM_THROWCIM(CIMException::NOT_SUPPORTED);
    }
    void exportIndication(const CIMInstance&, const String&) override
    {
        WBEM_THROWCIM(CIMException::NOT_SUPPORTED);
    }
    void deleteQualifierType(const String&, const String&) override
    {
        WBEM_THROWCIM(CIMException::NOT_SUPPORTED);
    }
    void enumQualifierTypes(const String&, CIMQualifierTypeResultHandlerIFC&) override
    {
        WBEM_THROWCIM(CIMException::NOT_SUPPORTED);
    }
};

// The type is taken as a CIMDataType, so callers can pass a plain type, an array type from arr or
// a reference type. The key mark is set on request only.
CIMProperty prop(const char* name, CIMDataType type, bool key = false)
{
    CIMProperty p(name, type);
    if (key) p.setKey(true);
    return p;
}

// An array type without a fixed number of elements.
CIMDataType arr(CIMDataType::Type t) { return CIMDataType(t, CIMDataType::SIZE_UNLIMITED); }

// A policy class with a property of each type the compiler converts to.
CIMClass typedClass()
{
    CIMClass cls("CCM_Typed");
    // The only key. Instances of this class are given an ID, and the path text in the conversion
    // test names its target by it.
    cls.addProperty(prop("ID", CIMDataType::STRING, true));
    cls.addProperty(prop("U8", CIMDataType::UINT8));
    cls.addProperty(prop("S8", CIMDataType::SINT8));
    cls.addProperty(prop("U16", CIMDataType::UINT16));
    cls.addProperty(prop("S16", CIMDataType::SINT16));
    cls.addProperty(prop("U32", CIMDataType::UINT32));
    cls.addProperty(prop("S32", CIMDataType::SINT32));
    cls.addProperty(prop("U64", CIMDataType::UINT64));
    cls.addProperty(prop("S64", CIMDataType::SINT64));
    cls.addProperty(prop("R32", CIMDataType::REAL32));
    cls.addProperty(prop("R64", CIMDataType::REAL64));
    cls.addProperty(prop("B", CIMDataType::BOOLEAN));
    cls.addProperty(prop("C", CIMDataType::CHAR16));
    cls.addProperty(prop("DT", CIMDataType::DATETIME));
    // The reference points back to the class itself, so no second class has to be put into the
    // handle.
    cls.addProperty(prop("Ref", CIMDataType(CIMName("CCM_Typed"))));
    // Names no class for the nested instance. The tests put a TOVIK_Process in it, which
    // typedHandle does not know.
    cls.addProperty(prop("Emb", CIMDataType::EMBEDDEDINSTANCE));
    cls.addProperty(prop("Strs", arr(CIMDataType::STRING)));
    cls.addProperty(prop("U32s", arr(CIMDataType::UINT32)));
    cls.addProperty(prop("S64s", arr(CIMDataType::SINT64)));
    cls.addProperty(prop("Bs", arr(CIMDataType::BOOLEAN)));
    cls.addProperty(prop("DTs", arr(CIMDataType::DATETIME)));
    cls.addProperty(prop("Embs", arr(CIMDataType::EMBEDDEDINSTANCE)));
    return cls;
}

// The three outputs of one compile, each in the order of the text.
struct Compiled
{
    CIMInstanceArray instances;
    CIMClassArray classes;
    CIMQualifierTypeArray qualifierTypes;
};

// Without a handle the compiler can look up just the classes in the text itself. The default
// namespace has to stay the same as the one in typedHandle, or the typed tests would lose their
// class.
Compiled compile(const std::string& mof, const CIMOMHandleIFCRef& handle = CIMOMHandleIFCRef(),
                 const char* ns = "kovo/policy")
{
    // The arrays start empty on each call, so their sizes count the declarations of this text
    // alone.
    Compiled c;
    MOF::compileMOF(String(mof), handle, ns, c.instances, c.classes, c.qualifierTypes);
    return c;
}

CIMOMHandleIFCRef typedHandle()
{
    auto* h = new StoreHandle;
    // The class is added through the plain pointer before the reference takes the object over.
    // From the return on, the reference owns it.
    h->addClass("kovo/policy", typedClass());
    return CIMOMHandleIFCRef(h);
}
}  // namespace

TEST(MOF, CompilesEveryDeclarationFormInTextOrder)
{
    // Keywords and qualifier names come in upper, lower and mixed case. The subclass follows its
    // superclass, and the alias $first is defined before the instance that uses it.
    const std::string mof = R"MOF(
// A schema piece and its instances.
#pragma locale ("en_US")
Qualifier Key : boolean = false, Scope(property, reference), Flavor(DisableOverride, ToSubclass);
qualifier Description : string = null, scope(any), flavor(translatable);
qualifier ValueMap : string[], scope(property, method, parameter);

[Abstract, Description("Base of the " "policy classes")]
class CCM_Base
{
    [Key] string PolicyID;
    uint32 Counts[] = {1, 0x10, 101b, 017};
    real64 Ratio = -1.5e-3;
};

/* A subclass with methods, a reference and a fixed-size array. */
class CCM_Child : CCM_Base
{
    [ValueMap {"0", "1"}] uint8 Mode = 1;
    datetime When = "20261215101500.000000+060";
    char16 Letter = 'x';
    CCM_Base REF Parent;
    string Fixed[2];
    [Static] uint32 Run([IN] string Name, [IN, OUT] uint8 Data[], [OUT] CCM_Base REF Result);
    void Reset();
};

instance of CCM_Child as $first
{
    PolicyID = "a\"b\\c\x41\t";
    Mode = 0;
    Counts = {};
};

INSTANCE OF CCM_Child
{
    PolicyID = "second";
    Parent = $first;
    Letter = '\n';
};
)MOF";
    // Compiled without a handle, so CCM_Base and CCM_Child have to be found among the classes
    // declared earlier in this same text.
    Compiled c = compile(mof);

    ASSERT_EQ(c.qualifierTypes.size(), 3u);
    EXPECT_EQ(c.qualifierTypes[0].getName(), "Key");
    EXPECT_EQ(c.qualifierTypes[0].getDataType().getType(), CIMDataType::BOOLEAN);
    EXPECT_EQ(c.qualifierTypes[0].getDefaultValue(), CIMValue(false));
    EXPECT_TRUE(c.qualifierTypes[0].hasScope(CIMScope::REFERENCE));
    EXPECT_TRUE(c.qualifierTypes[0].hasFlavor(CIMFlavor::DISABLEOVERRIDE));
    EXPECT_TRUE(c.qualifierTypes[1].getDefaultValue().isNull());
    EXPECT_TRUE(c.qualifierTypes[2].getDataType().isArray());

    ASSERT_EQ(c.classes.size(), 2u);
    const CIMClass& base = c.classes[0];
    EXPECT_EQ(base.getName(), "CCM_Base");
    EXPECT_TRUE(base.hasTrueQualifier("Abstract"));
    // Two string literals next to each other are joined into one value, with nothing added between
    // them.
    EXPECT_EQ(base.getQualifier("Description").getValue(),
              CIMValue(String("Base of the policy classes")));
    ASSERT_EQ(base.getAllProperties().size(), 3u);
    EXPECT_TRUE(base.getProperty("PolicyID").isKey());
    // The four notations in the text are decimal 1, hexadecimal 0x10 for 16, binary 101b for 5 and
    // octal 017 for 15.
    EXPECT_EQ(base.getProperty("Counts").getValue(), CIMValue(UInt32Array{1, 16, 5, 15}));
    EXPECT_EQ(base.getProperty("Ratio").getValue(), CIMValue(Real64(-1.5e-3)));

    const CIMClass& child = c.classes[1];
    EXPECT_EQ(child.getSuperClass(), "CCM_Base");
    // Mode, When, Letter, Parent and Fixed. PolicyID, Counts and Ratio stay with CCM_Base and are
    // not copied into the compiled class.
    EXPECT_EQ(child.getAllProperties().size(), 5u) << "the class as declared, without inherited";
    EXPECT_EQ(child.getProperty("Mode").getValue(), CIMValue(UInt8(1)));
    EXPECT_EQ(child.getProperty("Mode").getQualifier("ValueMap").getValue(),
              CIMValue(StringArray{"0", "1"}));
    EXPECT_EQ(child.getProperty("When").getValue(),
              CIMValue(CIMDateTime("20261215101500.000000+060")));
    EXPECT_EQ(child.getProperty("Letter").getValue(), CIMValue(Char16('x')));
    EXPECT_TRUE(child.getProperty("Parent").getDataType().isReferenceType());
    EXPECT_EQ(child.getProperty("Parent").getDataType().getRefClassName(), "CCM_Base");
    EXPECT_EQ(child.getProperty("Fixed").getDataType().getSize(), 2);
    CIMMethod run = child.getMethod("Run");
    ASSERT_FALSE(run.isNull());
    EXPECT_EQ(run.getReturnType().getType(), CIMDataType::UINT32);
    ASSERT_EQ(run.getParameters().size(), 3u);
    EXPECT_TRUE(run.getParameter("Data").isOut());
    EXPECT_TRUE(run.getParameter("Data").getDataType().isArray());
    EXPECT_TRUE(run.getParameter("Result").getDataType().isReferenceType());
    // A void method has a null data type as its return type.
    EXPECT_TRUE(child.getMethod("Reset").getReturnType().isNull());

    ASSERT_EQ(c.instances.size(), 2u);
    const CIMInstance& first = c.instances[0];
    EXPECT_EQ(first.getClassName(), "CCM_Child");
    // The text holds \x41, the code of the letter A. The escape ends at the next backslash, which
    // starts the tab.
    EXPECT_EQ(first.getPropertyValue("PolicyID"), CIMValue(String("a\"b\\cA\t")));
    // Without the class the literal 0 would come out as a sint64, as the test without a class
    // shows.
    EXPECT_EQ(first.getPropertyValue("Mode"), CIMValue(UInt8(0))) << "typed by the class";
    // An empty list has no elements to tell its type by, so uint32 has to come from the
    // declaration in the superclass.
    EXPECT_EQ(first.getPropertyValue("Counts"), CIMValue(UInt32Array()))
        << "inherited property, empty array";
    EXPECT_TRUE(first.getProperty("PolicyID").isKey()) << "key mark from the superclass";

    const CIMInstance& second = c.instances[1];
    CIMObjectPath parent;
    // The alias became an object path, made of the class and key of the first instance. It can
    // carry PolicyID because that property has its key mark from the superclass.
    second.getPropertyValue("Parent").get(parent);
    EXPECT_EQ(parent.getClassName(), "CCM_Child");
    EXPECT_EQ(parent.getKeyValue("PolicyID"), CIMValue(String("a\"b\\cA\t")));
    // The escape is resolved in character literals too, and the value given here replaces the
    // default 'x' of the class.
    EXPECT_EQ(second.getPropertyValue("Letter"), CIMValue(Char16('\n')));
}

TEST(MOF, TypesValuesByTheClassOfTheNamespace)
{
    struct Case
    {
        const char* property;
        const char* literal;
        CIMValue expected;
        const char* why;
    };
    // The expected value of the three rows with embedded instances, written as a nested instance,
    // as MOF text and as an array of such texts.
    CIMInstance emb("TOVIK_Process");
    emb.setProperty("Name", CIMValue(String("x")));
    const Case cases[] = {
        {"U8", "255", CIMValue(UInt8(255)), "largest uint8"},
        {"S8", "-128", CIMValue(Int8(-128)), "smallest sint8"},
        {"U16", "0x10", CIMValue(UInt16(16)), "hex"},
        {"S16", "-2", CIMValue(Int16(-2)), "negative"},
        {"U32", "\"5\"", CIMValue(UInt32(5)), "number text for an integer property"},
        {"S32", "-7", CIMValue(Int32(-7)), "sint32"},
        {"U64", "18446744073709551615", CIMValue(UInt64(18446744073709551615ull)),
         "largest uint64"},
        {"S64", "-9223372036854775808", CIMValue(Int64(INT64_MIN)), "smallest sint64"},
        {"R32", "0.5", CIMValue(Real32(0.5f)), "real32"},
        {"R64", "3", CIMValue(Real64(3)), "integer literal for a real"},
        {"B", "TRUE", CIMValue(true), "boolean"},
        {"B", "\"false\"", CIMValue(false), "boolean text"},
        {"C", "'q'", CIMValue(Char16('q')), "char16"},
        {"DT", "\"20261215101500.000000+060\"", CIMValue(CIMDateTime("20261215101500.000000+060")),
         "datetime text"},
        {"ID", "42", CIMValue(String("42")), "integer literal for a string property"},
        {"ID", "NULL", CIMValue(CIMNULL), "explicit null"},
        {"ID", "\"\\x20AC\"", CIMValue(String("\xE2\x82\xAC")), "a \\x escape as UTF-8"},
        {"ID", "\"\\xD800\"", CIMValue(String("\xEF\xBF\xBD")),
         "a surrogate escape becomes U+FFFD, never ill-formed UTF-8"},
        {"Strs", "\"one\"", CIMValue(StringArray{"one"}), "a scalar for an array property"},
        {"Strs", "{\"a\", \"b\"}", CIMValue(StringArray{"a", "b"}), "string array"},
        {"U32s", "{1, \"2\"}", CIMValue(UInt32Array{1, 2}), "mixed literals for uint32[]"},
        {"S64s", "{-1, 2}", CIMValue(Int64Array{-1, 2}), "sint64 array"},
        {"Bs", "{true, FALSE}", CIMValue(BoolArray{true, false}), "boolean array"},
        {"DTs", "{\"20261215101500.000000+060\"}",
         CIMValue(CIMDateTimeArray{CIMDateTime("20261215101500.000000+060")}), "datetime array"},
        {"Ref", "\"CCM_Typed.ID=\\\"k\\\"\"",
         CIMValue(CIMObjectPath("CCM_Typed").setKeyValue("ID", CIMValue(String("k")))),
         "reference from a path text"},
        {"Emb", "instance of TOVIK_Process { Name = \"x\"; }", CIMValue(emb), "nested instance"},
        {"Emb", "\"instance of TOVIK_Process { Name = \\\"x\\\"; };\"", CIMValue(emb),
         "embedded instance as MOF text"},
        {"Embs", "{\"instance of TOVIK_Process { Name = \\\"x\\\"; };\"}",
         CIMValue(CIMInstanceArray{emb}), "array of embedded instances as MOF texts"},
    };
    CIMOMHandleIFCRef h = typedHandle();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.property) + " = " + c.literal + " -- " + c.why);
        // ID comes first in each text, so the rows that test ID assign it twice and rely on the
        // later value winning: ID = "k"; ID = 42; has to give the string "42".
        Compiled r = compile(std::string("instance of CCM_Typed { ID = \"k\"; ") + c.property +
                                 " = " + c.literal + "; };",
                             h);
        ASSERT_EQ(r.instances.size(), 1u);
        CIMValue v = r.instances[0].getPropertyValue(c.property);
        EXPECT_EQ(v, c.expected) << v.toMOF();
        // The null row is left out because a null value carries no type to compare.
        if (!c.expected.isNull())
        {
            // For the row that gives the single text "one" to Strs, the result has to be an array
            // of one element and not a string.
            EXPECT_EQ(v.getCIMDataType().isArray(), c.expected.isArray());
        }
    }
}

TEST(MOF, WithoutAClassValuesKeepTheirLiteralType)
{
    // Two layers of escaping lie over the namespace. The C++ literal yields
    // \\\\.\\root\\ccm\\policy as MOF text, which the compiler reads as \\.\root\ccm\policy.
    Compiled c = compile(
        "#pragma namespace(\"\\\\\\\\.\\\\root\\\\ccm\\\\policy\")\n"
        "instance of Unknown { S = \"s\"; I = 5; N = -5; Big = 18446744073709551615; R = 1.5; "
        "B = false; C = 'c'; Z = NULL; A = {1, 2}; M = {1, 2.5}; E = instance of X { P = 1; }; "
        "S = \"last\"; };");
    ASSERT_EQ(c.instances.size(), 1u);
    const CIMInstance& i = c.instances[0];
    EXPECT_EQ(i.getClassName(), "Unknown");
    EXPECT_EQ(i.getPropertyValue("S"), CIMValue(String("last")))
        << "a repeated property keeps the last value";
    // Whole numbers become sint64 when no class gives a type. The largest uint64 below does not
    // fit that and becomes a uint64.
    EXPECT_EQ(i.getPropertyValue("I"), CIMValue(Int64(5)));
    EXPECT_EQ(i.getPropertyValue("N"), CIMValue(Int64(-5)));
    EXPECT_EQ(i.getPropertyValue("Big"), CIMValue(UInt64(18446744073709551615ull)));
    EXPECT_EQ(i.getPropertyValue("R"), CIMValue(Real64(1.5)));
    EXPECT_EQ(i.getPropertyValue("B"), CIMValue(false));
    EXPECT_EQ(i.getPropertyValue("C"), CIMValue(Char16('c')));
    // An explicit NULL still creates the property, so a null value can be told from one that was
    // not mentioned.
    EXPECT_TRUE(i.hasProperty("Z"));
    EXPECT_TRUE(i.getPropertyValue("Z").isNull());
    EXPECT_EQ(i.getPropertyValue("A"), CIMValue(Int64Array{1, 2}));
    // One real among the elements makes the whole array real64, so the 1 is converted as well.
    EXPECT_EQ(i.getPropertyValue("M"), CIMValue(Real64Array{1, 2.5}));
    EXPECT_EQ(i.getPropertyValue("E").getType(), CIMDataType::EMBEDDEDINSTANCE);
    // The text has twelve assignments, but S is given twice and counts once.
    EXPECT_EQ(i.getPropertyCount(), 11u);
}

TEST(MOF, ReadsBackWhatToMOFWrites)
{
    CIMInstance emb("TOVIK_Process");
    // Holds quotes and a line end, which have to survive being written inside the text of the
    // outer instance, where they may need escaping a second time.
    emb.setProperty("Name", CIMValue(String("vi \"x\"\n")));
    CIMInstance inst("CCM_Typed");
    inst.setProperty("ID", CIMValue(String("tab\there, back\\slash, cr\r, quote\", 'apos'")));
    inst.setProperty("U8", CIMValue(UInt8(200)));
    inst.setProperty("S8", CIMValue(Int8(-100)));
    inst.setProperty("U16", CIMValue(UInt16(65535)));
    inst.setProperty("S16", CIMValue(Int16(-32768)));
    inst.setProperty("U32", CIMValue(UInt32(4000000000u)));
    inst.setProperty("S32", CIMValue(Int32(-2000000000)));
    inst.setProperty("U64", CIMValue(UInt64(18446744073709551615ull)));
    inst.setProperty("S64", CIMValue(Int64(INT64_MIN)));
    // Neither 0.1 nor the third below is exact in binary, so the writer has to print enough digits
    // for the reader to get back the very same number.
    inst.setProperty("R32", CIMValue(Real32(0.1f)));
    inst.setProperty("R64", CIMValue(Real64(1.0 / 3.0)));
    inst.setProperty("B", CIMValue(true));
    // The apostrophe also delimits a character literal, so the writer has to escape it.
    inst.setProperty("C", CIMValue(Char16('\'')));
    inst.setProperty("DT", CIMValue(CIMDateTime("20261215101500.123456-300")));
    inst.setProperty(
        "Ref", CIMValue(CIMObjectPath("CCM_Typed").setKeyValue("ID", CIMValue(String("k\"")))));
    inst.setProperty("Emb", CIMValue(emb));
    // A comma within an element, an empty element and a quote: the places where splitting the list
    // in a simple way would give other elements.
    inst.setProperty("Strs", CIMValue(StringArray{"a,b", "", "c\"d"}));
    inst.setProperty("U32s", CIMValue(UInt32Array{1, 2, 3}));
    inst.setProperty("S64s", CIMValue(Int64Array{-1, 0}));
    inst.setProperty("Bs", CIMValue(BoolArray{false}));
    // The form with a colon is an interval and not a point in time: 1 day, 2 hours, 3 minutes, 4
    // seconds and 5 microseconds.
    inst.setProperty("DTs", CIMValue(CIMDateTimeArray{CIMDateTime("00000001020304.000005:000")}));
    inst.setProperty("Embs", CIMValue(CIMInstanceArray{emb, emb}));

    const std::string text = inst.toMOF().c_str();
    SCOPED_TRACE(text);
    // The text alone does not keep the types. Read without the class, U8 = 200 would come back as
    // a sint64 and differ from what was written.
    Compiled c = compile(text, typedHandle());
    ASSERT_EQ(c.instances.size(), 1u);
    const CIMInstance& back = c.instances[0];
    // Goes through the properties one at a time, so a failure names the property.
    for (const CIMProperty& p : inst.getProperties())
    {
        SCOPED_TRACE(p.getName().toString().c_str());
        EXPECT_EQ(back.getPropertyValue(p.getName()), p.getValue());
    }
    // Covers what the loop does not look at, a property in the result that the source does not
    // have.
    EXPECT_TRUE(back.propertiesAreEqualTo(inst));

    // Several instances, one after the other, and an instance without a class name.
    Compiled two =
        compile(text + "\n" + text + CIMInstance(CIMName("")).toMOF().c_str(), typedHandle());
    // The text twice, and the instance without a class name, which has to be written in a form
    // that the compiler still reads.
    EXPECT_EQ(two.instances.size(), 3u);
}

TEST(MOF, AcceptsTheStatusMessageForm)
{
    auto* h = new StoreHandle;
    CIMClass cls("SoftDistErrorProgramMayNeverRunEvent");
    cls.addProperty(prop("AdvertisementId", CIMDataType::STRING));
    cls.addProperty(prop("PackageName", CIMDataType::STRING));
    cls.addProperty(prop("ProgramName", CIMDataType::STRING));
    // Filed under kovo/status, which is also passed to compile below in place of its default
    // namespace.
    h->addClass("kovo/status", cls);
    Compiled c = compile(
        "instance of SoftDistErrorProgramMayNeverRunEvent {  AdvertisementId=\"SMS2000\";  "
        "PackageName=\"Pkg \\\"one\\\"\";  ProgramName=\"Setup\";};",
        CIMOMHandleIFCRef(h), "kovo/status");
    ASSERT_EQ(c.instances.size(), 1u);
    CIMInstance expected("SoftDistErrorProgramMayNeverRunEvent");
    expected.setProperty("AdvertisementId", CIMValue(String("SMS2000")));
    expected.setProperty("PackageName", CIMValue(String("Pkg \"one\"")));
    expected.setProperty("ProgramName", CIMValue(String("Setup")));
    EXPECT_TRUE(c.instances[0].propertiesAreEqualTo(expected));
    // A class looked up through the handle is used for typing but is not added to the output.
    EXPECT_TRUE(c.classes.empty());
}

TEST(MOF, ReportsErrorsWithLineAndColumn)
{
    struct Case
    {
        const char* mof;
        int line;
        int column;
        const char* messagePart;
    };
    const Case cases[] = {
        {"class X {\n  string A\n};", 3, 1, "expected ';'"},
        {"instance of X {\n  A = ;\n};", 2, 7, "expected a value"},
        {"instance of X { A = \"open\n};", 1, 21, "unterminated string"},
        {"class X { uint8 A = 0xZZ; };", 1, 21, "malformed integer"},
        {"class X { float A; };", 1, 11, "unknown data type 'float'"},
        {"/* no end", 1, 1, "unterminated comment"},
        {"instance of X { A = \"\\q\"; };", 1, 22, "invalid escape"},
        {"\n\ninstance of CCM_Typed { Nope = 1; };", 3, 25, "not declared in class CCM_Typed"},
        {"instance of CCM_Typed { U8 = 256; };", 1, 30, "does not convert to uint8"},
        {"instance of CCM_Typed { U32 = \"abc\"; };", 1, 31, "does not convert"},
        {"instance of CCM_Typed { U32 = {1, 2}; };", 1, 31, "array value for a scalar"},
        {"instance of CCM_Typed { Ref = $nowhere; };", 1, 31, "undefined alias $nowhere"},
        {"instance of CCM_Typed { Emb = 5; };", 1, 31, "embedded instance"},
        {"#pragma include(\"other.mof\")", 1, 1, "not processed when compiling only"},
        {"instance X { };", 1, 10, "expected 'of'"},
        {"klass X { };", 1, 1, "expected 'class', 'instance of'"},
        {"class X { string A = 1 };", 1, 24, "expected ';'"},
        {"instance of X { A = {1, NULL}; };", 1, 25, "NULL is not allowed"},
    };
    // Serves the rows about CCM_Typed. The class X of the other rows is not in it, and their
    // errors lie in the text itself.
    CIMOMHandleIFCRef h = typedHandle();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mof);
        try
        {
            compile(c.mof, h);
            ADD_FAILURE() << "no exception";
        }
        catch (const MOFCompilerException& e)
        {
            EXPECT_EQ(e.getMOFLine(), c.line) << e.what();
            EXPECT_EQ(e.getMOFColumn(), c.column) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
            // A result of 0 means that the message starts with the line. No file name was given
            // here; when there is one, it stands in front.
            EXPECT_EQ(std::string(e.what()).find("line " + std::to_string(c.line)), 0u) << e.what();
        }
    }
}

TEST(MOF, StoresThroughTheHandle)
{
    // The plain pointer is kept for reading the log and setting the flag. The object belongs to
    // ref, so h is valid only as long as ref holds it.
    auto* h = new StoreHandle;
    CIMOMHandleIFCRef ref(h);
    // Takes the place of a directory: the loader below finds the included text here by its name.
    std::map<std::string, std::string> files = {
        {"child.mof",
         "class CCM_Child : CCM_Base { uint32 N; };\n"
         "instance of CCM_Child { ID = \"c\"; N = \"7\"; };"}};
    // Holds files by reference, so it must not be used after the map is gone. An unknown name ends
    // in an exception and not in an empty text, which would compile to nothing.
    MOF::IncludeLoader loader = [&](const String& name) -> String
    {
        auto it = files.find(name.c_str());
        if (it == files.end()) BASE_THROW(base::Exception, "no such file");
        return String(it->second);
    };
    MOF::StoreSummary s = MOF::storeMOF(
        "qualifier Key : boolean = false, scope(property);\n"
        "#pragma namespace(\"kovo\")\n"
        "class CCM_Base { [Key] string ID; };\n"
        "#pragma include(\"child.mof\")\n"
        "class CCM_Base { [Key] string ID; string Extra; };\n",
        ref, "root/cimv2", "schema.mof", loader);
    EXPECT_EQ(s.qualifierTypes, 1u);
    // Counts the class declarations stored: CCM_Base, CCM_Child and CCM_Base again, although the
    // last one ended as a modification.
    EXPECT_EQ(s.classes, 3u);
    EXPECT_EQ(s.instances, 1u);
    const std::vector<std::string> expected = {
        "setQualifierType root/cimv2 Key", "createClass kovo CCM_Base",
        "createClass kovo CCM_Child",      "createInstance kovo CCM_Child",
        "createClass kovo CCM_Base",       "modifyClass kovo CCM_Base",
    };
    EXPECT_EQ(h->log, expected);

    // An existing instance is modified; a refused one stops the compile with
    // the CIM error inside and the file and line in the message.
    h->log.clear();
    // From here on createInstance refuses with ALREADY_EXISTS. CCM_Base is still in the handle
    // from the compile above.
    h->instanceExists = true;
    MOF::storeMOF("instance of CCM_Base { ID = \"x\"; };", ref, "kovo");
    // The modification carries no property list, or its line would end in " with list".
    EXPECT_EQ(h->log, (std::vector<std::string>{"createInstance kovo CCM_Base",
                                                "modifyInstance kovo CCM_Base"}));
    try
    {
        MOF::storeMOF("\ninstance of Broken { A = 1; };", ref, "kovo", "broken.mof");
        ADD_FAILURE() << "no exception";
    }
    catch (const MOFCompilerException& e)
    {
        EXPECT_EQ(e.getMOFLine(), 2);
        EXPECT_EQ(std::string(e.what()).find("broken.mof: line 2"), 0u) << e.what();
        // Gives null when there is no inner exception or it has another type, so it is checked
        // before use. The pointer is used only within this handler, while the outer exception
        // exists.
        const auto* inner = dynamic_cast<const CIMException*>(e.getSubException());
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->getErrNo(), CIMException::INVALID_CLASS);
    }
    // The loader throws a base::Exception for this name, and storeMOF has to turn it into its own
    // exception type.
    EXPECT_THROW(MOF::storeMOF("#pragma include(\"missing.mof\")", ref, "kovo", "", loader),
                 MOFCompilerException);
    // Storing needs a handle, so a null one is refused even for a class that requires no lookup.
    EXPECT_THROW(MOF::storeMOF("class A { };", CIMOMHandleIFCRef(), "kovo"), MOFCompilerException);
}

// A long qualifier list is compiled in time linear in its length; a name
// given twice keeps its first place with the later value.
TEST(MOF, LongQualifierListsAreLinear)
{
    // Grows to Q0(0), Q1(1) and so on up to Q19999(19999), 20,000 different names with their own
    // numbers as values.
    std::string list;
    for (int i = 0; i < 20000; ++i)
        list += (i ? ", Q" : "Q") + std::to_string(i) + "(" + std::to_string(i) + ")";
    // The list is used three times, on the class, on its property and on the property in the
    // instance. Only the one on the class gives Q1 a second time.
    const std::string mof = "[" + list + ", Q1(7)] class Wide { [" + list +
                            "] string P; };\n"
                            "instance of Wide { [" +
                            list + "] P = \"x\"; };\n";
    // Takes the CPU time of this thread and not the time of day, so other work on the machine does
    // not count against the limit.
    const auto started = testsupport::threadCpu();
    const Compiled c = compile(mof);
    // Searching all earlier names for each new one would take about 200 million comparisons for a
    // single list (20,000 times 19,999, halved).
    EXPECT_LT(testsupport::threadCpu() - started, std::chrono::seconds(5));
    ASSERT_EQ(c.classes.size(), 1u);
    const CIMQualifierArray& q = c.classes[0].getQualifiers();
    // 20,001 entries give 20,000 qualifiers, as the second Q1 is merged into the first. It stays
    // at index 1, behind Q0, with the value 7 in place of 1.
    ASSERT_EQ(q.size(), 20000u);
    EXPECT_EQ(q[1].getName().toString(), String("Q1"));
    EXPECT_EQ(q[1].getValue().toString(), String("7"));
    ASSERT_EQ(c.instances.size(), 1u);
    EXPECT_EQ(c.instances[0].getProperty("P").getQualifiers().size(), 20000u);
}

// A class of many properties, and a subclass that declares them again, are
// compiled in time linear in their number (a linear search of the names took
// 7.2 s for one class of 20,000; now about 0.1 s for both, and 2,000 cost a
// tenth to a twentieth of that, as the caches allow). A name declared twice
// keeps its first place with the later declaration.
TEST(MOF, ManyPropertiesAreLinear)
{
    // Compiles both classes with n shared properties, checks the result and returns the CPU
    // seconds of the compile alone. Building the text is not measured.
    const auto cost = [](int n)
    {
        std::string props;
        for (int i = 0; i < n; ++i) props += "  uint32 P" + std::to_string(i) + ";\n";
        // Wide ends with a second P1 of another type and with a default value. Sub declares all n
        // names again and adds one of its own.
        const std::string mof = "class Wide {\n" + props + "  string P1 = \"again\";\n};\n" +
                                "class Sub : Wide {\n" + props + "  string Own;\n};\n";
        const auto started = testsupport::threadCpu();
        const Compiled c = compile(mof);
        const double spent =
            std::chrono::duration<double>(testsupport::threadCpu() - started).count();
        EXPECT_EQ(c.classes.size(), 2u);
        // A plain condition guards the element access here, because ASSERT_EQ returns without a
        // value and cannot be used in a function that returns a double.
        if (c.classes.size() == 2)
        {
            const CIMPropertyArray wide = c.classes[0].getAllProperties();
            // n and not n + 1, since the second P1 takes the place of the first.
            EXPECT_EQ(wide.size(), static_cast<std::size_t>(n));
            EXPECT_EQ(wide[1].getName().toString(), String("P1"));
            // The first declaration of P1 had no default, so this text shows that the later one
            // won.
            EXPECT_EQ(wide[1].getValue().toString(), String("again"));
            EXPECT_EQ(c.classes[1].getAllProperties().size(), static_cast<std::size_t>(n + 1));
        }
        return spent;
    };
    // Run for the printed comparison only. The check below limits the large case by a fixed time
    // and not by the ratio of the two, which varies with the caches.
    const double small = cost(2000);
    const double large = cost(20000);
    std::cout << "2,000 properties: " << small << " s, 20,000: " << large << " s of CPU\n";
    EXPECT_LT(large, 2.0);
}
