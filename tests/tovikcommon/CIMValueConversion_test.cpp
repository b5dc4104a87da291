/*
 * Checks the conversion of CIM values to C++ values and back. The first test reads values stored
 * in the very type asked for, and the second feeds mismatched ones, which must either convert
 * without loss or throw. Both use the form that returns the value and the form that fills a
 * variable of the caller, whose target type selects the conversion.
 */
#include "tovikcommon/CIMValueConversion.h"

#include <gtest/gtest.h>

#include "wbem/CIMException.h"

namespace
{
using base::String;
using base::StringArray;
using TOVIKNS2::convertCIMValueToValue;
using wbem::CIMValue;

TEST(CIMValueConversion, StoredValuesOfTheMatchingType)
{
    EXPECT_EQ(String("pc042"), convertCIMValueToValue<String>(CIMValue(String("pc042"))));
    EXPECT_TRUE(convertCIMValueToValue<bool>(CIMValue(true)));
    EXPECT_EQ(-5, convertCIMValueToValue<int>(CIMValue(base::Int32(-5))));
    EXPECT_EQ(1800u, convertCIMValueToValue<unsigned int>(CIMValue(base::UInt32(1800))));
    EXPECT_EQ(StringArray({"a", "", "b"}),
              convertCIMValueToValue<StringArray>(CIMValue(StringArray({"a", "", "b"}))));

    // The +000 is an offset of zero from UTC, so the moment does not depend on the time zone of
    // the test machine.
    const wbem::CIMDateTime when("20261215032544.123456+000");
    const base::DateTime dt = convertCIMValueToValue<base::DateTime>(CIMValue(when));
    EXPECT_EQ(when.toDateTime(), dt);
    const CIMValue back = TOVIKNS2::convertValueToCIMValue(dt);
    EXPECT_EQ(wbem::CIMDataType::DATETIME, back.getType());
    EXPECT_EQ(dt, convertCIMValueToValue<base::DateTime>(back)) << "round trip keeps the moment";

    EXPECT_EQ(base::UInt16(3), convertCIMValueToValue<base::UInt16>(CIMValue(base::UInt16(3))))
        << "other types read exactly";
    // The number 3 would fit, yet UInt16 asks for the exact stored type and throws, unlike the
    // UInt32 target in the next test.
    EXPECT_THROW(convertCIMValueToValue<base::UInt16>(CIMValue(base::UInt32(3))),
                 wbem::ValueCastException);

    base::UInt32 out = 0;
    convertCIMValueToValue(CIMValue(base::UInt32(7)), out);
    EXPECT_EQ(7u, out);
}

TEST(CIMValueConversion, OtherTypesConvertOrThrow)
{
    struct Case
    {
        CIMValue value;
        bool converts;
        base::UInt32 expected;
        const char* why;
    };
    // Rows that do not convert leave expected at 0, which is not read. A bare cast of -1 would
    // give 4294967295, so that row shows the range is checked.
    const Case cases[] = {
        {CIMValue(base::UInt8(200)), true, 200, "a narrower integer widens"},
        {CIMValue(base::Int32(60)), true, 60, "a signed integer in range"},
        {CIMValue(String("600")), true, 600, "a text holding a number"},
        {CIMValue(base::Int32(-1)), false, 0, "out of range"},
        {CIMValue(String("sixty")), false, 0, "a text that is no number"},
        {CIMValue(wbem::CIMNULL), false, 0, "null"},
        {CIMValue(wbem::UInt32Array({1, 2})), false, 0, "an array"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        if (c.converts)
        {
            EXPECT_EQ(c.expected, convertCIMValueToValue<base::UInt32>(c.value));
        }
        else
        {
            EXPECT_THROW(convertCIMValueToValue<base::UInt32>(c.value), base::Exception);
        }
    }
    EXPECT_EQ(String("42"), convertCIMValueToValue<String>(CIMValue(base::UInt32(42))));
    // Null has no text form: it throws and does not turn into an empty string.
    EXPECT_THROW(convertCIMValueToValue<String>(CIMValue(wbem::CIMNULL)), wbem::ValueCastException);
    EXPECT_THROW(convertCIMValueToValue<StringArray>(CIMValue(String("a"))),
                 wbem::ValueCastException);
    EXPECT_THROW(convertCIMValueToValue<wbem::CIMInstance>(CIMValue(String("a"))),
                 wbem::ValueCastException);
    EXPECT_THROW(convertCIMValueToValue<base::DateTime>(
                     CIMValue(wbem::CIMDateTime::interval(1, 0, 0, 0, 0))),
                 base::Exception)
        << "an interval is no point in time";
    // The 9 is a marker: a failed conversion must leave the caller's variable as it was.
    base::UInt32 untouched = 9;
    EXPECT_THROW(convertCIMValueToValue(CIMValue(String("x")), untouched), base::Exception);
    EXPECT_EQ(9u, untouched);
}
}  // namespace
