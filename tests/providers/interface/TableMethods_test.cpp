// The table methods through the object manager, with the test management
// point as the client's management point: the execution frame and its
// result, the client-ID reset with its forced runs, state messages.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "SMSInterfaceRepository.h"
#include "base/Array.h"
#include "base/Clock.h"
#include "base/DateTime.h"
#include "base/Time.h"
#include "client-common/CertificateOperations.h"
#include "client-common/KovoConfig.h"
#include "client-common/KovoStateData.h"
#include "client-common/PolicyQuery.h"
#include "client-common/SMSStateMessage.h"
#include "support/TestManagementPoint.h"
#include "tovikcommon/HostInfo.h"
#include "wbem/CIMQualifierType.h"

namespace kovotest
{
namespace
{
const char* const HINV = "{00000000-0000-0000-0000-000000000001}";
const char* const DISCOVERY = "{00000000-0000-0000-0000-000000000003}";
const char* const STATE_MESSAGES = "{00000000-0000-0000-0000-000000000111}";
// No inventory policy is stored here: the hardware inventory finds its
// action disabled, a cheap failure of a table method.
const char* const DISABLED = "Hardware inventory is disabled.";

// What one call handed back.
struct Outcome : ActionResult
{
    base::UInt32 seconds = 0;  // the call's whole seconds, rounded up, as the test timed it
};

class TableMethods : public SMSInterfaceRepository
{
protected:
    testsupport::TestManagementPoint mp;

    void SetUp() override
    {
        SMSInterfaceRepository::SetUp();
        useManagementPoint();
    }

    void useManagementPoint(const std::string& extra = "wexcm.site_code = XYZ\n")
    {
        config(extra + "wexcm.mpe = " + testsupport::TestManagementPoint::LOOPBACK_FQDN +
               "\nwexcm.mpe.port = " + std::to_string(mp.httpPort()) + "\nwexcm.mpe.secureport = " +
               std::to_string(mp.httpsPort()) + "\nwexcm.connect_timeout = 10\n");
    }

    Outcome run(const char* method, const char* policyID, const char* trigger = "")
    {
        Outcome o;
        const auto started = std::chrono::steady_clock::now();
        static_cast<ActionResult&>(o) = callAction(method, policyID, trigger);
        o.seconds = static_cast<base::UInt32>(
            std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
                .count());
        return o;
    }

    // The eight properties the frame sets, as this test's set-up gives them.
    // ElapsedTime: whole seconds, at most what the test timed (a loaded machine takes more
    // than none).
    void expectCommonProperties(const Outcome& o, base::Int32 rval, const char* siteCode = "XYZ")
    {
        const wbem::CIMInstance& i = o.instance;
        EXPECT_EQ(i.getPropertyValue("ReturnValue"), wbem::CIMValue(rval));
        base::UInt32 elapsed = 0;
        i.getPropertyValue("ElapsedTime").get(elapsed);
        EXPECT_LE(elapsed, o.seconds);
        EXPECT_EQ(i.getPropertyValue("Hostname").toString(), TOVIKNS2::getMyHostname());
        EXPECT_EQ(i.getPropertyValue("ClientID").toString(),
                  OrvaneKovo::getClientID(handle, OrvaneKovo::E_CURRENT_CLIENT_ID));
        EXPECT_EQ(i.getPropertyValue("ManagementPointAddr").toString(),
                  testsupport::TestManagementPoint::LOOPBACK_FQDN);
        EXPECT_EQ(i.getPropertyValue("PortNum").toString(), std::to_string(mp.httpPort()));
        EXPECT_EQ(i.getPropertyValue("SiteCode").toString(), siteCode);
    }

    std::size_t messagesContaining(const char* text) const
    {
        std::size_t n = 0;
        for (const base::String& m : log->messages())
        {
            n += m.indexOf(text) != base::String::npos ? 1 : 0;
        }
        return n;
    }

    struct History
    {
        bool found = false;
        base::Int32 result = -1;
        base::String message;
    };
    History history(const char* id)
    {
        History h;
        base::DateTime when;
        h.found = OrvaneKovo::getLastSchedulerItems(handle, id, when, h.result, h.message);
        return h;
    }
};

TEST_F(TableMethods, AHandlerFailureKeepsItsTextInTheOutParameterAndIsRecorded)
{
    const Outcome o = run("DOHARDWAREINVENTORY", HINV);
    EXPECT_EQ(o.rval, 1);
    EXPECT_NE(o.errorMessage.toString().indexOf(DISABLED), base::String::npos);
    ASSERT_FALSE(o.instance.isNull()) << o.mof;
    EXPECT_EQ(o.instance.getClassName(), "Orvane_HardwareFinished");
    expectCommonProperties(o, 1);
    EXPECT_EQ(o.instance.getPropertyValue("ErrorMessage").toString(), "")
        << "the frame's own error text replaces the handler's";
    const History h = history(HINV);
    EXPECT_TRUE(h.found);
    EXPECT_EQ(h.result, 1);
    EXPECT_EQ(h.message, "");
}

TEST_F(TableMethods, AHandlerExceptionBecomesResultOneWithItsText)
{
    // No scheduled message policy for the id: the policy lookup throws.
    const Outcome o = run("sendScheduledMessage", "{KovoScheduledMessage-7}");
    EXPECT_EQ(o.rval, 1);
    EXPECT_TRUE(o.errorMessage.isNull()) << "left as the object manager supplied it";
    EXPECT_TRUE(o.mof.startsWith("instance of ")) << o.mof;
    EXPECT_NE(o.mof.indexOf("ReturnValue = 1;"), base::String::npos) << o.mof;
    const History h = history("{KovoScheduledMessage-7}");
    EXPECT_TRUE(h.found);
    EXPECT_EQ(h.result, 1);
    EXPECT_NE(h.message.indexOf("CIMException"), base::String::npos) << h.message;
    EXPECT_NE(o.mof.indexOf("CIMException"), base::String::npos) << o.mof;
}

// A management point that cannot be reached is a failed method like any
// other: result 1 with the reason in ErrorMessage and in the result
// instance, recorded in the history.
// Guards against: a detection failure (a refused TLS connection, a broken
// probe reply) passing out of the provider as a CIM "provider failed" error.
TEST_F(TableMethods, AnUnreachableManagementPointIsResultOneWithItsReason)
{
    struct Case
    {
        const char* mode;
        const char* fault;
        const char* reason;
        const char* why;
    } cases[] = {
        {"direct", "mplist-500", "Unable to connect to the Management Point URL", "MP check fails"},
        {"proxy-ssl", "tls-close", "Unable to connect to the Management Point URL",
         "TLS closed and no MP reached directly"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        mp.set("mode", c.mode);
        mp.setFault(std::string(c.fault) +
                    (std::string(c.mode) == "proxy-ssl" ? ",mplist-500" : ""));
        const Outcome o = run("doHardwareInventory", HINV);
        EXPECT_EQ(o.rval, 1);
        EXPECT_EQ(o.errorMessage.toString().indexOf("Unable to reach the management point: "), 0u)
            << o.errorMessage.toString();
        EXPECT_NE(o.errorMessage.toString().indexOf(c.reason), base::String::npos);
        ASSERT_FALSE(o.instance.isNull()) << o.mof;
        EXPECT_NE(o.instance.getPropertyValue("ErrorMessage").toString().indexOf(c.reason),
                  base::String::npos);
        EXPECT_TRUE(history(HINV).found);
    }
}

TEST_F(TableMethods, OnlyActionIdsOfTheActionTableAreRecorded)
{
    for (const char* id : {"", "{not-an-action}"})
    {
        SCOPED_TRACE(id);
        EXPECT_EQ(run("doHardwareInventory", id).rval, 1);
        EXPECT_FALSE(history(id).found);
    }
}

TEST_F(TableMethods, WithoutASiteCodeTheResultCarriesAnEmptyOne)
{
    useManagementPoint("");
    const Outcome o = run("doSoftwareInventory", "");
    ASSERT_FALSE(o.instance.isNull()) << o.mof;
    EXPECT_EQ(o.instance.getClassName(), "Orvane_SoftwareInventoryFinished");
    expectCommonProperties(o, 1, "");
}

TEST_F(TableMethods, NoUnsentStateMessageSendsNothingAndSucceeds)
{
    OrvaneKovo::StateMessageData sent;
    sent.TopicID = "T";
    sent.StateID = 2;
    wbem::CIMInstance stored = OrvaneKovo::createInstanceFromStateData(sent);
    stored.setProperty("MessageSent", wbem::CIMValue(true));
    handle->createInstance("kovo/ccm", stored);
    const Outcome o = run("processStateMessages", STATE_MESSAGES);
    EXPECT_EQ(o.rval, 0);
    EXPECT_TRUE(o.errorMessage.isNull());
    ASSERT_FALSE(o.instance.isNull()) << o.mof;
    EXPECT_EQ(o.instance.getClassName(), "Orvane_SendStateMessagesFinished");
    EXPECT_EQ(o.instance.getPropertyValue("NumInstances"), wbem::CIMValue(base::UInt32(0)))
        << "a message already sent is not counted";
    expectCommonProperties(o, 0);
    EXPECT_TRUE(history(STATE_MESSAGES).found);
    EXPECT_EQ(messagesContaining("post a command to the StateMessage MP endpoint"), 0U);
}

// Three unsent messages travel in one report and are then marked sent; a
// management point that refuses the report leaves them unsent.
TEST_F(TableMethods, UnsentStateMessagesGoInOneReportAndAreMarkedSent)
{
    for (base::UInt32 state : {1U, 2U, 3U})
    {
        OrvaneKovo::StateMessageData m;
        m.TopicID = "{topic}";
        m.StateID = state;
        wbem::CIMInstance stored = OrvaneKovo::createInstanceFromStateData(m);
        stored.setProperty("MessageSent", wbem::CIMValue(false));
        handle->createInstance("kovo/ccm", stored);
    }
    auto unsent = [this]
    {
        return handle
            ->execQueryA("kovo/ccm", "select * from CCM_StateMessage where MessageSent = false",
                         "wql")
            .size();
    };

    mp.setFault("message-500");
    Outcome o = run("processStateMessages", STATE_MESSAGES);
    EXPECT_EQ(o.rval, 1);
    EXPECT_EQ(unsent(), 3U) << "nothing is marked when the report was refused";

    mp.setFault("");
    log->clear();
    o = run("processStateMessages", STATE_MESSAGES);
    EXPECT_EQ(o.rval, 0) << o.mof;
    ASSERT_FALSE(o.instance.isNull()) << o.mof;
    EXPECT_EQ(o.instance.getPropertyValue("NumInstances"), wbem::CIMValue(base::UInt32(3)));
    EXPECT_EQ(unsent(), 0U);
    EXPECT_EQ(messagesContaining("post a command to the StateMessage MP endpoint"), 1U)
        << "one report carries all three";
}

TEST_F(TableMethods, StateMessagesWithoutTheirClassFail)
{
    handle->deleteClass("kovo/ccm", "CCM_StateMessage");
    const Outcome o = run("processStateMessages", STATE_MESSAGES);
    EXPECT_EQ(o.rval, 1);
    EXPECT_TRUE(o.errorMessage.toString().startsWith("Error processing state messages: "))
        << o.errorMessage.toString();
}

TEST_F(TableMethods, CertificateMaintenanceReportsItsOutcome)
{
    // The client as its first contact leaves it: the site's key and the
    // management point's certificates stored.
    OrvaneKovo::loadConfigFile();
    OrvaneKovo::MPCerts certs;
    OrvaneKovo::getMPCertificates(handle, certs, OrvaneKovo::getMPParameters(handle));
    ASSERT_EQ(certs.size(), 1U);

    Outcome o = run("runCertificateMaintenance", "{00000000-0000-0000-0000-000000000023}");
    EXPECT_EQ(o.rval, 0) << o.errorMessage.toString();
    EXPECT_TRUE(o.errorMessage.isNull());
    ASSERT_FALSE(o.instance.isNull()) << o.mof;
    EXPECT_EQ(o.instance.getClassName(), "Orvane_CertificateMaintenanceFinished");
    expectCommonProperties(o, 0);
    EXPECT_TRUE(history("{00000000-0000-0000-0000-000000000023}").found);

    mp.setFault("error-page");
    o = run("runCertificateMaintenance", "{00000000-0000-0000-0000-000000000023}");
    EXPECT_EQ(o.rval, 1);
    EXPECT_TRUE(o.errorMessage.toString().startsWith("Failed updating certificates: "))
        << o.errorMessage.toString();
    ASSERT_FALSE(o.instance.isNull()) << o.mof;
    EXPECT_EQ(o.instance.getPropertyValue("ErrorMessage").toString(), "")
        << "the frame's text replaces the handler's";
}

// The client certificate (valid 364 days) is renewed by certificate
// maintenance once it expires within 30 days, and the new one is registered
// with the site; before that it stays as it is.
// Guards against: a client signing with an expired certificate after its
// first year.
TEST_F(TableMethods, CertificateMaintenanceRenewsTheClientCertificateBeforeItExpires)
{
    base::TestClock clock(base::getClock().now());
    base::ClockScope clockScope(clock);
    mp.set("registration", "0");
    OrvaneKovo::loadConfigFile();
    OrvaneKovo::MPCerts certs;  // the site's key and the MP's certificates, as first contact
    OrvaneKovo::getMPCertificates(handle, certs, OrvaneKovo::getMPParameters(handle));
    const base::String first = OrvaneKovo::getHexedClientCertificate(handle);
    const auto registrations = [&]
    {
        int n = 0;
        for (const auto& r : mp.requests())
        {
            n += r.notes.count("registration_status") != 0 ? 1 : 0;
        }
        return n;
    };
    const char* const id = "{00000000-0000-0000-0000-000000000023}";
    struct Step
    {
        int days;  // the clock stepped forward before maintenance runs
        bool renewed;
        const char* why;
    } steps[] = {
        {300, false, "34 days before expiry"},
        {35, true, "29 days before expiry"},
        {1, false, "the new certificate is fresh"},
    };
    base::String current = first;
    int registered = registrations();
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.why);
        clock.step(base::Time::TimeDuration::hours(24 * s.days));
        const Outcome o = run("runCertificateMaintenance", id);
        EXPECT_EQ(o.rval, 0) << o.errorMessage.toString();
        const base::String now = OrvaneKovo::getHexedClientCertificate(handle);
        EXPECT_EQ(now != current, s.renewed);
        EXPECT_EQ(registrations() - registered, s.renewed ? 1 : 0);
        current = now;
        registered = registrations();
    }
    EXPECT_NE(current, first);
}

// Scheduled messages: status classes in "kovo/status", the scheduled
// message policy in "kovo/policy".
class ScheduledMessages : public TableMethods
{
protected:
    static constexpr const char* ID = "{KovoScheduledMessage-42}";

    void SetUp() override
    {
        TableMethods::SetUp();
        wbem::MOF::storeMOF(
            "class SMS_StatusEvent { uint32 ProcessID; string MachineName; string ClientID; "
            "string SiteCode; uint32 ThreadID; uint32 Severity; uint64 EventID; "
            "uint32 Win32ErrorCode; datetime DateTime; };\n"
            "class KovoTestEvent : SMS_StatusEvent { string Text; };\n",
            handle, "kovo/status");
        wbem::MOF::storeMOF(
            "class CCM_Scheduler_ScheduledMessage { [Key] string "
            "ScheduledMessageID; string TriggerMessage; string TargetEndpoint; };",
            handle, "kovo/policy");
    }
    // The status messages the management point received, as their payloads
    // name their class.
    std::size_t posts() const
    {
        std::size_t n = 0;
        for (const testsupport::RecordedRequest& r : mp.requests())
        {
            n += r.method == "CCM_POST" ? 1 : 0;
        }
        return n;
    }
};

TEST_F(ScheduledMessages, XMLOrMOFIsSentAsStatusMessages)
{
    Outcome o = run("sendScheduledMessage", ID, "<KovoTestEvent><Text>one</Text></KovoTestEvent>");
    EXPECT_EQ(o.rval, 0);
    EXPECT_TRUE(o.errorMessage.isNull());
    EXPECT_EQ(posts(), 1U);
    EXPECT_TRUE(o.mof.startsWith("instance of ")) << "no class name: " << o.mof;

    o = run("sendScheduledMessage", ID,
            "instance of KovoTestEvent { Text = \"two\"; };\n"
            "instance of KovoTestEvent { Text = \"three\"; };");
    EXPECT_EQ(o.rval, 0);
    EXPECT_EQ(posts(), 3U) << "both instances of the MOF text";
    EXPECT_TRUE(log->hasMessage("Trying to compile message as MOF..."));
}

TEST_F(ScheduledMessages, TextThatIsNeitherFailsWithBothReasons)
{
    const Outcome o = run("sendScheduledMessage", ID, "just some words");
    EXPECT_EQ(o.rval, 1);
    const base::String text = o.errorMessage.toString();
    EXPECT_TRUE(text.startsWith("Message does not appear to be XML.  Error is: ")) << text;
    EXPECT_NE(text.indexOf("\nMessage does not appear to be MOF.  Error is: "), base::String::npos)
        << text;
    EXPECT_EQ(posts(), 0U);
}

TEST_F(ScheduledMessages, AnEmptyTriggerIsReadFromThePolicy)
{
    wbem::MOF::storeMOF(
        "instance of CCM_Scheduler_ScheduledMessage { ScheduledMessageID = "
        "\"{KovoScheduledMessage-42}\"; TriggerMessage = "
        "\"<KovoTestEvent><Text>from policy</Text></KovoTestEvent>\"; };\n"
        "instance of CCM_Scheduler_ScheduledMessage { ScheduledMessageID = "
        "\"{KovoScheduledMessage-43}\"; };",
        handle, "kovo/policy");
    EXPECT_EQ(run("sendScheduledMessage", ID).rval, 0);
    EXPECT_EQ(posts(), 1U);
    const Outcome o = run("sendScheduledMessage", "{KovoScheduledMessage-43}");
    EXPECT_EQ(o.rval, 1) << "an empty message is neither XML nor MOF";
    EXPECT_TRUE(o.errorMessage.toString().startsWith("Message does not appear to be XML."));
}

TEST_F(ScheduledMessages, AFailedPostIsNotRetriedAsMOF)
{
    mp.setFault("message-500");
    const Outcome o =
        run("sendScheduledMessage", ID, "<KovoTestEvent><Text>x</Text></KovoTestEvent>");
    EXPECT_EQ(o.rval, 1);
    EXPECT_TRUE(o.errorMessage.isNull()) << "the frame caught the exception";
    EXPECT_FALSE(log->hasMessage("Trying to compile message as MOF..."));
    EXPECT_FALSE(history(ID).message.empty());
}

// The client-ID reset: a client that generated a self-signed certificate
// (talking directly) and now reaches a proxy.
class ClientIDReset : public TableMethods
{
protected:
    base::TestClock clock{base::systemClock().now()};
    base::ClockScope clockScope{clock};
    base::String oldID;

    void SetUp() override
    {
        TableMethods::SetUp();
        OrvaneKovo::CertificateRef cert;
        OrvaneKovo::getSelfSignedCert(handle, cert);
        ASSERT_TRUE(OrvaneKovo::haveSelfSignedCert(handle));
        oldID = OrvaneKovo::getClientID(handle, OrvaneKovo::E_CURRENT_CLIENT_ID);
    }
    base::String currentID()
    {
        return OrvaneKovo::getClientID(handle, OrvaneKovo::E_CURRENT_CLIENT_ID);
    }
    bool called(const char* id) const
    {
        return log->hasMessage(base::String("calling desired method for id \"") + id + "\"");
    }
};

TEST_F(ClientIDReset, TalkingDirectlyKeepsTheIdentity)
{
    EXPECT_NE(run("doHardwareInventory", HINV).errorMessage.toString().indexOf(DISABLED),
              base::String::npos);
    EXPECT_EQ(currentID(), oldID);
    EXPECT_TRUE(OrvaneKovo::haveSelfSignedCert(handle));
    EXPECT_FALSE(log->hasMessage("Resetting client id."));
}

TEST_F(ClientIDReset, AMixedModeProxyResetsAndForcesDiscoveryFirst)
{
    mp.set("mode", "proxy");
    mp.set("security_mode", "mixed");
    const Outcome o = run("doHardwareInventory", HINV);
    EXPECT_NE(currentID(), oldID);
    EXPECT_FALSE(OrvaneKovo::haveSelfSignedCert(handle));
    EXPECT_FALSE(log->hasMessage("Forcing client to run registration"));
    EXPECT_TRUE(log->hasMessage(
        "Forcing discovery to run before completing requested method \"doHardwareInventory\""));
    EXPECT_TRUE(log->hasMessage(
        "trigger=<InventoryMessage MessageType='InventoryAction'>  <InventoryAction "
        "ActionType='Predefined'>    <InventoryActionID>{00000000-0000-0000-0000-000000000003}"
        "</InventoryActionID>    <DefaultTimeout>604800</DefaultTimeout>    "
        "<Description>Discovery</Description>    <ReportType>Full</ReportType>    "
        "<ReportDestination></ReportDestination>    <ForcedInventory>True</ForcedInventory>  "
        "</InventoryAction></InventoryMessage>"));
    EXPECT_TRUE(history(DISCOVERY).found) << "recorded like a scheduled discovery";
    // Regression: the failed forced discovery used to end the call with its
    // own result, and every later call ran it again first and failed the
    // same way. Now it is logged and the method called for runs.
    EXPECT_TRUE(log->hasMessage("Forced discovery failed with error 1.  It is tried again later",
                                base::E_ERROR_LEVEL));
    EXPECT_TRUE(called(HINV));
    EXPECT_EQ(o.rval, 1);
    EXPECT_NE(o.errorMessage.toString().indexOf(DISABLED), base::String::npos);
    EXPECT_TRUE(log->hasMessage("Invocation of doHardwareInventory finished"));

    // The next call finds no certificate; the forced runs are still due, but
    // only after the back-off.
    log->clear();
    const base::String newID = currentID();
    run("doHardwareInventory", HINV);
    EXPECT_FALSE(log->hasMessage("Resetting client id."));
    EXPECT_FALSE(log->hasMessage("Forcing discovery"));
    EXPECT_TRUE(log->hasMessage("They are tried again 15 minutes after the last try."));
    EXPECT_TRUE(called(HINV));

    log->clear();
    clock.step(base::Time::TimeDuration::minutes(15));
    run("doHardwareInventory", HINV);
    EXPECT_TRUE(log->hasMessage("Running them again."));
    EXPECT_TRUE(log->hasMessage("Forcing discovery"));
    EXPECT_TRUE(called(HINV));
    EXPECT_EQ(currentID(), newID);
}

TEST_F(ClientIDReset, ANativeModeProxyForcesRegistrationFirst)
{
    mp.set("mode", "proxy");
    mp.set("security_mode", "native");
    mp.set("registration", "3");  // the site rejects the forced registration
    const Outcome o = run("doComputerCreation", DISCOVERY);
    EXPECT_NE(currentID(), oldID);
    EXPECT_TRUE(
        log->hasMessage("Forcing client to run registration before method \"doComputerCreation\""));
    EXPECT_TRUE(
        log->hasMessage("<InventoryActionID></InventoryActionID>    "
                        "<DefaultTimeout>604800</DefaultTimeout>    "
                        "<Description></Description>"));
    EXPECT_TRUE(
        log->hasMessage("Forced registration failed with error 1.  It is tried again "
                        "later; method \"doComputerCreation\" runs now.",
                        base::E_ERROR_LEVEL));
    EXPECT_FALSE(log->hasMessage("Forcing discovery"));
    // The discovery called for runs all the same, with its own result.
    EXPECT_TRUE(called(DISCOVERY));
    EXPECT_EQ(o.rval, 1);
    EXPECT_NE(o.errorMessage.toString().indexOf(DISABLED), base::String::npos);
}

// Regression: a called discovery that failed used to clear the mark, so the
// new identity was never registered. Now the mark stays until a discovery
// succeeds, and the forced runs come again after the back-off.
TEST_F(ClientIDReset, CalledDiscoveryIsTheForcedDiscovery)
{
    mp.set("mode", "proxy");
    mp.set("security_mode", "mixed");
    EXPECT_EQ(run("doComputerCreation", DISCOVERY).rval, 1);
    EXPECT_NE(currentID(), oldID);
    EXPECT_FALSE(log->hasMessage("Forcing discovery"));
    EXPECT_TRUE(called(DISCOVERY));
    EXPECT_TRUE(log->hasMessage("The discovery after the client ID reset failed with error 1.",
                                base::E_ERROR_LEVEL));
    base::String pending;
    ASSERT_TRUE(OrvaneKovo::getStateData(handle, "ClientIDResetPending", pending));
    EXPECT_EQ(pending, "true");

    log->clear();
    clock.step(base::Time::TimeDuration::minutes(20));
    run("doHardwareInventory", HINV);
    EXPECT_TRUE(log->hasMessage("Forcing discovery")) << "still due";
    EXPECT_TRUE(called(HINV));
}

TEST_F(ClientIDReset, GetClientIDNeverResets)
{
    mp.set("mode", "proxy");
    EXPECT_EQ(call("getClientID").toString(), oldID);
    EXPECT_TRUE(OrvaneKovo::haveSelfSignedCert(handle));
}
}  // namespace
}  // namespace kovotest
