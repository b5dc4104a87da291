// HTTPServerImpl.h - the HTTP server's insides, shared by its sources:
// the connection, the responder a worker hands to the handler, and the
// server's state (HTTPServer::Impl), whose members each source defines by
// what it does (see HTTPServer.h for the contracts).
// Thread-safety: as HTTPServer.h says of each part; Impl's loop state
// belongs to the event loop.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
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
#include "wbem/HTTPServer.h"
#include "wbem/LogRateLimiter.h"

namespace wbem
{

namespace detail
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
        if (othersCounter != nullptr) --*othersCounter;
        if (uidCounter) --*uidCounter;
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
    // On the unix socket, for a peer other than the reserved ones: the
    // places such peers hold, and those its uid holds.
    std::atomic<std::size_t>* othersCounter = nullptr;
    std::shared_ptr<std::atomic<std::size_t>> uidCounter;
    bool reservedPeer = false;           // Options::reservedFor admits it (unix socket)
    std::shared_ptr<ByteBudget> budget;  // the read budget (null: none)
    std::size_t budgetClass = 0;
    std::size_t charged = 0;          // bytes of it this connection holds
    bool stalled = false;             // waits for room: not polled for input
    std::size_t stallTarget = 0;      // what it waits to hold
    std::function<void()> roomFreed;  // wakes the loop for the stalled ones
};
using ConnectionRef = std::shared_ptr<Connection>;

inline double seconds(std::chrono::milliseconds ms)
{
    return static_cast<double>(ms.count()) / 1000.0;
}

// What a closing connection may still send before it is cut off: a caller
// whose refused body is within it reads the answer.
inline constexpr std::size_t kMaxDrainBytes = std::size_t{2} * 1024 * 1024;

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

// Writes a short answer without waiting: the loop never blocks on a peer.
inline void answerAtOnce(Connection& c, const HTTPResponse& r)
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

inline HTTPResponse plainFault(int status, const std::string& text, const HTTPHeaders& extra)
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
        if (buf_.size() - room_ < STREAM_CHUNK_BYTES || !chunkingAllowed_) return;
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
        if (buf_.size() > room_) writeChunk();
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
        room_ = 0;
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

    // The chunk of what buf_ holds after its room: its size line is written
    // into the room kept before it (in front of the data for the first
    // chunk, which has none), and the next chunk's data is gathered after a
    // room of its own, so that no chunk's data is moved for its size line.
    void writeChunk()
    {
        char size[24];
        const auto n = static_cast<std::size_t>(
            std::snprintf(size, sizeof size, "%zx\r\n", buf_.size() - room_));
        std::size_t at = 0;
        if (room_ >= n)
        {
            at = room_ - n;
            buf_.replace(at, n, size, n);
        }
        else
        {
            buf_.replace(0, room_, size, n);
        }
        buf_ += "\r\n";
        writeAll(std::string_view(buf_).substr(at));
        buf_.assign(kChunkRoom, ' ');
        room_ = kChunkRoom;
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
    // The longest size line of a chunk: 16 hex digits and CRLF.
    static constexpr std::size_t kChunkRoom = 18;
    std::string buf_;
    std::size_t room_ = 0;  // bytes at the start of buf_ kept for a size line
    bool wrote_ = false;
    bool broken_ = false;
    bool closeAfter_ = false;
};

}  // namespace detail

using detail::answerAtOnce;
using detail::Clock;
using detail::Connection;
using detail::ConnectionRef;
using detail::kMaxDrainBytes;
using detail::plainFault;
using detail::Refusal;
using detail::Responder;
using detail::seconds;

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
    // evictFor: closes the connection that should give its place to
    // NEWCOMER (on the unix socket among those CANDIDATE admits; on TCP with
    // admitRequest); false when none may.
    bool evictFor(const Connection& newcomer,
                  const std::function<bool(const Connection&)>& candidate = nullptr);
    // placeFor: on the unix socket, makes room for C within the places of
    // its kind (see Connections); false when it is to be refused.
    bool placeFor(Connection& c);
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
    // bindPort: binds tcpAddress; false while the port is held only by
    // processes that are ending and bindWait has not passed since STARTED.
    // Throws otherwise.
    bool bindPort(Clock::time_point started);
    // bindLater: the binder thread's body: binds the port a start found held
    // by an ending process (the socket served meanwhile), tried every
    // 250 ms until it is free or the server stops, and wakes the loop.
    void bindLater();
    // takeBound: on the loop, serves the port bindLater bound.
    void takeBound();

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
    // The unix socket's connections of peers other than the reserved ones,
    // in all and by uid (the loop adds entries; a connection's end counts
    // down from any thread).
    std::atomic<std::size_t> openUnixOthers{0};
    std::map<uid_t, std::shared_ptr<std::atomic<std::size_t>>> openByUid;
    std::unique_ptr<base::UnixServerSocket> unixListener;
    std::unique_ptr<base::ServerSocket> tcpListener;
    std::optional<base::SocketAddress> tcpAddress;  // the TCP port's, while configured
    bool bindSaid = false;                          // the wait for the port was logged
    std::thread binder;                             // bindLater, while it runs
    std::mutex binderMutex;                         // guards bound
    std::condition_variable binderWake;             // a stop ends the binder's wait
    std::unique_ptr<base::ServerSocket> bound;      // bound by the binder, for the loop
    std::atomic<int> boundPort{-1};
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

}  // namespace wbem
