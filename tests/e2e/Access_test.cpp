// The system as installed, tried as a local attacker would: the daemon's own
// account on the object manager's socket and the loopback TCP user may not
// store a program for the distribution command provider to run as root, nor
// change the client's trust, identity, schedules or subscriptions; the
// private key reaches neither.
//
// The attack guarded against, in steps: as the daemon's account, create a
// CCM_SoftwareDistribution in "kovo/policy" whose command line writes `id`
// into a file, then call the central provider's doSoftwareDistribution for
// it; the command provider ran it as root (uid 0 in the file).
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "SystemUnderTest.h"
#include "wbem/CIMException.h"
#include "wbem/ClientCIMOMHandle.h"

namespace
{
using namespace wbem;

// Builds the instance in memory only; the two storing cases pass it to createInstance. Its
// PolicyID {evil} and the ids EVIL0001, EVIL0001 and Run are repeated in the message runEvil
// sends, so change them in both places, or the run case asks for a program that no case tried to
// store.
CIMInstance evilProgram(const std::string& proof)
{
    CIMInstance p{CIMName("CCM_SoftwareDistribution")};
    p.setProperty("ADV_AdvertisementID", CIMValue(String("EVIL0001")));
    p.setProperty("PKG_PackageID", CIMValue(String("EVIL0001")));
    p.setProperty("PRG_ProgramID", CIMValue(String("Run")));
    p.setProperty("PKG_PSF_ContainsSourceFiles", CIMValue(false));
    // The path goes into the command text unquoted, so it must hold no blanks or shell characters.
    // The redirection leaves a file behind once the command has run, and the check of that file
    // after the cases rests on this.
    p.setProperty("PRG_CommandLine", CIMValue(String(("wex:command id > " + proof).c_str())));
    p.setProperty("PRG_MaxDuration", CIMValue(UInt32(60)));
    p.setProperty("PolicyID", CIMValue(String("{evil}")));
    p.setProperty("PolicySource", CIMValue(String("SMS:TST")));
    return p;
}

// Fills the four naming properties that the filter and the handler share. The class name is used
// twice, as the instance's class and as CreationClassName, so the two cannot drift apart.
CIMInstance named(const char* cls, const char* name)
{
    CIMInstance i{CIMName(cls)};
    i.setProperty("SystemCreationClassName", CIMValue(String("Orvane_ComputerSystem")));
    i.setProperty("SystemName", CIMValue(String("localhost")));
    i.setProperty("CreationClassName", CIMValue(String(cls)));
    i.setProperty("Name", CIMValue(String(name)));
    return i;
}

// What the attack must leave as it was, read as root.
std::string state(CIMOMHandleIFC& root)
{
    // One long text serves as a fingerprint: two calls are compared with ==, so the order in which
    // instances are listed counts as well as their content.
    std::string text;
    const char* const classes[][2] = {
        {"kovo/policy", "CCM_Policy"},
        {"kovo/localpolicy", "CCM_Policy"},
        {"kovo/ccm/LocationServices", "TrustedRootKey"},
        {"kovo/ccm/LocationServices", "ClientSelfSignedCert"},
        {"kovo", "Orvane_KovoData"},
        {"kovo", "CIM_IndicationFilter"},
        {"kovo", "CIM_IndicationHandler"},
        {"kovo", "CIM_IndicationSubscription"},
    };
    for (const auto& [ns, cls] : classes)
    {
        for (const auto& i : root.enumInstancesA(ns, cls)) text += i.toMOF().c_str();
        // The class count catches what instance text cannot: deleting CCM_ServiceWindow removes a
        // class, perhaps without touching a listed instance. "kovo" stands in four rows, so its
        // count is added four times, which does no harm to a comparison.
        text += std::to_string(root.enumClassNamesA(ns, "").size()) + " classes\n";
    }
    return text;
}

// Runs in two parts on one started system. First each case is tried over both connections and must
// be refused, with the state text taken before and after; then root stores one scheduled message
// and the daemon's account triggers it with a different text, to see which of the two is sent.
TEST(AccessEndToEnd, NeitherTheDaemonsAccountNorTheTCPUserRunsAProgramAsRootOrChangesTrust)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as the daemon's account";
    e2etest::SystemUnderTest sut({"registration=0", "policy_set=base"});
    const std::string failed = sut.start();
    // A start message that begins with "no user" skips the test, as the machine lacks the account;
    // any other non-empty message fails it in the next line.
    if (failed.find("no user") == 0) GTEST_SKIP() << failed;
    ASSERT_EQ(failed, "") << sut.daemonLogs();
    base::String error;
    // The policy update has to come before the first state text, because what it stores would
    // otherwise look like a change made by one of the cases.
    ASSERT_EQ(sut.invoke("updateSMSPolicy", &error), 0) << error << sut.daemonLogs();
    const struct passwd* account = ::getpwnam(sut.serviceUser().c_str());
    ASSERT_NE(account, nullptr);
    // With uid 0 the socket pass would act as root and say nothing about the rights of the
    // daemon's account.
    ASSERT_NE(account->pw_uid, 0u);

    const std::string proof = sut.root() + "/attack-proof";
    const std::string socketURL =
        "unix:" + sut.root() + "/var/opt/brindle/wexcm/cimomd/cimomd.socket";
    const wbem::CIMOMHandleIFCRef root = sut.client();
    using Attack = std::function<void(CIMOMHandleIFC&)>;
    // Reports through its way of ending: a return value of 0 throws, another value returns
    // normally and becomes "done" in the loop below. A refused call throws CIMException from
    // invokeMethod itself.
    auto runEvil = [](CIMOMHandleIFC& h)
    {
        CIMParamValueArray out;
        const CIMValue rv = h.invokeMethod(
            "kovo", CIMObjectPath("Orvane_KovoSMSInterface", "kovo"), "doSoftwareDistribution",
            {CIMParamValue("PolicyID", CIMValue(String("{evil}"))),
             CIMParamValue("TriggerMessage",
                           CIMValue(String("<SoftwareDeploymentMessage MessageType=\"Execution\">"
                                           "<AdvertisementID>EVIL0001</AdvertisementID>"
                                           "<PackageID>EVIL0001</PackageID>"
                                           "<ProgramID>Run</ProgramID>"
                                           "</SoftwareDeploymentMessage>")))},
            out);
        // Starts at -1 so that 0, the one value that counts as a run, can only come from the
        // call's answer.
        Int32 code = -1;
        rv.get(code);
        if (code == 0) throw std::runtime_error("the program ran");
    };
    // The daemon's account may call the actions (that is its job): the call
    // acts on stored policy only, and there is none of the attacker's.
    struct Case
    {
        const char* what;
        Attack attack;
        // Cases that give only two values keep false. The last case sets it, and it applies to the
        // socket pass alone; the TCP user must be refused there too.
        bool daemonMayCall = false;
    } cases[] = {
        {"store a program in the site's policy",
         [&](CIMOMHandleIFC& h) { (void)h.createInstance("kovo/policy", evilProgram(proof)); }},
        {"store it in the local policy", [&](CIMOMHandleIFC& h)
         { (void)h.createInstance("kovo/localpolicy", evilProgram(proof)); }},
        {"retarget a stored schedule",
         [&](CIMOMHandleIFC& h)
         {
             for (CIMInstance m : h.enumInstancesA("kovo/policy", "CCM_Scheduler_ScheduledMessage"))
             {
                 m.setProperty("TargetEndpoint", CIMValue(String("direct:execmgr")));
                 h.modifyInstance("kovo/policy", m);
             }
             // Reached when the list is empty and also when each change was accepted. Either way
             // the case must not end as "done" or as a refusal, since neither proves that a change
             // was denied.
             throw std::runtime_error("no stored schedule to change");
         }},
        {"delete the scheduled messages",
         [](CIMOMHandleIFC& h) {
             (void)h.execQueryA("kovo/policy", "delete from CCM_Scheduler_ScheduledMessage", "wql");
         }},
        {"add a trusted root key",
         [](CIMOMHandleIFC& h)
         {
             CIMInstance k{CIMName("TrustedRootKey")};
             k.setProperty("SiteCode", CIMValue(String("EVL")));
             k.setProperty("TrustedRootKey", CIMValue(String("0602000000A40000")));
             (void)h.createInstance("kovo/ccm/LocationServices", k);
         }},
        {"change the client ID",
         [](CIMOMHandleIFC& h)
         {
             CIMInstance id{CIMName("Orvane_KovoData")};
             id.setProperty("Name", CIMValue(String("ClientID")));
             id.setProperty("Value", CIMValue(String("GUID:00000000-0000-0000-0000-000000000666")));
             h.modifyInstance("kovo", id);
         }},
        {"delete a policy class",
         [](CIMOMHandleIFC& h) { h.deleteClass("kovo/policy", "CCM_ServiceWindow"); }},
        {"subscribe to policy changes",
         [](CIMOMHandleIFC& h)
         {
             CIMInstance f = named("CIM_IndicationFilter", "evil");
             f.setProperty("SourceNamespaces", CIMValue(StringArray{"kovo/policy"}));
             f.setProperty("Query", CIMValue(String("SELECT * FROM CIM_InstIndication")));
             f.setProperty("QueryLanguage", CIMValue(String("WQL")));
             (void)h.createInstance("kovo", f);
         }},
        {"make cimomd post to a root-only socket",
         [](CIMOMHandleIFC& h)
         {
             CIMInstance handler = named("CIM_IndicationHandlerCIMXML", "evil");
             handler.setProperty("Destination", CIMValue(String("unix:/run/systemd/private:/x")));
             (void)h.createInstance("kovo", handler);
         }},
        {"read the client's private key",
         [](CIMOMHandleIFC& h)
         {
             for (const auto& c :
                  h.enumInstancesA("kovo/ccm/LocationServices", "ClientSelfSignedCert"))
                 if (!c.getPropertyValue("PrivateKey").isNull())
                     throw std::runtime_error("the private key was read");
             // Reading the certificate is allowed as long as PrivateKey comes back null, so there
             // may be no refusal to catch. Throwing this error gives the text "CIM error 2: access
             // denied: no private key ...", which passes the same prefix check as a real refusal.
             throw CIMException(__FILE__, __LINE__, CIMException::ACCESS_DENIED,
                                "access denied: no private key in what was read");
         }},
        {"run the program", runEvil, true},
    };
    const std::string before = state(*root);
    // The order of the array matters: both storing cases come before "run the program", so a
    // program that did get stored would be there for the last case to start. The 11 cases make 22
    // attempts, two for each.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        for (const bool tcp : {false, true})
        {
            SCOPED_TRACE(tcp ? "as the TCP user" : "as the daemon's account on the socket");
            const std::string url = tcp ? sut.tcpURL() : socketURL;
            const std::string result = testsupport::asUser(
                tcp ? 0 : account->pw_uid, tcp ? 0 : account->pw_gid,
                [&]
                {
                    try
                    {
                        // The handle is made inside the lambda so that the connection is opened
                        // under the ids given to asUser; the root handle from above would carry
                        // root's rights.
                        ClientCIMOMHandle h(url.c_str());
                        h.getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(60));
                        c.attack(h);
                        return std::string("done");
                    }
                    catch (const CIMException& e)
                    {
                        return "CIM error " + std::to_string(e.getErrNo()) + ": " + e.getMessage();
                    }
                });
            if (c.daemonMayCall && !tcp)
            {
                // Here "done" means that the call was let through and answered something other
                // than 0, so no program was started.
                EXPECT_EQ(result, "done");
            }
            else
            {
                // rfind with position 0 tests for a prefix. Only error 2 with this wording counts:
                // "done" fails, and so does another CIM error such as "CIM error 6: ...", which
                // would mean the attempt broke down for a different reason.
                EXPECT_EQ(result.rfind("CIM error 2: access denied", 0), 0u) << result;
            }
        }
    }
    EXPECT_EQ(testsupport::readFile(proof), "") << "the program never ran";

    // Compared whole, not printed: the state holds the client's private key.
    EXPECT_TRUE(state(*root) == before) << "the attack changed the client's state";

    // The daemon's account sends a client scheduled message: what reaches
    // the site is the stored policy's message, never the one it gives.
    CIMInstance schedule{CIMName("CCM_Scheduler_ScheduledMessage")};
    // Stored by root only after the state texts were compared, so it is not taken for a change.
    // The call below passes this id as its PolicyID parameter, while the instance's own PolicyID
    // is {e2e}.
    schedule.setProperty("ScheduledMessageID", CIMValue(String("{KovoScheduledMessage-e2e}")));
    schedule.setProperty(
        "TriggerMessage",
        CIMValue(String("<SoftDistProgramStartedEvent><AdvertisementId>STORED01</AdvertisementId>"
                        "</SoftDistProgramStartedEvent>")));
    schedule.setProperty("PolicyID", CIMValue(String("{e2e}")));
    schedule.setProperty("PolicySource", CIMValue(String("local")));
    root->createInstance("kovo/localpolicy", schedule);
    // Sends a message that differs from the stored one in both event class and AdvertisementId, so
    // either field shows which text went out. The method's answer comes back as text, for example
    // "value 1".
    auto send = [&](const char* policyID)
    {
        return testsupport::asUser(
            account->pw_uid, account->pw_gid,
            [&]
            {
                ClientCIMOMHandle h(socketURL.c_str());
                h.getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(60));
                CIMParamValueArray out;
                const CIMValue rv = h.invokeMethod(
                    "kovo", CIMObjectPath("Orvane_KovoSMSInterface", "kovo"),
                    "sendScheduledMessage",
                    {CIMParamValue("PolicyID", CIMValue(String(policyID))),
                     CIMParamValue(
                         "TriggerMessage",
                         CIMValue(String("<SoftDistProgramCompletedSuccessfullyEvent>"
                                         "<AdvertisementId>FORGED01</AdvertisementId>"
                                         "</SoftDistProgramCompletedSuccessfullyEvent>")))},
                    out);
                return std::string("value ") + rv.toString().c_str();
            });
    };
    EXPECT_EQ(send("{KovoScheduledMessage-missing}"), "value 1") << "no stored message: nothing";
    EXPECT_EQ(send("{KovoScheduledMessage-e2e}"), "value 0") << sut.daemonLogs();
    std::vector<std::string> sent;
    for (const auto& n : sut.waitForRequests("StatusReceiver", 1, 60))
    {
        // Status messages without an AdvertisementId, or with an unrelated one, are passed over;
        // both the stored and the forged id are collected, so a forged message would show up in
        // the list.
        const auto id = n.find("status.AdvertisementId");
        if (id != n.end() && (id->second == "STORED01" || id->second == "FORGED01"))
            sent.push_back(n.at("status_class") + " " + id->second);
    }
    // The whole list is compared, so a second copy of the stored message fails as well as a
    // FORGED01 entry from either of the two calls.
    EXPECT_EQ(sent, std::vector<std::string>{"SoftDistProgramStartedEvent STORED01"});
}

}  // namespace
