// Registration and the machine-policy cycle through the object manager, with
// the test management point serving registration replies, assignments and
// signed, hashed policy bodies (tests/mp/policy_pages.py).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "SMSInterfaceRepository.h"
#include "base/Clock.h"
#include "client-common/KovoStateData.h"
#include "client-common/SoftwareDistributionPolicy.h"
#include "support/TestManagementPoint.h"
#include "wbem/CIMQualifierType.h"

namespace kovotest
{
namespace
{
const char* const SITE_ID = "GUID:C0FFEE00-0000-4000-8000-000000000001";

using Outcome = ActionResult;

class PolicyCycle : public SMSInterfaceRepository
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
        mp.set("registration", "0");
        mp.set("policy_set", "base");
    }

    Outcome run(const char* method, const char* trigger = "")
    {
        return callAction(method, "{policy}", trigger);
    }

    // The stored policy: object path -> MOF text.
    std::map<std::string, std::string> stored()
    {
        std::map<std::string, std::string> out;
        for (const wbem::CIMInstance& i :
             handle->execQueryA("kovo/policy", "select * from CCM_Policy", "wql"))
        {
            out[wbem::CIMObjectPath("", i).toString().c_str()] = i.toMOF().c_str();
        }
        return out;
    }

    static base::UInt32 total(const Outcome& o, const char* name)
    {
        base::UInt32 v = 0;
        o.instance.getPropertyValue(name).get(v);
        return v;
    }

    // fromSite: the stored instances whose policy came from the site (the
    // client's own retry schedule is left out).
    int fromSite()
    {
        int n = 0;
        for (const auto& [path, mof] : stored())
        {
            n += mof.find("PolicySource = \"SMS:TST\"") != std::string::npos ? 1 : 0;
        }
        return n;
    }

    int requestsTo(const std::string& pathStart)
    {
        int n = 0;
        for (const auto& r : mp.requests())
        {
            n += r.path.rfind(pathStart, 0) == 0 ? 1 : 0;
        }
        return n;
    }
};

TEST_F(PolicyCycle, RegistrationFollowsTheSiteAnswers)
{
    struct Case
    {
        const char* statuses;
        const char* smsid;
        base::Int32 rval;
        const char* error;
        bool stored;
        const char* why;
    } cases[] = {
        {"0", SITE_ID, 0, "", true, "accepted at once"},
        {"1,0", SITE_ID, 0, "", true, "pending, then accepted after a wait"},
        {"2,2,0", SITE_ID, 0, "", true, "failed twice, retried"},
        {"3", SITE_ID, 1,
         "Registration failed. ConfigMgr returned status rejected. Check the server logs.", false,
         "rejected"},
        {"0", "-", 1, "Registration failed because ConfigMgr did not return a valid SMSID.", false,
         "accepted without an SMSID"},
        {"0", "GUID:1%22/%3E%3CEvil%20x=%22%26", 1,
         "Registration failed because ConfigMgr did not return a valid SMSID.", false,
         "an SMSID that would break every later request is refused"},
        {"1", SITE_ID, 1,
         "Registration failed. ConfigMgr returned status pending. Check the server logs.", false,
         "pending until the 600 s limit"},
    };
    base::TestClock clock(base::getClock().now());  // the waits step it
    base::ClockScope clockScope(clock);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        OrvaneKovo::setClientID(handle, "GUID:0ld");
        testsupport::TestManagementPoint site;
        config("wexcm.site_code = TST\nwexcm.mpe = " +
               std::string(testsupport::TestManagementPoint::LOOPBACK_FQDN) +
               "\nwexcm.mpe.port = " + std::to_string(site.httpPort()) +
               "\nwexcm.mpe.secureport = " + std::to_string(site.httpsPort()) +
               "\nwexcm.connect_timeout = 10\n");
        site.set("registration", c.statuses);
        site.set("smsid", c.smsid);
        const Outcome o = run("doRegistration");
        EXPECT_EQ(o.rval, c.rval);
        if (c.rval != 0)
        {
            EXPECT_EQ(o.error, c.error);
        }
        EXPECT_EQ(OrvaneKovo::getClientID(handle, OrvaneKovo::E_CURRENT_CLIENT_ID),
                  c.stored ? SITE_ID : "GUID:0ld");
    }
}

TEST_F(PolicyCycle, RegistersThenAppliesAndUpdatesTheMachinePolicy)
{
    ASSERT_EQ(run("doRegistration").rval, 0);
    ASSERT_EQ(OrvaneKovo::getClientID(handle, OrvaneKovo::E_CURRENT_CLIENT_ID), SITE_ID);

    const Outcome first = run("updateSMSPolicy", "<RequestAssignments ResourceType=\"Machine\"/>");
    ASSERT_EQ(first.rval, 0) << first.error;
    const auto policy = stored();
    EXPECT_EQ(policy.size(), 5u);  // schedule, rule, two distributions, compatibility window
    EXPECT_TRUE(policy.count("CCM_SoftwareMeteringRule.RuleID=\"TST00001\""));
    EXPECT_TRUE(policy.count("CCM_ServiceWindow.ServiceWindowID=\"Compatibility Window\""));
    EXPECT_EQ(total(first, "TotalNumNew"), 4u);
    EXPECT_EQ(total(first, "TotalNumDeleted"), 0u);
    EXPECT_EQ(requestsTo("/SMS_MP/.sms_pol"), 2);
    for (const auto& r : mp.requests())
    {
        if (r.path == "/SMS_MP/.sms_pol")
        {
            EXPECT_EQ(r.notes.at("smsid"), SITE_ID);
        }
    }
    EXPECT_NE(policy
                  .at("CCM_SoftwareDistribution.ADV_AdvertisementID=\"TST20002\","
                      "PKG_PackageID=\"TST00001\",PRG_ProgramID=\"Install\"")
                  .find("PolicyID = \"P2\""),
              std::string::npos);

    mp.set("policy_set", "changed");
    const Outcome second = run("updateSMSPolicy");
    ASSERT_EQ(second.rval, 0) << second.error;
    const auto changed = stored();
    EXPECT_EQ(changed.size(), 5u);
    EXPECT_FALSE(
        changed.count("CCM_SoftwareDistribution.ADV_AdvertisementID=\"TST20002\","
                      "PKG_PackageID=\"TST00001\",PRG_ProgramID=\"Install\""));
    EXPECT_TRUE(
        changed.count("CCM_SoftwareDistribution.ADV_AdvertisementID=\"TST20003\","
                      "PKG_PackageID=\"TST00001\",PRG_ProgramID=\"Install\""));
    EXPECT_NE(changed.at("CCM_SoftwareMeteringRule.RuleID=\"TST00001\"").find("changed.exe"),
              std::string::npos);
    // Policy values (they may be credentials) stay out of the log at every level.
    for (const char* value : {"tool.exe", "changed.exe", "Viewer"})
    {
        EXPECT_FALSE(log->hasMessage(value)) << value;
    }
    EXPECT_EQ(changed.at("CCM_Scheduler_ScheduledMessage.ScheduledMessageID="
                         "\"{00000000-0000-0000-0000-000000000021}\""),
              policy.at("CCM_Scheduler_ScheduledMessage.ScheduledMessageID="
                        "\"{00000000-0000-0000-0000-000000000021}\""));
    EXPECT_EQ(total(second, "TotalNumNew"), 1u);
    EXPECT_EQ(total(second, "TotalNumDeleted"), 1u);
    // The rule and the kept distribution (new PolicyVersion).
    EXPECT_EQ(total(second, "TotalNumUpdated"), 2u);
    // The schedule and the compatibility window, whose re-creation is taken back.
    EXPECT_EQ(total(second, "TotalNumUnchanged"), 1u);
}

TEST_F(PolicyCycle, ABodyThatFailsItsChecksLeavesTheStoredPolicyAlone)
{
    ASSERT_EQ(run("updateSMSPolicy").rval, 0);
    const auto before = stored();
    mp.set("policy_set", "changed");
    struct Case
    {
        const char* fault;
        base::Int32 rval;
        const char* why;
    } cases[] = {
        {"policy-bad-hash", 1, "MD5 of the assignment does not match"},
        {"policy-bad-hashex", 1, "the extended digest does not match"},
        {"policy-body-tampered", 1, "the body changed after hashing"},
        {"reply-bad-signature", 1, "assignments signed by a stranger"},
        {"reply-tampered", 1, "assignments changed after signing"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        mp.setFault(c.fault);
        const Outcome o = run("updateSMSPolicy");
        EXPECT_EQ(o.rval, c.rval);
        EXPECT_NE(o.error.indexOf("Exception occurred during policy update.\nError: "),
                  base::String::npos)
            << o.error;
        EXPECT_EQ(stored(), before);
    }
}

// Over plain HTTP through the proxy nothing vouches for an unsigned reply:
// refused unless the site's setting accepts it; with the setting, the
// bodies must still match the assignment's digests.
TEST_F(PolicyCycle, ThroughThePlainProxyOnlySignedAssignmentsAndCheckedBodiesCount)
{
    mp.set("mode", "proxy");
    ASSERT_EQ(run("doRegistration").rval, 0);
    const Outcome refused = run("updateSMSPolicy");
    EXPECT_EQ(refused.rval, 1);
    EXPECT_NE(refused.error.indexOf("Exception occurred during policy update.\nError: "),
              base::String::npos)
        << refused.error;
    EXPECT_EQ(fromSite(), 0);

    config("wexcm.site_code = TST\nwexcm.mpe = " +
           std::string(testsupport::TestManagementPoint::LOOPBACK_FQDN) +
           "\nwexcm.mpe.port = " + std::to_string(mp.httpPort()) +
           "\nwexcm.mpe.secureport = " + std::to_string(mp.httpsPort()) +
           "\nwexcm.connect_timeout = 10\nwexcm.policy.allow_unsigned_over_http = true\n");
    log->clear();
    const Outcome first = run("updateSMSPolicy");
    ASSERT_EQ(first.rval, 0) << first.error;
    EXPECT_EQ(stored().size(), 5u);
    EXPECT_EQ(requestsTo("/WEXCM_MP_Proxy/get_policy.aspx"), 2);
    EXPECT_EQ(requestsTo("/SMS_MP/.sms_pol"), 0);
    // The proxy's reply carries no signature: accepted, and said at error level.
    EXPECT_TRUE(
        log->hasMessage("The reply of the policy endpoint came over plain HTTP "
                        "through the proxy and was not verified.",
                        base::E_ERROR_LEVEL));

    const auto accepted = stored();
    mp.set("policy_set", "changed");
    for (const char* fault : {"policy-bad-hash", "policy-bad-hashex", "policy-body-tampered"})
    {
        SCOPED_TRACE(fault);
        mp.setFault(fault);
        const Outcome o = run("updateSMSPolicy");
        EXPECT_EQ(o.rval, 1) << o.error;
        EXPECT_EQ(stored(), accepted);
    }
}

TEST_F(PolicyCycle, AFailedDownloadKeepsThatPolicysInstances)
{
    ASSERT_EQ(run("updateSMSPolicy").rval, 0);
    const auto before = stored();
    mp.set("policy_set", "changed");
    mp.setFault("policy-body-500");
    const Outcome o = run("updateSMSPolicy");
    ASSERT_EQ(o.rval, 0) << o.error;
    const auto after = stored();
    // P2's distributions stay as they were; P1's rule changed.
    for (const char* path : {"CCM_SoftwareDistribution.ADV_AdvertisementID=\"TST20001\","
                             "PKG_PackageID=\"TST00001\",PRG_ProgramID=\"Install\"",
                             "CCM_SoftwareDistribution.ADV_AdvertisementID=\"TST20002\","
                             "PKG_PackageID=\"TST00001\",PRG_ProgramID=\"Install\""})
    {
        EXPECT_EQ(after.at(path), before.at(path)) << path;
    }
    EXPECT_NE(after.at("CCM_SoftwareMeteringRule.RuleID=\"TST00001\"").find("changed.exe"),
              std::string::npos);
}

// A policy left out of an update (its body not fetched, or not compiled)
// keeps its stored instances, and the update says so at error level with
// the policy's id and the cause; the other policies are applied.
TEST_F(PolicyCycle, APolicyLeftOutOfAnUpdateIsAnErrorNamingIt)
{
    ASSERT_EQ(run("updateSMSPolicy").rval, 0);
    const auto before = stored();
    const struct
    {
        const char* fault;
        const char* message;
        const char* cause;
    } cases[] = {
        {"policy-body-500", "Policy P2 was not applied: its body could not be fetched", "500"},
        {"policy-body-nested", "Policy P1 was not applied: its body does not compile",
         "instance values nested deeper than 16 levels"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fault);
        mp.setFault(c.fault);
        log->clear();
        const Outcome o = run("updateSMSPolicy");
        EXPECT_EQ(o.rval, 0) << o.error;
        EXPECT_EQ(stored(), before);
        EXPECT_TRUE(log->hasMessage(c.message, base::E_ERROR_LEVEL));
        EXPECT_TRUE(log->hasMessage(c.cause, base::E_ERROR_LEVEL));
    }
    mp.setFault("");
}

// Software distribution policy from the site need not carry
// PRG_PRF_Disabled; such a program used to be left out of every listing.
// Only the one the site disabled is.
TEST_F(PolicyCycle, ProgramsWithoutTheDisabledFlagAreListed)
{
    mp.set("policy_set", "programs");
    ASSERT_EQ(run("updateSMSPolicy").rval, 0);
    const base::Array<OrvaneKovo::SoftwareDistributionInformation> listed =
        OrvaneKovo::getSoftwareDistributionInformation(handle, base::getClock().now());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].advertisementID, "TST20004");
}

TEST_F(PolicyCycle, AResetDemandRegistersAgainAndRetries)
{
    OrvaneKovo::setClientID(handle, "GUID:0ld");
    mp.set("reset", "1");
    const Outcome o = run("updateSMSPolicy");
    ASSERT_EQ(o.rval, 0) << o.error;
    EXPECT_EQ(OrvaneKovo::getClientID(handle, OrvaneKovo::E_CURRENT_CLIENT_ID), SITE_ID);
    EXPECT_EQ(stored().size(), 5u);

    mp.set("reset", "3");  // two more demands: the one after the reset fails the cycle
    const Outcome again = run("updateSMSPolicy");
    EXPECT_EQ(again.rval, 1);
    EXPECT_EQ(again.error.indexOf("Received unknown XML after registration reset: "), 0u)
        << again.error;
}
// A peer on the plain path that breaks TLS (closes or poisons the secure
// port) and answers plain HTTP with its own assignment and a body whose
// digests match: the client must neither fall back to the plain proxy nor
// apply an unsigned reply; with TLS intact the genuine policy is stored.
// Guards against: a failed TLS probe dropping the client to the plain proxy,
// where an unsigned reply was taken and the forged rule stored with result 0.
TEST_F(PolicyCycle, APeerOnThePathCannotDowngradeAndForgePolicy)
{
    mp.set("mode", "proxy-ssl");
    const std::string base = "wexcm.site_code = TST\nwexcm.mpe = " +
                             std::string(testsupport::TestManagementPoint::LOOPBACK_FQDN) +
                             "\nwexcm.mpe.port = " + std::to_string(mp.httpPort()) +
                             "\nwexcm.mpe.secureport = " + std::to_string(mp.httpsPort()) +
                             "\nwexcm.connect_timeout = 10\n";
    struct Case
    {
        const char* faults;
        const char* extra;
        const char* why;
    } cases[] = {
        {"tls-close,forged-policy,reply-unsigned", "", "TLS closed: no plain proxy"},
        {"tls-poison,forged-policy,reply-unsigned", "", "TLS poisoned: no plain proxy"},
        {"tls-close,forged-policy,reply-unsigned", "wexcm.mpe.allow_http_fallback = true\n",
         "fallback allowed: the unsigned reply over plain HTTP is still refused"},
    };
    const char* const forged = "CCM_SoftwareMeteringRule.RuleID=\"FORGED01\"";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        config(base + c.extra);
        mp.setFault(c.faults);
        log->clear();
        const Outcome o = run("updateSMSPolicy");
        EXPECT_EQ(o.rval, 1);
        EXPECT_NE(o.error.indexOf("Exception occurred during policy update.\nError: "),
                  base::String::npos)
            << o.error;
        EXPECT_EQ(fromSite(), 0);
        EXPECT_FALSE(stored().count(forged));
        EXPECT_GT(log->countAtLevel(base::E_ERROR_LEVEL), 0u);
        // No proxy over TLS is how a site without one looks: said, not an
        // error (the failed update is).
        EXPECT_EQ(log->hasMessage("the MP proxy over insecure HTTP is not used"), *c.extra == '\0');
        EXPECT_FALSE(
            log->hasMessage("the MP proxy over insecure HTTP is not used", base::E_ERROR_LEVEL));
    }

    config(base);
    mp.setFault("forged-policy,reply-unsigned");  // only plain HTTP is forged
    const Outcome genuine = run("updateSMSPolicy");
    ASSERT_EQ(genuine.rval, 0) << genuine.error;
    EXPECT_FALSE(stored().count(forged));
    EXPECT_TRUE(stored().count("CCM_SoftwareMeteringRule.RuleID=\"TST00001\""));
    EXPECT_TRUE(
        stored().count("CCM_SoftwareDistribution.ADV_AdvertisementID=\"TST20001\","
                       "PKG_PackageID=\"TST00001\",PRG_ProgramID=\"Install\""));
    EXPECT_EQ(requestsTo("/WEXCM_MP_Proxy/get_policy.aspx"), 2);
}

// Policy bodies that would hold the client's memory or time without bound:
// a multipart reply with a 200 MiB part or with 3,000,000 parts, and a body
// that trickles one byte every 0.2 s. Each is refused early with a clear
// error line and leaves the stored policy alone.
// Guards against: the reply read up to 256 MiB (and every part kept) before
// the reply cap applied, and a trickling peer keeping the cycle busy for
// minutes because only single reads were timed.
TEST_F(PolicyCycle, OversizedAndTricklingBodiesAreRefusedEarly)
{
    config("wexcm.site_code = TST\nwexcm.mpe = " +
           std::string(testsupport::TestManagementPoint::LOOPBACK_FQDN) +
           "\nwexcm.mpe.port = " + std::to_string(mp.httpPort()) +
           "\nwexcm.mpe.secureport = " + std::to_string(mp.httpsPort()) +
           "\nwexcm.connect_timeout = 10\nwexcm.mpe.request_deadline = 3\n");
    struct Case
    {
        const char* fault;
        const char* line;
    } cases[] = {
        {"policy-body-huge-part", "The response body is larger than the"},
        {"policy-body-many-parts", "The response has more than the 8 parts allowed"},
        {"policy-body-trickle", "timed out: the exchange's deadline has passed"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fault);
        mp.setFault(c.fault);
        log->clear();
        run("updateSMSPolicy");
        EXPECT_TRUE(log->hasMessage(c.line, base::E_ERROR_LEVEL));
        EXPECT_EQ(fromSite(), 0);
    }
}
}  // namespace
}  // namespace kovotest
