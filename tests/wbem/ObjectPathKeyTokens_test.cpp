// The unquoted key values of an object path text in every spelling: the
// boolean and null words in any letter case, and numbers.
#include <gtest/gtest.h>

#include <string>

#include "wbem/CIMDataType.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMValue.h"

TEST(ObjectPathKeyTokens, EachUnquotedSpellingGivesItsTypeAndValue)
{
    using wbem::CIMDataType;
    // The spelling of a number picks its type: 42 becomes UINT64, the sign in -7 makes it SINT64
    // and the decimal point in 1.5 makes it REAL64.
    struct Case
    {
        const char* token;
        bool isNull;
        CIMDataType::Type type;
        const char* text;
    } cases[] = {
        {"TRUE", false, CIMDataType::BOOLEAN, "true"},
        {"true", false, CIMDataType::BOOLEAN, "true"},
        {"True", false, CIMDataType::BOOLEAN, "true"},
        {"FALSE", false, CIMDataType::BOOLEAN, "false"},
        {"false", false, CIMDataType::BOOLEAN, "false"},
        {"NULL", true, CIMDataType::BOOLEAN, ""},
        {"null", true, CIMDataType::BOOLEAN, ""},
        {"42", false, CIMDataType::UINT64, "42"},
        {"-7", false, CIMDataType::SINT64, "-7"},
        {"1.5", false, CIMDataType::REAL64, "1.5"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.token);
        // For TRUE the path text is root:C.K=TRUE,N="x". The unquoted token has to end at the
        // comma, and reading N afterwards shows that the rest was still parsed.
        const wbem::CIMObjectPath p = wbem::CIMObjectPath::parse(
            base::String(std::string("root:C.K=") + c.token + ",N=\"x\""));
        const wbem::CIMValue v = p.getKeyValue("K");
        EXPECT_EQ(v.isNull(), c.isNull);
        // Null rows end here, so their type and text columns are not compared.
        if (c.isNull) continue;
        EXPECT_EQ(v.getType(), c.type);
        EXPECT_EQ(v.toString(), c.text);
        EXPECT_EQ(p.getKeyValue("N").toString(), "x");
    }
}
