// HTTPServer.cpp - HTTP/1.1 server: one event loop reads requests, a bounded
// pool of workers answers them; see HTTPServer.h.
#include "wbem/HTTPServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/AutoDescriptor.h"
#include "base/Clock.h"
#include "base/Logger.h"
#include "base/Platform.h"
#include "base/Runnable.h"
#include "base/SelectEngine.h"
#include "base/ServerSocket.h"
#include "base/Socket.h"
#include "base/ThreadPool.h"
#include "base/UnixSocket.h"
#include "wbem/LogRateLimiter.h"

namespace wbem
{

BASE_DEFINE_EXCEPTION(HTTPServer);

HTTPResponder::~HTTPResponder() = default;

namespace
{

// Deadlines bound real waits (the select engine's): the machine's monotonic
// clock (base::systemClock()), whatever clock a test installs.
using Clock = std::chrono::steady_clock;

// One accepted connection. It lives in the event loop while it waits for a
// request and in a worker while the request is answered, never in both.
struct Connection
{
    Connection(std::unique_ptr<base::UnixSocket> u, std::unique_ptr<base::Socket> t,
               const HTTPLimits& limits)
        : unixSocket(std::move(u)), tcpSocket(std::move(t)), reader(limits)
    {
        if (unixSocket)
        {
            io = unixSocket.get();
            fd = unixSocket->getfd();
        }
        else
        {
            io = tcpSocket.get();
            fd = tcpSocket->getfd();
        }
    }
    ~Connection()
    {
        giveBack();
        if (counter != nullptr) --*counter;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void setTimeouts(double readSeconds, double writeSeconds)
    {
        if (unixSocket)
        {
            unixSocket->setReadTimeout(base::Timeout::relative(readSeconds));
            unixSocket->setWriteTimeout(base::Timeout::relative(writeSeconds));
        }
        else
        {
            tcpSocket->setReadTimeout(base::Timeout::relative(readSeconds));
            tcpSocket->setWriteTimeout(base::Timeout::relative(writeSeconds));
        }
    }
    // charge: holds TARGET bytes of the read budget in all; false when
    // they do not fit now (nothing more taken).
    bool charge(std::size_t target)
    {
        if (!budget || target <= charged) return true;
        if (!budget->tryTake(target - charged, budgetClass)) return false;
        charged = target;
        return true;
    }
    // keepOnly: gives back what is held beyond TARGET bytes.
    void keepOnly(std::size_t target)
    {
        if (!budget || charged <= target) return;
        budget->give(charged - target, budgetClass);
        charged = target;
        if (roomFreed) roomFreed();
    }
    // giveBack: the bytes held of the read budget go back to it, and the
    // loop is told when a connection waits for room.
    void giveBack()
    {
        if (!budget || charged == 0) return;
        budget->give(charged, budgetClass);
        charged = 0;
        if (roomFreed) roomFreed();
    }
    std::string who() const
    {
        return peer.isUnix ? "uid " + std::to_string(peer.uid) + " pid " + std::to_string(peer.pid)
                           : peer.address;
    }

    std::unique_ptr<base::UnixSocket> unixSocket;
    std::unique_ptr<base::Socket> tcpSocket;
    base::IOIFC* io = nullptr;
    int fd = -1;
    PeerInfo peer;
    HTTPRequestReader reader;
    bool inRequest = false;               // bytes of a request have arrived
    Clock::time_point requestStart;       // its first byte
    Clock::time_point idleSince;          // accepted or last answer sent
    Clock::time_point acceptedAt;         // the oldest unproven one is evicted first
    bool headAdmitted = false;            // the pending request's head passed admitRequest
    bool proven = false;                  // a request of it was admitted (TCP eviction)
    bool served = false;                  // a request of it was answered
    bool closing = false;                 // answered and shut: what comes is thrown away
    Clock::time_point closeBy;            // when closing: the end of the linger
    std::size_t drained = 0;              // when closing: bytes thrown away
    std::optional<HTTPResponse> refusal;  // a worker refused the next request
    std::atomic<std::size_t>* counter = nullptr;
    std::shared_ptr<ByteBudget> budget;  // the read budget (null: none)
    std::size_t budgetClass = 0;
    std::size_t charged = 0;          // bytes of it this connection holds
    bool stalled = false;             // waits for room: not polled for input
    std::size_t stallTarget = 0;      // what it waits to hold
    std::function<void()> roomFreed;  // wakes the loop for the stalled ones
};
using ConnectionRef = std::shared_ptr<Connection>;

double seconds(std::chrono::milliseconds ms) { return static_cast<double>(ms.count()) / 1000.0; }

// What a closing connection may still send before it is cut off: a caller
// whose refused body is within it reads the answer.
constexpr std::size_t kMaxDrainBytes = std::size_t{2} * 1024 * 1024;
// The longest line a peer can cause (its own text is cut there).
constexpr std::size_t kMaxRefusalLine = 300;

// Connections waiting to be accepted: peers that connect again at once
// after each eviction fill a short queue between two rounds of the loop, and
// a caller who connects then is refused (EAGAIN) before it is seen.
constexpr int kListenBacklog = 1024;

// The processes whose open files include a TCP socket listening on PORT
// (of any local address), from /proc: the tables of listening sockets and
// every thread's descriptors (a process whose first thread has ended keeps
// its files through the others). Empty when none is found or /proc cannot
// tell (another user's descriptors).
std::set<long> listenersOfPort(int port)
{
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
    {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the header
        while (std::getline(in, line))
        {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeouts,
                inode;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >>
                  uid >> timeouts >> inode))
                continue;
            const auto colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
            if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) inodes.insert(inode);
        }
    }
    std::set<long> pids;
    if (inodes.empty()) return pids;
    std::error_code ec;
    for (const auto& proc : std::filesystem::directory_iterator("/proc", ec))
    {
        const std::string name = proc.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::error_code taskEc;
        for (const auto& task : std::filesystem::directory_iterator(proc.path() / "task", taskEc))
        {
            std::error_code fdEc;
            for (const auto& fd : std::filesystem::directory_iterator(task.path() / "fd", fdEc))
            {
                std::error_code linkEc;
                const std::string target = std::filesystem::read_symlink(fd.path(), linkEc);
                if (target.rfind("socket:[", 0) == 0 &&
                    inodes.count(target.substr(8, target.size() - 9)) > 0)
                    pids.insert(std::strtol(name.c_str(), nullptr, 10));
            }
        }
    }
    return pids;
}

// True when PORT is held only by processes that are ending (killed, or
// ended, while the kernel still holds one of their threads): it will be
// free once they are gone.
bool heldOnlyByEndingProcesses(int port)
{
    const std::set<long> holders = listenersOfPort(port);
    return !holders.empty() &&
           std::all_of(holders.begin(), holders.end(),
                       [](long pid) { return base::Platform::processIsEnding(pid); });
}

// How long stop() waits for the running handlers before it cancels them.
constexpr double kStopGraceSeconds = 2;

// The kinds of lines peers can cause, each limited on its own.
enum class Refusal : std::size_t
{
    peer,       // acceptPeer said no
    busy,       // 503 at the connection limit
    evicted,    // closed to make room on TCP
    timedOut,   // 408
    malformed,  // the reader's HTTPException
    refused,    // admitRequest said no
    accept,     // accepting failed
    count
};

const char* refusalName(Refusal kind)
{
    switch (kind)
    {
        case Refusal::peer:
            return "refused connections";
        case Refusal::busy:
            return "connections refused at the limit";
        case Refusal::evicted:
            return "evicted connections";
        case Refusal::timedOut:
            return "timed-out requests";
        case Refusal::malformed:
            return "malformed requests";
        case Refusal::refused:
            return "refused requests";
        case Refusal::accept:
            return "failed accepts";
        case Refusal::count:
            break;
    }
    return "lines";
}

// The first line of TEXT (an answer's body: our own text).
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Writes a short answer without waiting: the loop never blocks on a peer.
void answerAtOnce(Connection& c, const HTTPResponse& r)
{
    c.setTimeouts(0, 0);
    const std::string text = formatResponse(r);
    try
    {
        c.io->write(text.data(), text.size());
    }
    catch (const base::SocketException&)
    {
        // The peer does not read or is gone; it is closed either way.
    }
}

HTTPResponse plainFault(int status, const std::string& text, const HTTPHeaders& extra)
{
    HTTPResponse r;
    r.status = status;
    r.closeConnection = true;
    if (status == 400)
        for (const auto& [k, v] : extra.items()) r.headers.set(k, v);
    r.headers.set("Content-Type", "text/plain");
    r.body = text + "\n";
    return r;
}

// The responder a worker hands to the handler.
class Responder : public HTTPResponder
{
public:
    Responder(Connection& c, bool chunkingAllowed) : c_(c), chunkingAllowed_(chunkingAllowed) {}

    void bodyTaken() override { c_.giveBack(); }

    void send(HTTPResponse response) override
    {
        if (state_ != State::fresh && !discard())
            BASE_THROW_ERR(HTTPException, "an answer was already sent", 0);
        closeAfter_ = closeAfter_ || response.closeConnection;
        response.closeConnection = closeAfter_;
        state_ = State::done;
        if (response.body.size() <= STREAM_CHUNK_BYTES)
        {
            writeAll(formatResponse(response));
        }
        else
        {
            writeAll(formatResponseHead(response, false));
            writeAll(response.body);
        }
    }
    void begin(HTTPResponse head) override
    {
        if (state_ != State::fresh) BASE_THROW_ERR(HTTPException, "an answer was already begun", 0);
        head_ = std::move(head);
        head_.body.clear();
        state_ = State::buffering;
    }
    void write(std::string_view data) override
    {
        if (state_ != State::buffering && state_ != State::chunked)
            BASE_THROW_ERR(HTTPException, "write outside a streamed answer", 0);
        buf_.append(data);
        if (buf_.size() < STREAM_CHUNK_BYTES || !chunkingAllowed_) return;
        if (state_ == State::buffering)
        {
            head_.closeConnection = head_.closeConnection || closeAfter_;
            state_ = State::chunked;
            writeAll(formatResponseHead(head_, true));
        }
        writeChunk();
    }
    void finish(const HTTPHeaders& trailers) override
    {
        if (state_ == State::buffering)
        {
            head_.body = std::move(buf_);
            buf_.clear();
            state_ = State::fresh;
            send(std::move(head_));
            return;
        }
        if (state_ != State::chunked) BASE_THROW_ERR(HTTPException, "finish without begin", 0);
        state_ = State::done;
        if (!buf_.empty()) writeChunk();
        std::string end = "0\r\n";
        for (const auto& [k, v] : trailers.items())
            end.append(k).append(": ").append(v).append("\r\n");
        end += "\r\n";
        writeAll(end);
    }
    bool committed() const override
    {
        return state_ == State::chunked || (state_ == State::done && wrote_);
    }
    bool discard() override
    {
        if (committed()) return false;
        buf_.clear();
        state_ = State::fresh;
        return true;
    }

    bool peerGone() const override
    {
        pollfd p{c_.fd, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

    bool answered() const { return state_ == State::done; }
    bool streaming() const { return state_ == State::buffering || state_ == State::chunked; }
    // usable: the connection may carry another request.
    bool usable() const { return !broken_ && !closeAfter_ && state_ == State::done; }
    void closeAfter() { closeAfter_ = true; }

private:
    enum class State
    {
        fresh,
        buffering,
        chunked,
        done
    };

    void writeChunk()
    {
        char size[24];
        std::snprintf(size, sizeof size, "%zx\r\n", buf_.size());
        buf_.insert(0, size);
        buf_ += "\r\n";
        writeAll(buf_);
        buf_.clear();
    }
    void writeAll(std::string_view data)
    {
        if (broken_) BASE_THROW_ERR(HTTPException, "the connection is broken", 0);
        wrote_ = true;
        try
        {
            c_.io->write(data.data(), data.size());
        }
        catch (const base::SocketException& e)
        {
            broken_ = true;
            BASE_THROW_ERR(HTTPException, std::string("writing the answer failed: ") + e.what(), 0);
        }
    }

    Connection& c_;
    bool chunkingAllowed_;
    State state_ = State::fresh;
    HTTPResponse head_;
    std::string buf_;
    bool wrote_ = false;
    bool broken_ = false;
    bool closeAfter_ = false;
};

}  // namespace

class HTTPServer::Impl : public std::enable_shared_from_this<HTTPServer::Impl>
{
public:
    Impl(Options options, Handler h)
        : o(std::move(options)), handler(std::move(h)), logger(o.logComponent)
    {
    }

    void start();
    void stop();
    void run();
    void onSelected(int fd);
    void admit(std::unique_ptr<base::UnixSocket> u, std::unique_ptr<base::Socket> t);
    void watch(const ConnectionRef& c);
    void unwatch(const ConnectionRef& c);
    void readFrom(const ConnectionRef& c);
    void drain(const ConnectionRef& c);
    // stall: C waits for TARGET bytes of the read budget: it is not read
    // from until they fit (resumeStalled); answered 413 when they never can.
    void stall(const ConnectionRef& c, std::size_t target);
    // unstall: C is polled again (it stays in waiting).
    void unstall(const ConnectionRef& c);
    // resumeStalled: the stalled connections whose bytes fit now, in the
    // order they stalled, are read again.
    void resumeStalled();
    void process(const ConnectionRef& c);
    // admitted: asks admitRequest about HEAD; false with REFUSAL set (and
    // logged) when it is refused. Marks the connection proven otherwise.
    bool admitted(Connection& c, const HTTPRequest& head, HTTPResponse& refusal);
    // admittedWhole: the same for a request read whole (its body arrived
    // with its head); admitRequest sees its head alone.
    bool admittedWhole(Connection& c, HTTPRequest& rq, HTTPResponse& refusal);
    // refuse: answers R at once and ends the connection (on TCP: shuts the
    // sending side and lingers, see HTTPServer.h).
    void refuse(const ConnectionRef& c, HTTPResponse r);
    // evictFor: on TCP with admitRequest, closes the connection that should
    // give its place to NEWCOMER; false when none may.
    bool evictFor(const Connection& newcomer);
    // logRefusal: TEXT as an error line, within the rate of its KIND on its
    // side (the unix socket's lines have their own budget, so that a flood
    // on TCP hides none of them).
    void logRefusal(Refusal kind, bool unixSide, const std::string& text);
    // reportDropped: the counts of lines not written whose window ended;
    // returns when the next count is due (time_point::max() for none).
    Clock::time_point reportDropped();
    // droppedLine: the line counting COUNT lines not written of limiter slot SLOT.
    std::string droppedLine(std::size_t slot, std::size_t count) const;
    void takeReturned();
    Clock::time_point expire();
    void serve(const ConnectionRef& c, HTTPRequest& first);
    // answer: runs the handler for RQ; true when the connection may carry
    // another request.
    bool answer(const ConnectionRef& c, HTTPRequest& rq);
    // takeNextRequest: a whole next request that is there already or arrives
    // at once.
    bool takeNextRequest(const ConnectionRef& c, HTTPRequest& rq);
    void finished(const ConnectionRef& c, bool keep);
    // noteDeadline: a connection must be looked at by T; wakes the loop when
    // it waits longer than that.
    void noteDeadline(Clock::time_point t);

    class Selected : public base::SelectableCallbackIFC
    {
    public:
        explicit Selected(Impl& s) : s_(s) {}

    protected:
        void doSelected(int fd, EEventType) override { s_.onSelected(fd); }

    private:
        Impl& s_;
    };

    // queueWork: hands JOB of PEER to the workers of its side. On the unix
    // socket with reserved workers, through the two queues below.
    bool queueWork(const PeerInfo& peer, base::RunnableRef job);
    // takeTurns: runs the unix socket's queued requests on this worker, a
    // reserved peer's first, another's only while fewer than unixWorkers of
    // those run; returns when it may take none.
    void takeTurns();

    // One worker's turn at the unix socket's queues.
    class Turn : public base::Runnable
    {
    public:
        explicit Turn(std::shared_ptr<Impl> s) : s_(std::move(s)) {}
        void run() override { s_->takeTurns(); }

    private:
        std::shared_ptr<Impl> s_;
    };

    class Job : public base::Runnable
    {
    public:
        Job(std::shared_ptr<Impl> s, ConnectionRef c, HTTPRequest rq)
            : s_(std::move(s)), c_(std::move(c)), rq_(std::move(rq))
        {
        }
        void run() override { s_->serve(c_, rq_); }

    private:
        std::shared_ptr<Impl> s_;
        ConnectionRef c_;
        HTTPRequest rq_;
    };

    Options o;
    Handler handler;
    base::Logger logger;
    std::atomic<std::size_t> openUnix{0};
    std::atomic<std::size_t> openTCP{0};
    std::unique_ptr<base::UnixServerSocket> unixListener;
    std::unique_ptr<base::ServerSocket> tcpListener;
    int boundPort = -1;
    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};
    base::AutoDescriptor wakeRead;
    base::AutoDescriptor wakeWrite;
    std::unique_ptr<base::SelectEngine> engine;
    base::SelectableCallbackIFCRef selected;
    std::map<int, ConnectionRef> waiting;  // the loop's connections, by descriptor
    std::mutex mutex;                      // guards returned
    std::vector<ConnectionRef> returned;   // handed back by workers
    std::vector<ConnectionRef> stalled;    // waiting for room in the read budget, oldest first
    std::atomic<std::size_t> stalledCount{0};
    base::IntrusiveReference<base::ThreadPool> unixPool;
    // With Options::reservedWorkers: the unix socket's requests waiting for
    // a worker, those of reserved peers and the others, and how many of the
    // others run now (guarded by turnMutex).
    bool reserving = false;
    std::mutex turnMutex;
    std::deque<base::RunnableRef> reservedQueue;
    std::deque<base::RunnableRef> otherQueue;
    std::size_t othersRunning = 0;
    base::IntrusiveReference<base::ThreadPool> tcpPool;
    std::thread loop;
    Clock::time_point waitUntil = Clock::time_point::max();  // the loop's current wait
    // Slot of a line: its kind, plus Refusal::count on the unix socket's side.
    LogRateLimiter refusalLog{2 * static_cast<std::size_t>(Refusal::count), o.refusalLogLines,
                              std::chrono::seconds(1)};
};

void HTTPServer::Impl::noteDeadline(Clock::time_point t)
{
    if (t >= waitUntil) return;
    waitUntil = t;
    engine->stopLoop();
}

void HTTPServer::Impl::start()
{
    stopping = false;
    if (o.unixSocketPath.empty() && o.tcpPort < 0)
        BASE_THROW(HTTPServerException, "neither a unix socket nor a TCP port configured");
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0)
        BASE_THROW_ERRNO_MSG(HTTPServerException, "cannot create the server's wake-up pipe");
    wakeRead.reset(p[0]);
    wakeWrite.reset(p[1]);
    try
    {
        if (!o.unixSocketPath.empty())
        {
            unixListener = std::make_unique<base::UnixServerSocket>(o.unixSocketPath.c_str(),
                                                                    o.socketMode, kListenBacklog);
            if (o.socketGroup != static_cast<gid_t>(-1) &&
                ::chown(o.unixSocketPath.c_str(), static_cast<uid_t>(-1), o.socketGroup) != 0)
                BASE_THROW_ERRNO_MSG(HTTPServerException, "chown " + o.unixSocketPath);
        }
        if (o.tcpPort >= 0)
        {
            if (o.tcpPort > 65535)
                BASE_THROW(HTTPServerException,
                           "TCP port out of range: " + std::to_string(o.tcpPort));
            const base::SocketAddress address = base::SocketAddress::getByName(
                o.tcpHost.c_str(), static_cast<base::UInt16>(o.tcpPort));
            // A port still held (by an earlier server that is ending, its
            // last thread held in the kernel) is bound once it is free,
            // within bindWait.
            const auto started = base::systemClock().monotonic();
            for (bool said = false;;)
            {
                try
                {
                    tcpListener = std::make_unique<base::ServerSocket>(address, kListenBacklog);
                    if (said)
                        BASE_LOG_INFO(logger, "bound " + address.toString().toStdString() +
                                                  " once it was free");
                    break;
                }
                catch (const base::SocketException& e)
                {
                    const auto waited = base::systemClock().monotonic() - started;
                    if (e.getErrorCode() != EADDRINUSE || o.tcpPort == 0 || waited >= o.bindWait ||
                        !heldOnlyByEndingProcesses(o.tcpPort))
                        throw;
                    if (!said)
                        BASE_LOG_ERROR(
                            logger,
                            address.toString().toStdString() +
                                " is still held by a process that is ending (an "
                                "earlier server whose last thread the kernel holds); "
                                "binding it once it is free, for at most " +
                                std::to_string(
                                    std::chrono::duration_cast<std::chrono::seconds>(o.bindWait)
                                        .count()) +
                                " s");
                    said = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
            boundPort = tcpListener->getLocalAddress().getPort();
        }
    }
    catch (const base::SocketException& e)
    {
        unixListener.reset();
        tcpListener.reset();
        BASE_THROW(HTTPServerException, e.what());
    }
    catch (...)
    {
        unixListener.reset();
        tcpListener.reset();
        throw;
    }
    engine = std::make_unique<base::SelectEngine>();
    selected = base::SelectableCallbackIFCRef(new Selected(*this));
    engine->addSelectableObject(wakeRead.get(), selected);
    if (unixListener) engine->addSelectableObject(unixListener->getfd(), selected);
    if (tcpListener) engine->addSelectableObject(tcpListener->getfd(), selected);
    reserving = o.reservedWorkers > 0 && static_cast<bool>(o.reservedFor);
    if (unixListener)
        unixPool = base::IntrusiveReference<base::ThreadPool>(
            new base::ThreadPool(base::ThreadPool::FIXED_SIZE,
                                 static_cast<base::UInt32>(std::max<std::size_t>(1, o.unixWorkers) +
                                                           (reserving ? o.reservedWorkers : 0)),
                                 0, logger, "HTTP unix socket workers"));
    if (tcpListener)
        tcpPool = base::IntrusiveReference<base::ThreadPool>(
            new base::ThreadPool(base::ThreadPool::FIXED_SIZE,
                                 static_cast<base::UInt32>(std::max<std::size_t>(1, o.tcpWorkers)),
                                 0, logger, "HTTP TCP workers"));
    running = true;
    loop = std::thread([this] { run(); });
}

void HTTPServer::Impl::stop()
{
    if (!running) return;
    stopping = true;
    char b = 1;
    (void)!::write(wakeWrite.get(), &b, 1);
    if (loop.joinable()) loop.join();
    unixListener.reset();
    tcpListener.reset();
    for (auto* pool : {&unixPool, &tcpPool})
    {
        if (*pool)
        {
            // A handler still running after the grace is asked to stop
            // (its cancellation points throw), so a long action does not
            // hold the shutdown.
            (*pool)->shutdown(base::ThreadPool::E_DISCARD_WORK_IN_QUEUE,
                              base::Timeout::relative(kStopGraceSeconds),
                              base::Timeout::relative(5));
            pool->reset();
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        returned.clear();
    }
    {
        std::lock_guard<std::mutex> lock(turnMutex);
        reservedQueue.clear();
        otherQueue.clear();
    }
    engine.reset();
    selected.reset();
    running = false;
}

void HTTPServer::Impl::run()
{
    while (!stopping)
    {
        takeReturned();
        resumeStalled();
        const Clock::time_point next = std::min(expire(), reportDropped());
        waitUntil = next;
        base::Timeout wait = base::Timeout::infinite;
        if (next != Clock::time_point::max())
            wait = base::Timeout::relative(
                std::chrono::duration<double>(next - base::systemClock().monotonic()).count() +
                0.001);
        try
        {
            engine->go(wait);
        }
        catch (const base::SelectException& e)
        {
            BASE_LOG_ERROR(logger, std::string("waiting on the connections failed: ") + e.what());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    for (auto& [fd, c] : waiting) engine->removeSelectableObject(fd);
    stalledCount = 0;
    stalled.clear();
    waiting.clear();
}

void HTTPServer::Impl::onSelected(int fd)
{
    if (fd == wakeRead.get())
    {
        char drain[64];
        while (::read(fd, drain, sizeof drain) > 0)
        {
        }
        engine->stopLoop();  // back to run(): returned connections, stop
        return;
    }
    try
    {
        // A bounded number per round, so that a flood of connections cannot
        // starve the requests in progress.
        for (int i = 0; i < 16; ++i)
        {
            if (unixListener && fd == unixListener->getfd())
            {
                base::UnixSocket s = unixListener->accept(base::Timeout::relative(0));
                if (!s.isConnected()) return;
                admit(std::make_unique<base::UnixSocket>(std::move(s)), nullptr);
            }
            else if (tcpListener && fd == tcpListener->getfd())
            {
                std::unique_ptr<base::Socket> s = tcpListener->accept(base::Timeout::relative(0));
                if (!s) return;
                admit(nullptr, std::move(s));
            }
            else
            {
                break;
            }
        }
    }
    catch (const base::SocketException& e)
    {
        logRefusal(Refusal::accept, unixListener && fd == unixListener->getfd(),
                   std::string("accepting a connection failed: ") + e.what());
        return;
    }
    auto it = waiting.find(fd);
    if (it == waiting.end()) return;
    const ConnectionRef c = it->second;  // unwatch drops the map's reference
    readFrom(c);
}

void HTTPServer::Impl::admit(std::unique_ptr<base::UnixSocket> u, std::unique_ptr<base::Socket> t)
{
    const bool isUnix = u != nullptr;
    auto c = std::make_shared<Connection>(std::move(u), std::move(t), o.limits);
    c->peer.isUnix = isUnix;
    if (o.readBudget)
    {
        c->budget = o.readBudget;
        c->roomFreed = [this]
        {
            if (stalledCount.load() == 0) return;
            char b = 1;
            (void)!::write(wakeWrite.get(), &b, 1);
        };
    }
    if (isUnix)
    {
        try
        {
            base::UnixSocket::PeerCredentials who = c->unixSocket->getPeerCredentials();
            c->peer.uid = who.uid;
            c->peer.gid = who.gid;
            c->peer.pid = who.pid;
        }
        catch (const base::SocketException&)
        {
            // Unknown credentials: uid stays -1, which no check accepts.
        }
        c->peer.address = o.unixSocketPath;
    }
    else
    {
        const base::SocketAddress& a = c->tcpSocket->getPeerAddress();
        c->peer.address = a.getAddress().toStdString() + ":" + std::to_string(a.getPort());
    }
    if (c->budget && o.readBudgetClass) c->budgetClass = o.readBudgetClass(c->peer);
    if (o.acceptPeer && !o.acceptPeer(c->peer))
    {
        logRefusal(Refusal::peer, isUnix, "refused connection from " + c->who());
        return;
    }
    std::atomic<std::size_t>& open = isUnix ? openUnix : openTCP;
    const std::size_t limit = isUnix ? o.maxUnixConnections : o.maxTCPConnections;
    // Connections that workers handed back since the last round are waiting
    // between requests: they give way before a caller's request does.
    if (open.load() >= limit) takeReturned();
    if (open.load() >= limit && !evictFor(*c))
    {
        logRefusal(Refusal::busy, isUnix,
                   "connection limit of " + std::to_string(limit) + " reached on the " +
                       (isUnix ? "unix socket" : "TCP port") + "; refusing a connection from " +
                       c->who());
        HTTPResponse busy = plainFault(503, "too many connections", HTTPHeaders());
        busy.headers.set("Retry-After", "1");
        answerAtOnce(*c, busy);
        return;
    }
    ++open;
    c->counter = &open;
    c->idleSince = base::systemClock().monotonic();
    c->acceptedAt = c->idleSince;
    watch(c);
    noteDeadline(c->idleSince + o.keepAliveTimeout);
    // A caller that sends its request with its connect has its bytes there
    // already: read at once, not a round of the loop later (a round may be
    // long while other peers keep every connection busy).
    pollfd ready{c->fd, POLLIN, 0};
    if (::poll(&ready, 1, 0) > 0) readFrom(c);
}

bool HTTPServer::Impl::evictFor(const Connection& newcomer)
{
    if (newcomer.peer.isUnix)
    {
        // The socket's peers passed acceptPeer: none is refused for another,
        // but none may keep a newcomer out by holding its place while its
        // bytes trickle in. A closing one gives way first, then the one that
        // has waited longest between requests (it loses nothing), then the
        // one whose request has been arriving longest; a connection whose
        // first request has not arrived yet counts as one arriving since it
        // was accepted (so a caller who sends its request at once is not
        // evicted by the next trickler before its bytes are read, and one
        // that never sends gives way in its turn). Connections in a worker
        // are not here.
        ConnectionRef victim;
        auto rank = [](const Connection& c) {
            return c.closing ? 0 : (c.served && !c.inRequest) ? 1 : 2;
        };
        auto since = [](const Connection& c) {
            return c.inRequest ? c.requestStart : c.served ? c.idleSince : c.acceptedAt;
        };
        for (const auto& [fd, c] : waiting)
        {
            if (!c->peer.isUnix) continue;
            if (!victim || rank(*c) < rank(*victim) ||
                (rank(*c) == rank(*victim) && since(*c) < since(*victim)))
                victim = c;
        }
        if (!victim) return false;
        if (!victim->closing)
        {
            logRefusal(Refusal::evicted, true,
                       "connection limit of " + std::to_string(o.maxUnixConnections) +
                           " reached on the unix socket; closing the connection from " +
                           victim->who() + " (" +
                           (victim->inRequest ? "its request still arriving"
                            : victim->served  ? "waiting between requests"
                                              : "no request yet") +
                           ") for one from " + newcomer.who());
            // A connection between requests is closed without a word: an
            // answer there would be read as the answer to its next request.
            if (victim->inRequest)
            {
                HTTPResponse gone = plainFault(503, "connection closed for another", HTTPHeaders());
                gone.headers.set("Retry-After", "1");
                answerAtOnce(*victim, gone);
            }
        }
        unwatch(victim);
        return true;
    }
    if (!o.admitRequest) return false;
    // A closing one first (it was answered already), else the oldest that
    // never had a request admitted. Connections in a worker are proven.
    ConnectionRef victim;
    for (const auto& [fd, c] : waiting)
    {
        if (c->peer.isUnix || (c->proven && !c->closing)) continue;
        if (!victim || (c->closing && !victim->closing) ||
            (c->closing == victim->closing && c->acceptedAt < victim->acceptedAt))
            victim = c;
    }
    if (!victim) return false;
    if (!victim->closing)
    {
        logRefusal(Refusal::evicted, false,
                   "connection limit of " + std::to_string(o.maxTCPConnections) +
                       " reached on the TCP port; closing the connection from " + victim->who() +
                       " (no request admitted) for one from " + newcomer.who());
        HTTPResponse gone = plainFault(503, "connection closed for another", HTTPHeaders());
        gone.headers.set("Retry-After", "1");
        answerAtOnce(*victim, gone);
    }
    unwatch(victim);  // with the last reference the place is free
    return true;
}

void HTTPServer::Impl::watch(const ConnectionRef& c)
{
    c->setTimeouts(0, 0);  // the loop only reads what has arrived
    waiting[c->fd] = c;
    engine->addSelectableObject(c->fd, selected);
}

void HTTPServer::Impl::unwatch(const ConnectionRef& c)
{
    if (c->stalled)
    {
        c->stalled = false;
        --stalledCount;
        std::erase(stalled, c);
    }
    else
    {
        engine->removeSelectableObject(c->fd);
    }
    waiting.erase(c->fd);
}

void HTTPServer::Impl::stall(const ConnectionRef& c, std::size_t target)
{
    if (target > c->budget->mostFor(c->budgetClass))
    {
        const std::string why =
            "the request needs " + std::to_string(target) + " bytes held at once, more than the " +
            std::to_string(c->budget->mostFor(c->budgetClass)) + " its caller may hold";
        logRefusal(Refusal::malformed, c->peer.isUnix, "bad request from " + c->who() + ": " + why);
        refuse(c, plainFault(413, why, o.badRequestHeaders));
        return;
    }
    c->stallTarget = target;
    if (c->stalled) return;
    c->stalled = true;
    ++stalledCount;
    engine->removeSelectableObject(c->fd);
    stalled.push_back(c);
}

void HTTPServer::Impl::unstall(const ConnectionRef& c)
{
    if (!c->stalled) return;
    c->stalled = false;
    --stalledCount;
    std::erase(stalled, c);
    engine->addSelectableObject(c->fd, selected);
}

void HTTPServer::Impl::resumeStalled()
{
    if (stalled.empty()) return;
    std::vector<ConnectionRef> now;
    now.swap(stalled);
    for (const ConnectionRef& c : now)
    {
        if (!c->stalled) continue;  // gone meanwhile
        if (!c->charge(c->stallTarget))
        {
            stalled.push_back(c);
            continue;
        }
        c->stalled = false;
        --stalledCount;
        engine->addSelectableObject(c->fd, selected);
        process(c);  // what its read waited for (a "100 Continue") goes on
    }
}

void HTTPServer::Impl::readFrom(const ConnectionRef& c)
{
    if (c->closing) return drain(c);
    char buf[65536];
    // Until its head is admitted, a request is read no further than the
    // header limit allows: a refused one costs no more than that.
    std::size_t want = sizeof buf;
    if (!c->headAdmitted)
    {
        const std::size_t held = c->reader.buffered();
        const std::size_t max = o.limits.maxHeaderBytes;
        want = std::min(want, held < max ? max + 1 - held : std::size_t{1});
    }
    // A body of known length holds its budget already (see process) and
    // is read no further than its end; other bytes are held before they
    // are read.
    if (const std::size_t toCome = c->reader.bodyToCome(); toCome > 0)
        want = std::min(want, toCome);
    const std::size_t target = c->reader.held() + want;
    if (!c->charge(target)) return stall(c, target);
    int n = 0;
    try
    {
        n = c->io->read(buf, want);
    }
    catch (const base::SocketTimeoutException&)
    {
        return;  // nothing after all
    }
    catch (const base::SocketException& e)
    {
        BASE_LOG_DEBUG(logger, "connection from " + c->who() + " failed: " + e.what());
        unwatch(c);
        return;
    }
    if (n <= 0)
    {
        if (c->reader.hasPartialRequest())
            BASE_LOG_DEBUG(logger, "connection from " + c->who() + " closed inside a request");
        unwatch(c);
        return;
    }
    if (!c->inRequest)
    {
        c->inRequest = true;
        c->requestStart = base::systemClock().monotonic();
        noteDeadline(c->requestStart + std::min(o.headerTimeout, o.requestTimeout));
    }
    c->reader.append(buf, static_cast<std::size_t>(n));
    // What was held for a read that brought less goes back.
    c->keepOnly(c->reader.held() + c->reader.bodyToCome());
    process(c);
}

void HTTPServer::Impl::drain(const ConnectionRef& c)
{
    char buf[65536];
    int n = 0;
    try
    {
        n = c->io->read(buf, sizeof buf);
    }
    catch (const base::SocketTimeoutException&)
    {
        return;
    }
    catch (const base::SocketException&)
    {
        unwatch(c);
        return;
    }
    c->drained += n > 0 ? static_cast<std::size_t>(n) : 0;
    if (n <= 0 || c->drained > kMaxDrainBytes) unwatch(c);
}

void HTTPServer::Impl::process(const ConnectionRef& c)
{
    HTTPRequest rq;
    bool whole = false;
    try
    {
        whole = c->reader.next(rq);
    }
    catch (const HTTPException& e)
    {
        logRefusal(Refusal::malformed, c->peer.isUnix,
                   "bad request from " + c->who() + ": " + e.what());
        refuse(c, plainFault(e.getErrorCode(), e.what(), o.badRequestHeaders));
        return;
    }
    if (!c->headAdmitted)
    {
        // Its head is complete: admitted or refused before the body is read.
        const HTTPRequest* head = c->reader.pendingHead();
        HTTPResponse refusal;
        if (whole || head != nullptr)
        {
            if (whole ? !admittedWhole(*c, rq, refusal) : !admitted(*c, *head, refusal))
                return refuse(c, std::move(refusal));
            c->headAdmitted = true;
        }
    }
    if (!whole)
    {
        if (!c->reader.hasPartialRequest()) c->inRequest = false;
        // An admitted body of known length takes its whole length of the
        // read budget before any more of it is read (or asked for).
        if (const std::size_t toCome = c->reader.bodyToCome(); c->headAdmitted && toCome > 0)
        {
            const std::size_t target = c->reader.held() + toCome;
            if (!c->charge(target)) return stall(c, target);
        }
        if (c->reader.takeContinue())
        {
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            try
            {
                c->io->write(kContinue, sizeof kContinue - 1);
            }
            catch (const base::SocketException&)
            {
                unwatch(c);
            }
        }
        return;
    }
    unwatch(c);
    c->inRequest = false;
    c->headAdmitted = false;  // the next request's head is asked about again
    if (!queueWork(c->peer, base::RunnableRef(new Job(shared_from_this(), c, std::move(rq)))))
        BASE_LOG_DEBUG(logger,
                       "the server is stopping; a request from " + c->who() + " is dropped");
}

bool HTTPServer::Impl::queueWork(const PeerInfo& peer, base::RunnableRef job)
{
    if (!peer.isUnix) return tcpPool->addWork(job);
    if (!reserving) return unixPool->addWork(job);
    {
        std::lock_guard<std::mutex> lock(turnMutex);
        (o.reservedFor(peer) ? reservedQueue : otherQueue).push_back(std::move(job));
    }
    return unixPool->addWork(base::RunnableRef(new Turn(shared_from_this())));
}

void HTTPServer::Impl::takeTurns()
{
    const std::size_t othersAtMost = std::max<std::size_t>(1, o.unixWorkers);
    for (;;)
    {
        base::RunnableRef job;
        bool other = false;
        {
            std::lock_guard<std::mutex> lock(turnMutex);
            if (stopping) return;
            if (!reservedQueue.empty())
            {
                job = std::move(reservedQueue.front());
                reservedQueue.pop_front();
            }
            else if (!otherQueue.empty() && othersRunning < othersAtMost)
            {
                job = std::move(otherQueue.front());
                otherQueue.pop_front();
                ++othersRunning;
                other = true;
            }
            else
            {
                return;  // a worker that ends one of the others takes the next
            }
        }
        struct Done
        {
            Impl& s;
            bool other;
            ~Done()
            {
                if (!other) return;
                std::lock_guard<std::mutex> lock(s.turnMutex);
                --s.othersRunning;
            }
        } done{*this, other};
        job->run();
    }
}

bool HTTPServer::Impl::admitted(Connection& c, const HTTPRequest& head, HTTPResponse& refusal)
{
    if (!o.admitRequest) return true;
    bool ok = false;
    try
    {
        ok = o.admitRequest(head, c.peer, refusal);
    }
    catch (const std::exception& e)
    {
        logRefusal(Refusal::refused, c.peer.isUnix,
                   std::string("the request check failed: ") + e.what());
        refusal = plainFault(500, "internal error", HTTPHeaders());
    }
    if (ok)
    {
        c.proven = true;
        return true;
    }
    if (refusal.status < 400 && refusal.status != 200)
        refusal = plainFault(403, "refused", HTTPHeaders());
    logRefusal(Refusal::refused, c.peer.isUnix,
               "request from " + c.who() + " refused (" + std::to_string(refusal.status) +
                   "): " + firstLine(refusal.body));
    return false;
}

bool HTTPServer::Impl::admittedWhole(Connection& c, HTTPRequest& rq, HTTPResponse& refusal)
{
    std::string body = std::move(rq.body);
    rq.body.clear();
    const bool ok = admitted(c, rq, refusal);
    rq.body = std::move(body);
    return ok;
}

void HTTPServer::Impl::refuse(const ConnectionRef& c, HTTPResponse r)
{
    r.closeConnection = true;
    answerAtOnce(*c, r);
    // Closing with bytes unread would reset the connection (on TCP) or fail
    // the peer's writing of the rest of its body (on the unix socket), and
    // the peer could lose the answer: shut our side and throw away what
    // comes for a while (see kMaxDrainBytes).
    if (::shutdown(c->fd, SHUT_WR) != 0)
    {
        unwatch(c);
        return;
    }
    c->closing = true;
    c->inRequest = false;
    c->reader = HTTPRequestReader(o.limits);  // frees what it held
    c->giveBack();
    unstall(c);  // what comes is read away
    c->closeBy = base::systemClock().monotonic() + o.lingerTimeout;
    noteDeadline(c->closeBy);
}

void HTTPServer::Impl::logRefusal(Refusal kind, bool unixSide, const std::string& text)
{
    const std::size_t slot =
        static_cast<std::size_t>(kind) + (unixSide ? static_cast<std::size_t>(Refusal::count) : 0);
    std::size_t dropped = 0;
    if (!refusalLog.admit(slot, base::getClock().monotonic(), dropped)) return;
    if (dropped > 0) BASE_LOG_ERROR(logger, droppedLine(slot, dropped));
    // A peer's own text (a request line, a length) is cut short, and bytes
    // that a terminal would act on are shown as '?'.
    std::string line =
        text.size() > kMaxRefusalLine ? text.substr(0, kMaxRefusalLine) + "..." : text;
    for (char& ch : line)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
    BASE_LOG_ERROR(logger, line);
}

std::string HTTPServer::Impl::droppedLine(std::size_t slot, std::size_t count) const
{
    const std::size_t kinds = static_cast<std::size_t>(Refusal::count);
    return std::to_string(count) + " more " + refusalName(static_cast<Refusal>(slot % kinds)) +
           (slot >= kinds ? " on the unix socket" : " on the TCP port") + " not logged (at most " +
           std::to_string(o.refusalLogLines) + " lines a second of each kind)";
}

Clock::time_point HTTPServer::Impl::reportDropped()
{
    const Clock::time_point now = base::getClock().monotonic();
    for (const auto& [slot, count] : refusalLog.takeOverdue(now))
        BASE_LOG_ERROR(logger, droppedLine(slot, count));
    const Clock::time_point due = refusalLog.nextDue();
    if (due == Clock::time_point::max()) return due;
    // The log's windows follow base::getClock(); the loop waits in real time.
    return base::systemClock().monotonic() + std::max(Clock::duration::zero(), due - now);
}

void HTTPServer::Impl::takeReturned()
{
    std::vector<ConnectionRef> back;
    {
        std::lock_guard<std::mutex> lock(mutex);
        back.swap(returned);
    }
    for (const ConnectionRef& c : back)
    {
        watch(c);
        if (c->refusal)
        {
            // A worker found the next request refused: answered from here.
            HTTPResponse r = std::move(*c->refusal);
            c->refusal.reset();
            refuse(c, std::move(r));
        }
        else if (c->reader.hasPartialRequest())
        {
            // Pipelined bytes that came with the previous request.
            c->inRequest = true;
            c->requestStart = base::systemClock().monotonic();
            process(c);
        }
    }
}

Clock::time_point HTTPServer::Impl::expire()
{
    const Clock::time_point now = base::systemClock().monotonic();
    Clock::time_point next = Clock::time_point::max();
    std::vector<std::pair<ConnectionRef, const char*>> late;
    for (const auto& [fd, c] : waiting)
    {
        Clock::time_point due;
        const char* why = nullptr;
        if (c->closing)
        {
            due = c->closeBy;
        }
        else if (c->inRequest && !c->reader.headComplete())
        {
            due = std::min(c->requestStart + o.headerTimeout, c->requestStart + o.requestTimeout);
            why = "its header block did not arrive in time";
        }
        else if (c->inRequest)
        {
            due = c->requestStart + o.requestTimeout;
            why = "its body did not arrive in time";
        }
        else
        {
            due = c->idleSince + o.keepAliveTimeout;
        }
        if (due <= now)
            late.emplace_back(c, why);
        else
            next = std::min(next, due);
    }
    for (const auto& [c, why] : late)
    {
        if (why == nullptr)
        {
            unwatch(c);
            continue;
        }
        logRefusal(Refusal::timedOut, c->peer.isUnix,
                   "request from " + c->who() + " timed out: " + why);
        refuse(c, plainFault(408, std::string("request timed out: ") + why, o.badRequestHeaders));
        if (c->closing) next = std::min(next, c->closeBy);
    }
    return next;
}

void HTTPServer::Impl::serve(const ConnectionRef& c, HTTPRequest& first)
{
    HTTPRequest next;
    for (HTTPRequest* rq = &first;; rq = &next)
    {
        const bool more = answer(c, *rq);
        c->giveBack();      // the handler is done with the body
        if (!more) return;  // the connection ends
        // A client that sends its next request right away (a loop of calls on
        // one connection) is served here, without a round through the event
        // loop; one that pauses or sends it in pieces goes back to the loop
        // and its deadlines.
        if (!takeNextRequest(c, next)) break;
        HTTPResponse refusal;
        if (!c->headAdmitted && !admittedWhole(*c, next, refusal))
        {
            c->refusal = std::move(refusal);  // the loop answers it and closes
            break;
        }
        c->headAdmitted = false;
    }
    finished(c, true);
}

bool HTTPServer::Impl::answer(const ConnectionRef& c, HTTPRequest& rq)
{
    c->setTimeouts(seconds(o.writeTimeout), seconds(o.writeTimeout));
    Responder out(*c, rq.version == "HTTP/1.1");
    try
    {
        if (stopping) return false;
        handler(rq, c->peer, out);
        if (out.streaming()) out.finish(HTTPHeaders());
    }
    catch (const std::exception& e)
    {
        BASE_LOG_ERROR(logger, std::string("request handler failed: ") + e.what());
        out.closeAfter();
    }
    if (!out.answered() && out.discard())
    {
        HTTPResponse failed;
        failed.status = 500;
        failed.closeConnection = true;
        try
        {
            out.send(std::move(failed));
        }
        catch (const HTTPException&)
        {
        }
    }
    return keepAlive(rq) && out.usable() && !stopping;
}

bool HTTPServer::Impl::takeNextRequest(const ConnectionRef& c, HTTPRequest& rq)
{
    static constexpr double kFollowUpSeconds = 0.002;
    try
    {
        if (!c->reader.hasPartialRequest())
        {
            const base::Timeout wait = base::Timeout::relative(kFollowUpSeconds);
            const bool ready = c->unixSocket ? c->unixSocket->waitForInput(wait)
                                             : c->tcpSocket->waitForInput(wait);
            if (!ready) return false;
            char buf[65536];
            c->setTimeouts(0, seconds(o.writeTimeout));
            const int n = c->io->read(buf, sizeof buf);
            if (n <= 0) return false;  // closed: the loop sees the end and drops it
            c->reader.append(buf, static_cast<std::size_t>(n));
        }
        return c->reader.next(rq);
    }
    catch (const base::SocketException&)
    {
        return false;  // the loop reads again and sees what it is
    }
    catch (const HTTPException&)
    {
        return false;  // the loop reads the same bytes and answers the fault
    }
}

void HTTPServer::Impl::finished(const ConnectionRef& c, bool keep)
{
    if (!keep || stopping) return;  // the last reference closes it
    c->idleSince = base::systemClock().monotonic();
    c->served = true;
    {
        std::lock_guard<std::mutex> lock(mutex);
        returned.push_back(c);
    }
    char b = 1;
    (void)!::write(wakeWrite.get(), &b, 1);
}

// ---- HTTPServer ----

HTTPServer::HTTPServer(Options options, Handler handler)
    : impl_(std::make_shared<Impl>(std::move(options), std::move(handler)))
{
}

HTTPServer::~HTTPServer() { stop(); }

void HTTPServer::start()
{
    if (impl_->running) return;
    impl_->start();
}

void HTTPServer::stop() { impl_->stop(); }

int HTTPServer::tcpPort() const { return impl_->boundPort; }

bool HTTPServer::running() const { return impl_->running; }

std::size_t HTTPServer::openConnections(bool unixSocket) const
{
    return unixSocket ? impl_->openUnix.load() : impl_->openTCP.load();
}

}  // namespace wbem
