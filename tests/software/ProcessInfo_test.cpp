#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "MachineRoot.h"
#include "base/TestLogAppender.h"
#include "software/OrvaneCommonLinux.h"
#include "software/ProcessTable.h"
#include "software/TOVIK_ProcessInfo.h"
#include "support/ChildProcess.h"
#include "support/ProcessTableFixture.h"
#include "support/TestPaths.h"

namespace
{
using base::String;
using base::StringArray;
using TOVIKNS2::ProcessInformation;
typedef TOVIKNS2::psParsingParameters P;

// Every field of a record on one line, so that whole records compare.
std::string text(const ProcessInformation& p)
{
    std::ostringstream out;
    out << "name=" << p.name << " user=" << p.user << " path=" << p.path << " cmd=" << p.commandLine
        << " pid=" << p.pid << " ppid=" << p.ppid << " pgid=" << p.processGroupId
        << " sess=" << p.session << " daemon=" << p.daemon << " tty=" << p.terminal
        << " status=" << int(p.status);
    return out.str();
}

const P::headings LINUX_HEADINGS = {
    {"USER", P::user},           {"PID", P::processId},      {"PPID", P::parentProcessId},
    {"PGID", P::processGroupId}, {"SESS", P::session},       {"S", P::processStatus},
    {"TTY", P::terminal},        {"COMMAND", P::commandLine}};
const P::states LINUX_STATES = {{'R', ProcessInformation::ready},
                                {'S', ProcessInformation::sleeping},
                                {'D', ProcessInformation::uninterruptible},
                                {'T', ProcessInformation::stopped},
                                {'Z', ProcessInformation::zombie}};

base::Array<ProcessInformation> parse(const StringArray& lines)
{
    base::Array<ProcessInformation> result;
    TOVIKNS2::generic_parse_ps(LINUX_HEADINGS, LINUX_STATES, lines, 10, nullptr, nullptr, result);
    return result;
}

// The Linux listing reads /proc. On a process table captured together with
// ps's listing of the same processes (full user names), every record is
// what the ps parser makes of ps's line, with the exe link as path. ps's
// 8-column user field cut "systemd-timesync" to "systemd+", a name no user
// has, so RealUserID went unset; the idle kernel thread (I) was of unknown
// state, and each such thread logged an info line on every listing.
TEST(ProcessInfo, LinuxListingFromProcAgreesWithPs)
{
    software_test::MachineRoot root;
    testsupport::placeProcessTable(testsupport::testPath("WEXCM_FIXTURE_DIR"), root.path());
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::LogAppenderScope scope(log);

    const base::Array<ProcessInformation> all = TOVIKNS2::getProcesses(TOVIKNS2::E_PS_DEFAULT_COST);
    P::states withIdle = LINUX_STATES;
    withIdle['I'] = ProcessInformation::sleeping;
    std::istringstream psText(software_test::fixture("ps/debian12-full-user.txt"));
    StringArray lines;
    for (std::string line; std::getline(psText, line);) lines.push_back(line);
    base::Array<ProcessInformation> ps;
    TOVIKNS2::generic_parse_ps(LINUX_HEADINGS, withIdle, lines, 10, nullptr, nullptr, ps);
    std::map<std::string, std::string> exe;
    std::istringstream links(software_test::fixture("proc-table/exe-links"));
    for (std::string pid, target; links >> pid >> target;) exe[pid] = target;

    std::sort(ps.begin(), ps.end());  // by pid, as the /proc folders are read
    ASSERT_EQ(all.size(), 11u);
    ASSERT_EQ(ps.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i)
    {
        ProcessInformation expected = ps[i];
        const auto link = exe.find(std::to_string(expected.pid));
        if (link != exe.end()) expected.path = link->second;
        EXPECT_EQ(text(expected), text(all[i]));
    }
    const ProcessInformation timesync = TOVIKNS2::findDesiredProcess(15707, all);
    EXPECT_EQ(timesync.user, "systemd-timesync");
    EXPECT_EQ(timesync.realUserId, 997);
    EXPECT_EQ(TOVIKNS2::findDesiredProcess(2, all).realUserId, 0);
    EXPECT_EQ(TOVIKNS2::findDesiredProcess(4, all).status, ProcessInformation::sleeping)
        << "an idle kernel thread";
    EXPECT_EQ(TOVIKNS2::findDesiredProcess(16068, all).status, ProcessInformation::ready);
    EXPECT_EQ(TOVIKNS2::findDesiredProcess(15713, all).startTicks, 1423821u) << "stat field 22";
    EXPECT_EQ(TOVIKNS2::findDesiredProcess(15713, all).terminal, "pts/0");
    EXPECT_FALSE(log->hasMessage("Could not find any state")) << "every state letter is known";

    // getInfoForProcess(es) search that listing.
    EXPECT_EQ(text(TOVIKNS2::findDesiredProcess(15713, all)),
              text(TOVIKNS2::getInfoForProcess(15713, TOVIKNS2::E_PS_DEFAULT_COST)));
    const base::Array<ProcessInformation> some =
        TOVIKNS2::getInfoForProcesses({15696, 777, 2}, TOVIKNS2::E_PS_DEFAULT_COST);
    ASSERT_EQ(3u, some.size());
    EXPECT_EQ(15696, some[0].pid);
    EXPECT_EQ(text(ProcessInformation()), text(some[1])) << "a pid not running: a default record";
    EXPECT_EQ(2, some[2].pid);
}

// The pieces of a /proc entry that can be odd: a command name with blanks
// and parentheses, a short or garbled stat line, the terminal numbers.
TEST(ProcessInfo, ProcFilesAreReadAsTheKernelWritesThem)
{
    TOVIKNS2::Proc::StatFields f;
    ASSERT_TRUE(TOVIKNS2::Proc::parseStat(
        "77 (a (b) c) S 1 77 77 34817 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 999 0 0\n", f));
    EXPECT_EQ(f.comm, "a (b) c");
    EXPECT_EQ(f.state, 'S');
    EXPECT_EQ(f.ttyNr, 34817);
    EXPECT_EQ(f.startTicks, 999u);
    EXPECT_FALSE(TOVIKNS2::Proc::parseStat("77 (x) S 1 77", f)) << "too few fields";
    EXPECT_FALSE(TOVIKNS2::Proc::parseStat("x (y) S 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9", f));

    base::Int64 real = 0, effective = 0;
    ASSERT_TRUE(TOVIKNS2::Proc::parseUserIds("Name:\tx\nUid:\t1000\t0\t0\t0\n", real, effective));
    EXPECT_EQ(real, 1000);
    EXPECT_EQ(effective, 0) << "a set-user-id program: ps names the effective user";
    EXPECT_FALSE(TOVIKNS2::Proc::parseUserIds("PPid:\t1\nNoUid:\t1 2\n", real, effective));

    // Arguments as ps shows them: a line feed splits words, other control
    // bytes are '?'; an empty cmdline is the bracketed name.
    f.state = 'S';
    f.comm = "tmux: server";
    EXPECT_EQ(TOVIKNS2::Proc::commandWords(std::string("sh\0-c\0a\tb\nc\x01\0", 13), f),
              (StringArray{"sh", "-c", "a?b", "c?"}));
    EXPECT_EQ(TOVIKNS2::Proc::commandWords("", f), (StringArray{"[tmux:", "server]"}));
    f.state = 'Z';
    EXPECT_EQ(TOVIKNS2::Proc::commandWords("", f), (StringArray{"[tmux:", "server]", "<defunct>"}));

    const std::string drivers = software_test::fixture("proc-table/proc/tty/drivers");
    const struct
    {
        base::Int64 ttyNr;
        const char* name;
    } ttys[] = {{0, "?"},
                {34816, "pts/0"},
                {(136 << 8) | 5, "pts/5"},
                {(4 << 8) | 1, "tty1"},
                {(4 << 8) | 64, "ttyS0"},
                {(5 << 8) | 1, "console"},
                {(5 << 8) | 0, "tty"},
                {(99 << 8) | 3, "99,3"}};
    for (const auto& t : ttys)
        EXPECT_EQ(TOVIKNS2::Proc::terminalName(t.ttyNr, drivers), t.name) << t.ttyNr;
}

TEST(ProcessInfo, RecordsOfSingleLines)
{
    const String heading("USER PID PPID PGID SESS S TTY COMMAND");
    struct Case
    {
        const char* line;
        const char* expected;
        const char* why;
    };
    const Case cases[] = {
        {"root 1 0 1 1 Ss ? /sbin/init splash",
         "name=init user=root path=/sbin/init cmd=/sbin/init splash pid=1 ppid=0 pgid=1 sess=1 "
         "daemon=1 tty=none status=2",
         "init: the S of Ss, no terminal, ppid 0 makes a daemon"},
        {"root 77 2 0 0 I ? [kworker/0:1]",
         "name=kworker/0:1 user=root path=[kworker/0:1] cmd=[kworker/0:1] pid=77 ppid=2 pgid=0 "
         "sess=0 daemon=1 tty=none status=0",
         "kernel thread: session 0 without terminal is a daemon; I is no known state"},
        {"root 900 899 900 900 S ? sshd: root",
         "name=sshd user=root path=sshd: cmd=sshd: root pid=900 ppid=899 pgid=900 sess=900 "
         "daemon=0 tty=none status=2",
         "a title ending in ':' loses it in the name only"},
        {"joe 901 900 901 901 R+ pts/0 LANG=fr FOO=1 /usr/bin/prog -x",
         "name=prog user=joe path=/usr/bin/prog cmd=LANG=fr FOO=1 /usr/bin/prog -x pid=901 "
         "ppid=900 pgid=901 sess=901 daemon=0 tty=pts/0 status=7",
         "environment settings before the program are skipped for the path"},
        {"joe 902 900 902 902 S pts/1 A=1 B=2",
         "name= user=joe path= cmd=A=1 B=2 pid=902 ppid=900 pgid=902 sess=902 daemon=0 tty=pts/1 "
         "status=2",
         "only settings: no path, no name"},
        {"joe 903 900 903 0 S pts/2 /bin/cat",
         "name=cat user=joe path=/bin/cat cmd=/bin/cat pid=903 ppid=900 pgid=903 sess=0 daemon=0 "
         "tty=pts/2 status=2",
         "session 0 with a terminal and a real parent is no daemon"},
        {"joe 904 1 904 904 X ?? /usr/sbin/cron   -f",
         "name=cron user=joe path=/usr/sbin/cron cmd=/usr/sbin/cron -f pid=904 ppid=1 pgid=904 "
         "sess=904 daemon=1 tty=none status=0",
         "?? is no terminal; several blanks become one; X is unknown"},
        {"joe 905 900 x905 y S - /bin/ed",
         "name=ed user=joe path=/bin/ed cmd=/bin/ed pid=905 ppid=900 pgid=0 sess=0 daemon=1 "
         "tty=none status=2",
         "other number columns that are not numbers give 0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        const base::Array<ProcessInformation> records = parse({heading, c.line});
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(c.expected, text(records[0]));
    }
}

TEST(ProcessInfo, HeadingsAreFoundByNameAndMissingColumnsStayEmpty)
{
    // The command column last, the others in another order; an unknown heading counts.
    base::Array<ProcessInformation> r =
        parse({"PID WCHAN USER TTY COMMAND", "42 - daemon", "43 poll_s alice pts/3 /bin/vi x"});
    ASSERT_EQ(1u, r.size()) << "a line without a command word does not parse";
    EXPECT_EQ(
        "name=vi user=alice path=/bin/vi cmd=/bin/vi x pid=43 ppid=0 pgid=0 sess=0 "
        "daemon=1 tty=pts/3 status=0",
        text(r[0]));

    // A line shorter than the terminal column: the terminal stays empty, not "none".
    r = parse({"PID COMMAND TTY", "44 /bin/true"});
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(
        "name=true user= path=/bin/true cmd=/bin/true pid=44 ppid=0 pgid=0 sess=0 "
        "daemon=1 tty= status=0",
        text(r[0]));
}

TEST(ProcessInfo, BadListingsAreLoggedAndGiveWhatCanBeRead)
{
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::LogAppenderScope scope(log);

    EXPECT_TRUE(parse({"USER PID S TTY"}).empty());
    EXPECT_TRUE(log->hasMessage("Could not find index of command heading", base::E_ERROR_LEVEL));

    log->clear();
    EXPECT_TRUE(parse({String("USER PID PPID PGID SESS S TTY COMMAND")}).empty());
    EXPECT_EQ(0u, log->countAtLevel(base::E_ERROR_LEVEL)) << "a heading alone is no error";

    // A line that does not parse is skipped and logged; the listing goes on.
    log->clear();
    const base::Array<ProcessInformation> r =
        parse({"USER PID PPID PGID SESS S TTY COMMAND", "root 1 0 1 1 S ? /sbin/init", "   ",
               "garbage line", "root 7x 1 1 1 S ? /bin/x", "root 9 1 9 9 S ? /bin/y"});
    ASSERT_EQ(2u, r.size());
    EXPECT_EQ(1, r[0].pid);
    EXPECT_EQ(9, r[1].pid);
    EXPECT_TRUE(log->hasMessage("Skipping unparsable ps line", base::E_INFO_LEVEL));

    // The generic runner: ps that ran but exited non-zero: its listing is read.
    software_test::MachineRoot root;
    const auto run = []
    {
        return TOVIKNS2::generic_get_processes(LINUX_HEADINGS, LINUX_STATES,
                                               {"/bin/ps", "-eo", "user,pid,args"}, 10, nullptr,
                                               nullptr);
    };
    root.command("/bin/ps", "USER PID COMMAND\nroot 1 init\n", 1);
    EXPECT_EQ(1u, run().size());
    // ps that cannot be started: nothing, with an error.
    root.file("/bin/ps", "not a program");
    log->clear();
    EXPECT_TRUE(run().empty());
    EXPECT_TRUE(log->hasMessage("executePrivilegedA of \"/bin/ps -eo", base::E_ERROR_LEVEL));
    root.command("/bin/ps", "");
    EXPECT_TRUE(run().empty());
    EXPECT_TRUE(log->hasMessage("returned no data", base::E_ERROR_LEVEL));

    // A machine without a readable /proc: an empty listing and an error.
    log->clear();
    EXPECT_TRUE(TOVIKNS2::getProcesses(TOVIKNS2::E_PS_DEFAULT_COST).empty());
    EXPECT_TRUE(log->hasMessage("GetProcesses: cannot list", base::E_ERROR_LEVEL));
}

TEST(ProcessInfo, UnknownStateIsLoggedWithTheKnownLetters)
{
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::LogAppenderScope scope(log);
    const base::Array<ProcessInformation> r = parse({"PID S COMMAND", "5 X /bin/a"});
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(ProcessInformation::unknown, r[0].status);
    EXPECT_TRUE(log->hasMessage("Could not find any state of 'D R S T Z ' in state field 'X'",
                                base::E_INFO_LEVEL));
}

TEST(ProcessInfo, FindDesiredProcessesKeepsTheOrderOfThePids)
{
    const base::Array<ProcessInformation> list = {
        ProcessInformation("a", "u", "/a", "/a", 1, 0, 1, true, "none", ProcessInformation::ready),
        ProcessInformation("b", "u", "/b", "/b", 5, 1, 5, false, "pts/0",
                           ProcessInformation::sleeping)};
    const base::Array<ProcessInformation> found = TOVIKNS2::findDesiredProcesses({5, 777, 1}, list);
    ASSERT_EQ(3u, found.size());
    EXPECT_EQ(text(list[1]), text(found[0]));
    EXPECT_EQ(text(ProcessInformation()), text(found[1]));
    EXPECT_EQ(text(list[0]), text(found[2]));
}

TEST(ProcessInfo, ThisMachinesListingShowsThisProcess)
{
    const ProcessInformation self =
        TOVIKNS2::getInfoForProcess(::getpid(), TOVIKNS2::E_PS_DEFAULT_COST);
    ASSERT_EQ(::getpid(), self.pid);
    EXPECT_EQ(::getppid(), self.ppid);
    EXPECT_EQ(::getpgrp(), self.processGroupId);
    EXPECT_EQ(::getsid(0), self.session);
    EXPECT_EQ(std::filesystem::read_symlink("/proc/self/exe").string(), self.path.toStdString());
    EXPECT_EQ(ProcessInformation::ready, self.status) << "it runs: it reads the listing";
    EXPECT_EQ(base::Int64(::getuid()), self.realUserId);
    TOVIKNS2::Proc::StatFields stat;
    ASSERT_TRUE(TOVIKNS2::Proc::parseStat(testsupport::readFile("/proc/self/stat"), stat));
    EXPECT_EQ(stat.startTicks, self.startTicks);
    // In a container the session leader can lie outside our pid namespace (session 0), and a
    // job run without a terminal then counts as a daemon.
    const bool detached = (::getsid(0) == 0 && self.terminal == "none") || ::getppid() <= 1;
    EXPECT_EQ(detached, self.daemon);
}

// A process whose real and effective users differ (the ids of a set-user-id
// program) is listed with each in its place, as its status file gives them.
TEST(ProcessInfo, ThisMachinesListingTellsTheRealFromTheEffectiveUser)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "only root gives a child other ids";
    }
    int ready[2];
    int hold[2];
    ASSERT_EQ(0, ::pipe(ready));
    ASSERT_EQ(0, ::pipe(hold));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Real user nobody, effective and saved root; waits until the test
        // closes its end.
        ::close(hold[1]);
        char c = ::syscall(SYS_setresuid, 65534, 0, 0) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(hold[0], &c, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    char answer = 0;
    ASSERT_EQ(1, ::read(ready[0], &answer, 1));
    EXPECT_EQ('y', answer);
    const base::Array<ProcessInformation> all = TOVIKNS2::getProcesses(TOVIKNS2::E_PS_DEFAULT_COST);
    ::close(hold[1]);
    ::close(ready[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    const ProcessInformation listed = TOVIKNS2::findDesiredProcess(child, all);
    ASSERT_EQ(child, listed.pid);
    EXPECT_EQ(65534, listed.realUserId);
    EXPECT_EQ("root", listed.user);
}

// The live machine: the listing read from /proc shows what ps shows, for
// every process that was the same in a listing before ps and one after it
// (a busy machine starts and ends processes all the time; one that ends
// while it is read loses its arguments). State and path are left out (a
// state changes from one moment to the next; ps's command word is no path),
// and a kworker's name too (the kernel renames it after the work it does).
// Texts of one length that differ only where one shows "." and the other "?".
bool sameButControlBytes(const base::String& ps, const base::String& ours)
{
    const std::string& a = ps.toStdString();
    const std::string& b = ours.toStdString();
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && !(a[i] == '.' && b[i] == '?')) return false;
    return true;
}

TEST(ProcessInfo, ThisMachinesListingAgreesWithPs)
{
    if (!std::filesystem::exists("/bin/ps"))
    {
        GTEST_SKIP() << "this machine has no /bin/ps";
    }
    const base::Array<ProcessInformation> ours =
        TOVIKNS2::getProcesses(TOVIKNS2::E_PS_DEFAULT_COST);
    const base::Array<ProcessInformation> ps = TOVIKNS2::generic_get_processes(
        LINUX_HEADINGS, LINUX_STATES,
        {"/bin/ps", "-eo", "user:64,pid,ppid,pgid,sess,state,tty8,args"}, 10, nullptr, nullptr);
    const base::Array<ProcessInformation> after =
        TOVIKNS2::getProcesses(TOVIKNS2::E_PS_DEFAULT_COST);
    ASSERT_FALSE(ps.empty());
    std::map<base::Int32, ProcessInformation> byPid;
    for (const ProcessInformation& p : ours)
    {
        const ProcessInformation later = TOVIKNS2::findDesiredProcess(p.pid, after);
        // Only the processes that stayed as they were across both reads: a
        // daemon that drops root for its account between them is left out.
        if (later.pid == p.pid && later.commandLine == p.commandLine && later.ppid == p.ppid &&
            later.user == p.user)
            byPid[p.pid] = p;
    }
    std::size_t compared = 0;
    for (ProcessInformation expected : ps)
    {
        const auto found = byPid.find(expected.pid);
        if (found == byPid.end()) continue;
        ProcessInformation actual = found->second;
        for (ProcessInformation* p : {&expected, &actual})
        {
            p->status = ProcessInformation::unknown;
            p->path = "";
            if (p->name.startsWith("kworker/")) p->name = p->commandLine = "kworker";
        }
        // A control byte in another process's arguments: ps writes it as
        // ".", the listing as "?"; only that difference is forgiven.
        for (base::String ProcessInformation::*field :
             {&ProcessInformation::commandLine, &ProcessInformation::name})
        {
            if (sameButControlBytes(expected.*field, actual.*field))
                expected.*field = actual.*field;
        }
        EXPECT_EQ(text(expected), text(actual));
        ++compared;
    }
    EXPECT_GT(compared, ps.size() / 2) << "most processes outlive both reads";
}
}  // namespace
