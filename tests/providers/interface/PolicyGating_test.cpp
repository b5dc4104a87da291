// What decides which policy the cycle applies and how it reports it, with
// the assignments and the bodies stated by the test and served, signed and
// hashed, by the test management point (reply_body and "body:<pid>"):
// conditions of assignments and of rules in bodies, the change categories of
// the result and the site kind kept as MPCompatabilityMode.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "SMSInterfaceRepository.h"
#include "client-common/KovoStateData.h"
#include "support/TestManagementPoint.h"
#include "wbem/CIMQualifierType.h"

namespace kovotest
{
namespace
{
const char* const SITE_ID = "GUID:C0FFEE00-0000-4000-8000-000000000001";

std::string percentEncoded(const std::string& text)
{
    std::string out;
    for (const unsigned char c : text)
    {
        if (std::isalnum(c) != 0)
        {
            out += static_cast<char>(c);
            continue;
        }
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
    }
    return out;
}

std::string digest(const std::string& data, const EVP_MD* md)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
    std::string hex;
    for (unsigned int i = 0; i < len; ++i)
    {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", out[i]);
        hex += two;
    }
    return hex;
}

// A condition on the client's own state: true once the client ID is stored.
std::string condition(bool holds)
{
    return std::string(
               "<Condition><Expression ExpressionType=\"continuous\" "
               "ExpressionLanguage=\"WQL\">@kovo\nselect * from Orvane_KovoData where "
               "Name = '") +
           (holds ? "ClientID" : "NoSuchItem") + "'</Expression></Condition>";
}
const std::string T = condition(true);
const std::string F = condition(false);

std::string meteringRule(const std::string& id, const std::string& pid)
{
    return "instance of CCM_SoftwareMeteringRule\n{\n    RuleID = \"" + id +
           "\";\n    FileName = \"" + id + ".exe\";\n    PolicyID = \"" + pid +
           "\";\n    PolicySource = \"SMS:TST\";\n};\n";
}

std::string rule(const std::string& id, const std::string& conditionText, const std::string& action)
{
    return "<PolicyRule PolicyRuleID=\"" + id + "\">" + conditionText + action + "</PolicyRule>";
}

std::string mofAction(const std::string& mof, const char* type = "WMI-MOF")
{
    return std::string("<PolicyAction PolicyActionType=\"") + type + "\"><![CDATA[" + mof +
           "]]></PolicyAction>";
}

std::string body(const std::string& pid, const std::string& rules)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Policy PolicyID=\"" + pid +
           "\" PolicyVersion=\"1.00\" PolicySource=\"SMS:TST\">" + rules + "</Policy>";
}

class PolicyGating : public SMSInterfaceRepository
{
protected:
    testsupport::TestManagementPoint mp;

    void SetUp() override
    {
        SMSInterfaceRepository::SetUp();
        install("schema/policy.mof", "kovo/policy");
        config("wexcm.site_code = TST\nwexcm.mpe = " +
               std::string(testsupport::TestManagementPoint::LOOPBACK_FQDN) +
               "\nwexcm.mpe.port = " + std::to_string(mp.httpPort()) + "\nwexcm.mpe.secureport = " +
               std::to_string(mp.httpsPort()) + "\nwexcm.connect_timeout = 10\n");
        OrvaneKovo::setClientID(handle, SITE_ID);
    }

    // policy: the <Policy> element of an assignment naming this body, which
    // the management point serves from now on.
    std::string policy(const std::string& pid, const std::string& text)
    {
        mp.set("body:" + pid, percentEncoded(text));
        return "<Policy PolicyID=\"" + pid + "\" PolicyVersion=\"1.00\"><PolicyLocation " +
               "PolicyHash=\"" + digest(text, EVP_md5()) +
               "\" PolicyHashEx=\"SHA256:" + digest(text, EVP_sha256()) +
               "\">http://&lt;mp&gt;/SMS_MP/.sms_pol?pid=" + pid +
               "&amp;ver=1.00</PolicyLocation></Policy>";
    }
    // A policy of one metering rule named like the policy.
    std::string rulePolicy(const std::string& pid)
    {
        return policy(pid, body(pid, rule(pid + "-R1", "", mofAction(meteringRule(pid, pid)))));
    }

    // cycle: the reply of the policy request is these assignments.
    wbem::CIMInstance cycle(const std::string& assignments, base::Int32 expected = 0)
    {
        mp.set("reply_body",
               percentEncoded("<ReplyAssignments SchemaVersion=\"1.00\" ReplyType=\"Full\">" +
                              assignments + "</ReplyAssignments>"));
        const ActionResult r = callAction("updateSMSPolicy", "{policy}", "");
        EXPECT_EQ(r.rval, expected) << r.errorMessage.toString();
        return r.instance;
    }

    std::set<std::string> rules()
    {
        std::set<std::string> out;
        for (const wbem::CIMInstance& i :
             handle->execQueryA("kovo/policy", "select * from CCM_SoftwareMeteringRule", "wql"))
        {
            out.insert(i.getPropertyValue("RuleID").toString().c_str());
        }
        return out;
    }
    bool stored(const char* wql) { return !handle->execQueryA("kovo/policy", wql, "wql").empty(); }
    std::string compatibilityMode()
    {
        base::String value;
        return OrvaneKovo::getStateData(handle, "MPCompatabilityMode", value) ? value.c_str() : "";
    }
};

std::string assignment(const std::string& children)
{
    return "<PolicyAssignment PolicyAssignmentID=\"{A}\">" + children + "</PolicyAssignment>";
}

// A Condition gates the Policy children after it in its assignment, up to
// the next Condition (the latest one wins); a Policy before every Condition
// is applied; a Condition never reaches into the next assignment.
TEST_F(PolicyGating, AssignmentConditionsGateThePoliciesAfterThem)
{
    const std::string p1 = rulePolicy("P1");
    const std::string p2 = rulePolicy("P2");
    struct Case
    {
        std::string assignments;
        std::set<std::string> applied;
        const char* why;
    } cases[] = {
        {assignment(p1), {"P1"}, "no condition"},
        {assignment(F + p1), {}, "a false condition"},
        {assignment(T + p1), {"P1"}, "a true condition"},
        {assignment(F + T + p1), {"P1"}, "the latest of two conditions wins"},
        {assignment(T + F + p1), {}, "the latest of two conditions wins, false"},
        {assignment(p1 + F + p2), {"P1"}, "a policy before the condition is applied"},
        {assignment(F + p1 + T + p2), {"P2"}, "a later condition takes over"},
        {assignment(F) + assignment(p1), {"P1"}, "the condition stays in its assignment"},
        {assignment(F + p1) + assignment(p2), {"P2"}, "each assignment has its own state"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        cycle(c.assignments);
        EXPECT_EQ(rules(), c.applied);
    }
}

// In a body each rule's Condition decides whether its action is used; a rule
// without one is used; a rule without an action, or with an action of an
// unknown type, gives nothing; the other rules go on.
TEST_F(PolicyGating, RuleConditionsInABodyChooseTheActionsUsed)
{
    const std::string rules = rule("R1", T, mofAction(meteringRule("B1", "PB"))) +
                              rule("R2", F, mofAction(meteringRule("B2", "PB"))) +
                              rule("R3", "", mofAction(meteringRule("B3", "PB"))) +
                              rule("R4", T, "") +
                              rule("R5", "", mofAction(meteringRule("B5", "PB"), "Other")) +
                              rule("R6", T, mofAction(meteringRule("B6", "PB")));
    cycle(assignment(policy("PB", body("PB", rules))));
    EXPECT_EQ(this->rules(), (std::set<std::string>{"B1", "B3", "B6"}));
}

// The result counts each change in its category, kinds 7 and 8 under
// "Scheduling and Other"; the site kind follows the policy held after the
// cycle: "ConfigMgr" with policy of kind 7, 8 or 11 (then no compatibility
// window is made), else "SMS" with the compatibility window injected.
TEST_F(PolicyGating, ChangeCategoriesAndTheSiteKind)
{
    const std::string agentConfig =
        "instance of CCM_ClientAgentConfig\n{\n    SiteSettingsKey = 1;\n    Enabled = TRUE;\n"
        "    PolicyID = \"PC\";\n    PolicySource = \"SMS:TST\";\n};\n";
    const std::string updatesConfig =
        "instance of CCM_SoftwareUpdatesClientConfig\n{\n    SiteSettingsKey = 1;\n"
        "    PolicyID = \"PU\";\n    PolicySource = \"SMS:TST\";\n};\n";
    const char* const window =
        "select * from CCM_ServiceWindow where ServiceWindowID = 'Compatibility Window'";

    const std::string withConfig =
        policy("PC", body("PC", rule("PC-R1", "", mofAction(agentConfig)) +
                                    rule("PC-R2", "", mofAction(meteringRule("M1", "PC")))));
    const wbem::CIMInstance first = cycle(assignment(withConfig));
    EXPECT_EQ(compatibilityMode(), "ConfigMgr");
    EXPECT_FALSE(stored(window));
    ASSERT_FALSE(first.isNull());
    base::StringArray names;
    first.getPropertyValue("CategoryName").get(names);
    wbem::UInt32Array fresh;
    first.getPropertyValue("NumNew").get(fresh);
    ASSERT_EQ(names, (base::StringArray{"Scheduling and Other", "Software Metering"}));
    EXPECT_EQ(fresh, (wbem::UInt32Array{1, 1}));
    base::UInt32 categories = 0;
    first.getPropertyValue("NumCategories").get(categories);
    EXPECT_EQ(categories, 2u);

    // Only metering policy now: an SMS site, the window injected, the
    // deleted configuration counted under its category.
    const wbem::CIMInstance second = cycle(assignment(rulePolicy("P1")));
    EXPECT_EQ(compatibilityMode(), "SMS");
    EXPECT_TRUE(stored(window));
    wbem::UInt32Array deleted;
    second.getPropertyValue("NumDeleted").get(deleted);
    second.getPropertyValue("NumNew").get(fresh);
    second.getPropertyValue("CategoryName").get(names);
    ASSERT_EQ(names, (base::StringArray{"Scheduling and Other", "Software Metering"}));
    ASSERT_EQ(deleted.size(), 2u);
    EXPECT_GE(deleted[0], 1u);  // the configuration (and the client's own default schedule)
    EXPECT_EQ(deleted[1], 1u);  // rule M1
    EXPECT_EQ(fresh, (wbem::UInt32Array{0, 1}));  // rule P1; the window not counted

    // Software updates alone make a ConfigMgr site again.
    cycle(assignment(policy("PU", body("PU", rule("PU-R1", "", mofAction(updatesConfig))))));
    EXPECT_EQ(compatibilityMode(), "ConfigMgr");
}
}  // namespace
}  // namespace kovotest
