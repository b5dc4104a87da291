// Chunk framing against a real cimomd: framing is bounded by the data it
// frames (plus a fixed allowance), so one-byte chunks with long extensions
// are refused after about a MiB on the wire instead of a GiB, the verdict on
// a body does not depend on how its bytes arrive, and root's calls are
// answered on time meanwhile.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "e2e_cimomd_helper.h"
#include "wbem/ClientCIMOMHandle.h"

namespace
{
int framingConnect(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends the pieces in turn until the daemon answers (or all are sent), then
// reads the answer until it closes; sent counts the bytes that went out.
std::string framingExchange(const std::string& path, const std::vector<std::string>& pieces,
                            std::size_t& sent)
{
    sent = 0;
    const int fd = framingConnect(path);
    if (fd < 0) return "<connect failed>";
    for (const std::string& piece : pieces)
    {
        std::size_t at = 0;
        bool answered = false;
        while (at < piece.size() && !answered)
        {
            pollfd p{fd, POLLOUT | POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0) break;
            if ((p.revents & POLLIN) != 0)
            {
                answered = true;
                break;
            }
            const ssize_t n =
                ::send(fd, piece.data() + at, piece.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0 && errno != EAGAIN) answered = true;
            if (n > 0) at += static_cast<std::size_t>(n);
        }
        sent += at;
        if (answered) break;
    }
    std::string got;
    char buf[16384];
    for (;;)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return got;
}

int framingStatus(const std::string& answer)
{
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : -1;
}

const std::string kFramingHead =
    "POST /cimom HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/xml; "
    "charset=utf-8\r\nCIMOperation: MethodCall\r\nCIMMethod: EnumerateClassNames\r\n"
    "CIMObject: root%2Fcimv2\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n";
const std::string kFramingMessage =
    "<?xml version=\"1.0\"?><CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\"><MESSAGE ID=\"70\" "
    "PROTOCOLVERSION=\"1.0\"><SIMPLEREQ><IMETHODCALL NAME=\"EnumerateClassNames\">"
    "<LOCALNAMESPACEPATH><NAMESPACE NAME=\"root\"/><NAMESPACE NAME=\"cimv2\"/>"
    "</LOCALNAMESPACEPATH></IMETHODCALL></SIMPLEREQ></MESSAGE></CIM>";

std::string chunk(const std::string& data, const std::string& extension = "")
{
    char size[32];
    std::snprintf(size, sizeof size, "%zx", data.size());
    return size + extension + "\r\n" + data + "\r\n";
}
}  // namespace

TEST(CimomdChunkFraming, FramingIsBoundedByItsDataHoweverItArrivesAndRootIsServedMeanwhile)
{
    e2e::CimomdProcess daemon;
    daemon.createNameSpace("root/cimv2");
    ASSERT_TRUE(daemon.start()) << daemon.lastError;
    const std::string socket = daemon.socketPath();

    // The message in chunks: three with 1,000-byte extensions, then one-byte
    // ones, then the rest; whole and a chunk to a write, both served.
    std::vector<std::string> chunks{kFramingHead};
    const std::string ext = ";" + std::string(999, 'e');
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) chunks.push_back(chunk(kFramingMessage.substr(at++, 1), ext));
    for (int i = 0; i < 100; ++i) chunks.push_back(chunk(kFramingMessage.substr(at++, 1)));
    chunks.push_back(chunk(kFramingMessage.substr(at)));
    chunks.push_back("0\r\n\r\n");
    std::string whole;
    for (const std::string& c : chunks) whole += c;
    std::size_t sent = 0;
    EXPECT_EQ(framingStatus(framingExchange(socket, {whole}, sent)), 200);
    EXPECT_EQ(framingStatus(framingExchange(socket, chunks, sent)), 200);

    // Root's calls while 4 connections send one-byte chunks with 59-byte
    // extensions (1 GiB of framing for the 16 MiB a body may have).
    std::atomic<bool> attacking{true};
    std::vector<double> calls;
    std::thread timer(
        [&]
        {
            while (attacking)
            {
                const auto started = std::chrono::steady_clock::now();
                try
                {
                    wbem::ClientCIMOMHandle h(("unix:" + socket).c_str());
                    h.getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(60));
                    (void)h.enumClassNamesA("root/cimv2", "");
                    calls.push_back(
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
                            .count());
                }
                catch (const std::exception&)
                {
                    calls.push_back(-1);
                }
            }
        });
    const std::string tiny = chunk("x", ";" + std::string(58, 'e'));
    std::string block;
    for (int i = 0; i < 4096; ++i) block += tiny;  // 4,096 chunks a write
    std::vector<std::string> hostile{kFramingHead};
    for (int i = 0; i < 4096; ++i) hostile.push_back(block);  // 1 GiB if all is taken
    std::vector<std::thread> peers;
    std::vector<std::size_t> sentBy(4, 0);
    std::vector<int> status(4, 0);
    for (int p = 0; p < 4; ++p)
        peers.emplace_back(
            [&, p] { status[p] = framingStatus(framingExchange(socket, hostile, sentBy[p])); });
    for (std::thread& t : peers) t.join();
    attacking = false;
    timer.join();
    for (int p = 0; p < 4; ++p)
    {
        EXPECT_EQ(status[p], 413);
        EXPECT_LT(sentBy[p], std::size_t(16) << 20) << "refused after about a MiB of framing";
    }
    ASSERT_FALSE(calls.empty());
    for (double s : calls)
    {
        EXPECT_GE(s, 0.0);
        EXPECT_LT(s, 5.0);
    }
}
