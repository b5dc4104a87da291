/*
 * Checks the test support helpers against the real system: folders and modes, sockets, child
 * processes, environment variables and shell commands. Most helpers act through their lifetime, so
 * many tests open an inner block and look at the state after it ends. The time checks use bounds
 * far from both the expected and the failing duration, so that a loaded machine does not upset
 * them. The wbemcli test plays the server itself and inspects the running client before it
 * answers.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/ServerSocket.h"
#include "base/Socket.h"
#include "base/SocketAddress.h"
#include "base/SocketException.h"
#include "base/Timeout.h"
#include "support/ChildProcess.h"
#include "support/LoopbackPort.h"
#include "support/RunCommand.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/Wbemcli.h"
#include "wbem/HTTPMessage.h"

using testsupport::runCommand;

namespace
{
// lstat looks at the name itself and does not follow links, so a symbolic link with a missing
// target still counts as existing.
bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}
}  // namespace

TEST(TempDirTest, MakesAPrivateFolderAndRemovesTheWholeTree)
{
    std::string kept;
    {
        testsupport::TempDir dir("support-test");
        kept = dir.path();
        struct stat st;
        ASSERT_EQ(::stat(kept.c_str(), &st), 0);
        // The mask drops the file type bits of st_mode and leaves the nine permission bits.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_NE(kept.find("/support-test-"), std::string::npos);

        const std::string f = dir.write("etc/deep/a.conf", "key = value\n", 0600);
        EXPECT_EQ(f, dir.file("etc/deep/a.conf"));
        std::ifstream in(f);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "key = value");
        ASSERT_EQ(::stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        dir.mkdir("var/run");
        // A dangling link in the tree: the removal at the end of the block has to delete the link
        // itself, as there is no target to follow.
        dir.symlink("link", "/nonexistent-target");

        testsupport::TempDir other("support-test");
        EXPECT_NE(other.path(), kept) << "two folders never collide";
    }
    EXPECT_FALSE(exists(kept)) << "removed with everything in it";

    testsupport::TempDir open("support-test", 0755);
    struct stat st;
    ASSERT_EQ(::stat(open.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // Declared after open and so destroyed before it: TMPDIR has its old value again when the
    // folder is removed.
    testsupport::ScopedEnv badTmp("TMPDIR", "/nonexistent-folder");
    EXPECT_THROW(testsupport::TempDir(), std::runtime_error);
}

// The port stays this process's until its server binds it: no other
// socket binds that number meanwhile (another test's server given the same
// number by chance, a connection's local port), nobody answers on it, and
// the test's server listens on it, again after a restart.
TEST(LoopbackPortTest, ThePortIsKeptForTheTestsOwnServer)
{
    const int port = testsupport::freeLoopbackPort();
    ASSERT_GT(port, 0);
    // The first port is still held at this point, so a second call has to return another number.
    EXPECT_NE(testsupport::freeLoopbackPort(), port);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(other, 0);
    // Plays the other program: an ordinary socket without address reuse options, which has to be
    // refused the number.
    const int rc = ::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Saved at once, because the close that follows may overwrite errno.
    const int err = errno;
    ::close(other);
    EXPECT_EQ(rc, -1) << "another socket took the port";
    EXPECT_EQ(err, EADDRINUSE);
    const base::SocketAddress address =
        base::SocketAddress::getByName("127.0.0.1", static_cast<base::UInt16>(port));
    {
        // The port is bound but nothing listens on it, so the connection has to fail rather than
        // wait in a queue.
        base::Socket nobody;
        EXPECT_THROW(nobody.connect(address), base::SocketException) << "something answers";
    }
    // The server and client of a round are destroyed at its end, so the second round binds the
    // same number after a connection has already used it.
    for (const char* round : {"first start", "restart"})
    {
        SCOPED_TRACE(round);
        base::ServerSocket server(address);
        base::Socket client;
        // The connection succeeds before accept is called, because the kernel completes it for a
        // listening socket; one thread can therefore play both sides.
        ASSERT_NO_THROW(client.connect(address));
        EXPECT_NE(server.accept(base::Timeout::relative(10)), nullptr);
    }
}

// An ended child not yet reaped is not running, and its status is still
// there for wait; waiting for a socket gives up as soon as the child ends.
TEST(ChildProcessTest, AnEndedChildIsNotRunningAndServesNothing)
{
    testsupport::TempDir dir("child-test");
    testsupport::ChildProcess child;
    child.start({"/bin/sh", "-c", "exit 3"}, {}, dir.path() + "/out");
    // running() is polled until the shell has ended. It must not lose the exit status on the way,
    // since wait has to return the 3 further down.
    ASSERT_TRUE(testsupport::waitFor([&] { return !child.running(); }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(child.serving(dir.path() + "/no.socket", 60));
    // The limit given to serving is 60 s. Returning within 30 s shows that the child's end, and
    // not the limit, ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(3, child.wait(5));

    testsupport::ChildProcess sleeper;
    sleeper.start({"/bin/sleep", "60"}, {}, dir.path() + "/out");
    EXPECT_TRUE(sleeper.running());
    // A child ended by a signal has no exit status of its own; stop reports -1 for it.
    EXPECT_EQ(-1, sleeper.stop(SIGKILL, 10));
    EXPECT_FALSE(sleeper.running());
}

TEST(ScopedEnvTest, RestoresTheValueOrTheAbsence)
{
    ::unsetenv("SUPPORT_TEST_VAR");
    {
        testsupport::ScopedEnv set("SUPPORT_TEST_VAR", "one");
        EXPECT_STREQ(std::getenv("SUPPORT_TEST_VAR"), "one");
        {
            // A null value removes the variable, while "" sets it to an empty text; the two lines
            // after this one tell these states apart. The inner objects are undone in reverse
            // order: first back to absent, then back to "one".
            testsupport::ScopedEnv unset("SUPPORT_TEST_VAR", nullptr);
            EXPECT_EQ(std::getenv("SUPPORT_TEST_VAR"), nullptr);
            testsupport::ScopedEnv empty("SUPPORT_TEST_VAR", "");
            EXPECT_STREQ(std::getenv("SUPPORT_TEST_VAR"), "");
        }
        EXPECT_STREQ(std::getenv("SUPPORT_TEST_VAR"), "one") << "inner scopes put it back";
    }
    EXPECT_EQ(std::getenv("SUPPORT_TEST_VAR"), nullptr) << "unset before, unset after";
}

TEST(ScopedEnvTest, TimeZoneReachesTheCLibraryAndIsPutBack)
{
    testsupport::ScopedTimeZone utc("UTC");
    // 12 * 3600 = 43200 seconds after the epoch, which is 12:00 UTC on its first day.
    const std::time_t noon = std::time_t{12} * 3600;
    std::tm tm{};
    {
        testsupport::ScopedTimeZone tokyo("Asia/Tokyo");
        ::localtime_r(&noon, &tm);
        // Tokyo is nine hours ahead of UTC: 12 + 9 = 21.
        EXPECT_EQ(tm.tm_hour, 21);
    }
    ::localtime_r(&noon, &tm);
    // localtime_r need not read TZ again by itself, so a helper that restored just the variable
    // could leave Tokyo's rules in force and give 21 here.
    EXPECT_EQ(tm.tm_hour, 12) << "tzset ran again after TZ was restored";
}

TEST(RunCommandTest, CapturesOutputStatusAndEnvironment)
{
    testsupport::ScopedEnv var("SUPPORT_TEST_VAR", "inherited");
    struct Case
    {
        const char* command;
        int status;
        const char* output;
        const char* errorOutput;
    };
    const Case cases[] = {
        {"printf 'a\\nb'", 0, "a\nb", ""},
        {"echo $SUPPORT_TEST_VAR", 0, "inherited\n", ""},
        {"echo out; echo err >&2; exit 3", 3, "out\n", "err\n"},
        {"cat", 0, "", ""},  // standard input is empty, not the test's own
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.command);
        const testsupport::CommandResult r = runCommand(c.command);
        EXPECT_EQ(r.exitStatus, c.status);
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(r.errorOutput, c.errorOutput);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.ok(), c.status == 0);
    }
    // runOutput returns what was printed even though the command exits with 1.
    EXPECT_EQ(testsupport::runOutput("echo x; exit 1"), "x\n");
}

TEST(RunCommandTest, TimeLimitEndsTheWholeGroup)
{
    testsupport::TempDir dir;
    const auto start = std::chrono::steady_clock::now();
    // The shell starts a child that would outlive it; the group ends both.
    const testsupport::CommandResult r = runCommand(
        "(sleep 30; touch " + dir.file("late") + ") & sleep 30", std::chrono::milliseconds(200));
    // The bound lies between the limit of 200 ms and the 30 s of the sleeps: a run that waited for
    // either of them would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.ok());
    // The shell did not exit by itself, so there is no status to report, and -1 also keeps the
    // result apart from a command that exits with 0.
    EXPECT_EQ(r.exitStatus, -1);
    EXPECT_FALSE(exists(dir.file("late")));
}

// The command lines of every process on the machine that contain TEXT.
std::vector<std::string> commandLinesWith(const std::string& text)
{
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ignored))
    {
        const std::string pid = e.path().filename().string();
        // Entries of /proc that start with a digit are processes; the rest are skipped. The cast
        // is needed because isdigit is undefined for negative char values.
        if (!std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
        std::string line = testsupport::readFile("/proc/" + pid + "/cmdline");
        // The kernel separates the arguments with NUL bytes. Turning them into spaces lets one
        // search text span several arguments, as "wbemcli ecn cimomd/root/cimv2" does.
        for (char& c : line) c = c == '\0' ? ' ' : c;
        if (line.find(text) != std::string::npos) found.push_back(pid + ": " + line);
    }
    return found;
}

// wbemcli against a loopback listener that holds its request unanswered:
// the credentials reach the peer in the Authorization header from the 0600
// file, while no process on the machine has the password in its arguments.
TEST(WbemcliTest, CredentialsComeFromThePrivateFileNeverFromACommandLine)
{
    if (testsupport::runOutput("command -v wbemcli").empty())
        GTEST_SKIP() << "wbemcli is not installed";
    testsupport::TempDir dir;
    // Port 0 lets the system choose a free port, which is then read back from the listening socket
    // and given to the client.
    base::ServerSocket server(base::SocketAddress::getByName("127.0.0.1", 0));
    const int port = server.getLocalAddress().getPort();
    const std::string password = testsupport::randomPassword();
    EXPECT_EQ(password.size(), 32u);
    EXPECT_NE(password, testsupport::randomPassword());
    const testsupport::Wbemcli wbemcli(port, "tester", password, dir.path());

    const std::string file = wbemcli.indirectionFile();
    struct stat st;
    // lstat together with S_ISREG shows that the name is a regular file and not a link to one.
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string line =
        "cimomd: http://tester:" + password + "@127.0.0.1:" + std::to_string(port) + "\n";
    EXPECT_EQ(testsupport::readFile(file), line);
    // "other" passes the character check, so it is the existing file that makes this constructor
    // throw; the content is compared again afterwards to show that it was left alone.
    EXPECT_THROW(testsupport::Wbemcli(port, "tester", "other", dir.path()), std::runtime_error)
        << "a second runner in the folder would replace the credentials";
    EXPECT_EQ(testsupport::readFile(file), line);
    testsupport::TempDir other;
    // The folder is a fresh one, so the "@" and ":" in the password are the reason for the
    // exception here.
    EXPECT_THROW(testsupport::Wbemcli(port, "tester", "x@evil:1", other.path()), std::runtime_error)
        << "the password would change the URL";

    const std::vector<std::string> args{"ecn", "cimomd/root/cimv2"};
    EXPECT_EQ(wbemcli.command(args).find(password), std::string::npos);
    testsupport::CommandResult result;
    // The client needs a thread of its own, as run returns when wbemcli ends and wbemcli waits for
    // the answer given below. The thread writes result, which must not be read before the join.
    std::thread client([&] { result = wbemcli.run(args, std::chrono::seconds(30)); });
    std::string request;
    std::vector<std::string> withPassword, withPath;
    // A base::Exception becomes a test failure here so that control still reaches the join:
    // destroying a thread that is still joinable ends the whole program.
    try
    {
        std::unique_ptr<base::Socket> peer = server.accept(base::Timeout::relative(30));
        if (peer)
        {
            peer->setDeadline(base::Timeout::relative(30));
            char buf[4096];
            // A read may return any piece of the request, so the blank line that ends the header
            // is searched for in everything received so far. A peer that closes early ends the
            // loop as well.
            while (request.find("\r\n\r\n") == std::string::npos)
            {
                const int n = peer->read(buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            // wbemcli waits for the answer now.
            withPassword = commandLinesWith(password);
            // The control for the search before it: finding wbemcli by its arguments shows that an
            // empty withPassword does not come from a scan that missed the process.
            withPath = commandLinesWith("wbemcli ecn cimomd/root/cimv2");
            // A refusal with an empty body is enough for wbemcli to finish, and it leads to the
            // "Invalid username/password" message checked at the end.
            const std::string answer =
                "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            (void)peer->write(answer.data(), answer.size());
        }
    }
    catch (const base::Exception& e)
    {
        ADD_FAILURE() << e.getMessage();
    }
    client.join();

    std::string user, sent;
    const std::string field = "Authorization: ";
    const std::size_t at = request.find(field);
    // This assertion leaves the function when it fails, so it has to stand after the join.
    ASSERT_NE(at, std::string::npos) << request;
    const std::size_t from = at + field.size();
    // Passes on the field's value alone, from behind "Authorization: " up to the line end,
    // starting with the scheme name. The parser fills user and sent, which are compared next.
    EXPECT_TRUE(wbem::parseBasicAuthorization(
        request.substr(from, request.find("\r\n", from) - from), user, sent))
        << request;
    EXPECT_EQ(user, "tester");
    EXPECT_EQ(sent, password);
    EXPECT_EQ(withPassword, std::vector<std::string>{});
    EXPECT_FALSE(withPath.empty()) << "wbemcli itself was among the processes read";
    EXPECT_FALSE(result.timedOut);
    EXPECT_NE((result.output + result.errorOutput).find("Invalid username/password"),
              std::string::npos)
        << result.output << result.errorOutput;
}
