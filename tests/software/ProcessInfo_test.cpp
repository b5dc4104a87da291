#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "MachineRoot.h"
#include "base/TestLogAppender.h"
#include "software/OrvaneCommonLinux.h"
#include "software/TOVIK_ProcessInfo.h"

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

TEST(ProcessInfo, LinuxListingOfCapturedPsOutput)
{
    software_test::MachineRoot root;
    root.command("/bin/ps", software_test::fixture("ps/debian12-eo.txt"));
    // The link of a user process leads to its program; kernel threads have none.
    std::filesystem::create_directories(root.path() + "/proc/29396");
    std::filesystem::create_symlink("/usr/bin/sleep", root.path() + "/proc/29396/exe");

    const base::Array<ProcessInformation> all = TOVIKNS2::getProcesses(TOVIKNS2::E_PS_DEFAULT_COST);
    EXPECT_EQ("-eo\nuser,pid,ppid,pgid,sess,state,tty8,args\n", root.arguments("/bin/ps"));
    const char* expected[] = {
        "name=kthreadd user=root path=[kthreadd] cmd=[kthreadd] pid=2 ppid=0 pgid=0 sess=0 "
        "daemon=1 tty=none status=2",
        "name=pool_workqueue_release user=root path=[pool_workqueue_release] "
        "cmd=[pool_workqueue_release] pid=3 ppid=2 pgid=0 sess=0 daemon=1 tty=none status=2",
        "name=kworker/R-rcu_gp user=root path=[kworker/R-rcu_gp] cmd=[kworker/R-rcu_gp] pid=4 "
        "ppid=2 pgid=0 sess=0 daemon=1 tty=none status=0",
        "name=ksoftirqd/0 user=root path=[ksoftirqd/0] cmd=[ksoftirqd/0] pid=14 ppid=2 pgid=0 "
        "sess=0 daemon=1 tty=none status=2",
        "name=migration/0 user=root path=[migration/0] cmd=[migration/0] pid=18 ppid=2 pgid=0 "
        "sess=0 daemon=1 tty=none status=2",
        "name=sleep user=root path=/usr/bin/sleep cmd=sleep 300 pid=29396 ppid=29395 "
        "pgid=29392 sess=19302 daemon=0 tty=none status=2",
        "name=sleep user=root path=sleep cmd=sleep 302 pid=29399 ppid=29395 pgid=29392 "
        "sess=19302 daemon=0 tty=none status=2",
        "name=sleep user=root path=[sleep] cmd=[sleep] <defunct> pid=29403 ppid=29399 "
        "pgid=29392 sess=19302 daemon=0 tty=none status=5",
        "name=bash user=root path=-bash cmd=-bash 304 pid=29400 ppid=29395 pgid=29392 "
        "sess=19302 daemon=0 tty=none status=2",
        "name=script user=root path=script cmd=script -qc sleep 305 /dev/null pid=29401 "
        "ppid=29395 pgid=29392 sess=19302 daemon=0 tty=none status=2",
        "name=sleep user=root path=sleep cmd=sleep 305 pid=29404 ppid=29401 pgid=29404 "
        "sess=29404 daemon=0 tty=pts/0 status=2",
        "name=sh user=root path=sh cmd=sh -c kill -STOP $$; exec sleep 306 pid=29997 "
        "ppid=29995 pgid=29993 sess=19302 daemon=0 tty=none status=4",
    };
    ASSERT_EQ(std::size(expected), all.size());
    for (std::size_t i = 0; i < all.size(); ++i)
    {
        EXPECT_EQ(expected[i], text(all[i]));
    }

    // getInfoForProcess(es) search that listing.
    EXPECT_EQ(expected[10], text(TOVIKNS2::getInfoForProcess(29404, TOVIKNS2::E_PS_DEFAULT_COST)));
    const base::Array<ProcessInformation> some =
        TOVIKNS2::getInfoForProcesses({14, 777, 2}, TOVIKNS2::E_PS_DEFAULT_COST);
    ASSERT_EQ(3u, some.size());
    EXPECT_EQ(14, some[0].pid);
    EXPECT_EQ(text(ProcessInformation()), text(some[1])) << "a pid not running: a default record";
    EXPECT_EQ(2, some[2].pid);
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

    // ps that ran but exited non-zero: its listing is read.
    software_test::MachineRoot root;
    root.command("/bin/ps", "USER PID COMMAND\nroot 1 init\n", 1);
    EXPECT_EQ(1u, TOVIKNS2::getProcesses(TOVIKNS2::E_PS_DEFAULT_COST).size());
    // ps that cannot be started: nothing, with an error.
    root.file("/bin/ps", "not a program");
    log->clear();
    EXPECT_TRUE(TOVIKNS2::getProcesses(TOVIKNS2::E_PS_DEFAULT_COST).empty());
    EXPECT_TRUE(log->hasMessage("executePrivilegedA of \"/bin/ps -eo", base::E_ERROR_LEVEL));
    root.command("/bin/ps", "");
    EXPECT_TRUE(TOVIKNS2::getProcesses(TOVIKNS2::E_PS_DEFAULT_COST).empty());
    EXPECT_TRUE(log->hasMessage("returned no data", base::E_ERROR_LEVEL));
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
    if (!std::filesystem::exists("/bin/ps"))
    {
        GTEST_SKIP() << "this machine has no /bin/ps";
    }
    const ProcessInformation self =
        TOVIKNS2::getInfoForProcess(::getpid(), TOVIKNS2::E_PS_DEFAULT_COST);
    ASSERT_EQ(::getpid(), self.pid);
    EXPECT_EQ(::getppid(), self.ppid);
    EXPECT_EQ(::getpgrp(), self.processGroupId);
    EXPECT_EQ(::getsid(0), self.session);
    EXPECT_EQ(std::filesystem::read_symlink("/proc/self/exe").string(), self.path.toStdString());
    EXPECT_EQ(ProcessInformation::sleeping, self.status) << "it waits for ps to end";
    // In a container the session leader can lie outside our pid namespace (session 0), and a
    // job run without a terminal then counts as a daemon.
    const bool detached = (::getsid(0) == 0 && self.terminal == "none") || ::getppid() <= 1;
    EXPECT_EQ(detached, self.daemon);
}
}  // namespace
