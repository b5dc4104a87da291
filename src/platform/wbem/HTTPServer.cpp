// HTTPServer.cpp - HTTP/1.1 server: one event loop reads requests, a bounded
// pool of workers answers them; its start, stop and loop; see HTTPServer.h.
#include "wbem/HTTPServer.h"

#include "wbem/detail/HTTPServerImpl.h"

namespace wbem
{

BASE_DEFINE_EXCEPTION(HTTPServer);

HTTPResponder::~HTTPResponder() = default;

namespace
{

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

// Who holds PORT's listening socket: no process this one can see, only
// processes that are ending (killed, or ended, while the kernel still holds
// one of their threads: it will be free once they are gone), or a live one.
enum class PortHolders
{
    E_NONE,
    E_ENDING,
    E_LIVE
};
PortHolders holdersOfPort(int port)
{
    const std::set<long> holders = listenersOfPort(port);
    if (holders.empty()) return PortHolders::E_NONE;
    return std::all_of(holders.begin(), holders.end(),
                       [](long pid) { return base::Platform::processIsEnding(pid); })
               ? PortHolders::E_ENDING
               : PortHolders::E_LIVE;
}

// How long stop() waits for the running handlers before it cancels them.
constexpr double kStopGraceSeconds = 2;

}  // namespace

void HTTPServer::Impl::noteDeadline(Clock::time_point t)
{
    if (t >= waitUntil) return;
    waitUntil = t;
    engine->stopLoop();
}

bool HTTPServer::Impl::bindPort(Clock::time_point started)
{
    try
    {
        tcpListener = std::make_unique<base::ServerSocket>(*tcpAddress, kListenBacklog);
        if (bindSaid)
            BASE_LOG_INFO(logger,
                          "bound " + tcpAddress->toString().toStdString() + " once it was free");
        return true;
    }
    catch (const base::SocketException& e)
    {
        if (e.getErrorCode() != EADDRINUSE || o.tcpPort == 0 || o.bindWait.count() <= 0) throw;
        // Waiting in start() (no socket to serve meanwhile) ends at bindWait.
        if (base::systemClock().monotonic() - started >= o.bindWait) throw;
        // An ending holder seen earlier may have left /proc while the kernel
        // still closes its sockets: the port is waited for as before. A
        // holder never seen, or a live one, fails.
        const PortHolders holders = holdersOfPort(o.tcpPort);
        if (holders == PortHolders::E_LIVE || (holders == PortHolders::E_NONE && !bindSaid)) throw;
        if (!bindSaid)
            BASE_LOG_ERROR(
                logger,
                tcpAddress->toString().toStdString() +
                    " is still held by a process that is ending (an earlier server "
                    "whose last thread the kernel holds); " +
                    (o.unixSocketPath.empty()
                         ? "binding it once it is free, for at most " +
                               std::to_string(
                                   std::chrono::duration_cast<std::chrono::seconds>(o.bindWait)
                                       .count()) +
                               " s"
                         : "serving " + o.unixSocketPath +
                               " meanwhile and binding the port once it is free"));
        bindSaid = true;
        return false;
    }
}

void HTTPServer::Impl::bindLater()
{
    // Off the loop: /proc of a process that is ending can keep a reader
    // waiting as long as the thread the kernel holds, so the tries here only
    // bind, and a live process that took the port meanwhile is simply waited
    // for as well.
    std::unique_lock<std::mutex> lock(binderMutex);
    while (!stopping)
    {
        (void)binderWake.wait_for(lock, std::chrono::milliseconds(250));
        if (stopping) break;
        try
        {
            auto listener = std::make_unique<base::ServerSocket>(*tcpAddress, kListenBacklog);
            bound = std::move(listener);
            lock.unlock();
            char b = 1;
            (void)!::write(wakeWrite.get(), &b, 1);
            return;
        }
        catch (const base::SocketException& e)
        {
            if (e.getErrorCode() == EADDRINUSE) continue;
            BASE_LOG_ERROR(logger, "cannot bind " + tcpAddress->toString().toStdString() + ": " +
                                       e.what() + "; the TCP port is not served");
            return;
        }
    }
}

void HTTPServer::Impl::takeBound()
{
    std::unique_ptr<base::ServerSocket> listener;
    {
        std::lock_guard<std::mutex> lock(binderMutex);
        listener = std::move(bound);
    }
    if (!listener) return;
    tcpListener = std::move(listener);
    boundPort = tcpListener->getLocalAddress().getPort();
    engine->addSelectableObject(tcpListener->getfd(), selected);
    BASE_LOG_INFO(logger, "bound " + tcpAddress->toString().toStdString() + " once it was free");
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
        // The TCP port is tried before the socket is taken over: a port held
        // by a process that is not ending fails the start while nobody can
        // connect yet, never after callers who found the socket answering
        // have sent their requests (their connections would be reset, and
        // whoever waits for the socket would take the server for started).
        if (o.tcpPort >= 0)
        {
            if (o.tcpPort > 65535)
                BASE_THROW(HTTPServerException,
                           "TCP port out of range: " + std::to_string(o.tcpPort));
            tcpAddress = base::SocketAddress::getByName(o.tcpHost.c_str(),
                                                        static_cast<base::UInt16>(o.tcpPort));
            bindSaid = false;
            (void)bindPort(base::systemClock().monotonic());
        }
        if (!o.unixSocketPath.empty())
        {
            unixListener = std::make_unique<base::UnixServerSocket>(o.unixSocketPath.c_str(),
                                                                    o.socketMode, kListenBacklog);
            if (o.socketGroup != static_cast<gid_t>(-1) &&
                ::chown(o.unixSocketPath.c_str(), static_cast<uid_t>(-1), o.socketGroup) != 0)
                BASE_THROW_ERRNO_MSG(HTTPServerException, "chown " + o.unixSocketPath);
        }
        if (tcpAddress && !tcpListener && !unixListener)
        {
            // Without a socket there is nothing to serve meanwhile: the port
            // is waited for here, for at most bindWait.
            const auto started = base::systemClock().monotonic();
            while (!bindPort(started)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (tcpListener) boundPort = tcpListener->getLocalAddress().getPort();
    }
    catch (const base::SocketException& e)
    {
        unixListener.reset();
        tcpListener.reset();
        tcpAddress.reset();
        BASE_THROW(HTTPServerException, e.what());
    }
    catch (...)
    {
        unixListener.reset();
        tcpListener.reset();
        tcpAddress.reset();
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
    if (tcpAddress)
        tcpPool = base::IntrusiveReference<base::ThreadPool>(
            new base::ThreadPool(base::ThreadPool::FIXED_SIZE,
                                 static_cast<base::UInt32>(std::max<std::size_t>(1, o.tcpWorkers)),
                                 0, logger, "HTTP TCP workers"));
    running = true;
    loop = std::thread([this] { run(); });
    if (tcpAddress && !tcpListener) binder = std::thread([this] { bindLater(); });
}

void HTTPServer::Impl::stop()
{
    if (!running) return;
    stopping = true;
    char b = 1;
    (void)!::write(wakeWrite.get(), &b, 1);
    if (loop.joinable()) loop.join();
    {
        std::lock_guard<std::mutex> lock(binderMutex);
        binderWake.notify_all();
    }
    if (binder.joinable()) binder.join();
    bound.reset();
    unixListener.reset();
    tcpListener.reset();
    tcpAddress.reset();
    boundPort = -1;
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
        takeBound();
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
