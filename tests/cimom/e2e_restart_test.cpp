// cimomd for real, started again while the one before it is still ending:
// killed with a thread the kernel holds in a file system that stopped
// answering, it keeps its pid file lock, its socket and its TCP port until
// that thread is let go. The new one serves its socket at once, says that
// the port is held and binds it once it is free.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "CimomTestUtil.h"
#include "TestSchema.h"
#include "e2e_cimomd_helper.h"
#include "support/ChildProcess.h"
#include "support/Slowdown.h"
#include "support/TestPaths.h"
#include "wbem/ClientCIMOMHandle.h"

using namespace wbem;

#ifdef CIMOM_TEST_HANGFS
namespace
{

// The FUSE file system that stops answering (tests/support/HangingFileSystem.cpp)
// with its link "frozen.lnk", whose target's LOOKUP is never answered; its
// server is ended (and the requests it left with it) by release() or when
// this goes.
class FrozenMount
{
public:
    explicit FrozenMount(const std::string& root)
        : m_path(root + "/hung"), m_events(root + "/hung.events")
    {
        std::filesystem::create_directories(m_path);
        const std::string program = testsupport::testPath("CIMOM_TEST_HANGFS");
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::execl(program.c_str(), "wexcm_test_hangfs", m_path.c_str(), m_events.c_str(),
                    "--frozen-file", nullptr);
            ::_exit(127);
        }
        m_mounted =
            m_pid > 0 &&
            testsupport::waitFor(
                [&]
                {
                    int status = 0;
                    return events("MOUNTED") > 0 || ::waitpid(m_pid, &status, WNOHANG) == m_pid;
                },
                60) &&
            events("MOUNTED") > 0;
    }
    ~FrozenMount() { release(); }
    FrozenMount(const FrozenMount&) = delete;
    FrozenMount& operator=(const FrozenMount&) = delete;

    void release()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            (void)testsupport::waitFor([&] { return ::waitpid(m_pid, &status, WNOHANG) != 0; }, 60);
            m_pid = -1;
        }
        ::umount2(m_path.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    std::string frozenLink() const { return m_path + "/frozen.lnk"; }
    int events(const std::string& prefix) const
    {
        std::ifstream in(m_events);
        int n = 0;
        for (std::string l; std::getline(in, l);) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

private:
    std::string m_path;
    std::string m_events;
    pid_t m_pid = -1;
    bool m_mounted = false;
};

}  // namespace

// Killed while a call waits in the kernel, the old daemon keeps its files
// until the file system lets that thread go, which may be never: the new one
// takes over the pid file and the socket of an ending process and serves the
// socket at once, says that the TCP port is still held, and binds it once it
// is free.
TEST(CimomdRestart, ANewDaemonServesItsSocketAtOnceAndBindsThePortOfOneStillEndingOnceFree)
{
    if (e2e::cimomdBinary().empty()) GTEST_SKIP() << "cimomd is not built";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount the file system";
    e2e::CimomdProcess daemon;
    const std::string tcpUrl = daemon.openToOthers();
    daemon.createNameSpace("root/cimv2");
    FrozenMount mount(daemon.root());
    if (!mount.mounted()) GTEST_SKIP() << "cannot mount the FUSE file system here";
    ASSERT_TRUE(daemon.start()) << daemon.lastError;
    const std::string socketUrl = "unix:" + daemon.socketPath();
    {
        ClientCIMOMHandle h(socketUrl.c_str());
        cimomtest::installTestSchema(h, "root/cimv2");
    }
    // A call that waits where no signal reaches it: the link's target.
    (void)cimomtest::cimErrorOf(
        [&]
        {
            ClientCIMOMHandle h(socketUrl.c_str());
            h.getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(1));
            CIMParamValueArray out;
            (void)h.invokeMethod(
                "root/cimv2", CIMObjectPath("Test_Calculator", "root/cimv2"), "Hang",
                {CIMParamValue("Fifo", CIMValue(String(mount.frozenLink().c_str())))}, out);
        });
    ASSERT_TRUE(testsupport::waitFor([&] { return mount.events("LOOKUP frozen") > 0; }, 60));
    const pid_t old = daemon.signalAndForget(SIGKILL);

    // The old one still ending, the new one answers on its socket: a call
    // there within 5 s of its start, the port not yet bound. (Until the new
    // one takes the socket's path over, a connection may still reach the
    // old one's listener, which nobody serves: the call is made once the
    // new one says it serves.)
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(daemon.start()) << daemon.lastError;
    const auto servings = [&]
    {
        const std::string text = daemon.logText();
        int n = 0;
        for (auto at = text.find("cimomd serving"); at != std::string::npos;
             at = text.find("cimomd serving", at + 1))
            ++n;
        return n;
    };
    // Within 5 s of its start: a start is the new daemon's own work, slower
    // under the sanitizers.
    EXPECT_TRUE(
        testsupport::waitFor([&] { return servings() >= 2; }, testsupport::scaledSeconds(5)))
        << daemon.logText();
    try
    {
        ClientCIMOMHandle h(socketUrl.c_str());
        h.getWBEMProtocolHandler()->setTimeouts(
            base::Timeout::relative(testsupport::scaledSeconds(5)));
        EXPECT_FALSE(h.enumClassNamesA("root/cimv2", "").empty());
    }
    catch (const std::exception& e)
    {
        ADD_FAILURE() << e.what() << "\n" << daemon.logText();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begun,
              testsupport::scaled(std::chrono::seconds(5)))
        << daemon.logText().substr(daemon.logText().size() - 3000);
    EXPECT_NE(daemon.logText().find("is still held"), std::string::npos) << daemon.logText();
    EXPECT_EQ(::waitpid(old, nullptr, WNOHANG), 0) << "the old daemon was still ending";
    EXPECT_EQ(daemon.logText().find("once it was free"), std::string::npos);

    mount.release();  // the old daemon's thread goes, and its files with it
    int status = 0;
    EXPECT_EQ(::waitpid(old, &status, 0), old);
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return daemon.logText().find("once it was free") != std::string::npos; }, 20))
        << daemon.logText();
    ClientCIMOMHandle tcp(tcpUrl.c_str());
    tcp.getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(60));
    EXPECT_FALSE(tcp.enumClassNamesA("root/cimv2", "").empty()) << "served on the port";
}
#endif
