/*
 * Follows WQL from text to answer: a query is parsed into a statement, which is then asked about
 * its form, evaluated against an instance or a class, or used to cut an instance down to its
 * selected properties. One sample instance feeds both the condition table and the projection test,
 * so its values and their expectations have to change together. ISA depends on the class tree,
 * which a callback supplies. Malformed queries and unknown query languages raise CIMException with
 * different error numbers.
 */
#include "wbem/WQLSelectStatement.h"

#include <gtest/gtest.h>

#include "wbem/CIMClass.h"
#include "wbem/CIMDateTime.h"
#include "wbem/CIMException.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMValue.h"

using namespace wbem;

namespace
{
// One instance carrying every kind of value the system's queries look at.
CIMInstance sampleInstance()
{
    CIMInstance inst("CCM_SoftwareDistribution");
    // The quotes belong to the value. A query has to escape them with a backslash inside a
    // double-quoted literal, or put the literal in single quotes; the condition table does both.
    CIMProperty id("PolicyID", CIMValue(String("{A1}-\"quoted\"")));
    // The projection test relies on this flag: it is why PolicyID is kept without being listed.
    id.setKey(true);
    inst.setProperty(id);
    inst.setProperty("PRG_PRF_Disabled", CIMValue(false));
    inst.setProperty("PKG_PackageID", CIMValue(String("SMS00001")));
    inst.setProperty("PRG_ProgramID", CIMValue(String("Install")));
    inst.setProperty("PRG_DependentPolicy", CIMValue(CIMNULL));
    inst.setProperty("Count", CIMValue(UInt32(42)));
    inst.setProperty("Delta", CIMValue(Int16(-3)));
    // Read as a signed number this value would be -1 and so smaller than 9223372036854775807. The
    // rows on Big hold only if the comparison stays unsigned.
    inst.setProperty("Big", CIMValue(UInt64(18446744073709551615ull)));
    inst.setProperty("Ratio", CIMValue(Real64(0.5)));
    inst.setProperty("Text42", CIMValue(String("42")));
    // The offset is in minutes, so 10:15 at +060 is 09:15 at +000. That makes the literal with
    // 091500 equal to this value and the one with 091400 earlier, although the texts differ.
    inst.setProperty("When", CIMValue(CIMDateTime("20261215101500.000000+060")));
    inst.setProperty("Names", CIMValue(StringArray{"a", "b"}));
    CIMInstance embedded("TOVIK_Process");
    embedded.setProperty("Name", CIMValue(String("notepad")));
    inst.setProperty("SourceInstance", CIMValue(embedded));
    CIMObjectPath ref("CIM_IndicationFilter", String());
    ref.setKeyValue("Name", CIMValue(String("f1")));
    inst.setProperty("Filter", CIMValue(ref));
    return inst;
}

// Knows one step up for two classes and counts a class as its own superclass. SourceInstance ISA
// CIM_Process asks about TOVIK_Process and CIM_Process and gets true; the same question with
// CIM_Service gets false.
bool isaHierarchy(const String& cls, const String& super)
{
    // TOVIK_Process derives from CIM_Process, CCM_SoftwareDistribution from CCM_Policy.
    if (cls.equalsIgnoreCase(super)) return true;
    if (cls.equalsIgnoreCase("TOVIK_Process")) return super.equalsIgnoreCase("CIM_Process");
    if (cls.equalsIgnoreCase("CCM_SoftwareDistribution"))
        return super.equalsIgnoreCase("CCM_Policy");
    return false;
}
}  // namespace

TEST(WQLSelectStatement, EvaluatesConditionsOverAnInstance)
{
    struct Case
    {
        const char* where;
        bool expected;
        const char* why;
    };
    // A condition can be true, false or unknown, and evaluate returns true for the first alone, so
    // an expected false may stand for unknown. With the null PRG_DependentPolicy, <> TRUE is
    // unknown and NOT keeps it unknown, while OR with a true side is true. Treating unknown as
    // false would turn the NOT row into a match.
    const Case cases[] = {
        {"PRG_PRF_Disabled<>TRUE", true, "boolean literal, no blanks round the operator"},
        {"PRG_PRF_Disabled = false", true, "lower-case boolean literal"},
        {"PRG_PRF_Disabled = 0", true, "boolean compared with 0/1"},
        {"PRG_PRF_Disabled = \"FALSE\"", true, "boolean compared with its text"},
        {"PolicyID = \"{A1}-\\\"quoted\\\"\"", true, "double-quoted literal with escaped quotes"},
        {"policyid = '{a1}-\"QUOTED\"'", true, "single quotes; names and strings ignore case"},
        {"PKG_PackageID = \"SMS00001\" and PRG_ProgramID = \"Install\" and "
         "PRG_DependentPolicy <> TRUE",
         false, "a null property makes the comparison unknown, so AND is not true"},
        {"PRG_DependentPolicy IS NULL", true, "explicit null value"},
        {"NoSuchProperty IS NULL", true, "a missing property reads as null"},
        {"PRG_ProgramID IS NOT NULL", true, "IS NOT NULL"},
        {"PRG_DependentPolicy = NULL", true, "= NULL reads as IS NULL"},
        {"NOT PRG_DependentPolicy <> TRUE", false, "NOT unknown stays unknown"},
        {"PRG_DependentPolicy <> TRUE OR Count = 42", true, "unknown OR true is true"},
        {"Count = 42", true, "uint32 against an integer"},
        {"Count > 41 AND Count <= 42 AND Count >= 42 AND Count < 43", true, "ordering operators"},
        {"Count != 42", false, "!= spelling"},
        {"41 < Count", true, "literal on the left"},
        {"Count = \"42\"", true, "number text against an integer property"},
        {"Count = 42.0", true, "integer property against a real literal"},
        {"Delta < 0 AND Delta = -3", true, "signed property, negative literal"},
        {"Big > 9223372036854775807", true, "uint64 above the sint64 range"},
        {"Big = 18446744073709551615", true, "largest uint64"},
        {"Ratio < 1 AND Ratio = 5e-1", true, "real property, exponent literal"},
        {"Text42 = 42", true, "string property against an integer literal"},
        {"Text42 > 5", true, "numeric, not textual, ordering of a number text"},
        {"When = \"20261215091500.000000+000\"", true, "datetime compared as a point in time"},
        {"When > \"20261215091400.000000+000\"", true, "datetime ordering"},
        {"Names = \"a\"", false, "arrays compare as unknown"},
        {"SourceInstance.Name = 'notepad'", true, "dotted path into an embedded instance"},
        {"SourceInstance.Missing IS NULL", true, "missing property of an embedded instance"},
        {"Count.Name IS NULL", true, "dotted path through a non-instance"},
        {"SourceInstance ISA 'TOVIK_Process' and SourceInstance.Name = 'notepad'", true,
         "the metering filter form"},
        {"SourceInstance ISA CIM_Process", true, "ISA follows the hierarchy, bare class name"},
        {"SourceInstance ISA 'CIM_Service'", false, "ISA of an unrelated class"},
        {"__this ISA \"CCM_Policy\"", true, "__this ISA on an instance query"},
        {"__class = \"ccm_softwaredistribution\"", true, "__class of the instance"},
        {"Filter = 'CIM_IndicationFilter.Name=\"f1\"'", true, "reference compared as a path"},
        {"PKG_PackageID LIKE 'sms%'", true, "LIKE with %, case ignored"},
        {"PKG_PackageID LIKE 'SMS0000_'", true, "LIKE with _"},
        {"PKG_PackageID LIKE 'SMS[0-9]%1'", true, "LIKE with a range"},
        {"PKG_PackageID LIKE '[^S]%'", false, "LIKE with a negated set"},
        {"PKG_PackageID NOT LIKE 'X%'", true, "NOT LIKE"},
        {"(Count = 1 OR Count = 42) AND NOT (Delta = 1)", true, "parentheses and NOT"},
        {"Count = 1 OR Count = 2 AND Count = 42", false, "AND binds tighter than OR"},
        {"Count = Text42", true, "two property paths"},
        {"PRG_ProgramID = PKG_PackageID", false, "two different strings"},
    };
    const CIMInstance inst = sampleInstance();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.where) + " -- " + c.why);
        // The statement names the sample's own class, so the result of a row hangs on its
        // condition.
        WQLSelectStatement q = WQLSelectStatement::parse(
            String("select * from CCM_SoftwareDistribution where ") + c.where);
        EXPECT_EQ(q.evaluate(inst, isaHierarchy), c.expected);
    }
}

TEST(WQLSelectStatement, ParsesTheStatementFormsTheSystemSends)
{
    WQLSelectStatement a =
        WQLSelectStatement::parse("select * from CCM_Scheduler_ScheduledMessage");
    EXPECT_EQ(a.getClassName(), "CCM_Scheduler_ScheduledMessage");
    EXPECT_TRUE(a.isSelectAll());
    EXPECT_FALSE(a.hasWhereClause());
    EXPECT_FALSE(a.isDelete());
    // With no WHERE clause there is no condition to fail, so even an instance without properties
    // matches.
    EXPECT_TRUE(a.evaluate(CIMInstance("CCM_Scheduler_ScheduledMessage")));
    EXPECT_FALSE(a.evaluate(CIMInstance()));  // a null instance never matches

    WQLSelectStatement b = WQLSelectStatement::parse(
        "select ServiceWindowID,ServiceWindowType,Schedules from CCM_ServiceWindow");
    EXPECT_FALSE(b.isSelectAll());
    // The names come back in the order and letter case of the query.
    EXPECT_EQ(b.getSelectPropertyNames(),
              (StringArray{"ServiceWindowID", "ServiceWindowType", "Schedules"}));

    WQLSelectStatement c = WQLSelectStatement::parse("DELETE FROM TrustedProxyCertSigner");
    EXPECT_TRUE(c.isDelete());
    EXPECT_EQ(c.getClassName(), "TrustedProxyCertSigner");

    // Keywords may mix letter case, and one closing semicolon with a line end after it is
    // accepted. A second statement after the semicolon is refused, as the table of malformed
    // queries shows.
    WQLSelectStatement d = WQLSelectStatement::parse(
        "SeLeCt * FrOm CCM_SoftwareDistribution WhErE PRG_PRF_Disabled<>TRUE;\r\n");
    EXPECT_TRUE(d.hasWhereClause());

    // The canonical text parses back to the same statement.
    WQLSelectStatement e = WQLSelectStatement::parse(
        "select * from X where not (A = 'it\\'s' or B like \"a\\\\b%\") and C isa 'Y'");
    // The canonical text need not equal the query as typed, so it is compared with its own second
    // parse: writing it out again must change nothing. getQueryText, in contrast, has to return
    // the original text character for character.
    EXPECT_EQ(WQLSelectStatement::parse(e.toString()).toString(), e.toString());
    EXPECT_EQ(e.getQueryText(),
              "select * from X where not (A = 'it\\'s' or B like \"a\\\\b%\") and C isa 'Y'");
}

TEST(WQLSelectStatement, RejectsMalformedQueriesWithInvalidQuery)
{
    struct Case
    {
        const char* query;
        const char* messagePart;
    };
    // The second column holds what the parser wanted, or met, where it stopped. "A == 1" fails at
    // the second =, where an operand was due, and "from where" fails because the keyword is not
    // taken as a class name. The long number has 23 digits, more than uint64 can hold.
    const Case cases[] = {
        {"", "empty query"},
        {"   \n", "empty query"},
        {"select", "property name"},
        {"select * CCM_Policy", "expected FROM"},
        {"select * from", "class name"},
        {"select * from where", "class name"},
        {"select * from X where", "property name or a literal"},
        {"select * from X where A =", "property name or a literal"},
        {"select * from X where A = 'open", "unterminated string"},
        {"select * from X where (A = 1", "expected ')'"},
        {"select * from X where A = 1 B = 2", "unexpected 'B'"},
        {"select * from X where A == 1", "property name or a literal"},
        {"select * from X where 1 = 2", "property on one side"},
        {"select * from X where A LIKE 5", "string after LIKE"},
        {"select * from X where A IS 5", "expected NULL"},
        {"select * from X where A ISA", "class name after ISA"},
        {"select * from X where A = 99999999999999999999999", "out of range"},
        {"select * from X; select * from Y", "unexpected 'select'"},
        {"update X set A = 1", "expected SELECT or DELETE"},
        {"select * from X where A = 1 # comment", "unexpected character"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.query);
        try
        {
            (void)WQLSelectStatement::parse(c.query);
            ADD_FAILURE() << "no exception";
        }
        catch (const CIMException& e)
        {
            // All these queries share one error number, so the message part is what shows that
            // each failed for its own reason.
            EXPECT_EQ(e.getErrNo(), CIMException::INVALID_QUERY);
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
        }
    }
}

TEST(WQLSelectStatement, SchemaQueriesEvaluateOverClasses)
{
    CIMClass cls("TOVIK_Process");
    // In a schema query the class takes the place of the instance: __class reads its name and
    // __superclass the name set here.
    cls.setSuperClass("CIM_Process");

    WQLSelectStatement byName =
        WQLSelectStatement::parse("select * from meta_class where __class = \"tovik_process\"");
    // Selecting from meta_class is what makes this a schema query; the same check on class X at
    // the end of the test gives false.
    EXPECT_TRUE(byName.isSchemaQuery());
    EXPECT_TRUE(byName.evaluateClass(cls));
    EXPECT_FALSE(byName.evaluateClass(CIMClass("CIM_Process")));

    WQLSelectStatement byIsa =
        WQLSelectStatement::parse("SELECT * FROM meta_class WHERE __this ISA \"CIM_Process\"");
    // The callback links TOVIK_Process to CIM_Process, which the class name alone cannot do.
    EXPECT_TRUE(byIsa.evaluateClass(cls, isaHierarchy));
    // Without a hierarchy callback ISA falls back to the name itself.
    EXPECT_FALSE(byIsa.evaluateClass(cls));
    EXPECT_TRUE(
        WQLSelectStatement::parse("select * from meta_class where __superclass = 'CIM_Process'")
            .evaluateClass(cls));
    EXPECT_FALSE(WQLSelectStatement::parse("select * from X").isSchemaQuery());
}

TEST(WQLSelectStatement, ProjectionKeepsTheListAndTheKeys)
{
    const CIMInstance inst = sampleInstance();
    // The list says ratio and still picks the property Ratio, since names ignore case.
    // PKG_PackageID is neither listed nor a key, so it has to be gone.
    CIMInstance p = WQLSelectStatement::parse("select Count, ratio from CCM_SoftwareDistribution")
                        .project(inst);
    EXPECT_EQ(p.getClassName(), "CCM_SoftwareDistribution");
    EXPECT_TRUE(p.hasProperty("Count"));
    EXPECT_TRUE(p.hasProperty("Ratio"));
    EXPECT_TRUE(p.hasProperty("PolicyID")) << "the key names the instance";
    EXPECT_FALSE(p.hasProperty("PKG_PackageID"));
    // X is not the sample's class, yet the instance comes back equal: project picks properties and
    // does not test the class.
    EXPECT_EQ(WQLSelectStatement::parse("select * from X").project(inst), inst);
}

TEST(WQLSelectStatement, QueryLanguageNameIgnoresCase)
{
    // These two calls pass by returning; an exception would leave the test body and fail the test.
    WQLSelectStatement::checkQueryLanguage("wql");
    WQLSelectStatement::checkQueryLanguage("WQL");
    try
    {
        WQLSelectStatement::checkQueryLanguage("CQL");
        ADD_FAILURE() << "no exception";
    }
    catch (const CIMException& e)
    {
        // An unknown language has its own error number, so a caller can tell it from a malformed
        // query.
        EXPECT_EQ(e.getErrNo(), CIMException::QUERY_LANGUAGE_NOT_SUPPORTED);
    }
}
