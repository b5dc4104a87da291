// Policy conditions evaluated against an engine holding the local classes:
// operators, their short cuts, expressions and their namespaces and queries.
#include <gtest/gtest.h>

#include <string>

#include "LocalClasses.h"
#include "policy/PolicyUtils.h"
#include "wbem/XMLParserDOM.h"

namespace kovotest
{
namespace
{
using OrvaneKovo::PolicyUtils::extractQuery;
using OrvaneKovo::PolicyUtils::getNS;
using OrvaneKovo::PolicyUtils::process_Condition_Of_Policy;

// Builds one Expression element around a text. The text goes in unescaped, so it must not hold <
// or &, while line feeds and double quotes are fine. The defaults are a type and language the
// evaluator accepts, so a test can change one of them and leave the other valid.
std::string expression(const char* text, const char* type = "continuous",
                       const char* language = "WQL")
{
    return std::string("<Expression ExpressionType=\"") + type + "\" ExpressionLanguage=\"" +
           language + "\">" + text + "</Expression>";
}

// True: the operating system is there; false: no such caption; failing: a
// namespace the object manager does not know.
const std::string T = expression("@root\\cimv2\nselect * from Win32_OperatingSystem");
// The query itself is valid and goes out, it just finds no instance. F therefore counts as one
// issued query, unlike an operand refused before any query.
const std::string F =
    expression("@root\\cimv2\nselect * from Win32_OperatingSystem where Caption = 'Windows'");
// The query is logged as issued before it fails, and the failure counts as false instead of
// leaving the evaluation: NOT of E is expected to be true after one query.
const std::string E = expression("@root\\nowhere\nselect * from Win32_OperatingSystem");

// Operands are passed as concatenated text, so T + F makes two sibling elements evaluated in that
// order.
std::string op(const char* type, const std::string& children = "")
{
    return std::string("<Operator OperatorType=\"") + type + "\">" + children + "</Operator>";
}

class Conditions : public LocalClasses
{
protected:
    // The Condition root is added here, so a test can pass several siblings, or an empty string
    // for a condition without children.
    bool evaluate(const std::string& conditionChildren)
    {
        return process_Condition_Of_Policy(
            wbem::XMLParserDOM::parse("<Condition>" + conditionChildren + "</Condition>"), handle);
    }
    // Counts the queries issued since the log was last cleared. It matches the start of the
    // message PolicyUtils logs, so rewording that message breaks the expected counts.
    std::size_t queries() const
    {
        return messagesStartingWith("PolicyUtils: Issuing query").size();
    }
};

// The result alone cannot show a short cut: AND of F and T is false whether or not T is asked. The
// query count of 1 proves that evaluation stopped at F.
TEST_F(Conditions, OperatorsCombineTheirOperandsAndStopAtTheDecidingOne)
{
    struct Case
    {
        std::string condition;
        bool want;
        // For the nested row, AND asks F and stops (1 query, false), then NOT asks F (2 queries,
        // true), which makes OR true. For XOR of T, F and T, a third operand taken into account
        // would give three queries and false instead of two and true.
        std::size_t queries;
        const char* why;
    } cases[] = {
        {T, true, 1, "a lone expression"},
        {op("AND"), true, 0, "AND without operands"},
        {op("OR"), false, 0, "OR without operands"},
        {op("XOR", T), false, 0, "XOR of one operand does not evaluate it"},
        {op("NOT"), false, 0, "NOT without operand"},
        {op("AND", F + T), false, 1, "AND stops at the first false operand"},
        {op("OR", T + F), true, 1, "OR stops at the first true operand"},
        {op("XOR", T + T), false, 2, "XOR of two true operands"},
        {op("XOR", T + F + T), true, 2, "XOR ignores a third operand"},
        {op("NOT", E), true, 1, "NOT of a failing query"},
        {op("NOT", T + F), false, 1, "NOT negates its first operand only"},
        {op("and", T), false, 0, "operator names respect case"},
        {"<Operator>" + T + "</Operator>", false, 0, "no OperatorType"},
        {T + op("NOT", T), false, 1, "an Operator child is chosen over an Expression child"},
        {op("AND", "<PolicyRule/>" + T), false, 0, "an operand of another name is false"},
        {"<PolicyRule/>", false, 0, "no Operator and no Expression"},
        {"", false, 0, "no children"},
        {op("OR", op("AND", F + T) + op("NOT", F)), true, 2, "nested operators"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Without this the counts would add up over the rows: the second row expects 0 queries but
        // would still see the one of the first row.
        log->clear();
        EXPECT_EQ(evaluate(c.condition), c.want);
        EXPECT_EQ(queries(), c.queries);
    }
}

// A refused row differs from an accepted one in a single respect, so its false has one cause. The
// query in the row without a type, for example, is true further down once type and language are
// given.
TEST_F(Conditions, ExpressionsNeedAKnownTypeAndLanguage)
{
    struct Case
    {
        std::string expression;
        bool want;
        const char* why;
    } cases[] = {
        {expression("@root\\cimv2\nselect * from Win32_OperatingSystem", "until-true"), true,
         "until-true is evaluated like continuous"},
        {expression("@root\\cimv2\nselect * from Win32_OperatingSystem", "Continuous"), false,
         "the type respects case"},
        {expression("@root\\cimv2\nselect * from Win32_OperatingSystem", "continuous", "wql"),
         false, "the language respects case"},
        {"<Expression ExpressionLanguage=\"WQL\">select * from Win32_Service</Expression>", false,
         "no type"},
        {expression(""), false, "an empty expression"},
        {expression("select * from Win32_Service"), true,
         "without a namespace: kovo/provider, where Orvane_Service lives"},
        {expression("@root\\cimv2\nSELECT * FROM Win32_OperatingSystem WHERE Caption = "
                    "'Debian'\n"),
         true, "capitals, a where clause and a trailing line end"},
        {expression("@root\\cimv2\nselect * from meta_class where __class = "
                    "\"Win32_OperatingSystem\""),
         true, "the schema query names its class in double quotes"},
        {expression("@root\\cimv2\nselect * from  Win32_OperatingSystem"), false,
         "two blanks after from: no class name, the query goes out as written"},
        {expression("@root\\cimv2\nnothing to ask"), false, "no select: an empty query"},
        {expression("@root\\cimv2\nselect * from Win32_OperatingSystem where Caption = "
                    "'Win32_OperatingSystem'"),
         true, "only the class after from is replaced, not the value in the where clause"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Only the result is compared here, so a false row does not tell whether a query was
        // issued.
        EXPECT_EQ(evaluate(c.expression), c.want);
    }
}

TEST_F(Conditions, ADeeplyNestedConditionIsFalseInsteadOfExhaustingTheStack)
{
    // Site input: every nested operator is one more level of recursion
    // on a thread of the object manager.
    std::string deep = T;
    // The number of NOTs is even, so a full evaluation would give the value of T, which is true.
    // The false expected below can therefore only come from the depth limit.
    for (int i = 0; i < 200; ++i)
    {
        deep = op("NOT", deep);
    }
    EXPECT_FALSE(evaluate(deep));
    // The refusal comes before the innermost expression is reached, so the object manager is not
    // asked at all.
    EXPECT_EQ(queries(), 0U);
    EXPECT_TRUE(log->hasMessage("nested deeper than", base::E_ERROR_LEVEL));

    std::string shallow = T;
    // Ten is even too, so the result equals T. Together the two loops require a limit that lets 10
    // nested operators through and refuses 200.
    for (int i = 0; i < 10; ++i)
    {
        shallow = op("NOT", shallow);
    }
    EXPECT_TRUE(evaluate(shallow)) << "ten levels are evaluated";
}

// Both functions work on the text alone, so this test needs neither the fixture nor an engine. The
// namespace is what stands between the first @ and the next line feed, with blanks trimmed, or
// else kovo/provider. The query runs from the select to the end of the text.
TEST(ConditionText, NamespaceAndQueryOfAnExpressionText)
{
    struct Case
    {
        const char* text;
        const char* ns;
        const char* query;
        const char* why;
    } cases[] = {
        {"@root\\cimv2\nselect * from A", "root\\cimv2", "select * from A", "both parts"},
        {"@ root/ccm \t\nSeLeCt x from A\n", "root/ccm", "SeLeCt x from A\n",
         "blanks trimmed; select in any case; the line end stays"},
        {"select * from A", "kovo/provider", "select * from A", "no @"},
        {"select * from A@", "kovo/provider", "select * from A@", "@ as the last character"},
        {"@root/cimv2 select * from A", "kovo/provider", "select * from A", "no line feed"},
        {"@   \nselect * from A", "kovo/provider", "select * from A", "only blanks"},
        {"@a\n@b\nselect 1", "a", "select 1", "the first @ counts"},
        {"@a\nnothing", "a", "", "no select"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // The two parts are found independently of each other: a text without a line feed has no
        // namespace but still gives its query, and "@a\nnothing" gives a namespace and an empty
        // query.
        EXPECT_EQ(getNS(c.text), c.ns);
        EXPECT_EQ(extractQuery(c.text), c.query);
    }
}
}  // namespace
}  // namespace kovotest
