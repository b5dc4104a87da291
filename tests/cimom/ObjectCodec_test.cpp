/*
 * Exercises the text records that hold instances, classes, qualifier types and object names, by
 * encoding, decoding and comparing. everyType() supplies the instance that the round trip, damage
 * and name tests share. A name can be read in two ways: decodeInstanceName takes the keys out of a
 * whole instance record, while decodeName reads the shorter form written by encodeName. Both are
 * given the namespace by the caller.
 */
#include "cimom/detail/ObjectCodec.h"

#include "CimomTestUtil.h"
#include "wbem/CIMDateTime.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMQualifierType.h"

using namespace wbem;
using namespace wbem::cimom_detail;

namespace
{

// Puts type, array size and reference class into one text, so that an array that came back as a
// scalar or a reference that lost its class fails with a readable difference.
std::string typeText(const CIMDataType& t)
{
    return t.toString().toStdString() + "/" + std::to_string(t.getSize()) + "/" +
           t.getRefClassName().toStdString();
}

// Numbers sit at the limits of their types, so a step through a narrower or differently signed
// type would change them. No property is marked as a key; tests that need keys add their own.
CIMInstance everyType()
{
    CIMInstance embedded("Test_Embedded");
    embedded.setProperty("Name", CIMValue(String("inner")));
    CIMObjectPath ref("Test_Ref", "root/test");
    ref.setKeyValue("Id", CIMValue(UInt32(7)));
    CIMInstance i("Test_All");
    // The text looks like record syntax: "12:" could be a length and ";" the end of a number. A
    // reader that searched for separators instead of counting characters would split it.
    i.setProperty("S", CIMValue(String("a\"b;12:x\n")));
    i.setProperty("Empty", CIMValue(String("")));
    i.setProperty("B", CIMValue(true));
    i.setProperty("U8", CIMValue(UInt8(255)));
    i.setProperty("S8", CIMValue(Int8(-128)));
    i.setProperty("U16", CIMValue(UInt16(65535)));
    i.setProperty("S16", CIMValue(Int16(-32768)));
    i.setProperty("U32", CIMValue(UInt32(4294967295u)));
    i.setProperty("S32", CIMValue(Int32(-5)));
    i.setProperty("U64", CIMValue(UInt64(18446744073709551615ull)));
    // Written as a subtraction because 9223372036854775808 without its sign does not fit a signed
    // 64-bit literal.
    i.setProperty("S64", CIMValue(Int64(-9223372036854775807ll - 1)));
    // Neither 0.1f nor 1/3 is exact in binary, so they come back equal only if the record keeps
    // enough digits.
    i.setProperty("R32", CIMValue(Real32(0.1f)));
    i.setProperty("R64", CIMValue(Real64(1.0 / 3.0)));
    i.setProperty("C16", CIMValue(Char16(UInt16(0x263A))));
    i.setProperty("DT", CIMValue(CIMDateTime("20261215034455.123456+060")));
    // The form ending in ":000" is an interval, here 1 day, 2 hours, 3 minutes, 4 seconds and 5
    // microseconds; DT above is a point in time, 60 minutes ahead of UTC.
    i.setProperty("IV", CIMValue(CIMDateTime("00000001020304.000005:000")));
    i.setProperty("Ref", CIMValue(ref));
    i.setProperty("Emb", CIMValue(embedded));
    i.setProperty("Null", CIMValue(CIMNULL));
    i.setProperty("SA", CIMValue(StringArray{"x", "", "y,z"}));
    // With no element to take it from, the type uint32 has to be in the record itself.
    i.setProperty("EmptyA", CIMValue(UInt32Array()));
    i.setProperty("S64A", CIMValue(Int64Array{-1, 0, 1}));
    i.setProperty("BA", CIMValue(BoolArray{true, false}));
    i.setProperty("EmbA", CIMValue(CIMInstanceArray{embedded, embedded}));
    // The type comes from the property here, as there is no value to carry it.
    CIMProperty typedNull("TypedNull", CIMDataType(CIMDataType::UINT16));
    typedNull.setQualifier(CIMQualifier("Description", CIMValue(String("d"))));
    i.setProperty(typedNull);
    return i;
}

}  // namespace

// Every value type, nulls, arrays, embedded objects and references read back
// equal, with their exact types (a uint64 must not come back as sint64, a
// typed null keeps its declared type).
TEST(ObjectCodec, InstanceRoundTripKeepsEveryTypeAndValue)
{
    const CIMInstance in = everyType();
    const CIMInstance out = decodeInstance(encodeInstance(in));
    EXPECT_EQ(out, in);
    // Going through the properties one by one names the one that differs and adds the exact types
    // and the number of qualifiers.
    for (const auto& p : in.getProperties())
    {
        SCOPED_TRACE(p.getName().toString().toStdString());
        CIMProperty q = out.getProperty(p.getName());
        // This isNull means that the property is missing, not that its value is null: Null and
        // TypedNull have to pass it too.
        ASSERT_FALSE(q.isNull());
        EXPECT_EQ(typeText(q.getDataType()), typeText(p.getDataType()));
        EXPECT_EQ(q.getValue(), p.getValue());
        EXPECT_EQ(typeText(q.getValue().getCIMDataType()), typeText(p.getValue().getCIMDataType()));
        EXPECT_EQ(q.getQualifiers().size(), p.getQualifiers().size());
    }
}

// Covers what a class has beyond an instance: the superclass, propagated properties with their
// origin, qualifier flavors, and methods with parameters. The checks after the comparison of whole
// classes tell which part was lost.
TEST(ObjectCodec, ClassRoundTripKeepsQualifiersOriginsAndMethods)
{
    CIMClass c = cimomtest::makeClass("Test_Sub", "Test_Base",
                                      {cimomtest::prop("Id", CIMDataType::UINT32, false, true),
                                       cimomtest::prop("Names", CIMDataType::STRING, true)});
    CIMProperty inherited = cimomtest::prop("Old", CIMDataType::SINT64);
    inherited.setPropagated(true);
    inherited.setOriginClass("Test_Base");
    inherited.setValue(CIMValue(Int64(42)));
    c.addProperty(inherited);
    CIMQualifier abs("Abstract", CIMValue(true));
    abs.addFlavor(CIMFlavor(CIMFlavor::RESTRICTED));
    c.setQualifier(abs);
    CIMMethod m("Add", CIMDataType(CIMDataType::SINT32));
    CIMParameter a("A", CIMDataType(CIMDataType::UINT32));
    a.setQualifier(CIMQualifier("In", CIMValue(true)));
    CIMParameter r("Result", CIMDataType(CIMDataType::STRING, CIMDataType::SIZE_UNLIMITED));
    r.setQualifier(CIMQualifier("Out", CIMValue(true)));
    m.addParameter(a);
    m.addParameter(r);
    m.setOriginClass("Test_Sub");
    c.addMethod(m);

    const CIMClass out = decodeClass(encodeClass(c));
    EXPECT_EQ(out, c);
    EXPECT_EQ(out.getSuperClass(), "Test_Base");
    EXPECT_TRUE(out.getQualifier("Abstract").hasFlavor(CIMFlavor::RESTRICTED));
    EXPECT_TRUE(out.getProperty("Old").getPropagated());
    EXPECT_EQ(out.getProperty("Old").getOriginClass(), CIMName("Test_Base"));
    // The method was added as Add; CIM names ignore case, so the decoded class must find it as
    // add.
    EXPECT_TRUE(out.getMethod("add").getParameter("Result").isOut());

    CIMQualifierType qt("Key");
    qt.setDataType(CIMDataType(CIMDataType::BOOLEAN));
    qt.setDefaultValue(CIMValue(false));
    qt.addScope(CIMScope(CIMScope::PROPERTY));
    qt.addFlavor(CIMFlavor(CIMFlavor::DISABLEOVERRIDE));
    EXPECT_EQ(decodeQualifierType(encodeQualifierType(qt)), qt);
}

// A damaged row is reported, never read past its end or turned into a
// partial object.
TEST(ObjectCodec, DamagedRecordsAreRefused)
{
    const std::string good = encodeInstance(everyType());
    // A string follows its length and a colon, and a number ends in a semicolon. So
    // "2:c11;4:Test1;1;x;" reads as the string c1, the number 1, the string Test, 1, 1, and then x
    // where a number is due. The version row replaces the first four characters, 2:c1, with 2:c9
    // and keeps the rest.
    const struct
    {
        std::string text;
        const char* why;
    } cases[] = {
        {"", "empty"},
        {"2:c9" + good.substr(4), "unknown format version"},
        {good.substr(0, good.size() / 2), "cut in the middle"},
        {good + "1;", "trailing data"},
        {"2:c11;99999:abc", "string longer than the record"},
        {"2:c11;4:Test1;1;x;", "letters where a number belongs"},
        {"2:c11;4:Test99999999999999999999;", "a count past the integers"},
        {"2:c11;4:Test-;", "a sign without digits"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_THROW(decodeInstance(c.text), CodecException);
        // The reader of names refuses the same rows, trailing data included, so it has to go
        // through to the end of the record even after it has the keys.
        EXPECT_THROW(decodeInstanceName(c.text, "root/test"), CodecException);
    }
    // The keys-only form of a name is refused the same way, and a whole
    // record is not taken for one.
    const std::string name = encodeName(CIMObjectPath(String("root/test"), everyType()));
    // In order: a whole instance record, a name without its last character, a name with one number
    // too many, and a name that announces one key, calls it Id and ends before the value.
    for (const std::string& bad :
         {good, name.substr(0, name.size() - 1), name + "0;", std::string("2:n14:Test1;2:Id")})
    {
        EXPECT_THROW(decodeName(bad, "root/test"), CodecException) << bad;
    }
}

// An enumeration of names reads only the keys of a record: the name must be
// the one the whole instance gives, whatever the other properties hold (every
// value type, embedded objects, a false Key qualifier, a key after them).
TEST(ObjectCodec, InstanceNameIsTheWholeInstancesName)
{
    CIMInstance i = everyType();
    // The keys are added after the properties of everyType(), so the reader reaches them only if
    // it steps over every other value correctly.
    CIMProperty id("Id", CIMValue(String("a;1:b")));
    id.setKey(true);
    i.setProperty(id);
    CIMObjectPath target("Test_Ref", "root/test");
    target.setKeyValue("Id", CIMValue(UInt32(7)));
    CIMProperty ref("Owner", CIMValue(target));
    ref.setKey(true);
    i.setProperty(ref);
    CIMProperty number("Number", CIMValue(UInt64(18446744073709551615ull)));
    number.setQualifier(CIMQualifier("Description", CIMValue(String("the 64-bit key"))));
    number.setKey(true);
    i.setProperty(number);
    CIMProperty notKey("NotKey", CIMValue(String("x")));
    // A Key qualifier that is false must not make a key; finding the qualifier is not enough, its
    // value counts.
    notKey.setQualifier(CIMQualifier("Key", CIMValue(false)));
    i.setProperty(notKey);
    i.setQualifier(CIMQualifier("Description", CIMValue(String("instance qualifier"))));
    const std::string text = encodeInstance(i);
    // The namespace with slashes around it must give the same name as root/test.
    const CIMObjectPath name = decodeInstanceName(text, "/root/test/");
    const CIMObjectPath whole(String("root/test"), decodeInstance(text));
    EXPECT_EQ(name, whole);
    EXPECT_EQ(name.toString(), whole.toString());
    // Id, Owner and Number; NotKey is left out.
    ASSERT_EQ(name.getKeys().size(), 3U);
    EXPECT_EQ(name.getKeyValue("Number").getType(), CIMDataType::UINT64);

    CIMInstance keyless("Test_Keyless");
    keyless.setProperty("Value", CIMValue(UInt32(1)));
    EXPECT_EQ(decodeInstanceName(encodeInstance(keyless), "root/test"),
              CIMObjectPath(String("root/test"), keyless));
}

// The keys-only form of a name gives the name back in the namespace asked
// for: class and key names as spelled, every key type kept (a uint64 stays
// unsigned, a datetime an interval), references with their host and
// namespace, no host of its own.
TEST(ObjectCodec, KeysOnlyNameFormGivesTheNameBack)
{
    CIMObjectPath target("Test_Ref", "root/other");
    target.setHost("far.example");
    target.setKeyValue("Id", CIMValue(UInt32(7)));
    target.setKeyValue("Name", CIMValue(String("x,y=\"z\"")));
    // The namespace and the host given here must not come back: decodeName puts in the namespace
    // it is asked for and leaves the host empty, which is what expected is set to below.
    CIMObjectPath name("Test_AllKeys", "root/ignored");
    name.setHost("host.example");
    name.setKeyValue("S", CIMValue(String("a\"b;12:x\n")));
    name.setKeyValue("Empty", CIMValue(String("")));
    name.setKeyValue("B", CIMValue(false));
    name.setKeyValue("U8", CIMValue(UInt8(255)));
    name.setKeyValue("S8", CIMValue(Int8(-128)));
    name.setKeyValue("U16", CIMValue(UInt16(65535)));
    name.setKeyValue("S16", CIMValue(Int16(-32768)));
    name.setKeyValue("U32", CIMValue(UInt32(4294967295u)));
    name.setKeyValue("S32", CIMValue(Int32(-5)));
    name.setKeyValue("U64", CIMValue(UInt64(18446744073709551615ull)));
    name.setKeyValue("S64", CIMValue(Int64(-9223372036854775807ll - 1)));
    name.setKeyValue("C16", CIMValue(Char16(UInt16(0x263A))));
    name.setKeyValue("DT", CIMValue(CIMDateTime("20261215034455.123456+060")));
    name.setKeyValue("IV", CIMValue(CIMDateTime("00000001020304.000005:000")));
    name.setKeyValue("Ref", CIMValue(target));
    CIMObjectPath expected(name);
    expected.setHost(String());
    expected.setNameSpace("root/test");
    const CIMObjectPath back = decodeName(encodeName(name), "/root/test/");
    EXPECT_EQ(back, expected);
    // CIM names compare without case, so the texts are compared as well to hold the spelling.
    EXPECT_EQ(back.toString(), expected.toString());
    ASSERT_EQ(back.getKeys().size(), name.getKeys().size());
    for (const auto& k : name.getKeys())
    {
        SCOPED_TRACE(k.getName().toString().toStdString());
        EXPECT_EQ(back.getKeyValue(k.getName()).getCIMDataType(), k.getValue().getCIMDataType());
    }
    // Only the outer name loses its host and namespace; the reference held in a key is a value and
    // keeps both.
    CIMObjectPath ref;
    back.getKeyValue("Ref").get(ref);
    EXPECT_EQ(ref.getHost(), "far.example");
    EXPECT_EQ(ref.getNameSpace(), "root/other");
    const CIMObjectPath keyless("Test_Keyless", "root/test");
    EXPECT_EQ(decodeName(encodeName(keyless), "root/test"), keyless);
}
