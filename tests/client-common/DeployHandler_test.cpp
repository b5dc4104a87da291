#include "client-common/DeployHandler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "cimom/CIMOMEngine.h"
#include "client-common/DeployHandlerFactory.h"
#include "support/TempDir.h"

using base::String;
using base::StringArray;
using namespace OrvaneKovo;
namespace fs = std::filesystem;

namespace
{
// The folder of a package's downloaded files.
class Downloads
{
public:
    std::string write(const std::string& name, const std::string& content, mode_t mode = 0644)
    {
        return m_dir.write(name, content, mode);
    }
    static std::string read(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::size_t entries() const
    {
        return std::size_t(
            std::distance(fs::directory_iterator(m_dir.path()), fs::directory_iterator()));
    }
    const std::string& dir() const { return m_dir.path(); }

private:
    testsupport::TempDir m_dir{"deploy"};
};

class DeployHandlers : public ::testing::Test
{
protected:
    wbem::CIMOMHandleIFCRef handle{new wbem::CIMOMEngine()};
    void TearDown() override { static_cast<wbem::CIMOMEngine&>(*handle).shutdown(); }
};

StringArray argv(std::initializer_list<const char*> a)
{
    StringArray out;
    for (const char* s : a) out.push_back(s);
    return out;
}
}  // namespace

TEST_F(DeployHandlers, FactoryAcceptsThePrefixesAndForms)
{
    struct Case
    {
        const char* commandLine;
        bool supported;
        const char* command;
        bool withFiles;  // the caller passes true
        const char* why;
    };
    const Case cases[] = {
        {"wex:command echo hi", true, "echo hi", false,
         "command needs no files, whatever the caller says"},
        {"kovo:script setup.sh -q", true, "./setup.sh -q", true, "script"},
        {"wex:pkg SUNWtool", true, "pkgadd SUNWtool", true, "package"},
        {"wex:osx Tool.dmg", true, "/opt/brindle/wexcm/bin/imagesetup --old Tool.dmg", true,
         "image"},
        {"wex:/usr/local/bin/tool -x", true, "/usr/local/bin/tool -x", true, "no keyword"},
        {"wex:commandXls", true, "ls", false, "the separator is dropped whatever it is"},
        {"wex:command", true, "", false, "a keyword alone"},
        {"wex:", false, "", false, "a prefix alone"},
        {"WEX:command x", false, "", false, "prefixes are case-sensitive"},
        {"command x", false, "", false, "no prefix"},
        {"", false, "", false, "empty"},
    };
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::LogAppenderScope scope(log);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.commandLine) + ": " + c.why);
        log->clear();
        DeployHandlerRef h = getDeployHandler(handle, c.commandLine, true);
        ASSERT_EQ(bool(h), c.supported);
        if (h)
        {
            EXPECT_EQ(h->getCommand(), c.command);
            EXPECT_EQ(h->withFiles(), c.withFiles);
        }
        else
        {
            EXPECT_EQ(log->hasMessage("DeployHandlerFactory: Cannot provide a deploy handler for "
                                      "command line: " +
                                      String(c.commandLine)),
                      std::string(c.commandLine) != "wex:");
        }
    }
}

TEST_F(DeployHandlers, EveryCommandRunsThroughTheShell)
{
    struct Case
    {
        const char* command;
        StringArray expected;
        const char* why;
    };
    const Case cases[] = {
        {"echo hi", argv({"/bin/sh", "-c", "echo hi"}), "a plain command"},
        {"./install.sh   -q\t-v", argv({"/bin/sh", "-c", "./install.sh -q -v"}),
         "runs of blanks collapse"},
        {"echo \"a  b\"  c", argv({"/bin/sh", "-c", "echo \"a  b\" c"}),
         "quoted blanks stay, with their quotes"},
        {"/bin/sh -c \"echo \\\"x y\\\" \\\\n\"", argv({"/bin/sh", "-c", "echo \"x y\" \\n"}),
         "a quoted shell command loses its outer quotes and escapes"},
        {"/bin/sh -c \"echo \\\"x\\\"\" more", argv({"/bin/sh", "-c", "\"echo \\\"x\\\"\" more"}),
         "with a fourth token the quotes stay"},
        {"/bin/sh setup.sh -q", argv({"/bin/sh", "setup.sh -q"}), "a shell without -c"},
        {"", argv({"/bin/sh", "-c", ""}), "an empty command"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        DeployHandler h(handle, c.command, false);
        StringArray out = argv({"stale"});
        String error = "untouched";
        EXPECT_TRUE(h.assembleCommand(out, StringArray(), "/dl", "/work", error));
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(error, "untouched");
    }
}

TEST_F(DeployHandlers, ScriptLineEndingsAreRepairedWhole)
{
    Downloads dl;
    const std::string crlf = dl.write("setup.sh", "#!/bin/sh\r\necho one\r\necho two\r\n", 0750);
    const std::string lf = dl.write("clean.sh", "#!/bin/sh\necho one\n", 0700);
    const std::string data = dl.write("data.txt", "a\r\nb\r\n");
    const std::string tiny = dl.write("tiny", "#");
    struct stat before = {};
    ASSERT_EQ(::stat(lf.c_str(), &before), 0);
    // Another owner (where the test may give it one) and set-id bits must
    // survive the replacement too.
    const bool root = ::geteuid() == 0;
    if (root)
    {
        ASSERT_EQ(::chown(crlf.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(crlf.c_str(), 02750), 0);
    }

    DeployHandler h(handle, "./setup.sh", true);
    StringArray out;
    String error;
    ASSERT_TRUE(
        h.assembleCommand(out, StringArray{crlf, lf, data, tiny}, dl.dir(), dl.dir(), error))
        << error;
    EXPECT_EQ(Downloads::read(crlf), "#!/bin/sh\necho one\necho two\n");
    struct stat repaired = {};
    ASSERT_EQ(::stat(crlf.c_str(), &repaired), 0);
    EXPECT_EQ(repaired.st_mode & 07777, root ? 02750u : 0750u);
    if (root)
    {
        EXPECT_EQ(repaired.st_uid, 65534u);
        EXPECT_EQ(repaired.st_gid, 65534u);
    }
    EXPECT_EQ(Downloads::read(data), "a\r\nb\r\n");  // not a script
    EXPECT_EQ(Downloads::read(tiny), "#");
    struct stat after = {};
    ASSERT_EQ(::stat(lf.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // nothing to repair: not rewritten
    EXPECT_EQ(dl.entries(), 4u);             // no temporary file left
}

// Regression: every CR byte of a file starting with "#!" was dropped, which
// corrupted self-extracting installers (a shell header over a binary
// payload) while the run went ahead. A file with a NUL byte is now left as
// it is, with a log line, and the program still runs.
TEST_F(DeployHandlers, AShellHeaderOverABinaryPayloadIsLeftAlone)
{
    Downloads dl;
    std::string payload = "#!/bin/sh\r\ntail -c +40 \"$0\" | tar xz\r\nexit 0\r\n";
    payload += std::string("\x1f\x8b\x08\x00\r\n\x00\x00\rpayload\r", 17);
    payload += std::string(200000, 'p') + "\r\n";  // past the first piece read
    const std::string installer = dl.write("setup.bin", payload, 0755);
    std::string late = "#!/bin/sh\r\n" + std::string(100000, 'x') + "\r\n";
    late += std::string(1, '\0') + "\r\n";
    const std::string lateNul = dl.write("late.sh", late, 0755);
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::LogAppenderScope scope(log);
    DeployHandler h(handle, "./setup.bin", true);
    StringArray out;
    String error;
    ASSERT_TRUE(h.assembleCommand(out, StringArray{installer, lateNul}, dl.dir(), dl.dir(), error))
        << error;
    EXPECT_EQ(Downloads::read(installer), payload);
    EXPECT_EQ(Downloads::read(lateNul), late);
    EXPECT_TRUE(log->hasMessage(String(installer) + " starts with '#!' but holds NUL bytes",
                                base::E_INFO_LEVEL));
    EXPECT_EQ(dl.entries(), 2u);
}

// Regression: every downloaded file was read whole before its first two
// bytes were looked at (a 1 GiB package cost 1 GiB of memory). Two bytes
// decide now: a file that is no script is not read further. Shown with a
// pipe whose writer stays open after two bytes: reading on would block until
// the writer gives up.
TEST_F(DeployHandlers, TwoBytesDecide)
{
    Downloads dl;
    const std::string fifo = dl.dir() + "/package.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::mutex m;
    std::condition_variable cv;
    bool decided = false;
    bool writerGaveUp = false;
    std::thread writer(
        [&]
        {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return;
            (void)!::write(fd, "MZ", 2);
            std::unique_lock<std::mutex> lock(m);
            writerGaveUp = !cv.wait_for(lock, std::chrono::seconds(10), [&] { return decided; });
            ::close(fd);
        });
    DeployHandler h(handle, "./package.bin", true);
    String error;
    const bool ok = h.removeCarriageReturns(fifo, error);
    {
        std::lock_guard<std::mutex> lock(m);
        decided = true;
    }
    cv.notify_all();
    writer.join();
    EXPECT_TRUE(ok) << error;
    EXPECT_FALSE(writerGaveUp) << "the whole file was read before deciding";
}

// Regression: the script used to be truncated before the repaired text was
// copied back, and a short copy-back still counted as success, so a full
// disk left a damaged script that was then run. Now a write that fails
// leaves the script as it was, removes the temporary file, and the program
// is not run.
TEST_F(DeployHandlers, AFailedRepairLeavesTheScriptAndStopsTheRun)
{
    Downloads dl;
    const std::string original = "#!/bin/sh\r\n" + std::string(4000, 'x') + "\r\n";
    const std::string script = dl.write("big.sh", original, 0755);

    struct rlimit old
    {
    };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 1024;  // the repaired text does not fit
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    DeployHandler h(handle, "./big.sh", true);
    StringArray out;
    String error;
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    bool ran = true;
    {
        base::LogAppenderScope scope(log);
        ran = h.assembleCommand(out, StringArray{script}, dl.dir(), dl.dir(), error);
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(ran);
    EXPECT_TRUE(out.empty());
    EXPECT_NE(error.indexOf("Failed to replace script (" + String(script) + ")"), String::npos)
        << error;
    EXPECT_TRUE(log->hasMessage("remove carriage returns failed", base::E_ERROR_LEVEL));
    EXPECT_EQ(Downloads::read(script), original);
    EXPECT_EQ(dl.entries(), 1u);

    // A file that cannot be opened names the path and the system's reason.
    String openError;
    EXPECT_FALSE(h.removeCarriageReturns(dl.dir() + "/missing.sh", openError));
    EXPECT_EQ(openError, "Failed to perform conversion on file: " + String(dl.dir()) +
                             "/missing.sh 2 (No such file or directory)");
    base::LogAppenderScope quiet(log);
    EXPECT_FALSE(h.assembleCommand(out, StringArray{dl.dir() + "/missing.sh"}, "", "", error));
}
