// How many slow clients (each sending its request a byte a second) it takes
// to keep a normal request out of cimomd, on its TCP port and on its unix
// socket, with the configuration's defaults (cimomd.max_tcp_connections,
// cimomd.max_connections). Reports, for each side, the number of slow
// clients holding a place when the first normal request was refused, and
// whether the other side still answered then.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "base/ServerSocket.h"
#include "base/Socket.h"
#include "base/UnixSocket.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "wbem/ClientCIMOMHandle.h"

using namespace wbem;

namespace
{

const char* kUser = "bench";
const char* kPassword = "bench-pass";

struct Daemon
{
    testsupport::TempDir root{"wexcm-slow"};
    std::string socket = root.file("cimomd.socket");
    int port = 0;
    pid_t pid = -1;

    Daemon()
    {
        {
            base::ServerSocket probe(base::SocketAddress::getByName("127.0.0.1", 0));
            port = probe.getLocalAddress().getPort();
        }
        const std::string conf = root.write(
            "cimomd.conf",
            "cimomd.socket_path = " + socket + "\ncimomd.repository = " +
                root.file("repository.db") + "\ncimomd.pid_file = " + root.file("cimomd.pid") +
                "\ncimomd.client_users = root\n" + "cimomd.http_port = " + std::to_string(port) +
                "\ncimomd.http_user = " + kUser + "\ncimomd.http_password = " + kPassword +
                "\nlog.main.type = null\n");
        const std::string program = testsupport::testPath("CIMOM_CIMOMD");
        pid = ::fork();
        if (pid == 0)
        {
            ::execl(program.c_str(), "cimomd", "-f", "-c", conf.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 1000 && ::access(socket.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Daemon()
    {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    // normal: an ordinary request on the TCP port (or the unix socket) is
    // answered, at the latest on its third try 50 ms apart (the server may
    // not have seen the previous try's connection close yet).
    bool normal(bool onUnix) const
    {
        for (int i = 0; i < 3; ++i)
        {
            if (tryOnce(onUnix)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool tryOnce(bool onUnix) const
    {
        const std::string url = onUnix ? "unix:" + socket
                                       : "http://" + std::string(kUser) + ":" + kPassword +
                                             "@127.0.0.1:" + std::to_string(port);
        try
        {
            ClientCIMOMHandle h(url.c_str());
            h.getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(5));
            (void)h.enumClassNamesA("root/slow", "");
            return true;
        }
        catch (const CIMException& e)
        {
            return e.getErrNo() != CIMException::FAILED;  // a CIM answer is an answer
        }
    }
};

// A client that sends "POST / HTTP/1.1..." a byte a second until stopped.
class Slow
{
public:
    Slow(const Daemon& d, bool onUnix, std::atomic<bool>& stop) : m_stop(stop)
    {
        if (onUnix)
            m_unix.connect(d.socket.c_str());
        else
            m_tcp.connect(
                base::SocketAddress::getByName("127.0.0.1", static_cast<base::UInt16>(d.port)));
        m_io = onUnix ? static_cast<base::IOIFC*>(&m_unix) : &m_tcp;
        m_thread = std::thread(
            [this]
            {
                const std::string rq = "POST /cimom HTTP/1.1\r\nHost: localhost\r\n";
                try
                {
                    for (std::size_t i = 0; i < rq.size() && !m_stop; ++i)
                    {
                        m_io->write(&rq[i], 1);
                        for (int t = 0; t < 10 && !m_stop; ++t)
                            std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                }
                catch (const base::SocketException&)
                {
                }
            });
    }
    ~Slow() { m_thread.join(); }
    // refused: the server answered (503) or closed; the client holds no place.
    bool refused()
    {
        return m_io == &m_tcp ? m_tcp.waitForInput(base::Timeout::relative(0))
                              : m_unix.waitForInput(base::Timeout::relative(0));
    }
    Slow(const Slow&) = delete;
    Slow& operator=(const Slow&) = delete;

private:
    std::atomic<bool>& m_stop;
    base::UnixSocket m_unix;
    base::Socket m_tcp;
    base::IOIFC* m_io = nullptr;
    std::thread m_thread;
};

void slowClients(benchmark::State& state, bool onUnix)
{
    Daemon d;
    int blockedAt = -1;
    bool otherSide = false;
    for (auto _ : state)
    {
        std::atomic<bool> stop{false};
        std::vector<std::unique_ptr<Slow>> slow;
        for (int k = 1; k <= 200 && blockedAt < 0; ++k)
        {
            slow.push_back(std::make_unique<Slow>(d, onUnix, stop));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!d.normal(onUnix))
            {
                // Those refused themselves (a normal try held a place just
                // then) do not count.
                blockedAt = 0;
                for (auto& s : slow) blockedAt += s->refused() ? 0 : 1;
                otherSide = d.normal(!onUnix);
            }
        }
        stop = true;
        slow.clear();
    }
    state.counters["slow_clients_to_block"] = blockedAt;
    state.counters["other_side_served"] = otherSide ? 1 : 0;
}

void BM_SlowClientsOnTCP(benchmark::State& state) { slowClients(state, false); }
BENCHMARK(BM_SlowClientsOnTCP)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SlowClientsOnUnixSocket(benchmark::State& state) { slowClients(state, true); }
BENCHMARK(BM_SlowClientsOnUnixSocket)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
