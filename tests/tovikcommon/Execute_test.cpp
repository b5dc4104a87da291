/*
 * Runs real programs through the execute functions and checks result, output, status record and
 * log. The plain forms return the output as one text, those ending in A cut it into records, and
 * those ending in B take a command text and split it into arguments first. The privileged forms
 * name the user to run as, the unprivileged ones do not. Most calls pass a limit of 10 seconds,
 * and the time limit test passes 1. Expectations about users depend on whether the tests
 * themselves run as root.
 */
#include "tovikcommon/Execute.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "base/Secure.h"
#include "base/TestLogAppender.h"

namespace
{
using base::String;
using base::StringArray;

// Passed explicitly so that a command gets a known environment; one call below replaces it to see
// exactly what arrives.
const StringArray ENV = base::Secure::minimalEnvironment();

std::string exitWith() { return tovik_test::fixtureCommand("exit-with"); }

// True when no process pid is left, or only its zombie waiting for init.
bool processGone(pid_t pid)
{
    // Linux removes this file together with the process, so a failed read means that the process
    // is gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
    {
        return true;
    }
    // The program name stands in parentheses and may itself contain spaces or a closing one, so
    // the search runs from the end. In "7 (sh) Z 1" the last parenthesis is at index 5 and the
    // state letter at index 7.
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

uid_t uidOf(const char* user)
{
    const struct passwd* pw = ::getpwnam(user);
    // An unknown user gives the largest uid_t value, which matches no id printed by a command, so
    // a comparison with it fails.
    return pw ? pw->pw_uid : static_cast<uid_t>(-1);
}

TEST(Execute, TrueOnlyForAnExitWithStatusZero)
{
    struct Case
    {
        StringArray argv;
        bool ok;
        bool started;
        int exitStatus;  // -1: not an exit
        const char* output;
        const char* why;
    };
    const Case cases[] = {
        {{exitWith(), "0", "one"}, true, true, 0, "one\n", "status 0 succeeds"},
        {{exitWith(), "1", "file /bin/ls is not owned by any package"},
         false,
         true,
         1,
         "file /bin/ls is not owned by any package\n",
         "status 1 fails, and the output stays readable"},
        {{"/bin/sh", "-c", "kill -9 $$"}, false, true, -1, "", "a signal fails"},
        {{"/no/such/program"}, false, false, -1, "", "a missing program fails"},
        {{}, false, false, -1, "", "an empty command fails"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        base::Process::Status status;
        // The old text must not survive a call, not even one that starts no program: the last two
        // rows expect an empty output.
        String output("stale");
        EXPECT_EQ(c.ok, TOVIKNS2::executePrivileged(c.argv, "root", output, "test: ", "", &status,
                                                    10, ENV));
        EXPECT_EQ(String(c.output), output);
        // A fresh record reports running, so a record that still does so after the call was not
        // filled in.
        EXPECT_EQ(c.started, !status.running()) << "the status record is set only after a run";
        EXPECT_EQ(c.exitStatus, status.exitStatus());

        // Only the return value matters here; cutting into records has its own test.
        StringArray lines;
        EXPECT_EQ(c.ok, TOVIKNS2::executeUnprivilegedA(c.argv, lines, "test: ", "\n", "", nullptr,
                                                       10, ENV))
            << "the unprivileged form follows the same rule without a status record";
    }
}

TEST(Execute, TimeLimitStopsTheWholeProcessGroup)
{
    tovik_test::TempTree tree;
    const std::string pidFile = tree.path() + "/grandchild.pid";
    StringArray lines;
    base::Process::Status status;
    // The steady clock is not moved by changes of the system time, which could otherwise spoil the
    // measurement.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(
        TOVIKNS2::executePrivilegedA({tovik_test::fixtureCommand("spawn-and-hang"), pidFile},
                                     "root", lines, "test: ", nullptr, "", &status, 1, ENV));
    // The command would hang for ever: ending at all shows the limit; the
    // bound is far above the 1 s limit, for a loaded machine.
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::seconds(60));
    // The delimiter is null, so the output stays whole with its line feed. The timeout message
    // comes first as a record of its own, which makes two.
    ASSERT_EQ(2u, lines.size());
    EXPECT_TRUE(lines[0].startsWith("Timeout Exception")) << lines[0];
    EXPECT_EQ(String("started\n"), lines[1]) << "what was written before the stop is kept";
    EXPECT_TRUE(status.signalTerminated());

    std::ifstream in(pidFile);
    pid_t grandchild = 0;
    // Stopping here when no pid can be read also keeps 0 away from the kill below, where it would
    // mean the test's own process group.
    ASSERT_TRUE(in >> grandchild);
    bool gone = false;
    // Polls up to 600 times at 100 ms, about 60 seconds, because the process may vanish a little
    // after the call returns.
    for (int i = 0; i < 600 && !gone; ++i)
    {
        gone = processGone(grandchild);
        if (!gone)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_TRUE(gone) << "the grandchild " << grandchild << " outlived the time limit";
    // The check above does not end the test, so a survivor is still removed and does not outlive
    // the test run.
    if (!gone)
    {
        ::kill(grandchild, SIGKILL);
    }

    // In the text form the timeout message leads the output itself, as there are no records to
    // hold it.
    String text;
    EXPECT_FALSE(
        TOVIKNS2::executeUnprivileged({"/bin/sleep", "30"}, text, "test: ", "", nullptr, 1, ENV));
    EXPECT_TRUE(text.startsWith("Timeout Exception")) << text;
}

TEST(Execute, RecordsAtTheDelimiter)
{
    struct Case
    {
        const char* printed;
        const char* delimiters;
        StringArray records;
        const char* why;
    };
    // A delimiter ends a record. "a\n\nb\n" cuts into "a", "", "b" and a last empty piece; only
    // that last piece is dropped, so the blank line in the middle still counts.
    const Case cases[] = {
        {"a\n\nb\n", "\n", {"a", "", "b"}, "empty records between delimiters kept"},
        {"\nDisk /dev/sda\nUnits\n",
         "\n",
         {"", "Disk /dev/sda", "Units"},
         "a leading blank line stays record 0"},
        {"p1\vp2\v", "\v", {"p1", "p2"}, "the empty piece after a final delimiter dropped"},
        {"a|b\nc", "|\n", {"a", "b", "c"}, "any byte of the delimiter text cuts"},
        {"whole\ntext\n", nullptr, {"whole\ntext\n"}, "no delimiter: one record"},
        {"", "\n", {}, "no output: no records"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        StringArray lines;
        // The %b argument keeps printf from reading the printed text as a format and adds no line
        // feed of its own.
        ASSERT_TRUE(TOVIKNS2::executePrivilegedA({"/usr/bin/printf", "%b", c.printed}, "root",
                                                 lines, "test: ", c.delimiters, "", nullptr, 10,
                                                 ENV));
        EXPECT_EQ(c.records, lines);
    }
}

TEST(Execute, EnvironmentInputFolderAndErrorOutput)
{
    String output;
    // The program is started directly, since a shell in between could add variables of its own.
    ASSERT_TRUE(TOVIKNS2::executePrivileged({"/usr/bin/env"}, "root", output, "test: ", "", nullptr,
                                            10, {"ONLY=this"}));
    EXPECT_EQ(String("ONLY=this\n"), output) << "exactly the given environment";

    // The program cat ends only at the end of its input, so standard input must be closed after
    // the text is written, or the call would run into the limit.
    ASSERT_TRUE(
        TOVIKNS2::executeUnprivileged({"/bin/cat"}, output, "test: ", "fed in", nullptr, 10, ENV));
    EXPECT_EQ(String("fed in"), output);

    tovik_test::TempTree tree;
    // The program prints the resolved folder, so the comparison needs a temporary path without
    // symbolic links.
    ASSERT_TRUE(TOVIKNS2::executePrivileged({"/bin/pwd"}, "root", output, "test: ", "", nullptr, 10,
                                            ENV, String(tree.path())));
    EXPECT_EQ(String(tree.path() + "\n"), output);
    // A folder that cannot be entered fails the call; the program must not run in some other
    // folder instead.
    EXPECT_FALSE(TOVIKNS2::executePrivileged({"/bin/pwd"}, "root", output, "test: ", "", nullptr,
                                             10, ENV, String(tree.path() + "/missing")));

    StringArray lines;
    String errors;
    // Status 2 makes the call fail, yet both streams are delivered, and the error text stays out
    // of the records.
    EXPECT_FALSE(TOVIKNS2::executeUnprivilegedA({exitWith(), "2", "out"}, lines, errors,
                                                "test: ", "\n", "", nullptr, 10, ENV));
    EXPECT_EQ(StringArray({"out"}), lines);
    EXPECT_EQ(String("to standard error\n"), errors);
}

TEST(Execute, UnprivilegedRunsAsTheConfiguredUserWhenRoot)
{
    String privileged;
    String unprivileged;
    // An empty user name asks for no switch, so the command keeps the user of the test process.
    ASSERT_TRUE(TOVIKNS2::executePrivileged({"/usr/bin/id", "-u"}, "", privileged, "test: ", "",
                                            nullptr, 10, ENV));
    ASSERT_TRUE(TOVIKNS2::executeUnprivileged({"/usr/bin/id", "-u"}, unprivileged, "test: ", "",
                                              nullptr, 10, ENV));
    // The effective user id decides whether a switch is possible, so the two branches expect
    // opposite results for "daemon".
    if (::geteuid() == 0)
    {
        EXPECT_EQ(String("0\n"), privileged);
        EXPECT_EQ(String(std::to_string(uidOf("nobody")) + "\n"), unprivileged);
        String other;
        ASSERT_TRUE(TOVIKNS2::executePrivileged({"/usr/bin/id", "-u"}, "daemon", other,
                                                "test: ", "", nullptr, 10, ENV));
        EXPECT_EQ(String(std::to_string(uidOf("daemon")) + "\n"), other)
            << "a named user is switched to";
    }
    else
    {
        const String self(std::to_string(::geteuid()) + "\n");
        EXPECT_EQ(self, privileged) << "no rights can be gained without root";
        EXPECT_EQ(self, unprivileged);
        EXPECT_FALSE(TOVIKNS2::executePrivileged({"/usr/bin/id"}, "daemon", privileged,
                                                 "test: ", "", nullptr, 10, ENV))
            << "another user cannot be switched to";
    }
    // An unknown user fails with or without root; the command does not fall back to the current
    // user.
    EXPECT_FALSE(TOVIKNS2::executePrivileged({"/usr/bin/id"}, "no-such-user-here", privileged,
                                             "test: ", "", nullptr, 10, ENV));
}

TEST(Execute, CommandTextIsCutWithoutAShell)
{
    struct Case
    {
        const char* text;
        StringArray argv;
        const char* why;
    };
    // Quotes and backslashes group and are then removed. In the fourth row the escaped quote does
    // not close the group and the doubled backslash becomes one, so two arguments result.
    const Case cases[] = {
        {"/usr/sbin/zoneadm list", {"/usr/sbin/zoneadm", "list"}, "plain words"},
        {"  a \t b\r\n\vc  ", {"a", "b", "c"}, "runs of white space, none kept"},
        {"pkgchk -l 'SUNW x'", {"pkgchk", "-l", "SUNW x"}, "single quotes group"},
        {"a \"b \\\" c\\\\\"", {"a", "b \" c\\"}, "double quotes with escapes"},
        {"a\\ b", {"a b"}, "backslash keeps the next byte"},
        {"ls | rm -rf / ; $(x) `y`",
         {"ls", "|", "rm", "-rf", "/", ";", "$(x)", "`y`"},
         "shell syntax is plain text"},
        {"a 'open", {"a", "open"}, "an unterminated quote runs to the end"},
        {"", {}, "empty text"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.argv, TOVIKNS2::splitCommandText(c.text));
    }

    String output;
    // A shell would end the command at a bare semicolon and replace $(id) with its output. Here
    // both reach echo as plain text, and only the quotes are gone.
    ASSERT_TRUE(TOVIKNS2::executeUnprivilegedB("/bin/echo 'a;b' $(id)", output, "test: ", "",
                                               nullptr, 10, ENV));
    EXPECT_EQ(String("a;b $(id)\n"), output);
    ASSERT_TRUE(TOVIKNS2::executePrivilegedB("/bin/echo two words", "root", output, "test: ", "",
                                             nullptr, 10, ENV));
    EXPECT_EQ(String("two words\n"), output);
}

TEST(Execute, ProgramsBelowTheRootRunFirst)
{
    tovik_test::TempTree tree;
    // The script stands at the same path below the root as the real program and prints its
    // arguments, so the output shows which one ran and what it was given.
    tree.write("sbin/fdisk", "#!/bin/sh\necho captured fdisk \"$@\"\n", 0755);
    // Declared after the tree, so the root is given up before the folder it points to goes away.
    const tovik_test::RootScope root(tree.path().c_str());
    StringArray lines;
    ASSERT_TRUE(TOVIKNS2::executePrivilegedA({"/sbin/fdisk", "-lu", "/dev/sda"}, "root", lines,
                                             "test: ", "\n", "", nullptr, 10, ENV));
    EXPECT_EQ(StringArray({"captured fdisk -lu /dev/sda"}), lines);

    // The tree holds only sbin/fdisk, so /bin/echo has no counterpart there.
    String output;
    ASSERT_TRUE(TOVIKNS2::executeUnprivileged({"/bin/echo", "real"}, output, "test: ", "", nullptr,
                                              10, ENV))
        << "a program missing below the root runs as given";
    EXPECT_EQ(String("real\n"), output);
}
TEST(Execute, FailuresAreLoggedUnderTheLabel)
{
    // The test keeps its own reference to the appender so that it can search the records after the
    // calls.
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    const base::LogAppenderScope scope(log);
    String output;
    EXPECT_FALSE(TOVIKNS2::executeUnprivileged({"/no/such/program"}, output, "LogicalDisk: ", "",
                                               nullptr, 10, ENV));
    EXPECT_TRUE(
        log->hasMessage("LogicalDisk: could not run \"/no/such/program\"", base::E_DEBUG_LEVEL))
        << "a missing program is an expected outcome, not an error";
    // The program exists, so the unknown user alone causes this failure. Both failures return
    // false, and the log level is what tells them apart.
    EXPECT_FALSE(TOVIKNS2::executePrivileged({"/usr/bin/id"}, "no-such-user-here", output,
                                             "DiskDrive: ", "", nullptr, 10, ENV));
    EXPECT_TRUE(log->hasMessage("DiskDrive: ", base::E_ERROR_LEVEL))
        << "a user that cannot be used is a configuration error";
}
}  // namespace
