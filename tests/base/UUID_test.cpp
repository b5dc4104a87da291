/*
 * Tests UUID text conversion and the two random number generators. The UUID checks cover a round
 * trip through text and the refusal of malformed input; the generator checks cover the range
 * limits and, for the Mersenne Twister, a repeatable sequence from a given seed.
 */
#include "base/UUID.h"

#include <gtest/gtest.h>

#include <set>

#include "base/BaseExceptions.h"
#include "base/MersenneTwisterRandomNumber.h"
#include "base/RandomNumber.h"

using base::String;

TEST(UUIDTest, GeneratesDistinctVersion4TextsThatParseBack)
{
    std::set<String> seen;
    for (int i = 0; i < 100; ++i)
    {
        base::UUID u;
        const String s = u.toString();
        ASSERT_EQ(s.length(), 36u);
        // Index 14 is the first digit of the third group: 8 digits, a hyphen, 4 digits and a
        // hyphen come before it.
        EXPECT_EQ(s[14], '4') << "random UUIDs are version 4";
        EXPECT_EQ(s, String(s).toLowerCase());
        EXPECT_EQ(base::UUID(s), u);
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_EQ(base::UUID(String("1B4E28BA-2FA1-11D2-883F-0016D3CCA427")).toString(),
              "1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    // In turn: empty, braces, one digit short, a plus in place of a hyphen, and a g that is no hex
    // digit.
    for (const char* bad :
         {"", "{1b4e28ba-2fa1-11d2-883f-0016d3cca427}", "1b4e28ba-2fa1-11d2-883f-0016d3cca42",
          "1b4e28ba+2fa1-11d2-883f-0016d3cca427", "1b4e28ba-2fa1-11d2-883f-0016d3cca42g"})
    {
        SCOPED_TRACE(bad);
        EXPECT_THROW(base::UUID{String(bad)}, base::UUIDException);
    }
}

TEST(RandomNumberTest, StaysInsideItsInclusiveRange)
{
    base::RandomNumber r(0, 3);
    std::set<base::Int32> seen;
    for (int i = 0; i < 2000; ++i)
    {
        const base::Int32 n = r.getNextNumber();
        ASSERT_GE(n, 0);
        ASSERT_LE(n, 3);
        seen.insert(n);
    }
    // With 2000 draws from four values, missing one by chance is practically impossible.
    EXPECT_EQ(seen.size(), 4u) << "both bounds are drawn";
    base::RandomNumber swapped(10, 5);
    const base::Int32 n = swapped.getNextNumber();
    // Bounds given in the wrong order still describe the range 5 to 10.
    EXPECT_TRUE(n >= 5 && n <= 10);
}

TEST(MersenneTwisterTest, SeedGivesTheStandardSequenceBelowTheMaximum)
{
    // 4123659995 is the 10000th output of MT19937 with the default seed 5489.
    base::MersenneTwisterRandomNumber standard(5489);
    base::UInt32 last = 0;
    for (int i = 0; i < 10000; ++i) last = standard.getNextNumber();
    EXPECT_EQ(last, 4123659995u);

    base::MersenneTwisterRandomNumber a(42), b(42);
    for (int i = 0; i < 100; ++i)
    {
        const base::UInt32 x = a.getNextNumber(3600);
        EXPECT_LT(x, 3600u);
        EXPECT_EQ(x, b.getNextNumber(3600));
    }
    // The maximum is exclusive, so 1 leaves only 0; a maximum of 0 gives 0 as well.
    EXPECT_EQ(a.getNextNumber(1), 0u);
    EXPECT_EQ(a.getNextNumber(0), 0u);
}
