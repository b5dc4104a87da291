// HTTPClient.cpp - HTTP/1.1 client connection; see HTTPClient.h.
#include "wbem/HTTPClient.h"

#include <istream>

#include "base/AsciiText.h"
#include "base/FixedPath.h"
#include "base/IOIFCStreamBuffer.h"
#include "base/Socket.h"
#include "base/UnixSocket.h"
#include "wbem/HTTPUtils.h"

namespace wbem
{

namespace
{
// Single exit for this file's errors, with code 0 because no HTTP status is involved.
[[noreturn]] void fail(const std::string& message) { BASE_THROW_ERR(HTTPException, message, 0); }
}  // namespace

// Stores the socket path as given; only parseHTTPTarget runs it through base::fixedPath.
HTTPTarget HTTPTarget::unixSocket(const std::string& socketPath, const std::string& path)
{
    HTTPTarget t;
    t.isUnix = true;
    t.socketPath = socketPath;
    t.path = path;
    return t;
}

std::string HTTPTarget::display() const
{
    if (isUnix) return "unix socket " + socketPath + " " + path;
    return "http://" + host + ":" + std::to_string(port) + path;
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
        // Splits at the last ":/", so "/run/a.sock:/events" gives socket path "/run/a.sock" and
        // listener path "/events". Without a separator the whole rest is the socket path.
        std::size_t sep = rest.rfind(":/");
        t.socketPath = sep == std::string::npos ? rest : rest.substr(0, sep);
        t.path = sep == std::string::npos ? "/" : rest.substr(sep + 1);
        if (t.socketPath.empty() || t.socketPath[0] != '/')
            fail("no absolute socket path in " + url);
        t.socketPath = base::fixedPath(t.socketPath).toStdString();
        return t;
    }
    if (url.rfind("http://", 0) != 0) fail("unsupported URL scheme (http:// or unix:): " + url);
    rest = url.substr(7);
    std::size_t slash = rest.find('/');
    // The path is cut off first, so an "@" or ":" in it cannot be taken for part of the authority.
    std::string authority = rest.substr(0, slash);
    t.path = slash == std::string::npos ? "/" : rest.substr(slash);
    // The last "@" separates credentials from host, so an unescaped "@" in the password stays in
    // the password.
    std::size_t at = authority.rfind('@');
    if (at != std::string::npos)
    {
        std::string cred = authority.substr(0, at);
        authority = authority.substr(at + 1);
        // The first colon ends the user name, and later ones belong to the password. Unescaping
        // follows the split, so an escaped colon is not a separator.
        std::size_t colon = cred.find(':');
        t.user = HTTPUtils::unescapeForURL(cred.substr(0, colon).c_str()).toStdString();
        if (colon != std::string::npos)
            t.password = HTTPUtils::unescapeForURL(cred.substr(colon + 1).c_str()).toStdString();
    }
    std::size_t colon = authority.rfind(':');
    // A bracketed host contains colons of its own, so the port is looked for only after the
    // closing bracket. "[::1]:5988" gives host "::1" and port 5988.
    if (!authority.empty() && authority[0] == '[')
    {
        std::size_t close = authority.find(']');
        if (close == std::string::npos) fail("bad host in URL");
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
        base::Int128 n = 0;
        // The digit test rules out signs and blanks before parsing; the range of 1 to 65535 makes
        // the narrowing casts here and in connect lossless.
        if (port.find_first_not_of("0123456789") != std::string::npos ||
            !base::parseInteger(port, 1, 65535, n))
            fail("bad port in URL");
        t.port = static_cast<int>(n);
    }
    if (t.host.empty()) fail("no host in URL");
    return t;
}

HTTPClientConnection::HTTPClientConnection(HTTPTarget target) : target_(std::move(target)) {}

// Starts out attached, so the first roundTrip uses this socket without calling connect.
HTTPClientConnection::HTTPClientConnection(HTTPTarget target,
                                           std::unique_ptr<base::UnixSocket> connected)
    : target_(std::move(target)), given_(true), unix_(std::move(connected))
{
    attach(unix_.get());
}

HTTPClientConnection::~HTTPClientConnection() { close(); }

void HTTPClientConnection::setTimeout(std::chrono::milliseconds timeout)
{
    timeout_ = timeout;
    // Reaches a socket that is already open; otherwise the stored value takes effect at the next
    // connect.
    applyTimeout();
}

void HTTPClientConnection::applyTimeout()
{
    // Milliseconds become fractional seconds, so 1500 gives 1.5; a negative count means no limit.
    const base::Timeout t =
        timeout_.count() < 0
            ? base::Timeout::infinite
            : base::Timeout::relative(static_cast<double>(timeout_.count()) / 1000.0);
    if (unix_)
    {
        unix_->setReadTimeout(t);
        unix_->setWriteTimeout(t);
    }
    if (tcp_)
    {
        tcp_->setConnectTimeout(t);
        tcp_->setReadTimeout(t);
        tcp_->setWriteTimeout(t);
    }
}

void HTTPClientConnection::close()
{
    // Torn down from the top: the stream uses the buffer and the buffer uses the socket. A null
    // stream_ is also how roundTrip knows that it must connect.
    stream_.reset();
    buffer_.reset();
    unix_.reset();
    tcp_.reset();
}

void HTTPClientConnection::connect()
{
    close();
    // given_ stays set for the object's lifetime, so closing a caller's socket is final.
    if (given_) fail("the connection to " + target_.display() + " is closed");
    const base::Timeout t =
        timeout_.count() < 0
            ? base::Timeout::infinite
            : base::Timeout::relative(static_cast<double>(timeout_.count()) / 1000.0);
    base::IOIFC* device = nullptr;
    try
    {
        if (target_.isUnix)
        {
            // Held locally until connect succeeds, so the member is set only to a connected
            // socket.
            auto s = std::make_unique<base::UnixSocket>();
            s->connect(target_.socketPath.c_str(), t);
            unix_ = std::move(s);
            device = unix_.get();
        }
        else
        {
            auto s = std::make_unique<base::Socket>();
            // Needed here because applyTimeout reaches the socket only through tcp_, which is set
            // after connecting.
            s->setConnectTimeout(t);
            s->connect(base::SocketAddress::getByName(target_.host.c_str(),
                                                      static_cast<base::UInt16>(target_.port)));
            tcp_ = std::move(s);
            device = tcp_.get();
        }
    }
    catch (const base::SocketException& e)
    {
        close();
        fail("cannot connect to " + target_.display() + ": " + e.what());
    }
    attach(device);
}

// Expects unix_ or tcp_ to be set already, since applyTimeout finds the socket through those
// members. The device stays owned by them; the buffer gets only a pointer.
void HTTPClientConnection::attach(base::IOIFC* device)
{
    applyTimeout();
    buffer_ = std::make_unique<base::IOIFCStreamBuffer>(device, base::BaseStreamBuffer::E_IN_OUT);
    stream_ = std::make_unique<std::iostream>(buffer_.get());
    // Failures of the socket (time-outs, resets) reach the caller as they are.
    stream_->exceptions(std::ios::badbit);
}

// Fills in missing request fields, then sends and reads in a loop that ends by returning or
// throwing. A second pass happens only when the first one used a kept-alive connection.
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
    // Formatted once, outside the loop, so a repeated attempt sends identical bytes.
    const std::string wire = formatRequest(request);
    for (int attempt = 0;; ++attempt)
    {
        // The caller's own socket is never replaced by one opened by path.
        const bool reused = stream_ != nullptr && !given_;
        // Comes after reused is computed, since a fresh connection would otherwise look like a
        // reused one. It stands outside the try block, so connect's own message is not wrapped
        // again.
        if (!stream_) connect();
        HTTPResponse response;
        bool closedEarly = false;
        try
        {
            stream_->write(wire.data(), static_cast<std::streamsize>(wire.size()));
            stream_->flush();
            // A false result means the peer closed before any response; it is only noted here and
            // handled after the handlers.
            closedEarly = !readResponse(*stream_, limits_, response);
        }
        catch (const HTTPException& e)
        {
            // After a malformed answer the position in the stream is unknown, so the connection
            // cannot carry another request.
            close();
            fail(std::string(e.what()) + " (" + target_.display() + ")");
        }
        catch (const base::SocketTimeoutException& e)
        {
            close();
            fail(std::string("timed out: ") + e.what() + " (" + target_.display() + ")");
        }
        catch (const base::SocketException& e)
        {
            close();
            // A kept-alive connection the server has closed meanwhile: once more
            // on a fresh one. Time-outs are not retried.
            if (reused && attempt == 0) continue;
            fail(std::string(e.what()) + " (" + target_.display() + ")");
        }
        catch (const std::ios_base::failure& e)
        {
            close();
            fail(std::string("connection failed: ") + e.what() + " (" + target_.display() + ")");
        }
        if (closedEarly)
        {
            // Clearing the stream makes the next pass connect afresh, with reused false, so a
            // second early close ends in the error below.
            close();
            if (reused && attempt == 0) continue;
            fail("connection closed before a response (" + target_.display() + ")");
        }
        // The response is already complete, so closing does not affect it. The next roundTrip
        // reconnects, or throws if the socket was the caller's.
        if (response.closeConnection) close();
        return response;
    }
}

}  // namespace wbem
