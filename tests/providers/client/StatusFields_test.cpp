// Every field of the program run's status events as the test management
// point decodes them, against the policy that named the program: an
// advertisement, package and program whose ids, names and version all
// differ, so a field that takes its neighbour's value shows.
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "ClientProviders.h"
#include "support/StatusEvent.h"
#include "text/CIMPropertyHelpers.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMValue.h"
#include "wbem/CppMethodProviderIFC.h"

namespace
{
using Event = std::map<std::string, std::string>;

// The policy's values (the truth of every event field).
constexpr const char* ADV = "TST3A0B1";
constexpr const char* PKG_ID = "TST0P0K9";
// The quotes inside the name check that it passes through the MOF, the stored policy and the event
// unharmed. program() spells the same value out by hand with MOF escapes, so a change here has to
// be made there too.
constexpr const char* PKG_NAME = "Package Name \"P\"";
constexpr const char* PKG_VERSION = "11";

// A test stores a program with program(), executes it with run() and then collects what the site
// got with events(). The ids are what ties the three together: run() has to be given an id that
// program() has already stored.
class StatusFields : public clienttest::ClientProviders
{
protected:
    std::string folder;

    void SetUp() override
    {
        ClientProviders::SetUp();
        folder = root.mkdir(std::string("var/opt/brindle/wexcm/packagecache/") + PKG_ID);
        // This is the folder that PRG_WorkingDirectory in program() names.
        root.mkdir(std::string("var/opt/brindle/wexcm/packagecache/") + PKG_ID + "/work");
    }

    // A program of the package: its id, its name, its command line.
    void program(const std::string& id, const std::string& name, const std::string& command,
                 int maxMinutes)
    {
        // The arguments are pasted into the MOF text as they are, so a quote or backslash in id,
        // name or command would have to arrive already escaped. The duration goes in without
        // quotes because it is a number: 60 gives PRG_MaxDuration = 60. An empty command is stored
        // as an empty string.
        wbem::MOF::storeMOF(
            std::string("instance of CCM_SoftwareDistribution { ADV_AdvertisementID = \"") + ADV +
                "\"; PKG_PackageID = \"" + PKG_ID + "\"; PRG_ProgramID = \"" + id +
                "\"; PKG_Name = \"Package Name \\\"P\\\"\"; PKG_Version = \"" + PKG_VERSION +
                "\"; PRG_ProgramName = \"" + name + "\"; PRG_CommandLine = \"" + command +
                "\"; PRG_MaxDuration = " + std::to_string(maxMinutes) +
                "; PRG_WorkingDirectory = \"work\"; };",
            handle, "kovo/policy", "policy");
    }

    int run(const std::string& id, const std::string& script)
    {
        const std::string trigger =
            std::string("<SoftwareDeploymentMessage MessageType=\"Execution\"><AdvertisementID>") +
            ADV + "</AdvertisementID><PackageID>" + PKG_ID + "</PackageID><ProgramID>" + id +
            "</ProgramID></SoftwareDeploymentMessage>";
        wbem::CIMParamValueArray out;
        // The start value differs from the codes the test compares exactly (0, 3 and -3), so a
        // result that was not filled in cannot pass for one of them.
        base::Int32 rc = -100;
        handle
            ->invokeMethod(
                "kovo", wbem::CIMObjectPath("Orvane_SoftwareDistribution", "kovo"),
                "RunSoftwareDistCommand",
                {wbem::CIMParamValue("PolicyID", wbem::CIMValue(base::String("{p}"))),
                 wbem::CIMParamValue("TriggerMessage", wbem::CIMValue(base::String(trigger))),
                 wbem::CIMParamValue("LocalFilePaths",
                                     wbem::CIMValue(base::StringArray{script.c_str()}))},
                out)
            .get(rc);
        return rc;
    }

    // The events the site received since the last call, each with its
    // property list ("status_properties") and values.
    std::vector<Event> events()
    {
        std::vector<Event> out;
        const auto all = mp.requests();
        // Requests before m_seen were dealt with by earlier calls. With 4 seen and 7 now in the
        // list, indexes 4, 5 and 6 are looked at.
        for (std::size_t i = m_seen; i < all.size(); ++i)
        {
            // Requests without a status class are not status events. Offers are left out so that
            // the counts in the test cover program runs alone. The count() test has to come first,
            // because at() throws on a missing key.
            if (all[i].notes.count("status_class") == 0 ||
                all[i].notes.at("status_class") == "SoftDistProgramOfferReceivedEvent")
                continue;
            Event e;
            // The rfind with position 0 is a prefix test that takes the decoded properties, such
            // as status.AdvertisementId. The names with an underscore do not match that prefix and
            // are therefore listed one by one.
            for (const auto& [k, v] : all[i].notes)
                if (k == "status_class" || k == "status_properties" || k == "source_id" ||
                    k.rfind("status.", 0) == 0)
                    e[k] = v;
            out.push_back(e);
        }
        // The size comes from the copy that was just walked, not from a new mp.requests(), so an
        // event that arrives in the meantime is left for the next call instead of being lost.
        m_seen = all.size();
        return out;
    }

private:
    // Index of the first request that events() has not looked at yet; it counts skipped requests
    // too.
    std::size_t m_seen = 0;
};

// Started and completed, started and failed, started and out of time: each
// field against the policy (ADV_AdvertisementID, PKG_Name,
// PRG_ProgramName, PRG_CommandLine, PRG_WorkingDirectory, PRG_MaxDuration)
// and the user programs run as (root).
TEST_F(StatusFields, EveryFieldOfTheProgramRunEvents)
{
    const std::string ok =
        root.write(std::string("var/opt/brindle/wexcm/packagecache/") + PKG_ID + "/ok.sh",
                   "#!/bin/sh\n", 0755);
    const std::string fails =
        root.write(std::string("var/opt/brindle/wexcm/packagecache/") + PKG_ID + "/fails.sh",
                   "#!/bin/sh\nexit 3\n", 0755);
    // Left alone this script would end with 0 after 30 seconds, so a nonzero result shows that the
    // run was not left to finish. The exec puts sleep in the shell's own process, so there is no
    // separate child to outlive it.
    const std::string slow =
        root.write(std::string("var/opt/brindle/wexcm/packagecache/") + PKG_ID + "/slow.sh",
                   "#!/bin/sh\nexec sleep 30\n", 0755);
    program("PRG-OK", "Installs Fine", "wex:script ok.sh --quiet", 60);
    program("PRG-FAIL", "Fails With 3", "wex:script fails.sh", 60);
    program("PRG-SLOW", "Outruns Its Limit", "wex:script slow.sh", 1);

    const std::map<std::string, std::string> common = {{"AdvertisementId", ADV},
                                                       {"PackageName", PKG_NAME}};
    const auto with = [&](std::map<std::string, std::string> extra)
    {
        // insert() keeps keys that are already there, so a field given in extra wins over the
        // common one.
        extra.insert(common.begin(), common.end());
        return extra;
    };

    std::time_t before = std::time(nullptr);
    EXPECT_EQ(run("PRG-OK", ok), 0);
    // time() counts whole seconds, and the added one leaves room at the upper end: a run from
    // second 1000 to second 1002 accepts event times from 1000 to 1003.
    std::time_t after = std::time(nullptr) + 1;
    auto e = events();
    // This has to be fatal, since e[0] and e[1] are read next.
    ASSERT_EQ(e.size(), 2u);
    // The command line and the working directory are expected as the policy wrote them, with the
    // wex:script prefix and the relative folder, not as resolved paths.
    testsupport::expectStatusEvent(e[0], "SoftDistProgramStartedEvent",
                                   with({{"ProgramName", "Installs Fine"},
                                         {"CommandLine", "wex:script ok.sh --quiet"},
                                         {"WorkingDirectory", "work"},
                                         {"UserContext", "root"}}),
                                   before, after);
    testsupport::expectStatusEvent(
        e[1], "SoftDistProgramCompletedSuccessfullyEvent",
        with({{"ProgramName", "Installs Fine"}, {"UserContext", "root"}}), before, after);

    before = std::time(nullptr);
    // The script's own exit code comes back as the method's result.
    EXPECT_EQ(run("PRG-FAIL", fails), 3);
    after = std::time(nullptr) + 1;
    e = events();
    ASSERT_EQ(e.size(), 1u) << "the failure itself is the central provider's event";
    testsupport::expectStatusEvent(e[0], "SoftDistProgramStartedEvent",
                                   with({{"ProgramName", "Fails With 3"},
                                         {"CommandLine", "wex:script fails.sh"},
                                         {"WorkingDirectory", "work"},
                                         {"UserContext", "root"}}),
                                   before, after);

    before = std::time(nullptr);
    EXPECT_NE(run("PRG-SLOW", slow), 0);
    after = std::time(nullptr) + 1;
    e = events();
    ASSERT_EQ(e.size(), 2u);
    // MaximumTime is the text of the 1 stored as PRG_MaxDuration. The event before it, e[0], is
    // merely counted.
    testsupport::expectStatusEvent(
        e[1], "SoftDistProgramExceededTime",
        with({{"ProgramName", "Outruns Its Limit"}, {"MaximumTime", "1"}}), before, after);

    program("PRG-NONE", "Has No Command", "", 60);
    before = std::time(nullptr);
    // An existing script is passed along, so -3 comes from the empty command line and not from a
    // missing file. The single event below also shows that no start was reported.
    EXPECT_EQ(run("PRG-NONE", ok), -3);
    after = std::time(nullptr) + 1;
    e = events();
    ASSERT_EQ(e.size(), 1u);
    // PackageVersion is compared in this event alone, which is why PKG_VERSION differs from the
    // other policy values.
    testsupport::expectStatusEvent(
        e[0], "SoftDistErrorNoContent",
        with({{"ProgramName", "Has No Command"}, {"PackageVersion", PKG_VERSION}}), before, after);
}
}  // namespace
