/*
 * Pins down how a value keeps its exact CIM type next to its content. Constructors fix the type,
 * get() hands the content back for that same type alone, and equality and ordering take the type
 * into account. Conversion is a separate step: createSimpleValue reads text under a named type,
 * while the toX methods and castTo change the type and throw ValueCastException when the content
 * does not fit.
 */
#include "wbem/CIMValue.h"

#include <gtest/gtest.h>

#include "wbem/CIMClass.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMObjectPath.h"

using namespace wbem;

TEST(CIMValue, EachTypeKeepsItsTypeAndText)
{
    struct Case
    {
        CIMValue value;
        CIMDataType::Type type;
        bool array;
        // Plain text without quoting or escaping, unlike the MOF literal in the next field: a"b
        // stays as it is here and becomes "a\"b" there.
        const char* text;
        const char* mof;
    };
    // Integer rows sit at or near the limits of their types. Real64(2.0) reads "2" as text but
    // "2.0" in MOF, where the point keeps it a real. Arrays join with a bare comma as text and
    // with braces in MOF, and the empty Int64Array keeps its type SINT64 although its text is
    // empty.
    const Case cases[] = {
        {CIMValue(String("a\"b")), CIMDataType::STRING, false, "a\"b", "\"a\\\"b\""},
        {CIMValue("lit"), CIMDataType::STRING, false, "lit", "\"lit\""},
        {CIMValue(true), CIMDataType::BOOLEAN, false, "true", "true"},
        {CIMValue(base::Bool(false)), CIMDataType::BOOLEAN, false, "false", "false"},
        {CIMValue(UInt8(200)), CIMDataType::UINT8, false, "200", "200"},
        {CIMValue(Int8(-5)), CIMDataType::SINT8, false, "-5", "-5"},
        {CIMValue(UInt16(65535)), CIMDataType::UINT16, false, "65535", "65535"},
        {CIMValue(Int16(-32768)), CIMDataType::SINT16, false, "-32768", "-32768"},
        {CIMValue(UInt32(4000000000u)), CIMDataType::UINT32, false, "4000000000", "4000000000"},
        {CIMValue(Int32(-7)), CIMDataType::SINT32, false, "-7", "-7"},
        {CIMValue(UInt64(18446744073709551615ull)), CIMDataType::UINT64, false,
         "18446744073709551615", "18446744073709551615"},
        {CIMValue(Int64(-9000000000ll)), CIMDataType::SINT64, false, "-9000000000", "-9000000000"},
        {CIMValue(Real32(1.5f)), CIMDataType::REAL32, false, "1.5", "1.5"},
        {CIMValue(Real64(2.0)), CIMDataType::REAL64, false, "2", "2.0"},
        {CIMValue(Char16('x')), CIMDataType::CHAR16, false, "x", "'x'"},
        {CIMValue(CIMDateTime("20261215032544.123456+060")), CIMDataType::DATETIME, false,
         "20261215032544.123456+060", "\"20261215032544.123456+060\""},
        {CIMValue(StringArray{"a", "b"}), CIMDataType::STRING, true, "a,b", "{\"a\", \"b\"}"},
        {CIMValue(UInt32Array{1, 2, 3}), CIMDataType::UINT32, true, "1,2,3", "{1, 2, 3}"},
        {CIMValue(Int64Array{}), CIMDataType::SINT64, true, "", "{}"},
        {CIMValue(BoolArray{true, false}), CIMDataType::BOOLEAN, true, "true,false",
         "{true, false}"},
        {CIMValue(CIMNULL), CIMDataType::NULLTYPE, false, "(null)", "NULL"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.value.getType(), c.type);
        EXPECT_EQ(c.value.isArray(), c.array);
        EXPECT_EQ(c.value.toString(), c.text);
        EXPECT_EQ(c.value.toMOF(), c.mof);
        // Just the CIMNULL row may be null; an empty array is a value.
        EXPECT_EQ(c.value.isNull(), c.type == CIMDataType::NULLTYPE);
    }
}

// get() does no conversion at all: the target must match the stored type and be an array exactly
// when the value is one.
TEST(CIMValue, GetThrowsOnTypeOrArraynessMismatch)
{
    const CIMValue u32(UInt32(5));
    UInt32 n = 0;
    u32.get(n);
    EXPECT_EQ(n, 5u);
    Int32 i = 0;
    // The number 5 would fit an Int32; the throw comes from the type, not from the range.
    EXPECT_THROW(u32.get(i), ValueCastException);
    UInt32Array arr;
    EXPECT_THROW(u32.get(arr), ValueCastException);
    String s;
    // A null throws as well, so callers have to test isNull() before they read.
    EXPECT_THROW(CIMValue(CIMNULL).get(s), ValueCastException);
    StringArray sa;
    CIMValue(StringArray{"x"}).get(sa);
    EXPECT_EQ(sa.size(), 1u);
    EXPECT_THROW(CIMValue(StringArray{"x"}).get(s), ValueCastException);
}

TEST(CIMValue, EmbeddedObjectsAndReferences)
{
    CIMInstance inner("Inner");
    inner.setProperty("Name", CIMValue("n"));
    const CIMValue v(inner);
    EXPECT_EQ(v.getType(), CIMDataType::EMBEDDEDINSTANCE);
    CIMInstance back;
    v.get(back);
    EXPECT_EQ(back.getPropertyValue("Name"), CIMValue("n"));

    CIMObjectPath p("CIM_Foo", "root/cimv2");
    p.setKeyValue("Name", CIMValue("x"));
    const CIMValue r(p);
    EXPECT_EQ(r.getType(), CIMDataType::REFERENCE);
    // The class name in the type comes from the path the value was built with.
    EXPECT_EQ(r.getCIMDataType().getRefClassName(), "CIM_Foo");
    EXPECT_EQ(r.toString(), "root/cimv2:CIM_Foo.Name=\"x\"");
}

TEST(CIMValue, EqualityAndOrderingDistinguishTypes)
{
    EXPECT_EQ(CIMValue(UInt32(1)), CIMValue(UInt32(1)));
    // Same number, different type: not equal. Code that compares values from different sources has
    // to cast first.
    EXPECT_NE(CIMValue(UInt32(1)), CIMValue(Int32(1)));
    EXPECT_NE(CIMValue(UInt32(1)), CIMValue(CIMNULL));
    EXPECT_EQ(CIMValue(CIMNULL), CIMValue());
    EXPECT_EQ(CIMValue(StringArray{"a"}), CIMValue(StringArray{"a"}));
    // A lone string and a one-element array of it differ, which is why castTo has a conversion
    // between them.
    EXPECT_NE(CIMValue(StringArray{"a"}), CIMValue(String("a")));
    // Null sorts before a value, even before the smallest uint8.
    EXPECT_TRUE(CIMValue(CIMNULL) < CIMValue(UInt8(0)));
    EXPECT_TRUE(CIMValue(String("a")) < CIMValue(String("b")));
    EXPECT_FALSE(CIMValue(String("b")) < CIMValue(String("a")));
}

TEST(CIMValue, CreateSimpleValueFromText)
{
    struct Case
    {
        const char* type;
        const char* text;
        CIMValue expected;
    };
    // Type names match in any letter case, and blanks around a number are dropped while a string
    // keeps them. 0x1F is read as hexadecimal, 16 + 15 = 31. The interval text splits into 1 day,
    // 02 hours, 03 minutes, 04 seconds and 5 microseconds, the arguments given to interval().
    const Case good[] = {
        {"uint32", "42", CIMValue(UInt32(42))},
        {"UINT8", " 255 ", CIMValue(UInt8(255))},
        {"sint16", "-32768", CIMValue(Int16(-32768))},
        {"uint64", "0x1F", CIMValue(UInt64(31))},
        {"sint64", "-9000000000", CIMValue(Int64(-9000000000ll))},
        {"boolean", "TRUE", CIMValue(true)},
        {"boolean", "false", CIMValue(false)},
        {"real64", "2.5", CIMValue(Real64(2.5))},
        {"string", " keep blanks ", CIMValue(String(" keep blanks "))},
        {"char16", "Z", CIMValue(Char16('Z'))},
        {"datetime", "00000001020304.000005:000", CIMValue(CIMDateTime::interval(1, 2, 3, 4, 5))},
    };
    for (const Case& c : good)
    {
        SCOPED_TRACE(std::string(c.type) + " " + c.text);
        EXPECT_EQ(CIMValue::createSimpleValue(c.type, c.text), c.expected);
    }
    // The empty braces leave expected a null value; the loop over these rows does not read it.
    const Case bad[] = {
        {"uint8", "256", {}},      // out of range
        {"uint32", "-1", {}},      // negative unsigned
        {"sint32", "12abc", {}},   // trailing junk
        {"uint16", "", {}},        // empty
        {"boolean", "yes", {}},    // not a boolean word
        {"real32", "1.2.3", {}},   // not a number
        {"datetime", "2026", {}},  // short datetime
        {"nosuchtype", "1", {}},   // unknown type
    };
    for (const Case& c : bad)
    {
        SCOPED_TRACE(std::string(c.type) + " " + c.text);
        EXPECT_THROW(CIMValue::createSimpleValue(c.type, c.text), ValueCastException);
    }
}

TEST(CIMValue, ConversionsAndCasts)
{
    // The toX methods convert by value: any source type will do as long as the number fits the
    // target.
    EXPECT_EQ(CIMValue(UInt64(7)).toUInt16(), 7u);
    // 70000 is above 65535; the conversion throws instead of wrapping to 4464.
    EXPECT_THROW(CIMValue(UInt32(70000)).toUInt16(), ValueCastException);
    EXPECT_THROW(CIMValue(Int32(-1)).toUInt32(), ValueCastException);
    // A string is parsed as a number here, whereas get() on the same value would throw.
    EXPECT_EQ(CIMValue(String("12")).toUInt32(), 12u);
    EXPECT_TRUE(CIMValue(String("True")).toBool());
    EXPECT_THROW(CIMValue(CIMNULL).toInt32(), ValueCastException);

    // The repository stores what a class declares: a sint32 becomes uint32, a
    // lone string a one-element string array.
    EXPECT_EQ(CIMValue(Int32(3)).castTo(CIMDataType(CIMDataType::UINT32)), CIMValue(UInt32(3)));
    // SIZE_UNLIMITED as the second argument makes the target an array type; without it the cast
    // would ask for a plain string.
    EXPECT_EQ(
        CIMValue(String("a")).castTo(CIMDataType(CIMDataType::STRING, CIMDataType::SIZE_UNLIMITED)),
        CIMValue(StringArray{"a"}));
    // The cast works element by element, so both the type and the width change while order and
    // count stay.
    EXPECT_EQ(CIMValue(Int64Array{1, 2})
                  .castTo(CIMDataType(CIMDataType::UINT8, CIMDataType::SIZE_UNLIMITED)),
              CIMValue(UInt8Array{1, 2}));
    EXPECT_THROW(CIMValue(Int32(-3)).castTo(CIMDataType(CIMDataType::UINT32)), ValueCastException);
    // Null survives castTo as null, although toInt32() above refuses it: a property without a
    // value can still be brought to its declared type.
    EXPECT_TRUE(CIMValue(CIMNULL).castTo(CIMDataType(CIMDataType::UINT32)).isNull());
}
