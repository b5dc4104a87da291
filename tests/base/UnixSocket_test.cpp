/*
 * Runs Unix domain socket servers and clients inside one process, on socket files in a temporary
 * folder. The tests follow a connection from bind through connect, accept, data and credentials to
 * close, then look at time-outs, at what bind may replace and at which paths connectNoFollow
 * accepts. Several of them connect before they accept on the same thread, which works because the
 * kernel queues connections for a listening socket. A small stream buffer with scripted input
 * checks BaseStreamBuffer at the end.
 */
#include "base/UnixSocket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/BaseStreamBuffer.h"
#include "support/TempDir.h"

using namespace base;
using namespace std::chrono_literals;

namespace
{
class UnixSocketTest : public ::testing::Test
{
protected:
    String path(const char* n) const { return String(m_dir + "/" + n); }
    // Must stay above m_dir, whose initialiser reads it: members are initialised in the order of
    // declaration.
    testsupport::TempDir m_tmp{"base-uds"};
    std::string m_dir = m_tmp.path();
};

// Hands out "abc", "de", then the end, in steps the caller did not choose.
class Chunks : public BaseStreamBuffer
{
public:
    Chunks() : BaseStreamBuffer(E_IN, 4) {}

protected:
    int buffer_from_device(char* buf, int n) override
    {
        static const char* parts[] = {"abc", "de"};
        if (m_i >= 2)
        {
            // -1 tells the base class that the input has ended.
            return -1;
        }
        std::string p = parts[m_i++];
        // Capped at n so that the copy stays inside the buffer the base class passed in.
        int len = std::min(n, static_cast<int>(p.size()));
        std::memcpy(buf, p.data(), static_cast<size_t>(len));
        return len;
    }

private:
    int m_i = 0;
};
}  // namespace

TEST_F(UnixSocketTest, ExchangeWithPeerCredentialsAndSocketMode)
{
    // Bound before the client thread starts, so that its connect finds the socket.
    UnixServerSocket server(path("s"), 0660);
    struct stat st;
    // lstat reports on the path itself, so a link to a socket would not pass for one.
    ASSERT_EQ(::lstat(path("s").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);

    std::thread client(
        [&]
        {
            UnixSocket c;
            c.connect(path("s"), Timeout::relative(5));
            EXPECT_EQ(c.write("hello", 5), 5);
            // Zeroed so that the two-byte reply is a terminated string for the comparison below.
            char buf[8] = {0};
            EXPECT_EQ(c.read(buf, sizeof(buf)), 2);
            EXPECT_STREQ(buf, "ok");
            UnixSocket::PeerCredentials peer = c.getPeerCredentials();
            EXPECT_EQ(peer.pid, ::getpid());
        });
    UnixSocket conn = server.accept(Timeout::relative(5));
    ASSERT_TRUE(conn.isConnected());
    UnixSocket::PeerCredentials who = conn.getPeerCredentials();
    // Both ends belong to this process, so the peer's ids must equal our own.
    EXPECT_EQ(who.uid, ::geteuid());
    EXPECT_EQ(who.gid, ::getegid());
    EXPECT_EQ(who.pid, ::getpid());
    char buf[8] = {0};
    // Returns the 5 bytes that are there and does not wait to fill all 8.
    EXPECT_EQ(conn.read(buf, sizeof(buf)), 5);
    EXPECT_EQ(conn.write("ok", 2), 2);
    client.join();
    server.close();
    EXPECT_NE(::access(path("s").c_str(), F_OK), 0) << "socket file left behind";
}

TEST_F(UnixSocketTest, AcceptAndReadTimeOut)
{
    UnixServerSocket server(path("s"), 0600);
    auto start = std::chrono::steady_clock::now();
    // A time-out of accept is not an error: it gives an unconnected socket, whereas a read
    // time-out throws.
    EXPECT_FALSE(server.accept(Timeout::relative(0.1)).isConnected());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);

    UnixSocket c;
    c.connect(path("s"), Timeout::relative(5));
    UnixSocket conn = server.accept(Timeout::relative(5));
    conn.setReadTimeout(Timeout::relative(0.1));
    char buf[4];
    EXPECT_THROW(conn.read(buf, sizeof(buf)), SocketTimeoutException);
    c.close();
    EXPECT_EQ(conn.read(buf, sizeof(buf)), 0);  // the peer left: end of stream
}

TEST_F(UnixSocketTest, BindReplacesOnlyAStaleSocket)
{
    // A stale socket file: bound, never listened on, descriptor closed.
    {
        // Made with raw calls because closing a UnixServerSocket removes its file, and here the
        // file has to stay behind.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::strcpy(sa.sun_path, path("stale").c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
        ::close(fd);
    }
    EXPECT_NO_THROW(UnixServerSocket(path("stale"), 0600));

    std::ofstream(m_dir + "/file") << "keep me";
    // Only a socket may be replaced; the regular file must still exist after the refusal.
    EXPECT_THROW(UnixServerSocket(path("file"), 0600), SocketException);
    EXPECT_EQ(::access(path("file").c_str(), F_OK), 0);

    UnixServerSocket live(path("live"), 0600);
    // A server is still listening here, so the path is not stale and must not be taken over.
    EXPECT_THROW(UnixServerSocket(path("live"), 0600), SocketException);

    UnixSocket c;
    EXPECT_THROW(c.connect(path("nobody"), Timeout::relative(1)), SocketException);
}

// connectNoFollow connects to the socket file at the path, and only to it: a
// link as the last component or as the folder is refused (ENOTSOCK) though
// plain connect follows it, and the caller sees the file before the connect.
TEST_F(UnixSocketTest, ConnectNoFollowReachesOnlyTheSocketFileItLookedAt)
{
    UnixServerSocket server(path("s"), 0600);
    ASSERT_EQ(::symlink(path("s").c_str(), path("link").c_str()), 0);
    ASSERT_EQ(::mkdir(path("folder").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(m_dir.c_str(), path("folder/up").c_str()), 0);
    std::ofstream(m_dir + "/file") << "no socket";
    struct Case
    {
        const char* name;
        const char* why;
    } refused[] = {
        {"link", "a link to the socket"},
        {"folder/up/s", "the socket below a linked folder"},
        {"file", "a regular file"},
    };
    for (const Case& c : refused)
    {
        SCOPED_TRACE(c.why);
        UnixSocket plain;
        // The regular file is left out because plain connect cannot succeed on it either.
        if (std::string(c.name) != "file")
        {
            EXPECT_NO_THROW(plain.connect(path(c.name), Timeout::relative(5)))
                << "connect follows it";
        }
        UnixSocket s;
        try
        {
            (void)s.connectNoFollow(path(c.name), Timeout::relative(5));
            ADD_FAILURE() << "connected";
        }
        catch (const SocketException& e)
        {
            // The exact code separates a refusal of the path from a time-out or a missing file.
            EXPECT_EQ(e.getErrorCode(), ENOTSOCK) << e.getMessage();
        }
        EXPECT_FALSE(s.isConnected());
    }
    // The plain connects to the two linked paths are still queued at the server. They are taken
    // off here, or the accept below would return one of them instead of c's connection.
    while (server.accept(Timeout::relative(0)).isConnected())
    {
    }

    UnixSocket c;
    ino_t seen = 0;
    const struct stat st = c.connectNoFollow(path("s"), Timeout::relative(5),
                                             [&](const struct stat& file) { seen = file.st_ino; });
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The callback and the return value must describe the same file, so the inodes are compared.
    EXPECT_EQ(seen, st.st_ino);
    UnixSocket conn = server.accept(Timeout::relative(5));
    ASSERT_TRUE(conn.isConnected());
    EXPECT_EQ(c.getPeerCredentials().pid, ::getpid());

    UnixSocket refusedByCaller;
    // An exception from the callback reaches the caller unchanged and stops the attempt before the
    // connect, so the server has nothing to accept.
    EXPECT_THROW((void)refusedByCaller.connectNoFollow(path("s"), Timeout::relative(5),
                                                       [](const struct stat&)
                                                       { throw std::runtime_error("not its"); }),
                 std::runtime_error);
    EXPECT_FALSE(server.accept(Timeout::relative(0)).isConnected()) << "refused before connecting";
}

TEST(BaseStreamBuffer, ReadsUntilTheDeviceReportsTheEnd)
{
    Chunks buf;
    std::istream in(&buf);
    // The two parts arrive in separate refills, 3 and 2 characters, and must join without a gap.
    // The extra parentheses keep the line from being parsed as a function declaration.
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "abcde");
}
