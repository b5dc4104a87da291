/*
 * Checks object paths, which name a CIM object by namespace, class and key values. A path is built
 * from parts, from an instance or from text, and the tests compare these ways with each other.
 * Identity ignores the case of names, the order of keys and the width of integers, but not the
 * case of string values; ordering and the identity text have to agree with that.
 */
#include "wbem/CIMObjectPath.h"

#include <gtest/gtest.h>

#include <set>

#include "wbem/CIMException.h"
#include "wbem/CIMInstance.h"

using namespace wbem;

TEST(CIMObjectPath, CanonicalTextSortsKeysAndEscapes)
{
    CIMObjectPath p("CIM_IndicationFilter", "/root/cimv2");
    // The keys are set in an unsorted order, and SystemName, set first, comes out last. Its value
    // holds a quote and a backslash, both of which the text must escape to be parsed again.
    p.setKeyValue("SystemName", CIMValue("local\"host\\"));
    p.setKeyValue("CreationClassName", CIMValue("CIM_IndicationFilter"));
    p.setKeyValue("Count", CIMValue(UInt16(3)));
    p.setKeyValue("Enabled", CIMValue(true));
    EXPECT_EQ(p.toString(),
              "root/cimv2:CIM_IndicationFilter.Count=3,CreationClassName=\"CIM_IndicationFilter\","
              "Enabled=TRUE,SystemName=\"local\\\"host\\\\\"");
    EXPECT_EQ(CIMObjectPath("Orvane_KovoSMSInterface", "kovo").toString(),
              "kovo:Orvane_KovoSMSInterface");
    // The round trip is done with a host set, so it covers a path that has one.
    p.setHost("h");
    EXPECT_EQ(CIMObjectPath::parse(p.toString()), p);
}

TEST(CIMObjectPath, ParseAcceptsVariantsAndRejectsBadText)
{
    // Covers the looser spellings at once: single quotes, a comma inside a quoted value, a blank
    // after the separating comma and one at the end. Splitting at commas alone would cut 'x,y' in
    // two.
    const CIMObjectPath a = CIMObjectPath::parse("kovo/policy:ccm_policy.b='x,y', A=-5 ");
    EXPECT_EQ(a.getNameSpace(), "kovo/policy");
    EXPECT_EQ(a.getClassName(), "ccm_policy");
    EXPECT_EQ(a.getKeyValue("B"), CIMValue("x,y"));
    EXPECT_EQ(a.getKeyValue("a"), CIMValue(Int64(-5)));
    // Integer width and name case do not matter for identity.
    CIMObjectPath b("CCM_Policy", "kovo/policy");
    b.setKeyValue("a", CIMValue(Int32(-5))).setKeyValue("B", CIMValue("x,y"));
    EXPECT_EQ(a, b);

    // The rows lack a class, a value, a closing quote or a key name, or have something left over:
    // a second number, a trailing comma, an unquoted word.
    const char* bad[] = {"",     "ns:",    "C.K",     "C.K=\"open", "C.K=1 2",
                         "C.=1", "C.K=1,", "C.K=abc", "//host"};
    for (const char* t : bad)
    {
        SCOPED_TRACE(t);
        try
        {
            CIMObjectPath::parse(t);
            ADD_FAILURE() << "accepted";
        }
        catch (const CIMException& e)
        {
            EXPECT_EQ(e.getErrNo(), CIMException::INVALID_PARAMETER);
        }
    }
}

// A number key of the text form in each spelling of its type: a real is
// any number with a point or an exponent (either case, either sign), an
// integer one without, or a hexadecimal one whatever letters its digits
// use; a sign makes an integer signed.
TEST(CIMObjectPath, NumberKeysAreReadInEverySpellingOfTheirType)
{
    // The two long integers are the limits of UInt64 and Int64. The lowest Int64 is written as a
    // subtraction because 9223372036854775808 does not fit a signed literal. In 0x1E the E is a
    // hexadecimal digit, so the value is 30 and not a real.
    const struct
    {
        const char* text;
        CIMValue expected;
    } cases[] = {
        {"1e3", CIMValue(Real64(1000))},
        {"1E3", CIMValue(Real64(1000))},
        {"1e+3", CIMValue(Real64(1000))},
        {"1.0e3", CIMValue(Real64(1000))},
        {"1000.0", CIMValue(Real64(1000))},
        {".5", CIMValue(Real64(0.5))},
        {"1e-3", CIMValue(Real64(0.001))},
        {"-1e3", CIMValue(Real64(-1000))},
        {"-1.5", CIMValue(Real64(-1.5))},
        {"-2.5E-1", CIMValue(Real64(-0.25))},
        {"1000", CIMValue(UInt64(1000))},
        {"-5", CIMValue(Int64(-5))},
        {"0", CIMValue(UInt64(0))},
        {"18446744073709551615", CIMValue(UInt64(~0ull))},
        {"-9223372036854775808", CIMValue(Int64(-9223372036854775807ll - 1))},
        {"0x1E", CIMValue(UInt64(30))},
        {"-0X1e", CIMValue(Int64(-30))},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const CIMObjectPath p = CIMObjectPath::parse(String(std::string("C.K=") + c.text));
        EXPECT_EQ(p.getKeyValue("K"), c.expected);
        // Checked apart from the value, so the test does not rest on how value equality treats
        // different types.
        EXPECT_EQ(p.getKeyValue("K").getType(), c.expected.getType());
    }
}

TEST(CIMObjectPath, FromInstanceUsesKeyProperties)
{
    CIMInstance inst("ClientSelfSignedCert");
    CIMProperty key("Thumbprint", CIMValue("AB"));
    key.setKey(true);
    inst.setProperty(key);
    inst.setProperty("PrivateKey", CIMValue("secret"));
    // Only properties marked as keys go into the path; PrivateKey is an ordinary property and must
    // not appear in the text.
    const CIMObjectPath p("kovo/ccm", inst);
    EXPECT_EQ(p.toString(), "kovo/ccm:ClientSelfSignedCert.Thumbprint=\"AB\"");
    EXPECT_TRUE(p.isInstancePath());
}

TEST(CIMObjectPath, OrderingIsStrictAndIgnoresCase)
{
    CIMObjectPath x("C"), y("c"), z("C");
    x.setKeyValue("K", CIMValue("a"));
    y.setKeyValue("k", CIMValue("a"));
    z.setKeyValue("K", CIMValue("b"));
    // Neither is less than the other, which is how an ordered container recognises equal entries.
    EXPECT_FALSE(x < y);
    EXPECT_FALSE(y < x);
    EXPECT_TRUE(x < z);
    EXPECT_FALSE(z < x);
    // x and y collapse into one entry, and the path without keys is distinct from both others, so
    // four paths leave three.
    std::set<CIMObjectPath> s{x, y, z, CIMObjectPath("C")};
    EXPECT_EQ(s.size(), 3u);
}

// The identity text stands for the path in keyed containers: two paths share
// it exactly when they are equal.
TEST(CIMObjectPath, IdentityTextIsSharedExactlyByEqualPaths)
{
    auto path = [](const char* ns, const char* cls,
                   std::initializer_list<std::pair<const char*, CIMValue>> keys)
    {
        CIMObjectPath p(cls, ns);
        // Keys are set in the order given, which lets the first row below differ from the base in
        // key order.
        for (const auto& [name, value] : keys) p.setKeyValue(name, value);
        return p;
    };
    const CIMObjectPath base = path("root/cimv2", "TOVIK_Process",
                                    {{"Handle", CIMValue("12")}, {"CSName", CIMValue("h")}});
    // The first row equals the base and the others differ from it. The value 12",CSName="h would,
    // if written without escaping, read exactly like the two keys of the base, so the identity
    // text has to keep them apart.
    const struct
    {
        CIMObjectPath other;
        const char* why;
    } cases[] = {
        {path("ROOT/cimv2", "tovik_process",
              {{"csname", CIMValue("h")}, {"HANDLE", CIMValue("12")}}),
         "names in any case, keys in any order"},
        {path("root/cimv2", "TOVIK_Process",
              {{"Handle", CIMValue("123")}, {"CSName", CIMValue("h")}}),
         "a value that extends another"},
        {path("root/cimv2", "TOVIK_Process",
              {{"Handle", CIMValue("12")}, {"CSName", CIMValue("H")}}),
         "values keep their case"},
        {path("root/cimv2", "TOVIK_Process",
              {{"Handle", CIMValue(UInt32(12))}, {"CSName", CIMValue("h")}}),
         "a number is not the string of its digits"},
        {path("root/cimv2", "TOVIK_Process", {{"Handle", CIMValue("12\",CSName=\"h")}}),
         "a value that reads like more keys"},
        {path("other", "TOVIK_Process", {{"Handle", CIMValue("12")}, {"CSName", CIMValue("h")}}),
         "another namespace"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Compares two answers, not two paths: the texts must be equal when the paths are and
        // differ when they are not.
        EXPECT_EQ(base.identityText() == c.other.identityText(), base == c.other);
    }
    // The loop would also pass if both answers wrongly said different for the first row, so that
    // row is checked once more by its text.
    EXPECT_EQ(base.identityText(), cases[0].other.identityText());
}
