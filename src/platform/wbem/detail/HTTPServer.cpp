// HTTPServer.cpp - threaded HTTP/1.1 server; see HTTPServer.h.
#include "wbem/detail/HTTPServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wbem::detail
{

// Runs a blocking HTTP server with one accept thread and one thread per connection. start() opens
// the listeners and launches acceptLoop(), which vets each new peer, puts a Connection in
// connections_ and starts serve() on it. serve() reads requests, calls the handler and writes
// answers until one side ends the exchange, then marks the connection done so that reap() can join
// its thread. mutex_ covers the list and the closing of descriptors, while stopping_ and the wake
// pipe tell the threads to finish. stop() must join the acceptor before it touches the
// connections, so that none is added behind its back.
struct HTTPServer::Connection
{
    // Owned by serve() once its thread runs; it is closed and set to -1 under mutex_, so stop()
    // never shuts down a number the system has since reused.
    int fd = -1;
    PeerInfo peer;
    std::thread thread;
    // Set by serve() as its last step under mutex_; from then on a join waits only for the thread
    // to return.
    std::atomic<bool> done{false};
};

namespace
{

// Reads errno when called, so it must come before any other call that could change it.
std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Whether a server is accepting on the unix socket PATH.
bool socketIsLive(const std::string& path)
{
    // Probes by connecting as a client would: a socket file left by a dead process refuses the
    // connection, and start() then removes it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Copies the terminating zero too, and relies on start() having already rejected paths that do
    // not fit sun_path.
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    bool live = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return live;
}

}  // namespace

HTTPServer::HTTPServer(Options options, Handler handler)
    : options_(std::move(options)), handler_(std::move(handler))
{
}

// The threads use this object's members, so they must be joined before those are destroyed.
HTTPServer::~HTTPServer() { stop(); }

// Called from the accept thread, the connection threads and the owner's thread, so the callback in
// options_.log must bear concurrent calls.
void HTTPServer::log(LogLevel level, const std::string& text) const
{
    if (options_.log) options_.log(level, text);
}

void HTTPServer::start()
{
    if (running_) return;
    // Cleared here so that a server that was stopped can be started again.
    stopping_ = false;
    // Stands outside the try block because a failure here leaves nothing to close.
    if (::pipe2(wakeFds_, O_CLOEXEC) != 0) throw HTTPServerError(errnoText("pipe"));
    try
    {
        if (!options_.unixSocketPath.empty())
        {
            const std::string& path = options_.unixSocketPath;
            // One byte is kept for the terminating zero: with a 108-byte sun_path, 107 characters
            // fit and 108 are refused.
            if (path.size() >= sizeof(sockaddr_un::sun_path))
                throw HTTPServerError("socket path too long: " + path);
            struct stat st
            {
            };
            // lstat looks at the path itself, so a symbolic link counts as something other than a
            // socket even when it points to one.
            if (::lstat(path.c_str(), &st) == 0)
            {
                if (!S_ISSOCK(st.st_mode))
                    throw HTTPServerError("not a socket, left alone: " + path);
                if (socketIsLive(path)) throw HTTPServerError("another server listens on " + path);
                ::unlink(path.c_str());
                log(LogLevel::info, "removed stale socket " + path);
            }
            unixFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (unixFd_ < 0) throw HTTPServerError(errnoText("socket"));
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
            if (::bind(unixFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
                throw HTTPServerError(errnoText(("bind " + path).c_str()));
            // Mode and group are set between bind, which creates the file, and listen: until
            // listen runs no client can connect, so none gets in under the initial permissions.
            if (::chmod(path.c_str(), options_.socketMode) != 0)
                throw HTTPServerError(errnoText(("chmod " + path).c_str()));
            // The uid of -1 tells chown to leave the owner as it is.
            if (options_.socketGroup != static_cast<gid_t>(-1) &&
                ::chown(path.c_str(), static_cast<uid_t>(-1), options_.socketGroup) != 0)
                throw HTTPServerError(errnoText(("chown " + path).c_str()));
            if (::listen(unixFd_, 64) != 0) throw HTTPServerError(errnoText("listen"));
        }
        if (options_.tcpPort >= 0)
        {
            tcpFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (tcpFd_ < 0) throw HTTPServerError(errnoText("socket"));
            int one = 1;
            ::setsockopt(tcpFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(options_.tcpPort));
            if (::inet_pton(AF_INET, options_.tcpHost.c_str(), &a.sin_addr) != 1)
                throw HTTPServerError("not an IPv4 address: " + options_.tcpHost);
            if (::bind(tcpFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
                throw HTTPServerError(errnoText(
                    ("bind " + options_.tcpHost + ":" + std::to_string(options_.tcpPort)).c_str()));
            if (::listen(tcpFd_, 64) != 0) throw HTTPServerError(errnoText("listen"));
            // Reads the address back because port 0 lets the kernel choose: if it picks 40123,
            // boundPort_ becomes 40123, not 0.
            socklen_t len = sizeof a;
            ::getsockname(tcpFd_, reinterpret_cast<sockaddr*>(&a), &len);
            boundPort_ = ntohs(a.sin_port);
        }
        if (unixFd_ < 0 && tcpFd_ < 0)
            throw HTTPServerError("neither a unix socket nor a TCP port configured");
    }
    catch (...)
    {
        if (unixFd_ >= 0) ::close(unixFd_);
        if (tcpFd_ >= 0) ::close(tcpFd_);
        ::close(wakeFds_[0]);
        ::close(wakeFds_[1]);
        // Back to -1, so that a later start() does not take these for open descriptors; running_
        // is still false, so stop() does nothing after a failed start.
        unixFd_ = tcpFd_ = wakeFds_[0] = wakeFds_[1] = -1;
        throw;
    }
    running_ = true;
    acceptor_ = std::thread([this] { acceptLoop(); });
}

// Must not be called from the handler: reap(true) would then have a connection thread join itself.
void HTTPServer::stop()
{
    if (!running_) return;
    stopping_ = true;
    // The byte is never read, so the pipe stays readable and the accept thread's poll returns even
    // if it begins after this write.
    char b = 1;
    (void)!::write(wakeFds_[1], &b, 1);
    if (acceptor_.joinable()) acceptor_.join();
    {
        // Shutting down wakes threads blocked on their sockets, while closing stays with serve(),
        // which may still be using the descriptor.
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& c : connections_)
            if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
    }
    reap(true);
    if (unixFd_ >= 0)
    {
        ::close(unixFd_);
        ::unlink(options_.unixSocketPath.c_str());
    }
    if (tcpFd_ >= 0) ::close(tcpFd_);
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
    unixFd_ = tcpFd_ = wakeFds_[0] = wakeFds_[1] = -1;
    running_ = false;
}

// Takes finished connections, or all of them for stop(), out of the list and joins their threads.
void HTTPServer::reap(bool all)
{
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();)
        {
            if (all || (*it)->done)
            {
                finished.push_back(std::move(*it));
                it = connections_.erase(it);
            }
            else
            {
                ++it;
            }
        }
    }
    // Joined after the lock is released: serve() needs mutex_ for its last steps, so joining while
    // holding it would deadlock.
    for (auto& c : finished)
        if (c->thread.joinable()) c->thread.join();
}

void HTTPServer::acceptLoop()
{
    while (!stopping_)
    {
        // Slot 0 is the wake pipe and the configured listeners follow without gaps; with TCP
        // alone, n is 2 and fds[1] is the TCP socket.
        pollfd fds[3];
        nfds_t n = 0;
        fds[n++] = {wakeFds_[0], POLLIN, 0};
        if (unixFd_ >= 0) fds[n++] = {unixFd_, POLLIN, 0};
        if (tcpFd_ >= 0) fds[n++] = {tcpFd_, POLLIN, 0};
        // The one-second limit lets finished threads be reaped even when no new connection
        // arrives.
        int r = ::poll(fds, n, 1000);
        reap(false);
        if (r < 0 && errno != EINTR)
        {
            log(LogLevel::error, errnoText("poll on listening sockets"));
            return;
        }
        if (stopping_ || (fds[0].revents & POLLIN)) return;
        for (nfds_t i = 1; i < n; ++i)
        {
            if (!(fds[i].revents & POLLIN)) continue;
            bool isUnix = fds[i].fd == unixFd_;
            sockaddr_storage addr{};
            socklen_t len = sizeof addr;
            int fd = ::accept4(fds[i].fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
            if (fd < 0)
            {
                // These three concern only this attempt, so they are passed over without a log
                // line.
                if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)
                    log(LogLevel::error, errnoText("accept"));
                continue;
            }
            // Connection has no destructor that closes fd, so each path that drops c before
            // serve() starts must close the descriptor itself.
            auto c = std::make_unique<Connection>();
            c->fd = fd;
            c->peer.isUnix = isUnix;
            if (isUnix)
            {
                // If the lookup fails, the peer keeps the defaults of PeerInfo, uid and gid -1 and
                // pid 0, and that is what acceptPeer sees.
                ucred cred{};
                socklen_t cl = sizeof cred;
                if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl) == 0)
                {
                    c->peer.uid = cred.uid;
                    c->peer.gid = cred.gid;
                    c->peer.pid = cred.pid;
                }
                c->peer.address = options_.unixSocketPath;
            }
            else
            {
                auto* in = reinterpret_cast<sockaddr_in*>(&addr);
                char text[INET_ADDRSTRLEN] = {0};
                ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
                c->peer.address = std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
            }
            // Asked before the limit is checked, so a refused peer is closed without an answer
            // even when the server is full.
            if (options_.acceptPeer && !options_.acceptPeer(c->peer))
            {
                log(LogLevel::error, isUnix ? "refused connection from uid " +
                                                  std::to_string(c->peer.uid) + " pid " +
                                                  std::to_string(c->peer.pid)
                                            : "refused connection from " + c->peer.address);
                ::close(fd);
                continue;
            }
            std::size_t active;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                active = connections_.size();
            }
            // With a limit of 32, the connection that finds 32 in the list gets the 503. A
            // finished one counts until reap() removes it.
            if (active >= options_.maxConnections)
            {
                log(LogLevel::error, "connection limit of " +
                                         std::to_string(options_.maxConnections) +
                                         " reached; refusing a connection");
                HTTPResponse busy;
                busy.status = 503;
                busy.closeConnection = true;
                busy.headers.set("Retry-After", "1");
                HTTPStream s(fd);  // closes fd
                // This write happens on the accept thread, so a short time-out keeps a slow peer
                // from holding up other connections.
                s.setTimeout(std::chrono::milliseconds(1000));
                try
                {
                    s.write(formatResponse(busy));
                }
                catch (const HTTPError&)
                {
                }
                continue;
            }
            Connection* raw = c.get();
            // Held while the thread starts: serve() needs the same lock to set done, so reap()
            // cannot see a finished connection whose thread member is not yet assigned.
            std::lock_guard<std::mutex> lock(mutex_);
            connections_.push_back(std::move(c));
            raw->thread = std::thread([this, raw] { serve(raw); });
        }
    }
}

void HTTPServer::serve(Connection* c)
{
    {
        HTTPStream stream(c->fd);
        bool first = true;
        while (!stopping_)
        {
            HTTPRequest request;
            try
            {
                // Wait for the start of the next request under the keep-alive limit,
                // then read it whole under the read time-out.
                if (!first && !stream.hasBufferedData())
                {
                    pollfd p{c->fd, POLLIN, 0};
                    int r;
                    do
                    {
                        r = ::poll(&p, 1, static_cast<int>(options_.keepAliveTimeout.count()));
                    } while (r < 0 && errno == EINTR);
                    // Zero means the keep-alive time ran out; the connection then ends without an
                    // answer.
                    if (r <= 0) break;
                }
                first = false;
                stream.setTimeout(options_.readTimeout);
                if (!readRequest(stream, options_.limits, request)) break;
            }
            catch (const HTTPError& e)
            {
                // A status of 0 means there is nothing to answer, so the connection just closes;
                // other errors are reported to the peer before closing.
                if (e.status() != 0 && !stopping_)
                {
                    log(LogLevel::error, "bad request from " +
                                             (c->peer.isUnix ? "uid " + std::to_string(c->peer.uid)
                                                             : c->peer.address) +
                                             ": " + e.what());
                    HTTPResponse r;
                    r.status = e.status();
                    r.closeConnection = true;
                    r.headers.set("Content-Type", "text/plain");
                    r.body = std::string(e.what()) + "\n";
                    try
                    {
                        stream.write(formatResponse(r));
                    }
                    catch (const HTTPError&)
                    {
                    }
                }
                break;
            }
            // A stop may have come while the request was being read; the handler is then not
            // started.
            if (stopping_) break;
            HTTPResponse response;
            try
            {
                response = handler_(request, c->peer);
            }
            catch (const std::exception& e)
            {
                log(LogLevel::error, std::string("request handler failed: ") + e.what());
                response = HTTPResponse();
                response.status = 500;
                response.closeConnection = true;
            }
            catch (...)
            {
                log(LogLevel::error, "request handler failed with an unknown exception");
                response = HTTPResponse();
                response.status = 500;
                response.closeConnection = true;
            }
            // Both sides must agree to go on. The result is stored in the response before it is
            // formatted, so that the answer and the loop follow the same decision.
            bool keep = keepAlive(request) && !response.closeConnection;
            if (!keep) response.closeConnection = true;
            try
            {
                stream.write(formatResponse(response));
            }
            catch (const HTTPError& e)
            {
                log(LogLevel::debug, std::string("writing a response failed: ") + e.what());
                break;
            }
            if (!keep) break;
        }
        // The stream would otherwise close the descriptor on leaving this block, outside mutex_,
        // while stop() might be shutting it down.
        stream.release();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ::close(c->fd);
    c->fd = -1;
    c->done = true;
}

}  // namespace wbem::detail
