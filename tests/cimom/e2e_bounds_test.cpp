// cimomd for real under callers that try to end or stall it: embedded
// objects nested in their texts, bodies of 1-byte chunks and of long chunk
// extensions, large bodies that contradict their headers, and slow peers
// filling the socket. Each attack comes from the TCP user and/or a client
// user on the socket; root's plain calls are timed while it lasts (printed
// as "[timing]" lines) and must stay answered, within a generous bound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CimomTestUtil.h"
#include "TestSchema.h"
#include "e2e_cimomd_helper.h"
#include "wbem/ClientCIMOMHandle.h"

using namespace wbem;

namespace
{

using Clock = std::chrono::steady_clock;

// The TCP user of CimomdProcess::openToOthers, as HTTP Basic credentials.
const char* const kTCPAuth = "Authorization: Basic dG9vbHM6VG9vbHMtcGFzczE=\r\n";

int connectBoundsPeer(bool tcp, int port, const std::string& path)
{
    const int fd = ::socket(tcp ? AF_INET : AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int rc = -1;
    if (tcp)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    else
    {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads what comes on FD until the peer closes or 60 s pass.
std::string readBoundsAnswer(int fd, std::string got = {})
{
    char buf[16384];
    for (;;)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// Sends the pieces one after another (stopping when an answer arrives or
// the peer goes) and returns the answer.
std::string sendBoundsPieces(int fd, const std::function<bool(std::string&)>& nextPiece)
{
    std::string piece;
    while (nextPiece(piece))
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) break;  // answered already
        std::size_t sent = 0;
        while (sent < piece.size())
        {
            pollfd w{fd, POLLOUT | POLLIN, 0};
            if (::poll(&w, 1, 60000) <= 0 || (w.revents & POLLIN) != 0) return readBoundsAnswer(fd);
            const ssize_t n =
                ::send(fd, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EAGAIN) continue;
            if (n <= 0) return readBoundsAnswer(fd);
            sent += static_cast<std::size_t>(n);
        }
    }
    return readBoundsAnswer(fd);
}

// One whole request on a new connection; its answer.
std::string boundsExchange(bool tcp, int port, const std::string& path, const std::string& bytes)
{
    const int fd = connectBoundsPeer(tcp, port, path);
    if (fd < 0) return "<connect failed>";
    bool sent = false;
    const std::string answer = sendBoundsPieces(fd,
                                                [&](std::string& piece)
                                                {
                                                    if (sent) return false;
                                                    piece = bytes;
                                                    sent = true;
                                                    return true;
                                                });
    ::close(fd);
    return answer;
}

// The head of a CIM operation request; LENGTH < 0: chunked.
std::string operationHead(bool tcp, const std::string& method, const std::string& object,
                          long length)
{
    std::string h =
        "POST /cimom HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/xml; "
        "charset=utf-8\r\nCIMOperation: MethodCall\r\nCIMMethod: " +
        method + "\r\nCIMObject: " + object + "\r\nConnection: close\r\n";
    if (tcp) h += kTCPAuth;
    h += length < 0 ? std::string("Transfer-Encoding: chunked\r\n")
                    : "Content-Length: " + std::to_string(length) + "\r\n";
    return h + "\r\n";
}

std::string messageOf(const std::string& simpleReq)
{
    return "<?xml version=\"1.0\"?><CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\"><MESSAGE "
           "ID=\"55\" PROTOCOLVERSION=\"1.0\"><SIMPLEREQ>" +
           simpleReq + "</SIMPLEREQ></MESSAGE></CIM>";
}

std::string intrinsicCall(const std::string& name, const std::string& params)
{
    return "<IMETHODCALL NAME=\"" + name +
           "\"><LOCALNAMESPACEPATH><NAMESPACE NAME=\"root\"/><NAMESPACE "
           "NAME=\"cimv2\"/></LOCALNAMESPACEPATH>" +
           params + "</IMETHODCALL>";
}

// Instances embedded in one another: TEXTS texts in CDATA, each holding
// PERTEXT instances as elements (4 XML levels each).
std::string embeddedInTexts(int texts, int perText, bool cdata)
{
    auto property = [](const std::string& value)
    {
        return "<PROPERTY NAME=\"E\" TYPE=\"string\" EmbeddedObject=\"instance\"><VALUE>" + value +
               "</VALUE></PROPERTY>";
    };
    auto hold = [cdata](const std::string& xml)
    {
        std::string out = cdata ? "<![CDATA[" : "";
        for (std::size_t i = 0; i < xml.size(); ++i)
        {
            if (cdata && xml.compare(i, 3, "]]>") == 0)
            {
                out += "]]]]><![CDATA[>";
                i += 2;
            }
            else if (!cdata && xml[i] == '<')
                out += "&lt;";
            else if (!cdata && xml[i] == '&')
                out += "&amp;";
            else
                out += xml[i];
        }
        return cdata ? out + "]]>" : out;
    };
    std::string text;
    for (int t = 0; t < texts; ++t)
    {
        std::string instance = "<INSTANCE CLASSNAME=\"Test_Base\">" +
                               (t == 0 ? std::string() : property(hold(text))) + "</INSTANCE>";
        for (int k = 1; k < perText; ++k)
            instance = "<INSTANCE CLASSNAME=\"Test_Base\">" + property(instance) + "</INSTANCE>";
        text = instance;
    }
    return text;
}

// Under AddressSanitizer freed memory stays in its quarantine: the resident
// size says nothing of what the daemon holds.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kResidentSizeTells = false;
#else
constexpr bool kResidentSizeTells = true;
#endif

long peakKiBOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

int statusOfAnswer(const std::string& raw)
{
    if (raw.size() < 12 || raw.rfind("HTTP/1.", 0) != 0) return -1;
    return std::atoi(raw.substr(9, 3).c_str());
}

struct Timing
{
    double baseline = 0;  // median before the attack, s
    double median = 0;    // while it lasts
    double max = 0;
    std::size_t calls = 0;
    std::size_t failed = 0;
};

double medianOf(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

class CimomdBounds : public ::testing::Test
{
protected:
    e2e::CimomdProcess daemon;
    std::string tcpUrl;
    std::string socketUrl;
    int port = -1;

    void SetUp() override
    {
        if (e2e::cimomdBinary().empty()) GTEST_SKIP() << "cimomd is not built";
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
        tcpUrl = daemon.openToOthers();
        port = std::stoi(tcpUrl.substr(tcpUrl.rfind(':') + 1));
        socketUrl = "unix:" + daemon.socketPath();
        daemon.config["cimomd.client_user_rights"] = "read:root/cimv2";
        daemon.createNameSpace("root/cimv2");
    }
    void start()
    {
        ASSERT_TRUE(daemon.start()) << daemon.lastError;
        daemon.letOthersIn();
    }
    // One of root's plain calls on a new connection: its time in s, or -1
    // when it failed.
    double rootCall() const
    {
        const auto started = Clock::now();
        try
        {
            ClientCIMOMHandle h(socketUrl.c_str());
            h.getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(60));
            (void)h.enumClassNamesA("root/cimv2", "");
        }
        catch (const std::exception&)
        {
            return -1;
        }
        return std::chrono::duration<double>(Clock::now() - started).count();
    }
    // One of root's method calls (Test_Calculator.Add) on a new connection:
    // its time in s, or -1 when it failed.
    double rootMethodCall() const
    {
        const auto started = Clock::now();
        try
        {
            ClientCIMOMHandle h(socketUrl.c_str());
            h.getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(60));
            CIMParamValueArray out;
            (void)h.invokeMethod(
                "root/cimv2", CIMObjectPath("Test_Calculator", "root/cimv2"), "Add",
                {CIMParamValue("A", CIMValue(UInt32(1))), CIMParamValue("B", CIMValue(UInt32(2)))},
                out);
        }
        catch (const std::exception&)
        {
            return -1;
        }
        return std::chrono::duration<double>(Clock::now() - started).count();
    }
    // Root's calls (CALL, else rootCall) timed before, then while ATTACK runs
    // on THREADS threads (each told its number); printed for the record.
    Timing timeCallsDuring(const char* what, int threads, const std::function<void(int)>& attack,
                           std::function<double()> call = {})
    {
        if (!call) call = [this] { return rootCall(); };
        Timing t;
        std::vector<double> before;
        for (int i = 0; i < 15; ++i) before.push_back(std::max(0.0, call()));
        t.baseline = medianOf(before);
        std::atomic<int> running{threads};
        std::vector<std::thread> attackers;
        attackers.reserve(static_cast<std::size_t>(threads));
        for (int i = 0; i < threads; ++i)
            attackers.emplace_back(
                [&, i]
                {
                    attack(i);
                    --running;
                });
        std::vector<double> during;
        while (running > 0 || during.size() < 10)
        {
            const double s = call();
            if (s < 0) ++t.failed;
            during.push_back(std::max(0.0, s));
            // About 50 calls a second while the attack lasts.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (auto& a : attackers) a.join();
        t.median = medianOf(during);
        t.max = *std::max_element(during.begin(), during.end());
        t.calls = during.size();
        std::cout << "[timing] " << what << ": root's calls before: median " << t.baseline
                  << " s; during: median " << t.median << " s, max " << t.max << " s, " << t.calls
                  << " calls, " << t.failed << " failed" << std::endl;
        return t;
    }
    void expectServed(const Timing& t) const
    {
        EXPECT_EQ(t.failed, 0u);
        // Generous: the machine may be loaded; the bar for the record is 3x.
        EXPECT_LT(t.median, 10 * t.baseline + 0.5);
        EXPECT_TRUE(daemon.running());
        EXPECT_GE(rootCall(), 0) << "the daemon answers afterwards";
    }
};

}  // namespace

// Instances embedded in texts within texts (each text 80 levels deep as
// elements, 5,600 levels in all): every caller gets its answer (the TCP user
// and the client user, whose headers name a read, their header mismatch;
// root its error), and the daemon lives on.
TEST_F(CimomdBounds, EmbeddedObjectsNestedInTheirTextsGetAnErrorAndTheDaemonLives)
{
    start();
    const std::string create = messageOf(intrinsicCall(
        "CreateInstance",
        "<IPARAMVALUE NAME=\"NewInstance\">" + embeddedInTexts(70, 20, true) + "</IPARAMVALUE>"));
    const std::string escaped = messageOf(intrinsicCall(
        "CreateInstance",
        "<IPARAMVALUE NAME=\"NewInstance\">" + embeddedInTexts(4, 20, false) + "</IPARAMVALUE>"));
    for (const std::string* body : {&create, &escaped})
    {
        const std::string answer =
            boundsExchange(false, port, daemon.socketPath(),
                           operationHead(false, "CreateInstance", "root%2Fcimv2",
                                         static_cast<long>(body->size())) +
                               *body);
        EXPECT_EQ(statusOfAnswer(answer), 400) << answer.substr(0, 300);
        EXPECT_NE(answer.find("request-not-valid"), std::string::npos) << answer.substr(0, 300);
        ASSERT_TRUE(daemon.running());
    }
    std::mutex mutex;
    std::vector<std::string> answers;
    const Timing t =
        timeCallsDuring("embedded objects in texts (4 senders, TCP user and client user)", 4,
                        [&](int i)
                        {
                            const bool tcp = i % 2 == 0;
                            auto send = [&]
                            {
                                std::string got;
                                for (int n = 0; n < 10; ++n)
                                    got += std::to_string(statusOfAnswer(boundsExchange(
                                               tcp, port, daemon.socketPath(),
                                               operationHead(tcp, "GetInstance", "root%2Fcimv2",
                                                             static_cast<long>(create.size())) +
                                                   create))) +
                                           " ";
                                return got;
                            };
                            const std::string got = tcp ? send() : e2e::asUser(65534, 65534, send);
                            std::lock_guard<std::mutex> lock(mutex);
                            answers.push_back(got);
                        });
    for (const std::string& a : answers) EXPECT_EQ(a, "400 400 400 400 400 400 400 400 400 400 ");
    expectServed(t);
    EXPECT_NE(daemon.logText().find("CIMMethod GetInstance but the body calls CreateInstance"),
              std::string::npos);
}

// Chunked bodies: 16 TCP connections sending 1-byte chunks as fast as they
// can leave root's calls fast (each byte is read once); a body of long chunk
// extensions is refused with 413 long before its bytes cost memory.
TEST_F(CimomdBounds, OneByteChunksAndLongChunkExtensionsCostTheDaemonLittle)
{
    start();
    const Timing t = timeCallsDuring(
        "16 TCP connections of 1-byte chunks", 16,
        [&](int)
        {
            const int fd = connectBoundsPeer(true, port, daemon.socketPath());
            if (fd < 0) return;
            int chunks = 0;
            const std::string answer = sendBoundsPieces(
                fd,
                [&](std::string& piece)
                {
                    if (chunks == 0)
                        piece = operationHead(true, "EnumerateClassNames", "root%2Fcimv2", -1);
                    else if (chunks <= 20000)
                        piece = "1\r\nx\r\n";
                    else if (chunks == 20001)
                        piece = "0\r\n\r\n";
                    else
                        return false;
                    ++chunks;
                    return true;
                });
            ::close(fd);
            EXPECT_EQ(statusOfAnswer(answer), 400) << answer.substr(0, 200);
        });
    expectServed(t);

    const long before = peakKiBOf(daemon.pid());
    const int fd = connectBoundsPeer(true, port, daemon.socketPath());
    ASSERT_GE(fd, 0);
    const std::string extension = "1;" + std::string(1000, 'e') + "\r\nx\r\n";
    int chunks = 0;
    const std::string answer = sendBoundsPieces(
        fd,
        [&](std::string& piece)
        {
            if (chunks == 0)
                piece = operationHead(true, "EnumerateClassNames", "root%2Fcimv2", -1);
            else if (chunks <= 64 * 1024)  // 64 MiB on the wire for 64 KiB of data
                piece = extension;
            else
                return false;
            ++chunks;
            return true;
        });
    ::close(fd);
    EXPECT_EQ(statusOfAnswer(answer), 413) << answer.substr(0, 200);
    EXPECT_LT(chunks, 4096) << "refused within the first few chunks";
    EXPECT_LT(peakKiBOf(daemon.pid()) - before, 16L * 1024);
    EXPECT_GE(rootCall(), 0);
}

// A body that contradicts its headers is read no further than the element
// that does: a read named in CIMMethod over a CreateInstance, or a
// namespace other than CIMObject's, is answered header-mismatch even with
// the rest of the text broken, and 8 TCP connections sending 15 MiB such
// bodies leave root's calls fast and the daemon's memory within the TCP
// user's shares of the read and decoding budgets.
TEST_F(CimomdBounds, BodiesThatContradictTheirHeadersAreReadNoFurther)
{
    start();
    // The reader parses the text 64 KiB at a time: the break comes later.
    const std::string broken =
        "<INSTANCE CLASSNAME=\"Test_Base\"><PROPERTY NAME=\"Id\" "
        "TYPE=\"string\"><VALUE>" +
        std::string(std::size_t{256} * 1024, 'x') + "</VALUE <<<";
    const std::string create =
        "<?xml version=\"1.0\"?><CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\"><MESSAGE ID=\"55\" "
        "PROTOCOLVERSION=\"1.0\"><SIMPLEREQ><IMETHODCALL NAME=\"CreateInstance\">"
        "<LOCALNAMESPACEPATH><NAMESPACE NAME=\"root\"/><NAMESPACE NAME=\"cimv2\"/>"
        "</LOCALNAMESPACEPATH><IPARAMVALUE NAME=\"NewInstance\">" +
        broken;
    const std::string otherNs =
        "<?xml version=\"1.0\"?><CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\"><MESSAGE ID=\"55\" "
        "PROTOCOLVERSION=\"1.0\"><SIMPLEREQ><IMETHODCALL NAME=\"EnumerateClassNames\">"
        "<LOCALNAMESPACEPATH><NAMESPACE NAME=\"kovo\"/><NAMESPACE NAME=\"policy\"/>"
        "</LOCALNAMESPACEPATH><IPARAMVALUE NAME=\"ClassName\">" +
        broken;  // (a class name does not hold an instance: never read)
    for (const bool tcp : {true, false})
    {
        SCOPED_TRACE(tcp ? "the TCP user" : "a client user on the socket");
        for (const auto& [method, body] :
             {std::pair<std::string, const std::string*>{"GetInstance", &create},
              {"EnumerateClassNames", &otherNs}})
        {
            SCOPED_TRACE(method);
            auto send = [&, &method = method, &body = body]
            {
                return boundsExchange(
                    tcp, port, daemon.socketPath(),
                    operationHead(tcp, method, "root%2Fcimv2", static_cast<long>(body->size())) +
                        *body);
            };
            const std::string answer = tcp ? send() : e2e::asUser(65534, 65534, send);
            EXPECT_EQ(statusOfAnswer(answer), 400) << answer.substr(0, 300);
            EXPECT_NE(answer.find("CIMError: header-mismatch"), std::string::npos)
                << answer.substr(0, 300);
        }
    }

    const std::string big = messageOf(intrinsicCall(
        "CreateInstance",
        "<IPARAMVALUE NAME=\"NewInstance\"><INSTANCE CLASSNAME=\"Test_Base\"><PROPERTY "
        "NAME=\"Id\" TYPE=\"string\"><VALUE>" +
            std::string(std::size_t{15} * 1024 * 1024, 'x') +
            "</VALUE></PROPERTY></INSTANCE></IPARAMVALUE>"));
    const long before = peakKiBOf(daemon.pid());
    std::atomic<int> mismatches{0};
    const Timing t =
        timeCallsDuring("8 TCP connections of 2 x 15 MiB bodies that contradict their headers", 8,
                        [&](int)
                        {
                            for (int n = 0; n < 2; ++n)
                            {
                                const std::string answer = boundsExchange(
                                    true, port, daemon.socketPath(),
                                    operationHead(true, "EnumerateClassNames", "root%2Fcimv2",
                                                  static_cast<long>(big.size())) +
                                        big);
                                if (answer.find("CIMError: header-mismatch") != std::string::npos)
                                    ++mismatches;
                            }
                        });
    EXPECT_EQ(mismatches.load(), 16);
    expectServed(t);
    const long after = peakKiBOf(daemon.pid());
    std::cout << "[memory] peak of cimomd before " << before << " KiB, after " << after << " KiB"
              << std::endl;
    // The TCP user holds at most a third of the read budget (16.1 MiB) and
    // half of the decoding budget (24 MiB); the rest of its bodies wait
    // unread (each read whole, they took 120 MB).
    if (kResidentSizeTells)
    {
        EXPECT_LT(after - before, 64L * 1024) << "KiB more at the peak";
    }

    // The same from a client user on the socket: its class holds at most two
    // thirds of the read budget (32.25 MiB) and the decoding budget (48 MiB)
    // is the socket's; within both, and root's calls still served.
    {
        std::ofstream("/proc/" + std::to_string(daemon.pid()) + "/clear_refs") << "5";  // peak anew
    }
    const long beforeSocket = peakKiBOf(daemon.pid());
    std::atomic<int> socketMismatches{0};
    const Timing s = timeCallsDuring(
        "8 connections of a client user of 2 x 15 MiB bodies that contradict their headers", 8,
        [&](int)
        {
            const std::string got = e2e::asUser(
                65534, 65534,
                [&]
                {
                    std::string statuses;
                    for (int n = 0; n < 2; ++n)
                        statuses += std::to_string(statusOfAnswer(boundsExchange(
                                        false, port, daemon.socketPath(),
                                        operationHead(false, "EnumerateClassNames", "root%2Fcimv2",
                                                      static_cast<long>(big.size())) +
                                            big))) +
                                    " ";
                    return statuses;
                });
            if (got == "400 400 ") socketMismatches += 2;
        });
    EXPECT_EQ(socketMismatches.load(), 16);
    expectServed(s);
    const long afterSocket = peakKiBOf(daemon.pid());
    std::cout << "[memory] peak of cimomd before " << beforeSocket << " KiB, after " << afterSocket
              << " KiB" << std::endl;
    if (kResidentSizeTells)
    {
        EXPECT_LT(afterSocket - beforeSocket, 96L * 1024) << "KiB more at the peak";
    }
}

// 80 connections of a client user, each trickling an 8 MiB request, fill
// the socket's 64 places: each of root's calls on a new connection is still
// served (the connection trickling longest gives way).
TEST_F(CimomdBounds, SlowPeersOnTheSocketCannotKeepACallerOut)
{
    start();
    const std::string stopFile = daemon.root() + "/stop-trickle";
    const std::string head =
        operationHead(false, "EnumerateInstances", "root%2Fcimv2", 8L * 1024 * 1024);
    std::atomic<bool> done{false};
    std::string trickled;
    std::thread attack(
        [&]
        {
            trickled = e2e::asUser(
                65534, 65534,
                [&]
                {
                    std::vector<int> fds;
                    for (int i = 0; i < 80; ++i)
                    {
                        const int fd = connectBoundsPeer(false, 0, daemon.socketPath());
                        if (fd < 0) continue;
                        (void)!::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
                        fds.push_back(fd);
                    }
                    const std::string piece(320, 'x');  // 16 KiB/s a connection
                    const auto until = Clock::now() + std::chrono::seconds(50);
                    while (::access(stopFile.c_str(), F_OK) != 0 && Clock::now() < until)
                    {
                        for (const int fd : fds)
                            (void)!::send(fd, piece.data(), piece.size(),
                                          MSG_NOSIGNAL | MSG_DONTWAIT);
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                    for (const int fd : fds) ::close(fd);
                    return std::to_string(fds.size());
                });
            done = true;
        });
    // The socket is full once the daemon says so.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (daemon.logText().find("connection limit of 64 reached on the unix socket") ==
               std::string::npos &&
           Clock::now() < deadline && !done)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<double> times;
    int failed = 0;
    for (int i = 0; i < 12; ++i)
    {
        const double s = rootCall();
        if (s < 0) ++failed;
        times.push_back(std::max(0.0, s));
    }
    {
        std::ofstream(stopFile) << "stop";
    }
    attack.join();
    std::cout << "[timing] 80 trickling connections on the socket: 12 calls, median "
              << medianOf(times) << " s, max " << *std::max_element(times.begin(), times.end())
              << " s, " << failed << " failed" << std::endl;
    EXPECT_EQ(trickled, "80");
    EXPECT_EQ(failed, 0) << "a caller who sends its request at once is served";
    EXPECT_NE(daemon.logText().find("reached on the unix socket; closing the connection from"),
              std::string::npos);
    EXPECT_TRUE(daemon.running());
}

// The client user calls methods from 8 threads for 30 s and hangs up on
// each after 300 ms: half of them wait until cancelled, half never take
// their cancel (left running, up to the client user's bound). Root's
// method calls, on the socket's and the engine's workers kept for root, all
// answer, and none is refused for the calls the client user left.
TEST_F(CimomdBounds, ACallerThatHangsUpFromEightThreadsKeepsNoneOfRootsCallsOut)
{
    daemon.config["cimomd.client_user_rights"] =
        "read:root/cimv2 invoke:root/cimv2:Test_Calculator";
    start();
    {
        ClientCIMOMHandle h(socketUrl.c_str());
        cimomtest::installTestSchema(h, "root/cimv2");
    }
    const std::string fifo = daemon.root() + "/hang.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(fifo.c_str(), 0666), 0);
    const auto end = Clock::now() + std::chrono::seconds(30);
    std::atomic<int> attempts{0};
    const Timing t = timeCallsDuring(
        "8 threads of the client user calling and hanging up after 300 ms", 8,
        [&](int i)
        {
            (void)e2e::asUser(
                65534, 65534,
                [&]
                {
                    while (Clock::now() < end)
                    {
                        ++attempts;
                        try
                        {
                            ClientCIMOMHandle h(socketUrl.c_str());
                            h.getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(0.3));
                            CIMParamValueArray out;
                            CIMParamValueArray in;
                            if (i % 2 == 0)
                                in.push_back(CIMParamValue("Fifo", CIMValue(String(fifo.c_str()))));
                            (void)h.invokeMethod("root/cimv2",
                                                 CIMObjectPath("Test_Calculator", "root/cimv2"),
                                                 i % 2 == 0 ? "Hang" : "Sleep", in, out);
                        }
                        catch (const std::exception&)
                        {
                        }
                    }
                    return std::string();
                });
        },
        [this] { return rootMethodCall(); });
    EXPECT_EQ(t.failed, 0u) << daemon.logText().substr(0, 20000);
    EXPECT_GT(attempts.load(), 80);
    EXPECT_NE(daemon.logText().find("calls of test_calculator.hang by unix uid 65534 are still "
                                    "running after their clients went"),
              std::string::npos);
    EXPECT_GE(rootMethodCall(), 0) << "the daemon answers afterwards";
    // Lets the hanging calls end, so that the daemon stops at once.
    for (int fd = -1; (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0;) ::close(fd);
}

namespace
{

// The CPU time PID has spent (user and system), in s; -1 when unknown.
double cpuSecondsOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) return -1;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    // After the name: state is field 3; utime and stime are 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i)
    {
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

// A request of the TCP user whose CIM start tag holds 150,000 attributes
// (a worker's minute in the parser's duplicate check) is refused before it
// is parsed, whatever declaration comes first: a document type declaration
// whose literal holds '[' (which once hid the rest of the text from the
// bound), an internal subset, the same in UTF-16.
TEST_F(CimomdBounds, ADeclarationBeforeTheDocumentHidesNoStartTagFromItsBound)
{
    start();
    std::string attributes;
    for (int i = 0; i < 150000; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
    const std::string body = "<CIM" + attributes +
                             " CIMVERSION=\"2.0\" DTDVERSION=\"2.0\"><MESSAGE ID=\"55\" "
                             "PROTOCOLVERSION=\"1.0\"><SIMPLEREQ>" +
                             intrinsicCall("EnumerateClassNames", "") +
                             "</SIMPLEREQ></MESSAGE></CIM>";
    const auto utf16 = [](const std::string& s)
    {
        std::string out = "\xFF\xFE";
        for (const char c : s) out += std::string{c, '\0'};
        return out;
    };
    const std::string doctype = "<!DOCTYPE CIM SYSTEM \"[\">";
    const std::string subset = "<!DOCTYPE CIM [<!-- ]> --><!NOTATION n SYSTEM \"]>\"><?pi ]> ?>]>";
    const struct
    {
        std::string text;
        const char* why;
    } cases[] = {
        {doctype + body, "a '[' in a system literal"},
        {subset + body, "an internal subset"},
        {utf16(doctype + body), "a '[' in a system literal, in UTF-16"},
    };
    const double cpuBefore = cpuSecondsOf(daemon.pid());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        const std::string answer =
            boundsExchange(true, port, daemon.socketPath(),
                           operationHead(true, "EnumerateClassNames", "root%2Fcimv2",
                                         static_cast<long>(c.text.size())) +
                               c.text);
        EXPECT_EQ(statusOfAnswer(answer), 400) << answer.substr(0, 300);
        EXPECT_NE(answer.find("request-not-well-formed"), std::string::npos)
            << answer.substr(0, 300);
        ASSERT_TRUE(daemon.running());
    }
    const double cpu = cpuSecondsOf(daemon.pid()) - cpuBefore;
    std::cout << "[cost] three refused requests of 150,000 attributes: " << cpu
              << " s of cimomd's CPU" << std::endl;
    // Each took 56 s of a worker when the declaration hid the tag.
    EXPECT_LT(cpu, 10.0);
    EXPECT_NE(daemon.logText().find("more than 256 attributes"), std::string::npos);
    EXPECT_GE(rootCall(), 0) << "the daemon answers afterwards";
}
