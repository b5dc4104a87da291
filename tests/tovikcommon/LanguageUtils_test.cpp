/*
 * Checks the lookups between countries, language abbreviations, language names and numeric
 * language codes. The first test runs a table of country and language pairs through one loop; the
 * second calls the other lookups one after another. Both check what a failed lookup leaves in its
 * output arguments as well as what it returns.
 */
#include "tovikcommon/LanguageUtils.h"

#include <gtest/gtest.h>

namespace
{
using TOVIKNS2::LanguageUtils;

TEST(LanguageUtils, LanguageCodesOfLocalePairs)
{
    struct Case
    {
        const char* country;
        const char* language;
        bool known;
        base::UInt32 code;
        const char* why;
    };
    const Case cases[] = {
        {"US", "en", true, 1033, "the common case: en_US is 0x0409"},
        {"GB", "en", true, 0x0809, "a country variant of the language"},
        {"", "de", true, 0x0407, "no country: the language default"},
        {"BR", "pt", true, 0x0416, "pt default is Brazilian"},
        {"PT", "pt", true, 0x0816, "pt in Portugal"},
        {"us", " EN ", true, 1033, "case and blanks ignored"},
        {"XX", "fr", true, 0x040C, "unknown country: language default"},
        {"US", "xx", false, 77, "unknown language leaves the code"},
        {"US", "", false, 77, "empty language"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // 77 is the value the failing rows expect back, so a lookup that returns false but still
        // writes its output is caught. It is set again for each row so that no earlier result can
        // show through.
        base::UInt32 code = 77;
        EXPECT_EQ(c.known, LanguageUtils::getLanguageCode(c.country, c.language, code));
        EXPECT_EQ(c.code, code);
    }
}

TEST(LanguageUtils, CountryCodesAndLanguageNames)
{
    base::UInt32 code = 0;
    base::String name;
    ASSERT_TRUE(LanguageUtils::getCountryCode("DE", code, name));
    EXPECT_EQ(49u, code);
    EXPECT_EQ(base::String("Germany"), name);
    ASSERT_TRUE(LanguageUtils::getCountryCode("us", code, name));
    EXPECT_EQ(1u, code);
    // A fresh value that differs from the 1 just read, so the last check proves that the failed
    // lookup left it alone.
    code = 5;
    EXPECT_FALSE(LanguageUtils::getCountryCode("ZZ", code, name));
    EXPECT_EQ(5u, code);

    EXPECT_EQ(base::String("French"), LanguageUtils::getLanguageFromAbbrev("fr"));
    EXPECT_EQ(base::String(), LanguageUtils::getLanguageFromAbbrev("qq"));
    EXPECT_EQ(base::String("de"), LanguageUtils::getAbbreviationFromLanguage("german"));
    EXPECT_EQ(base::String("ja"), LanguageUtils::getAbbreviationFromLanguage("Japanese"));
    EXPECT_EQ(base::String(), LanguageUtils::getAbbreviationFromLanguage("Klingon"));
}
}  // namespace
