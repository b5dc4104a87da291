// The run of a program as its wrapper keeps it, with real processes: the
// program's output and status whoever reads the wrapper, which processes are
// taken for the run (and so get the signals of its time limit), the limit the
// run itself had, and the record's name for any key.
#include "distribution/RunRecord.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/FixedPath.h"
#include "client-common/DistributionRunRecord.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace
{
using base::String;
using OrvaneKovo::DistributionRunLine;
using OrvaneKovo::RunRecord;

class RunRecordTest : public ::testing::Test
{
protected:
    testsupport::TempDir root;
    testsupport::ScopedEnv systemRoot{"WEXCM_ROOT", root.path().c_str()};

    // The wrapper of the record of key running script, in a session of its
    // own as base::Exec starts it; standard output and error a pipe whose
    // reader is gone when deadPipe. The record is made first ("run" and its
    // start, as the central provider writes it).
    pid_t startWrapper(const String& key, const std::string& script, int limit, bool deadPipe,
                       std::size_t outputLimit = 1 << 20)
    {
        {
            RunRecord made(RunRecord::E_PROGRAM, key);
            made.begin("run", base::DateTime(1700000000));
        }
        const String path = RunRecord::recordPath(RunRecord::E_PROGRAM, key);
        const base::StringArray argv =
            OrvaneKovo::distributionRunWrapper(base::StringArray{"/bin/sh", "-c", script.c_str()},
                                               path, "1700000000", limit, outputLimit);
        int p[2];
        if (::pipe(p) != 0) return -1;
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            ::setsid();
            ::signal(SIGPIPE, SIG_DFL);
            if (deadPipe)
            {
                ::dup2(p[1], 1);
                ::dup2(p[1], 2);
            }
            ::close(p[0]);
            ::close(p[1]);
            std::vector<char*> args;
            for (const String& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv("/bin/sh", args.data());
            ::_exit(127);
        }
        ::close(p[0]);
        ::close(p[1]);
        return pid;
    }

    static DistributionRunLine lineOf(const String& key)
    {
        const std::string text =
            testsupport::readFile(RunRecord::recordPath(RunRecord::E_PROGRAM, key).c_str());
        return OrvaneKovo::parseDistributionRunLine(String(text.c_str(), text.size()));
    }

    // The record's line as text, for a record written by hand.
    static void writeLine(const String& key, const std::string& line)
    {
        (void)RunRecord(RunRecord::E_PROGRAM, key);
        std::ofstream out(RunRecord::recordPath(RunRecord::E_PROGRAM, key).c_str(),
                          std::ios::binary | std::ios::trunc);
        out << line;
    }

    static int reap(pid_t pid)
    {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return -1000;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
};

// The program writes to the file beside its record, never to a pipe whose
// reader may be gone, and its status is its own, in the record and as the
// wrapper's exit status alike (an exit of 129-192 is no signal).
TEST_F(RunRecordTest, TheWrapperKeepsTheProgramsOutputAndStatusWhoeverReadsIt)
{
    const struct
    {
        const char* script;
        int status;
        const char* output;
    } cases[] = {
        {"echo 'progress: 50%'; echo warn >&2; echo done > marker", 0, "progress: 50%\nwarn\n"},
        {"echo failing; exit 130", 130, "failing\n"},
        {"kill -9 $$", 137, nullptr},  // the shell may say why
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.script);
        const String key = OrvaneKovo::distributionProgramKey("A1", "P1", c.script);
        const std::string script = std::string("cd ") + root.path() + " && " + c.script;
        const pid_t pid = startWrapper(key, script, 60, true);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(reap(pid), c.status);
        const DistributionRunLine line = lineOf(key);
        EXPECT_EQ(line.stage, "exited:" + std::to_string(c.status));
        EXPECT_EQ(line.result(), c.status);
        RunRecord after(RunRecord::E_PROGRAM, key);
        const String output = after.takeProgramOutput(1 << 20);
        if (c.output)
        {
            EXPECT_EQ(output, c.output);
        }
        EXPECT_EQ(after.takeProgramOutput(1 << 20), "") << "taken once";
    }
    EXPECT_EQ(testsupport::readFile(root.file("marker")), "done\n") << "the program ran to its end";
}

// Output past the limit is discarded while the program runs on: the program
// ends its own way with its own status, whoever read the wrapper, also when
// it answers the group's TERM with more output; the file keeps the first
// bytes up to the limit and says it was cut. A child left behind holding
// the output keeps the wrapper no more than a moment after the program.
TEST_F(RunRecordTest, OutputPastTheLimitIsDiscardedAndTheProgramRunsToItsEnd)
{
    const std::size_t limit = 4096;
    const std::string flood =
        "i=0; while [ $i -lt 3000 ]; do echo \"line $i of the output\"; "
        "i=$((i+1)); done";
    const struct
    {
        std::string script;
        bool terminated;  // the group gets TERM once the program runs
        int status;
        bool cut;
        const char* why;
    } cases[] = {
        {flood + "; echo end > marker; exit 3", false, 3, true, "past the limit, exits 3"},
        {"trap '" + flood +
             "; echo end > marker; exit 0' TERM; echo waiting; "
             "while :; do sleep 1; done",
         true, 0, true, "answers TERM with output past the limit"},
        {"echo short; (sleep 600 &); echo end > marker", false, 0, false,
         "a child holds the output"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        ::unlink(root.file("marker").c_str());
        const String key = OrvaneKovo::distributionProgramKey("A4", "P4", c.why);
        const String path = RunRecord::recordPath(RunRecord::E_PROGRAM, key);
        const pid_t pid =
            startWrapper(key, "cd " + root.path() + " && " + c.script, 60, true, limit);
        ASSERT_GT(pid, 0);
        if (c.terminated)
        {
            ASSERT_TRUE(testsupport::waitFor(
                [&]
                {
                    return testsupport::readFile(
                               OrvaneKovo::distributionRunOutputPath(path).c_str()) == "waiting\n";
                }));
            ASSERT_EQ(::kill(-pid, SIGTERM), 0);
        }
        EXPECT_EQ(reap(pid), c.status);
        (void)::kill(-pid, SIGKILL);  // what the program left behind
        EXPECT_EQ(lineOf(key).stage, "exited:" + std::to_string(c.status));
        EXPECT_EQ(testsupport::readFile(root.file("marker")), "end\n")
            << "the program ran to its end";
        struct stat st
        {
        };
        ASSERT_EQ(::stat(OrvaneKovo::distributionRunOutputPath(path).c_str(), &st), 0);
        EXPECT_LE(static_cast<std::size_t>(st.st_size), limit);
        bool cut = !c.cut;
        const String output = OrvaneKovo::takeDistributionRunOutput(path, limit, &cut);
        EXPECT_EQ(cut, c.cut);
        if (c.cut)
        {
            EXPECT_EQ(output.length(), limit);
            // The program's shell may say its sleep was terminated.
            EXPECT_TRUE(output.startsWith(c.terminated ? "waiting\n" : "line 0 of the output\n"))
                << output.substring(0, 80);
            EXPECT_NE(output.indexOf("line 0 of the output\nline 1 "), String::npos);
        }
        else
        {
            EXPECT_EQ(output, "short\n");
        }
        EXPECT_NE(::access((std::string(path.c_str()) + ".pipe").c_str(), F_OK), 0)
            << "the pipe's name is gone";
    }
}

// Only the record's own wrapper is its run: a record naming pid 1, this
// process, a live process of another start time, one of no start time or
// one that is no wrapper is no run, and nothing of it gets a signal. The
// wrapper's own is ended once past the limit it wrote, counted from its
// start, not from the run's start time in the record.
TEST_F(RunRecordTest, OnlyTheRecordsWrapperIsTheRunAndEndsAtItsOwnLimit)
{
    testsupport::ChildProcess sleeper;
    sleeper.start({"/usr/bin/setsid", "sleep", "600"}, {}, root.file("sleeper.out"));
    base::UInt64 ticks = 0;
    ASSERT_TRUE(testsupport::waitFor(
        [&]
        {
            ticks = OrvaneKovo::distributionProcessStart(sleeper.pid());
            return ticks != 0 && testsupport::readFile("/proc/" + std::to_string(sleeper.pid()) +
                                                       "/comm") == "sleep\n";
        }));
    const std::string self = std::to_string(::getpid());
    const std::string selfTicks = std::to_string(OrvaneKovo::distributionProcessStart(::getpid()));
    const std::string other = std::to_string(sleeper.pid());
    const std::string old = "run 1700000000 ";
    const std::string lines[] = {
        old + "1 1 1",
        old + "0 5 1",
        old + self + " " + selfTicks + " 1",
        old + other + " 0",
        old + other + " 0 1",
        old + other + " " + std::to_string(ticks + 1) + " 1",
        old + other + " " + std::to_string(ticks) + " 1",  // its start time, but no wrapper
    };
    const String key = OrvaneKovo::distributionProgramKey("A2", "P2", "Install");
    for (const std::string& line : lines)
    {
        SCOPED_TRACE(line);
        writeLine(key, line);
        RunRecord run(RunRecord::E_PROGRAM, key);
        EXPECT_FALSE(run.programRunning());
        EXPECT_FALSE(run.endProgramPastLimit(1));
        EXPECT_FALSE(run.waitForProgram(1));
    }
    EXPECT_TRUE(sleeper.running()) << "a process that is no run got a signal";

    // The wrapper's own: a limit of 2 s from its start, in a run that the
    // record says started long ago.
    const String mine = OrvaneKovo::distributionProgramKey("A3", "P3", "Install");
    const pid_t pid = startWrapper(mine, "sleep 600", 2, false);
    ASSERT_TRUE(testsupport::waitFor([&] { return lineOf(mine).pid == pid; }));
    {
        RunRecord run(RunRecord::E_PROGRAM, mine);
        EXPECT_TRUE(run.programRunning());
        EXPECT_EQ(run.found().limit, 2);
        EXPECT_FALSE(run.endProgramPastLimit(1800)) << "ended before its own limit";
    }
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return OrvaneKovo::distributionRunSeconds(lineOf(mine)) >= 2; }));
    {
        RunRecord run(RunRecord::E_PROGRAM, mine);
        EXPECT_TRUE(run.endProgramPastLimit(1800));
        EXPECT_EQ(run.found().stage, "exited:143") << "the program answered TERM";
    }
    EXPECT_EQ(reap(pid), 143);
}

// A key of any length has a record: its name is a digest of fixed length,
// the key inside it. A record named the earlier way (the hex of its key)
// stays the record of its key.
TEST_F(RunRecordTest, ARecordOfAnyKeyHasANameAndKeepsItsKey)
{
    std::string cyrillic;
    for (int i = 0; i < 60; ++i) cyrillic += "\xd0\x96";  // 120 bytes of UTF-8
    const String key = OrvaneKovo::distributionProgramKey("ADV00001", "PKG00001", cyrillic.c_str());
    {
        RunRecord run(RunRecord::E_PROGRAM, key);
        run.begin("run", base::DateTime(1700000000));
    }
    const String path = RunRecord::recordPath(RunRecord::E_PROGRAM, key);
    const String name = path.substring(path.lastIndexOf('/') + 1);
    EXPECT_LE(name.length(), static_cast<std::size_t>(NAME_MAX));
    const String folder = base::fixedPath(OrvaneKovo::RUN_RECORD_DIR);
    bool program = false;
    String found;
    ASSERT_TRUE(OrvaneKovo::distributionRecordKey(folder, name, program, found));
    EXPECT_TRUE(program);
    EXPECT_EQ(found, key);
    EXPECT_EQ(RunRecord(RunRecord::E_PROGRAM, key).found().stage, "run");
    // Another key's record under this name is none of this name's.
    const String otherPath = RunRecord::recordPath(RunRecord::E_PROGRAM, "A\nB\nC");
    (void)RunRecord(RunRecord::E_PROGRAM, "A\nB\nC");
    ASSERT_EQ(::rename(otherPath.c_str(), path.c_str()), 0);
    EXPECT_FALSE(OrvaneKovo::distributionRecordKey(folder, name, program, found));

    // The earlier version's name.
    const String earlier = OrvaneKovo::distributionProgramKey("ADV00002", "PKG00002", "Install");
    std::string hex;
    for (std::size_t i = 0; i < earlier.length(); ++i)
    {
        static const char digits[] = "0123456789ABCDEF";
        const auto b = static_cast<unsigned char>(earlier[i]);
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    const std::string oldName = "program-" + hex;
    std::ofstream(std::string(folder.c_str()) + "/" + oldName) << "exited:3 1700000000";
    EXPECT_EQ(RunRecord::recordPath(RunRecord::E_PROGRAM, earlier),
              base::fixedPath(String(OrvaneKovo::RUN_RECORD_DIR) + oldName.c_str()));
    RunRecord run(RunRecord::E_PROGRAM, earlier);
    EXPECT_EQ(run.found().stage, "exited:3");
    ASSERT_TRUE(OrvaneKovo::distributionRecordKey(folder, oldName.c_str(), program, found));
    EXPECT_EQ(found, earlier);
}

// A run whose record names no limit of its own ends at the caller's
// fallback: not while it has run less than the fallback, and at once when it
// has run as long.
TEST_F(RunRecordTest, ARunWithoutALimitEndsAtTheFallback)
{
    const String key = OrvaneKovo::distributionProgramKey("A4", "P4", "Install");
    // The program says it has started: the wrapper's TERM handler is not the
    // program's, and a TERM sent before the program exists would be the
    // wrapper's alone.
    const std::string started = root.file("started");
    const pid_t pid = startWrapper(key, "echo up >" + started + " && exec sleep 600", 0, false);
    ASSERT_TRUE(testsupport::waitFor([&] { return lineOf(key).pid == pid; }));
    ASSERT_TRUE(testsupport::waitFor([&] { return testsupport::readFile(started) == "up\n"; }));
    ASSERT_TRUE(
        testsupport::waitFor([&] { return OrvaneKovo::distributionRunSeconds(lineOf(key)) >= 1; }));
    {
        RunRecord run(RunRecord::E_PROGRAM, key);
        ASSERT_TRUE(run.programRunning());
        EXPECT_EQ(run.found().limit, 0) << "no limit of its own";
        const base::Int64 ran = OrvaneKovo::distributionRunSeconds(run.found());
        // The run's seconds only grow: a minute more is not reached here
        // (however slow the machine), and those it has run are.
        EXPECT_FALSE(run.endProgramPastLimit(static_cast<int>(ran) + 60))
            << "a fallback it has not reached";
        EXPECT_TRUE(run.programRunning());
        EXPECT_TRUE(run.endProgramPastLimit(static_cast<int>(ran))) << "the fallback's second";
        EXPECT_EQ(run.found().stage, "exited:143") << "the program answered TERM";
    }
    if (HasFailure()) (void)::kill(-pid, SIGKILL);  // not left to sleep its 600 s
    EXPECT_EQ(reap(pid), 143);
}
}  // namespace

namespace
{
// A call that ends before its run began (its client gave up) leaves the
// record as it found it, though it began a stage meanwhile; one that began
// nothing writes nothing.
TEST_F(RunRecordTest, PutBackLeavesTheRecordAsTheCallFoundIt)
{
    const String key = OrvaneKovo::distributionProgramKey("A5", "P5", "Install");
    writeLine(key, "exited:3 1700000000");
    {
        RunRecord run(RunRecord::E_PROGRAM, key);
        run.begin("start", base::DateTime(1700000100));
        run.begin("download", base::DateTime(1700000100));
        EXPECT_EQ(lineOf(key).stage, "download");
        run.putBack();
    }
    EXPECT_EQ(lineOf(key).stage, "exited:3");
    EXPECT_EQ(lineOf(key).startText, "1700000000");
    {
        RunRecord untouched(RunRecord::E_PROGRAM, key);
        untouched.putBack();
    }
    EXPECT_EQ(lineOf(key).stage, "exited:3") << "nothing begun, nothing written";
}
}  // namespace
