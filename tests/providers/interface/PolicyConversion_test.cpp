// WMI-XML policy actions to CIM instances and MOF, and the cut of policy MOF.
#include <gtest/gtest.h>

#include "base/BaseExceptions.h"
#include "cimom/CIMOMEngine.h"
#include "policy/PolicyAgent.h"
#include "policy/PolicyUtils.h"
#include "wbem/XMLParserDOM.h"

namespace kovotest
{
namespace
{
using OrvaneKovo::PolicyUtils::convertWMIXMLToInstances;
using OrvaneKovo::PolicyUtils::convertWMIXMLToMOF;

// Returns the root element, which the converters require to be a PolicyAction.
wbem::XMLNode xml(const char* text) { return wbem::XMLParserDOM::parse(text); }

// Properties added to every converted instance. PolicyID also occurs in the XML of the first test
// with another value, which shows which of the two wins.
const OrvaneKovo::PropertyArray EXTRA{
    wbem::CIMProperty("PolicyID", wbem::CIMValue(base::String("{P1}"))),
    wbem::CIMProperty("PolicySource", wbem::CIMValue(base::String("SMS:XYZ")))};

// One instance carries a property for each supported kind of value plus the odd cases, and a
// second one has no properties at all. Both are compared as whole instances with ones built by
// hand, so a property that is lost or altered shows.
TEST(PolicyConversion, TurnsEachTypeCodeIntoItsCIMValue)
{
    const wbem::CIMInstanceArray got = convertWMIXMLToInstances(xml(R"(
        <PolicyAction PolicyActionType="WMI-XML">
          <instance class="CCM_SoftwareDistributionClientConfig">
            <property name="Name" type="8"><value>  Software Distribution
            </value></property>
            <property name="Enabled" type="11"><value>true</value></property>
            <property name="Size" type="19"><value>42</value></property>
            <property name="Hosts" type="8200"><value>a b</value><value> c </value></property>
            <property name="Offsets" type="8195"><value>1</value><value>-5</value></property>
            <property name="Empty" type="8200"></property>
            <property name="Level" type="3"><value>7</value></property>
            <property name="Untyped"><value>x</value><value>ignored</value></property>
            <property name="PolicyID" type="8"><value>from the XML</value></property>
          </instance>
          <instance class="CCM_Other"/>
        </PolicyAction>)"),
                                                                EXTRA);
    wbem::CIMInstance first("CCM_SoftwareDistributionClientConfig");
    // The text in the XML has blanks before it and a line end after it; both are trimmed from a
    // string value.
    first.setProperty("Name", wbem::CIMValue(base::String("Software Distribution")));
    first.setProperty("Enabled", wbem::CIMValue(true));
    first.setProperty("Size", wbem::CIMValue(base::UInt64(42)));
    // Each value element becomes one entry. Blanks around an entry are trimmed (" c " gives "c"),
    // those inside it stay ("a b").
    first.setProperty("Hosts", wbem::CIMValue(base::StringArray{"a b", "c"}));
    first.setProperty("Offsets", wbem::CIMValue(base::Array<base::Int64>{1, -5}));
    // An array without value elements is valid and gives an empty array, whereas a single value
    // without its element is refused, as the test of malformed actions shows.
    first.setProperty("Empty", wbem::CIMValue(base::StringArray{}));
    // Type 3 has no conversion of its own, so its value stays text, although the array type 8195
    // gives integers.
    first.setProperty("Level", wbem::CIMValue(base::String("7")));
    // A missing type is treated as a string, and only the first value element counts.
    first.setProperty("Untyped", wbem::CIMValue(base::String("x")));
    // The XML says "from the XML" for this property; the extra property replaces it.
    first.setProperty("PolicyID", wbem::CIMValue(base::String("{P1}")));
    first.setProperty("PolicySource", wbem::CIMValue(base::String("SMS:XYZ")));
    // An instance without properties is still converted and gets the extra ones.
    wbem::CIMInstance second("CCM_Other");
    second.setProperty("PolicyID", wbem::CIMValue(base::String("{P1}")));
    second.setProperty("PolicySource", wbem::CIMValue(base::String("SMS:XYZ")));
    // Must stop the test on a mismatch, because got[0] and got[1] are read next.
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(got[0], first) << got[0].toMOF();
    EXPECT_EQ(got[1], second) << got[1].toMOF();
}

// EXTRA is passed on purpose: extra properties are attached to instances found in the action and
// do not create one by themselves.
TEST(PolicyConversion, AnEmptyActionGivesNoInstanceAndNoMOF)
{
    EXPECT_TRUE(convertWMIXMLToInstances(xml("<PolicyAction/>"), EXTRA).empty());
    EXPECT_EQ(convertWMIXMLToMOF(xml("<PolicyAction/>"), EXTRA), "");
}

TEST(PolicyConversion, MOFTextHoldsEveryInstanceAndNoCarriageReturn)
{
    // The carriage return is written as a character reference because an XML parser turns a
    // literal one into a line feed, and the value would then hold nothing to test.
    const base::String mof = convertWMIXMLToMOF(xml("<PolicyAction>"
                                                    "<instance class=\"A\"><property name=\"T\" "
                                                    "type=\"8\"><value>one&#13;two</value>"
                                                    "</property></instance>"
                                                    "<instance class=\"B\"/></PolicyAction>"),
                                                {});
    EXPECT_TRUE(mof.startsWith("\ninstance of A")) << mof;
    EXPECT_NE(mof.indexOf("\ninstance of B"), base::String::npos) << mof;
    EXPECT_EQ(mof.indexOf('\r'), base::String::npos) << mof;
    // The pattern is a backslash followed by the letter r: the character survives as a MOF escape,
    // so the value is kept while the raw character is gone from the text.
    EXPECT_NE(mof.indexOf("one\\rtwo"), base::String::npos) << mof;
}

// Each row breaks the nesting PolicyAction, instance, property, value at one level. The messages
// are compared by their start only, since text about the offending node can follow.
TEST(PolicyConversion, AMalformedActionIsRefusedWithTheElementItExpected)
{
    struct Case
    {
        const char* xml;
        const char* message;
        const char* why;
    } cases[] = {
        {"<PolicyAction><property name=\"N\"/></PolicyAction>",
         "Node is not an \"instance\" node: ", "a property in place of an instance"},
        {"<PolicyAction><instance class=\"A\"><property name=\"N\" type=\"8\"/></instance>"
         "</PolicyAction>",
         "Found NULL node instead of \"value\" node", "a single value without its value element"},
        {"<PolicyAction><instance class=\"A\"><value/></instance></PolicyAction>",
         "Node is not an \"property\" node: ", "a value straight inside an instance"},
        {"<PolicyAction><instance class=\"A\"><property name=\"N\" type=\"8200\"><value>a</value>"
         "<other/></property></instance></PolicyAction>",
         "Node is not an \"value\" node: ", "an array holding another element"},
        {"<Policy/>", "Node is not an \"PolicyAction\" node: ", "another root element"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // A try block instead of EXPECT_THROW, because the message has to be read. An exception of
        // another type is not caught here and fails the test.
        try
        {
            (void)convertWMIXMLToInstances(xml(c.xml), {});
            ADD_FAILURE() << "no error";
        }
        catch (const OrvaneKovo::PolicyException& e)
        {
            EXPECT_TRUE(base::String(e.getMessage()).startsWith(c.message)) << e.getMessage();
        }
    }
    // Looks at the rest of the message, which the comparison by prefix above cannot see. The XML
    // is that of the first row, so a missing exception has already been reported there.
    try
    {
        (void)convertWMIXMLToInstances(xml("<PolicyAction><property name=\"N\"/></PolicyAction>"),
                                       {});
    }
    catch (const OrvaneKovo::PolicyException& e)
    {
        EXPECT_NE(base::String(e.getMessage()).indexOf("<property name=\"N\""), base::String::npos)
            << "the offending element is shown: " << e.getMessage();
    }
}

// The error is the one of the string conversion, not a PolicyException: the structure of the
// action is fine and only the value is wrong.
TEST(PolicyConversion, ANumberThatDoesNotConvertIsRefused)
{
    // A single number, an array of numbers and a boolean; "abc" is valid for none of them.
    for (const char* type : {"19", "8195", "11"})
    {
        SCOPED_TRACE(type);
        // The first piece is made a base::String so that + joins text; a literal and the pointer
        // in type cannot be added.
        const base::String text = base::String(
                                      "<PolicyAction><instance class=\"A\"><property "
                                      "name=\"N\" type=\"") +
                                  type +
                                  "\"><value>abc</value></property></instance></PolicyAction>";
        EXPECT_THROW((void)convertWMIXMLToInstances(xml(text.c_str()), {}),
                     base::StringConversionException);
    }
}

// The identity of each converted instance: PolicyID, PolicyVersion and
// PolicySource of the body's Policy element, PolicyRuleID of the instance's
// own PolicyRule (two rules, so a rule's id on the other's instances shows);
// every id differs from the others and from any other attribute's value.
TEST(PolicyConversion, EachInstanceCarriesTheIdsOfItsPolicyAndItsRule)
{
    const wbem::CIMOMEngineRef engine(new wbem::CIMOMEngine());
    // The XML declaration follows the opening parenthesis directly, since nothing, not even a line
    // feed, may stand before it in a document.
    const base::String mof = OrvaneKovo::createPolicyMOF(
        R"(<?xml version="1.0" encoding="UTF-8"?>
<Policy PolicyID="{POLICY-1}" PolicyVersion="2.07" PolicySource="SMS:SRC" PolicyType="Machine">
 <PolicyRule PolicyRuleID="{RULE-A}" PolicyRuleVersion="3.00">
  <PolicyAction PolicyActionType="WMI-XML" PolicyActionID="{ACTION-A}">
   <instance class="CCM_A"><property name="Name" type="8"><value>a</value></property></instance>
  </PolicyAction>
 </PolicyRule>
 <PolicyRule PolicyRuleID="{RULE-B}" PolicyRuleVersion="4.00">
  <PolicyAction PolicyActionType="WMI-XML" PolicyActionID="{ACTION-B}">
   <instance class="CCM_B"><property name="Name" type="8"><value>b</value></property></instance>
  </PolicyAction>
 </PolicyRule>
</Policy>)",
        wbem::CIMOMHandleIFCRef(engine.getPtr()));
    const std::string text = mof.c_str();
    // The text is split where the second instance begins, so each id is looked for in its own
    // instance only. A search of the whole text would also succeed with the two rule ids swapped.
    const std::size_t b = text.find("instance of CCM_B");
    ASSERT_NE(b, std::string::npos) << text;
    const std::string first = text.substr(0, b);
    const std::string second = text.substr(b);
    // Confirms that CCM_A comes before CCM_B; in the other order the first part would not hold the
    // instance the rows expect.
    ASSERT_NE(first.find("instance of CCM_A"), std::string::npos) << text;
    const struct
    {
        // Refers to first or second above, which outlive the table.
        const std::string& instance;
        const char* line;
        // Where the value must come from; used only to label a failure.
        const char* truth;
    } cases[] = {
        {first, "PolicyRuleID = \"{RULE-A}\";", "its PolicyRule"},
        {second, "PolicyRuleID = \"{RULE-B}\";", "its PolicyRule"},
        {first, "PolicyID = \"{POLICY-1}\";", "the Policy element"},
        {second, "PolicyID = \"{POLICY-1}\";", "the Policy element"},
        {first, "PolicyVersion = \"2.07\";", "the Policy element"},
        {second, "PolicyVersion = \"2.07\";", "the Policy element"},
        {first, "PolicySource = \"SMS:SRC\";", "the Policy element"},
        {second, "PolicySource = \"SMS:SRC\";", "the Policy element"},
        {first, "Name = \"a\";", "the instance's own property"},
        {second, "Name = \"b\";", "the instance's own property"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.line) + ": " + c.truth);
        EXPECT_NE(c.instance.find(c.line), std::string::npos) << c.instance;
    }
    // These values stand near the ids in the XML and are easily mistaken for them: 3.00 or 4.00
    // would mean that a rule's version was taken in place of the policy's 2.07. None may appear
    // anywhere in the text.
    for (const char* other : {"{ACTION-", "3.00", "4.00", "Machine"})
        EXPECT_EQ(text.find(other), std::string::npos) << other << " is no id of an instance";
}

TEST(PolicyConversion, RemoveInvalidMOFCutsAtTheFirstMarker)
{
    struct Case
    {
        const char* mof;
        const char* want;
        const char* why;
    } cases[] = {
        {"a\n#pragma namespace(\"x\")\nb\n// Configuration.mof\nc",
         "a\n#pragma namespace(\"x\")\nb\n",
         "the configuration marker decides wherever the pragma stands"},
        {"a\n#pragma namespace(\"x\")\nb", "a\n", "without the configuration marker, the pragma"},
        {"// Configuration.mof\nrest", "", "a text that begins with a marker"},
        {"instance of A {};", "instance of A {};", "no marker"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(OrvaneKovo::removeInvalidMOF(c.mof), c.want);
    }
}
}  // namespace
}  // namespace kovotest
