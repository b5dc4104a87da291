// HTTPClient.cpp - HTTP/1.1 client connection; see HTTPClient.h.
#include "wbem/detail/HTTPClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/FixedPath.h"

namespace wbem::detail
{

// Takes both parts as given: the absolute path check and the fixedPath step belong to
// parseHTTPTarget. Host, port and credentials keep their defaults.
HTTPTarget HTTPTarget::unixSocket(const std::string& socketPath, const std::string& path)
{
    HTTPTarget t;
    t.isUnix = true;
    t.socketPath = socketPath;
    t.path = path;
    return t;
}

// Used in error messages, so it leaves out user and password.
std::string HTTPTarget::display() const
{
    if (isUnix) return "unix socket " + socketPath + " " + path;
    return "http://" + host + ":" + std::to_string(port) + path;
}

// Turns "%41%2f" into "A/"; a plus sign stays a plus sign.
std::string percentDecode(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '%')
        {
            out += text[i];
            continue;
        }
        // Both digits must be there, so "%4" at the end throws. They are tested before std::stoi
        // because that would accept a blank or a sign, as in "% 4", and would report other text
        // with an exception that is not an HTTPError.
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            throw HTTPError(0, "bad percent escape in " + text);
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        // Skips the two digits; the loop's own step skips the percent sign.
        i += 2;
    }
    return out;
}

HTTPTarget parseHTTPTarget(const std::string& url)
{
    HTTPTarget t;
    std::string rest;
    if (url.rfind("unix:", 0) == 0)
    {
        // unix:<socket path>[:<listener path>]; the listener path starts with "/".
        t.isUnix = true;
        rest = url.substr(5);
        // The last ":/" divides the two paths: "/run/a.sock:/cim" gives the socket "/run/a.sock"
        // and the path "/cim", whose slash is kept by cutting at sep + 1.
        std::size_t sep = rest.rfind(":/");
        t.socketPath = sep == std::string::npos ? rest : rest.substr(0, sep);
        t.path = sep == std::string::npos ? "/" : rest.substr(sep + 1);
        if (t.socketPath.empty() || t.socketPath[0] != '/')
            throw HTTPError(0, "no absolute socket path in " + url);
        t.socketPath = base::fixedPath(t.socketPath).toStdString();
        return t;
    }
    if (url.rfind("http://", 0) != 0)
        throw HTTPError(0, "unsupported URL scheme (http:// or unix:): " + url);
    rest = url.substr(7);
    std::size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    t.path = slash == std::string::npos ? "/" : rest.substr(slash);
    // The last at sign ends the credentials, so "u:a@b@h" gives the password "a@b" and the host
    // "h".
    std::size_t at = authority.rfind('@');
    if (at != std::string::npos)
    {
        std::string cred = authority.substr(0, at);
        authority = authority.substr(at + 1);
        // The first colon ends the user, so a password may hold colons. Decoding comes after the
        // split, which lets a user name contain a colon written as %3a.
        std::size_t colon = cred.find(':');
        t.user = percentDecode(cred.substr(0, colon));
        if (colon != std::string::npos) t.password = percentDecode(cred.substr(colon + 1));
    }
    std::size_t colon = authority.rfind(':');
    // An IPv6 address has colons of its own, so the port is looked for only after the bracket: in
    // "[::1]:8080" the bracket closes at 4, the host is "::1" and the port's colon is at 5. With
    // "[::1]" alone none is found and the default port stays.
    if (!authority.empty() && authority[0] == '[')
    {
        std::size_t close = authority.find(']');
        if (close == std::string::npos) throw HTTPError(0, "bad host in URL");
        t.host = authority.substr(1, close - 1);
        colon = authority.find(':', close);
    }
    else
    {
        t.host = authority.substr(0, colon);
    }
    if (colon != std::string::npos)
    {
        std::string port = authority.substr(colon + 1);
        // At most five digits keep std::stoi from overflowing; the range test then refuses values
        // such as 0 or 99999. A colon with nothing after it is an error, not the default port.
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string::npos)
            throw HTTPError(0, "bad port in URL");
        t.port = std::stoi(port);
        if (t.port <= 0 || t.port > 65535) throw HTTPError(0, "bad port in URL");
    }
    if (t.host.empty()) throw HTTPError(0, "no host in URL");
    return t;
}

HTTPClientConnection::HTTPClientConnection(HTTPTarget target) : target_(std::move(target)) {}

HTTPClientConnection::~HTTPClientConnection() = default;

// Applies to the open connection at once and to later ones through connect.
void HTTPClientConnection::setTimeout(std::chrono::milliseconds timeout)
{
    timeout_ = timeout;
    if (stream_) stream_->setTimeout(timeout);
}

// The stream owns the socket and closes it when destroyed. The object stays usable: the next
// roundTrip connects again.
void HTTPClientConnection::close() { stream_.reset(); }

namespace
{

// Connects FD to ADDR, waiting at most TIMEOUT (negative: forever).
void connectWithTimeout(int fd, const sockaddr* addr, socklen_t len,
                        std::chrono::milliseconds timeout, const std::string& what)
{
    // The socket is made non-blocking so that connect returns at once and poll can limit the wait.
    // The old flags come back only on success; after a throw the caller closes the socket.
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int r = ::connect(fd, addr, len);
    if (r != 0 && errno != EINPROGRESS && errno != EAGAIN)
        throw HTTPError(0, "cannot connect to " + what + ": " + std::strerror(errno));
    if (r != 0)
    {
        pollfd p{fd, POLLOUT, 0};
        int ms = timeout.count() < 0 ? -1 : static_cast<int>(timeout.count());
        do
        {
            r = ::poll(&p, 1, ms);
        } while (r < 0 && errno == EINTR);
        if (r == 0) throw HTTPError(0, "timed out connecting to " + what);
        // Being writable only means that the attempt has ended. SO_ERROR tells how: 0 for
        // connected, otherwise the errno of the failure.
        int err = 0;
        socklen_t el = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el);
        if (err != 0) throw HTTPError(0, "cannot connect to " + what + ": " + std::strerror(err));
    }
    ::fcntl(fd, F_SETFL, flags);
}

}  // namespace

void HTTPClientConnection::connect()
{
    // Dropped first, so a failed connect leaves no stream and a later roundTrip starts afresh.
    stream_.reset();
    int fd = -1;
    if (target_.isUnix)
    {
        sockaddr_un a{};
        // A path as long as sun_path is refused too, because the copy below includes the
        // terminating null.
        if (target_.socketPath.size() >= sizeof a.sun_path)
            throw HTTPError(0, "socket path too long");
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw HTTPError(0, std::string("socket: ") + std::strerror(errno));
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, target_.socketPath.c_str(), target_.socketPath.size() + 1);
        // Until an HTTPStream takes it over, the descriptor has no owner, so a failure has to
        // close it here.
        try
        {
            connectWithTimeout(fd, reinterpret_cast<sockaddr*>(&a), sizeof a, timeout_,
                               target_.display());
        }
        catch (...)
        {
            ::close(fd);
            throw;
        }
    }
    else
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        int rc =
            ::getaddrinfo(target_.host.c_str(), std::to_string(target_.port).c_str(), &hints, &res);
        if (rc != 0)
            throw HTTPError(0, "cannot resolve " + target_.host + ": " + ::gai_strerror(rc));
        std::string lastError = "no address";
        // Addresses are tried in the resolver's order until one connects. Each has the full
        // timeout, so a host with three silent addresses can take three times timeout_.
        for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next)
        {
            fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
            if (fd < 0) continue;
            try
            {
                connectWithTimeout(fd, ai->ai_addr, ai->ai_addrlen, timeout_, target_.display());
                // Turns off Nagle's algorithm, so that the last small piece of a request does not
                // wait for an acknowledgement.
                int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                break;
            }
            catch (const HTTPError& e)
            {
                lastError = e.what();
                ::close(fd);
                // Marks this address as failed: after the loop, a negative fd means that none
                // connected, and the last error is reported.
                fd = -1;
            }
        }
        ::freeaddrinfo(res);
        if (fd < 0) throw HTTPError(0, lastError);
    }
    // From here on the stream owns the descriptor.
    stream_ = std::make_unique<HTTPStream>(fd);
    stream_->setTimeout(timeout_);
}

// Takes the request by value because it fills in what the caller left out; a target, Host or
// Authorization already set is kept.
HTTPResponse HTTPClientConnection::roundTrip(HTTPRequest request)
{
    if (request.target.empty()) request.target = target_.path;
    if (request.headers.find("Host") == nullptr)
        request.headers.set("Host", target_.isUnix
                                        ? "localhost"
                                        : target_.host + ":" + std::to_string(target_.port));
    if (!target_.user.empty() && request.headers.find("Authorization") == nullptr)
        request.headers.set("Authorization",
                            "Basic " + base64Encode(target_.user + ":" + target_.password));
    std::string wire = formatRequest(request);
    // Runs at most twice: a second failure finds attempt at 1 and is thrown.
    for (int attempt = 0;; ++attempt)
    {
        // Has to be noted before connect, which would make a new stream look like a reused one.
        bool reused = stream_ != nullptr;
        // Stands outside the try block: a failure to connect is not retried, and its message,
        // which already names the target where needed, goes out unchanged.
        if (!stream_) connect();
        HTTPResponse response;
        try
        {
            stream_->write(wire);
            readResponse(*stream_, limits_, response);
        }
        catch (const HTTPError& e)
        {
            stream_.reset();
            // A kept-alive connection the server has closed meanwhile: retry once
            // on a fresh one. Time-outs are not retried.
            std::string what = e.what();
            // These texts must match the ones thrown by readResponse and HTTPStream::write.
            // Rewording a message there would turn the retry off without a build error.
            bool closedEarly = what.find("closed before a response") != std::string::npos ||
                               what.find("write failed") != std::string::npos;
            if (reused && attempt == 0 && closedEarly) continue;
            throw HTTPError(0, what + " (" + target_.display() + ")");
        }
        // The server will not serve another request on this connection, or the body ran until its
        // end, so the next call has to open a new one.
        if (response.closeConnection) stream_.reset();
        return response;
    }
}

}  // namespace wbem::detail
