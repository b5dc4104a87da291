// RunSoftwareDistCommand in the engine, with the test management point
// receiving its status events: who may call it, what bad input gets, and a
// program run as root in its package folder under its time limit.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ClientProviders.h"
#include "SoftwareDistributionRun.h"
#include "base/Clock.h"
#include "base/Secure.h"
#include "base/TestLogAppender.h"
#include "text/CIMPropertyHelpers.h"
#include "wbem/CIMException.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMValue.h"
#include "wbem/CppMethodProviderIFC.h"

using wbem::CIMParamValue;
using wbem::CIMParamValueArray;
using wbem::CIMValue;
using wbem::String;

namespace
{
// A provider that forwards its call to RunSoftwareDistCommand through its
// own handle, registered under the central provider's name.
class Forwarder : public wbem::CppMethodProviderIFC
{
public:
    void getMethodProviderInfo(wbem::MethodProviderInfo& info) override
    {
        info.addInstrumentedClass("Test_Forwarder");
    }
    CIMValue invokeMethod(const wbem::ProviderEnvironmentIFCRef& env, const String&,
                          const wbem::CIMObjectPath&, const String&, const CIMParamValueArray& in,
                          CIMParamValueArray& out) override
    {
        return env->getCIMOMHandle()->invokeMethod(
            "kovo", wbem::CIMObjectPath("Orvane_SoftwareDistribution", "kovo"),
            "RunSoftwareDistCommand", in, out);
    }
};

std::string trigger(const char* adv, const char* pkg = "TST00003", const char* prg = "Run",
                    const char* type = "Execution")
{
    return std::string("<SoftwareDeploymentMessage MessageType=\"") + type +
           "\"><AdvertisementID>" + adv + "</AdvertisementID><PackageID>" + pkg +
           "</PackageID><ProgramID>" + prg + "</ProgramID></SoftwareDeploymentMessage>";
}

struct Result
{
    int rc = -100;
    std::string error;
};

class SoftwareDistribution : public clienttest::ClientProviders
{
protected:
    std::string folder;  // the package folder of TST00003

    void SetUp() override
    {
        ClientProviders::SetUp();
        std::string trk = mp.readFile("site.blob.hex");
        trk.erase(std::remove_if(trk.begin(), trk.end(), ::isspace), trk.end());
        wbem::CIMInstance k("TrustedRootKey");
        TOVIKNS2::setProperty(k, "TrustedRootKey", String(trk.c_str()));
        TOVIKNS2::setProperty(k, "SiteCode", String("TST"));
        handle->createInstance("kovo/ccm/LocationServices", k);
        wbem::MOF::storeMOF(
            "class Test_Forwarder { [Static] sint32 Forward([In] string "
            "PolicyID, [In] string TriggerMessage, [In] string "
            "LocalFilePaths[], [Out] string ErrorMessage); };",
            handle, "kovo", "forwarder");
        engine->addProvider("wexsms_kovosmsinterface", new Forwarder);
        folder = root.mkdir("var/opt/brindle/wexcm/packagecache/TST00003");
    }

    void program(const char* adv, const char* prg, const std::string& extra)
    {
        wbem::MOF::storeMOF(std::string("instance of CCM_SoftwareDistribution { "
                                        "ADV_AdvertisementID = \"") +
                                adv + "\"; PKG_PackageID = \"TST00003\"; PRG_ProgramID = \"" + prg +
                                "\"; PKG_Name = \"Tools \\\"3\\\"\"; PRG_ProgramName = \"" + prg +
                                " program\"; " + extra + " };",
                            handle, "kovo/policy", "policy");
    }

    Result run(const std::string& trig, const base::StringArray& files = {},
               const char* cls = "Orvane_SoftwareDistribution",
               const char* method = "RunSoftwareDistCommand")
    {
        CIMParamValueArray out;
        Result r;
        handle
            ->invokeMethod("kovo", wbem::CIMObjectPath(cls, "kovo"), method,
                           {CIMParamValue("PolicyID", CIMValue(String("{p}"))),
                            CIMParamValue("TriggerMessage", CIMValue(String(trig.c_str()))),
                            CIMParamValue("LocalFilePaths", CIMValue(files))},
                           out)
            .get(r.rc);
        r.error = wbem::getParamValue(out, "ErrorMessage").toString().c_str();
        return r;
    }

    // The status events the test MP decoded since the last call: class and
    // its properties "Name=value".
    std::vector<std::map<std::string, std::string>> events()
    {
        std::vector<std::map<std::string, std::string>> out;
        const auto all = mp.requests();
        for (std::size_t i = m_seen; i < all.size(); ++i)
        {
            // The policy monitor's offers of the programs have tests of their own.
            if (all[i].notes.count("status_class") == 0 ||
                all[i].notes.at("status_class") == "SoftDistProgramOfferReceivedEvent")
                continue;
            std::map<std::string, std::string> e;
            for (const auto& [k, v] : all[i].notes)
                if (k == "status_class" || k.rfind("status.", 0) == 0) e[k] = v;
            out.push_back(e);
        }
        m_seen = all.size();
        return out;
    }

private:
    std::size_t m_seen = 0;
};
}  // namespace

// Only root and the central provider's nested calls get in; the refusal
// comes before anything is read.
TEST_F(SoftwareDistribution, OnlyRootAndTheCentralProviderMayRunPrograms)
{
    wbem::CallerIdentity client;
    client.channel = wbem::CallerIdentity::Channel::unixSocket;
    client.uid = 65534;
    wbem::CallerIdentity tcp;
    tcp.channel = wbem::CallerIdentity::Channel::tcp;
    tcp.userName = "admin";
    for (const auto& who : {client, tcp})
    {
        SCOPED_TRACE(who.toString().c_str());
        const wbem::CallerScope scope(who);
        try
        {
            run("not xml");
            ADD_FAILURE() << "accepted";
        }
        catch (const wbem::CIMException& e)
        {
            EXPECT_EQ(e.getErrNo(), wbem::CIMException::ACCESS_DENIED);
        }
        EXPECT_EQ(run("not xml", {}, "Test_Forwarder", "Forward").rc, 1)
            << "the central provider's nested call is served";
    }
    EXPECT_EQ(run("not xml").rc, 1) << "root is served";
}

// Bad input gets its code and a message naming what is wrong; nothing runs.
TEST_F(SoftwareDistribution, BadInputIsRefusedWithItsCode)
{
    program("TST30001", "Run", "PRG_CommandLine = \"wex:command true\";");
    root.write("outside/x.sh", "#!/bin/sh\n");
    root.write("var/opt/brindle/wexcm/packagecache/TST00003/x.sh", "#!/bin/sh\n");
    root.symlink("var/opt/brindle/wexcm/packagecache/TST00003/link.sh", root.file("outside/x.sh"));
    const struct
    {
        std::string trigger;
        base::StringArray files;
        int rc;
        const char* message;
        const char* why;
    } cases[] = {
        {"<a", {}, 1, "", "not XML: the XML library's error"},
        {trigger("TST30001", "TST00003", "Run", "execution"),
         {},
         -4,
         "Unknown xml in trigger",
         "MessageType must be Execution exactly"},
        {"<SoftwareDeploymentMessage MessageType=\"Execution\"><PackageID>TST00003</PackageID>"
         "<AdvertisementID>TST30001</AdvertisementID><ProgramID>Run</ProgramID>"
         "</SoftwareDeploymentMessage>",
         {},
         -2,
         "Failed to get policy instance",
         "ids out of order"},
        {trigger("TST39999"), {}, -2, "Failed to get policy instance", "no such policy"},
        {trigger("TST30001"),
         {root.file("outside/x.sh").c_str()},
         -4,
         "does not lie inside the package folder",
         "a file outside the package folder"},
        {trigger("TST30001"),
         {(folder + "/../../../../../../outside/x.sh").c_str()},
         -4,
         "does not lie inside",
         "a path climbing out of it"},
        {trigger("TST30001"),
         {(folder + "/link.sh").c_str()},
         -4,
         "does not lie inside",
         "a link inside it pointing outside"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        const Result r = run(c.trigger, c.files);
        EXPECT_EQ(r.rc, c.rc) << r.error;
        EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
    }
    CIMParamValueArray out;
    base::Int32 rc = 0;
    handle
        ->invokeMethod("kovo", wbem::CIMObjectPath("Orvane_SoftwareDistribution", "kovo"),
                       "RunSoftwareDistCommand",
                       {CIMParamValue("TriggerMessage", CIMValue(String("x")))}, out)
        .get(rc);
    EXPECT_EQ(rc, -4);
    EXPECT_NE(wbem::getParamValue(out, "ErrorMessage").toString().indexOf("PolicyID"),
              String::npos);
    EXPECT_TRUE(events().empty()) << "nothing was reported";
}

// The admission checks: disabled and expired programs -5 without an event,
// no command line -3 with SoftDistErrorNoContent.
TEST_F(SoftwareDistribution, DisabledExpiredAndCommandlessProgramsAreRefused)
{
    program("TST30003", "Off", "PRG_CommandLine = \"wex:command true\"; PRG_PRF_Disabled = TRUE;");
    program("TST30004", "Old",
            "PRG_CommandLine = \"wex:command true\"; ADV_ExpirationTime = "
            "\"20200101000000.000000+000\"; ADV_ExpirationTimeIsGMT = TRUE;");
    program("TST30005", "Empty", "PKG_Version = \"7\";");
    const Result off = run(trigger("TST30003", "TST00003", "Off"));
    EXPECT_EQ(off.rc, -5);
    EXPECT_EQ(off.error, "Program Off program was disabled.  Aborting installation.");
    const Result old = run(trigger("TST30004", "TST00003", "Old"));
    EXPECT_EQ(old.rc, -5);
    EXPECT_NE(old.error.find("advertisement expired at"), std::string::npos) << old.error;
    EXPECT_TRUE(events().empty());
    const Result empty = run(trigger("TST30005", "TST00003", "Empty"));
    EXPECT_EQ(empty.rc, -3);
    EXPECT_EQ(empty.error, "CommandLine not supplied.");
    const auto e = events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].at("status_class"), "SoftDistErrorNoContent");
    EXPECT_EQ(e[0].at("status.PackageVersion"), "7");
    EXPECT_EQ(e[0].at("status.PackageName"), "Tools \"3\"");
}

// A script runs as root in the program's working directory inside its
// package folder, with exactly the minimal environment and the program's
// four entries; a quoted argument with a blank arrives whole. Its start and
// success reach the site. A script that outruns its limit is ended and
// reported as exceeded time. The scripts lie at the package's root: a
// script is named from the package folder, not from the working directory.
TEST_F(SoftwareDistribution, RunsTheProgramAsRootInItsFolderUnderItsLimit)
{
    const std::string out = folder + "/out.txt";
    root.mkdir("var/opt/brindle/wexcm/packagecache/TST00003/bin");
    const std::string script =
        root.write("var/opt/brindle/wexcm/packagecache/TST00003/run.sh",
                   "#!/bin/sh\r\n{ id -u; pwd; env | sort; for a in \"$@\"; do echo \"[$a]\"; "
                   "done; } > " +
                       out + "\r\n",
                   0755);
    const std::string sleeper = root.write("var/opt/brindle/wexcm/packagecache/TST00003/sleep.sh",
                                           "#!/bin/sh\nexec sleep 30\n", 0755);
    program("TST30001", "Run",
            "PRG_CommandLine = \"wex:script run.sh \\\"a b\\\" c\"; PRG_MaxDuration = 60; "
            "PKG_PSF_ContainsSourceFiles = TRUE; PRG_WorkingDirectory = \"bin\";");
    program("TST30002", "Sleep",
            "PRG_CommandLine = \"wex:script sleep.sh\"; PRG_MaxDuration = 1; "
            "PRG_WorkingDirectory = \"bin\";");
    const Result ok = run(trigger("TST30001"), {script.c_str()});
    ASSERT_EQ(ok.rc, 0) << ok.error;
    std::ifstream in(out);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    const std::vector<std::string> expected = {"0",
                                               folder + "/bin",
                                               "ORVANE_KOVO_SMS_ADV_ID=TST30001",
                                               "ORVANE_KOVO_SMS_PKG_ID=Tools \"3\"",
                                               "ORVANE_KOVO_SMS_PRG_ID=Run program",
                                               "ORVANE_KOVO_STARTED_PROCESS=true",
                                               std::string("PATH=") + base::Secure::MINIMAL_PATH,
                                               "PWD=" + folder + "/bin",
                                               "[a b]",
                                               "[c]"};
    EXPECT_EQ(lines, expected);
    auto e = events();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].at("status_class"), "SoftDistProgramStartedEvent");
    EXPECT_EQ(e[0].at("status.WorkingDirectory"), "bin");
    EXPECT_EQ(e[0].at("status.UserContext"), "root");
    EXPECT_EQ(e[0].at("status.CommandLine"), "wex:script run.sh \"a b\" c");
    EXPECT_EQ(e[0].count("status.PackageId") + e[0].count("status.PackageVersion"), 0u);
    EXPECT_EQ(e[1].at("status_class"), "SoftDistProgramCompletedSuccessfullyEvent");
    EXPECT_EQ(e[1].at("status.ProgramName"), "Run program");

    const Result slow = run(trigger("TST30002", "TST00003", "Sleep"), {sleeper.c_str()});
    EXPECT_NE(slow.rc, 0);
    EXPECT_EQ(slow.error.rfind("Timeout Exception", 0), 0u) << slow.error;
    e = events();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1].at("status_class"), "SoftDistProgramExceededTime");
    EXPECT_EQ(e[1].at("status.MaximumTime"), "1");
}

// The time limit: PRG_MaxDuration, or 1800 when it is absent, unreadable or
// 0 (a root installer never runs without a limit).
TEST(ProgramTimeLimit, ZeroAndUnreadableGiveTheDefault)
{
    const struct
    {
        CIMValue value;
        int limit;
        const char* why;
    } cases[] = {
        {CIMValue(wbem::CIMNULL), 1800, "absent"},
        {CIMValue(base::UInt32(0)), 1800, "0 is no limit for the runner"},
        {CIMValue(base::UInt32(90)), 90, "a limit"},
        {CIMValue(String("x")), 1800, "not a number"},
        {CIMValue(String("-5")), 1800, "negative"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        wbem::CIMInstance p("CCM_SoftwareDistribution");
        p.setProperty("PRG_MaxDuration", c.value);
        EXPECT_EQ(OrvaneKovo::programTimeLimit(p), c.limit);
    }
}

// A program that ran is not reported as failed because its success event
// could not be sent (the caller would run the installer again): here the
// program itself makes the test MP answer every message with 500.
TEST_F(SoftwareDistribution, AFailedSuccessEventKeepsResultZero)
{
    const std::string script =
        root.write("var/opt/brindle/wexcm/packagecache/TST00003/fault.sh",
                   "#!/bin/sh\n/usr/bin/python3 -c 'import urllib.request; urllib.request.urlopen("
                   "\"http://127.0.0.1:" +
                       std::to_string(mp.httpPort()) + "/__mp/fault?message-500\").read()'\n",
                   0755);
    program("TST30006", "Fault",
            "PRG_CommandLine = \"wex:script fault.sh\"; PKG_PSF_ContainsSourceFiles = TRUE;");
    const Result r = run(trigger("TST30006", "TST00003", "Fault"), {script.c_str()});
    mp.setFault("");
    EXPECT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.error, "(null)") << "no ErrorMessage for a program that ran";
    int refused = 0;
    for (const auto& q : mp.requests())
    {
        if (q.notes.count("status_class") &&
            q.notes.at("status_class") == "SoftDistProgramCompletedSuccessfullyEvent")
        {
            EXPECT_EQ(q.status, 500) << "the MP refused the success event";
            ++refused;
        }
    }
    EXPECT_EQ(refused, 1);
}

namespace
{
// The UTC wall-clock time `hours` from now as a CIM datetime text with the
// offset +000.
std::string utcWallClockIn(int hours)
{
    const std::time_t t = std::time(nullptr) + static_cast<std::time_t>(hours) * 3600;
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S.000000+000", &tm);
    return text;
}
}  // namespace

// A failed run gives the program's own status: its exit status, -64 minus
// the signal that ended it; a run stopped at its time limit fails even when
// the program, stopped, exits 0 (it traps TERM), and reports the exceeded
// time, never a success.
TEST_F(SoftwareDistribution, AFailedRunGivesItsStatusAndATimedOutRunNeverSucceeds)
{
    const struct
    {
        const char* prg;
        const char* extra;
        int rc;
        const char* message;  // the start of ErrorMessage
        std::vector<std::string> events;
        const char* why;
    } cases[] = {
        {"Exit3",
         "PRG_CommandLine = \"wex:command echo failing; exit 3\";",
         3,
         "failing",
         {"SoftDistProgramStartedEvent"},
         "exit status 3, its output the message"},
        {"Killed",
         "PRG_CommandLine = \"wex:command kill -KILL $$\";",
         -73,
         "The program failed (terminated by signal 9",
         {"SoftDistProgramStartedEvent"},
         "signal 9 before the limit, nothing written"},
        {"Trapper",
         "PRG_CommandLine = \"wex:command trap 'exit 0' TERM; while :; do sleep 1; done\"; "
         "PRG_MaxDuration = 1;",
         -1,
         "Timeout Exception",
         {"SoftDistProgramStartedEvent", "SoftDistProgramExceededTime"},
         "stopped at its limit, exits 0 on TERM"},
        {"Flood",
         "PRG_CommandLine = \"wex:command trap 'exit 0' TERM; while :; do yes; done\"; "
         "PRG_MaxDuration = 600;",
         -1,
         "The program was stopped: it wrote more than the output limit of 67108864 bytes",
         {"SoftDistProgramStartedEvent"},
         "stopped at the 64 MiB output limit, exits 0 on TERM"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        program("TST30010", c.prg, c.extra);
        const Result r = run(trigger("TST30010", "TST00003", c.prg));
        EXPECT_EQ(r.rc, c.rc) << r.error;
        EXPECT_EQ(r.error.rfind(c.message, 0), 0u) << r.error;
        std::vector<std::string> classes;
        for (const auto& e : events()) classes.push_back(e.at("status_class"));
        EXPECT_EQ(classes, c.events);
    }
}

// A program whose run the central provider recorded runs under the run
// wrapper: output past the output limit is discarded while the program runs
// on to its own end, its status its own; the log says the output was cut.
TEST_F(SoftwareDistribution, AWrappedProgramWritesPastTheOutputLimitAndEndsItsOwnWay)
{
    const std::string marker = folder + "/end.txt";
    program("TST30012", "Chatty",
            "PRG_CommandLine = \"wex:command yes | head -c 70000000; echo end > " + marker +
                "; exit 3\";");
    root.mkdir("var/opt/brindle/wexcm/swdruns");
    const String key = OrvaneKovo::distributionProgramKey("TST30012", "TST00003", "Chatty");
    const String record = OrvaneKovo::distributionRecordPath(true, key);
    {
        std::ofstream out(record.c_str(), std::ios::binary);
        out << OrvaneKovo::formatDistributionRunLine("run 1700000000")
            << OrvaneKovo::distributionRecordKeySection(key);
    }
    base::IntrusiveReference<base::TestLogAppender> log{new base::TestLogAppender};
    Result r;
    {
        const base::LogAppenderScope scope{log};
        r = run(trigger("TST30012", "TST00003", "Chatty"));
    }
    EXPECT_EQ(r.rc, 3) << r.error.substr(0, 200);
    EXPECT_EQ(r.error.size(), std::size_t{64} << 20);
    EXPECT_EQ(r.error.rfind("y\ny\n", 0), 0u);
    EXPECT_TRUE(log->hasMessage("The program's output reached the output limit of 67108864 bytes"))
        << log->messages().size();
    std::ifstream end(marker);
    std::string text;
    end >> text;
    EXPECT_EQ(text, "end") << "the program ran to its end";
    std::ifstream in(record.c_str());
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line.substr(0, line.find(' ')), "exited:3");
    EXPECT_NE(::access(OrvaneKovo::distributionRunOutputPath(record).c_str(), F_OK), 0)
        << "the output file is taken";
}

// By the time a wrapped program runs, the note beside its record says that
// its started event went out (and holds it), so that an object manager
// ending now never has the next one send that start again, nor the run's
// end without it; the note goes once the program has ended.
TEST_F(SoftwareDistribution, AWrappedProgramRunsOnlyOnceItsStartIsNotedAsSent)
{
    root.mkdir("var/opt/brindle/wexcm/swdruns");
    const String key = OrvaneKovo::distributionProgramKey("TST30013", "TST00003", "Noted");
    const String record = OrvaneKovo::distributionRecordPath(true, key);
    const std::string note = std::string(record.c_str()) + ".started";
    const std::string copy = folder + "/note.txt";
    program("TST30013", "Noted",
            "PRG_CommandLine = \"wex:command cat " + note + " > " + copy + "\";");
    {
        std::ofstream out(record.c_str(), std::ios::binary);
        out << OrvaneKovo::formatDistributionRunLine("run 1700000000")
            << OrvaneKovo::distributionRecordKeySection(key);
    }
    const Result r = run(trigger("TST30013", "TST00003", "Noted"));
    EXPECT_EQ(r.rc, 0) << r.error;
    std::ifstream in(copy);
    std::string head;
    std::getline(in, head);
    EXPECT_EQ(head, "1700000000 sent");
    const std::string mof((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(
        mof.rfind("instance of SoftDistProgramStartedEvent{  AdvertisementId=\"TST30013\";", 0), 0u)
        << mof;
    EXPECT_FALSE(std::filesystem::exists(note)) << "gone with the program's end";
}

// A script given by a relative name is found in the package folder when the
// program runs in a working directory of its own; a program that cannot run
// says why in ErrorMessage.
TEST_F(SoftwareDistribution, AScriptIsFoundInThePackageFolderAndAFailedStartSaysWhy)
{
    root.mkdir("var/opt/brindle/wexcm/packagecache/TST00003/sub");
    const std::string out = folder + "/where.txt";
    const std::string script = root.write("var/opt/brindle/wexcm/packagecache/TST00003/env.sh",
                                          "#!/bin/sh\npwd > " + out + "\n", 0755);
    const char* const sub = "PKG_PSF_ContainsSourceFiles = TRUE; PRG_WorkingDirectory = \"sub\";";
    program("TST30011", "Env", std::string("PRG_CommandLine = \"wex:script env.sh\"; ") + sub);
    const Result ok = run(trigger("TST30011", "TST00003", "Env"), {script.c_str()});
    EXPECT_EQ(ok.rc, 0) << ok.error;
    std::ifstream in(out);
    std::string where;
    std::getline(in, where);
    EXPECT_EQ(where, folder + "/sub") << "run in its working directory";

    const struct
    {
        const char* prg;
        std::string extra;
        int rc;
        std::vector<std::string> parts;  // in ErrorMessage
        const char* why;
    } cases[] = {
        {"Missing",
         std::string("PRG_CommandLine = \"wex:script missing.sh\"; ") + sub,
         127,
         {"exit status 127", "no such command", "missing.sh", folder + "/sub"},
         "the script is not in the package"},
        {"Nowhere",
         "PRG_CommandLine = \"wex:command true\"; PKG_PSF_ContainsSourceFiles = TRUE; "
         "PRG_WorkingDirectory = \"nowhere\";",
         -1,
         {"could not be started", folder + "/nowhere", "does not exist"},
         "the working directory does not exist"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        program("TST30012", c.prg, c.extra);
        const Result r = run(trigger("TST30012", "TST00003", c.prg), {script.c_str()});
        EXPECT_EQ(r.rc, c.rc) << r.error;
        for (const std::string& part : c.parts)
        {
            EXPECT_NE(r.error.find(part), std::string::npos) << part << " in: " << r.error;
        }
    }
}

// A relative script of the script form is the package's, wherever the
// program runs: a script of the same name in the working folder is not run
// in its place. One that only the working folder has runs as root only when
// it and its folder pass the trust rule: never from a folder others may
// write (a planted one there is refused and does not run).
TEST_F(SoftwareDistribution, AScriptOutsideThePackageRunsOnlyWhenTrusted)
{
    testsupport::TempDir shared("shared", 0777);  // as /tmp: anybody may write
    ASSERT_EQ(::chmod(shared.path().c_str(), 0777), 0);
    testsupport::TempDir own("own", 0755);  // only its owner may write
    const std::string marks = folder + "/marks.txt";
    const std::string mine = root.write("var/opt/brindle/wexcm/packagecache/TST00003/env.sh",
                                        "#!/bin/sh\necho package >> " + marks + "\n", 0755);
    for (const testsupport::TempDir* dir : {&shared, &own})
    {
        (void)dir->write("env.sh", "#!/bin/sh\necho planted >> " + marks + "\n", 0755);
        (void)dir->write("tool.sh", "#!/bin/sh\necho \"tool in $(pwd)\" >> " + marks + "\n", 0755);
    }
    const struct
    {
        const char* prg;
        const char* script;
        const testsupport::TempDir* dir;
        int rc;
        std::string mark;  // what marks.txt gained
        std::vector<std::string> events;
        const char* why;
    } cases[] = {
        {"Shadowed",
         "env.sh",
         &shared,
         0,
         "package\n",
         {"SoftDistProgramStartedEvent", "SoftDistProgramCompletedSuccessfullyEvent"},
         "the package has the script: the working folder's copy is not run"},
        {"Planted",
         "tool.sh",
         &shared,
         -3,
         "",
         {"SoftDistProgramUnableToExecuteEvent"},
         "only a world-writable working folder has it: refused, never run"},
        {"Trusted",
         "tool.sh",
         &own,
         0,
         "tool in " + own.path() + "\n",
         {"SoftDistProgramStartedEvent", "SoftDistProgramCompletedSuccessfullyEvent"},
         "only a working folder of the user's own has it: it passes the trust rule"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        std::remove(marks.c_str());
        program("TST30014", c.prg,
                std::string("PRG_CommandLine = \"wex:script ") + c.script +
                    "\"; PKG_PSF_ContainsSourceFiles = TRUE; PRG_WorkingDirectory = \"" +
                    c.dir->path() + "\";");
        const Result r = run(trigger("TST30014", "TST00003", c.prg), {mine.c_str()});
        EXPECT_EQ(r.rc, c.rc) << r.error;
        std::ifstream in(marks);
        const std::string got((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(got, c.mark);
        std::vector<std::string> classes;
        for (const auto& e : events()) classes.push_back(e.at("status_class"));
        EXPECT_EQ(classes, c.events);
        if (c.rc == -3)
        {
            EXPECT_NE(r.error.find("not trusted to run as root"), std::string::npos) << r.error;
            EXPECT_NE(r.error.find("writable by others"), std::string::npos) << r.error;
        }
    }
}

// ADV_ExpirationTimeIsGMT = FALSE: the expiry is a local wall-clock time,
// whatever offset its text carries. East of UTC the local time passes
// earlier, west of it later, than the same text read as UTC.
TEST_F(SoftwareDistribution, AnExpiryInLocalTimeIsReadInTheLocalZone)
{
    const struct
    {
        const char* prg;
        const char* zone;
        int hours;  // the expiry's wall-clock time from now
        bool gmt;
        int rc;
        const char* why;
    } cases[] = {
        {"East", "Etc/GMT-5", 2, false, -5, "UTC+5: 2 h ahead in UTC is 3 h ago here"},
        {"EastUTC", "Etc/GMT-5", 2, true, 0, "the same text as UTC has not passed"},
        {"West", "Etc/GMT+5", -2, false, 0, "UTC-5: 2 h ago in UTC is 3 h ahead here"},
        {"WestUTC", "Etc/GMT+5", -2, true, -5, "the same text as UTC has passed"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        const testsupport::ScopedTimeZone zone(c.zone);
        program("TST30013", c.prg,
                "PRG_CommandLine = \"wex:command true\"; ADV_ExpirationTime = \"" +
                    utcWallClockIn(c.hours) +
                    "\"; ADV_ExpirationTimeIsGMT = " + (c.gmt ? "TRUE" : "FALSE") + ";");
        const Result r = run(trigger("TST30013", "TST00003", c.prg));
        EXPECT_EQ(r.rc, c.rc) << r.error;
    }
}

// An advertisement's expiry admits its program up to its second and refuses
// it the second after, on a fixed clock; a program admitted goes on to the
// next check (here: no command line, -3), one refused stops at -5. The
// provider pauses one second before its checks, which steps the test clock:
// each case starts its clock a second before the moment it checks.
TEST_F(SoftwareDistribution, AnExpiryAdmitsItsSecondAndRefusesTheNext)
{
    const base::DateTime expiry(2026, 6, 1, 12, 0, 0, 0, base::DateTime::E_UTC_TIME);
    base::TestClock clock(expiry);
    const base::ClockScope scope(clock);
    program("TST30014", "Expiring",
            "ADV_ExpirationTime = \"20260601120000.000000+000\"; ADV_ExpirationTimeIsGMT = TRUE;");
    const struct
    {
        int seconds;  // the moment of the check, from the expiry
        int rc;
        const char* why;
    } cases[] = {
        {-1, -3, "the second before"},
        {0, -3, "its second"},
        {1, -5, "the second after"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        clock.setNow(expiry + base::Time::TimeDuration::seconds(c.seconds - 1));
        const std::size_t sleeps = clock.sleepCalls();
        const Result r = run(trigger("TST30014", "TST00003", "Expiring"));
        EXPECT_EQ(r.rc, c.rc) << r.error;
        EXPECT_GE(clock.sleepCalls() - sleeps, 1u) << "the pause before the checks";
        if (c.rc == -5)
        {
            EXPECT_NE(r.error.find("advertisement expired at"), std::string::npos) << r.error;
        }
    }
}
