// The schema query of a policy condition in every spelling a site writes:
// the class it names in quotes is the class mapped to its local name.
#include <gtest/gtest.h>

#include <string>

#include "LocalClasses.h"
#include "policy/PolicyUtils.h"
#include "wbem/XMLParserDOM.h"

namespace kovotest
{
class SchemaConditions : public LocalClasses
{
protected:
    bool evaluate(const std::string& query)
    {
        return OrvaneKovo::PolicyUtils::process_Condition_Of_Policy(
            wbem::XMLParserDOM::parse("<Condition><Expression ExpressionType=\"continuous\" "
                                      "ExpressionLanguage=\"WQL\">@root\\cimv2\n" +
                                      query + "</Expression></Condition>"),
            handle);
    }
};

TEST_F(SchemaConditions, EverySpellingOfTheSchemaQueryMapsItsClass)
{
    struct Case
    {
        const char* query;
        bool want;
    } cases[] = {
        {"select * from meta_class where __class = \"Win32_OperatingSystem\"", true},
        {"SELECT * FROM META_CLASS WHERE __CLASS = \"Win32_OperatingSystem\"", true},
        {"select * from Meta_Class where __Class=\"Win32_OperatingSystem\"", true},
        {"select * from meta_class where __this isa \"Win32_OperatingSystem\"", true},
        {"SELECT * FROM META_CLASS WHERE __THIS ISA \"Win32_OperatingSystem\"", true},
        {"select * from meta_class where __class = \"Win32_NoSuchClass\"", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(evaluate(c.query), c.want);
    }
}
}  // namespace kovotest
