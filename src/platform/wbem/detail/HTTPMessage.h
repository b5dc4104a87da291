// HTTPMessage.h - HTTP/1.1 framing for the object manager's transport.
//
// Provides the request and response records, a buffered socket stream with
// time-outs, and the readers and writers of HTTP/1.1 messages (plain bodies
// with Content-Length, chunked bodies, 100-continue) that the CIM-XML
// server, the client handle and the indication listener share.
//
//   HTTPStream s(fd);                       // takes ownership of fd
//   s.setTimeout(std::chrono::seconds(30));
//   HTTPRequest req;
//   if (readRequest(s, limits, req)) { ... }
//
// Error mode: the readers throw HTTPError carrying the HTTP status a server
// answers with (400 malformed, 408 time-out, 411 length required, 413 body
// too large, 431 header block too large, 501 unknown transfer coding,
// 505 HTTP version) and, on the client side, status 0 for a connection or
// framing failure. No reader ever returns a partial message as complete.
//
// Thread-safety: an HTTPStream belongs to one thread at a time. The free
// functions keep no state.
//
// This header is internal to the platform's CIM libraries (the object
// manager server links it from libplatform_wbem).
#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/AsciiText.h"
#include "wbem/Export.h"

namespace wbem::detail
{

#define WBEM_HTTP_API WBEM_API

// An ordered header list; names compare without case, values as given.
class WBEM_HTTP_API HTTPHeaders
{
public:
    // find: the first value of NAME, or nullptr when absent.
    const std::string* find(std::string_view name) const;
    // get: the first value of NAME, or DEFAULT when absent.
    std::string get(std::string_view name, const std::string& dflt = std::string()) const;
    // count: how many headers are called NAME.
    std::size_t count(std::string_view name) const;
    // set: replaces every header called NAME by one with VALUE.
    void set(const std::string& name, const std::string& value);
    // add: appends a header (duplicates kept).
    void add(const std::string& name, const std::string& value);
    void remove(std::string_view name);
    const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

struct WBEM_HTTP_API HTTPRequest
{
    std::string method;
    std::string target;
    std::string version = "HTTP/1.1";
    HTTPHeaders headers;
    std::string body;
};

struct WBEM_HTTP_API HTTPResponse
{
    int status = 200;
    std::string reason;  // empty: the standard phrase of STATUS
    HTTPHeaders headers;
    std::string body;
    bool closeConnection = false;  // the server closes after sending it
};

// The HTTP status a failed read maps to (0: not an HTTP answer, the
// connection failed or the peer closed it) and a text for the log.
class WBEM_HTTP_API HTTPError : public std::runtime_error
{
public:
    HTTPError(int status, const std::string& message) : std::runtime_error(message), status_(status)
    {
    }
    int status() const { return status_; }

private:
    int status_;
};

// Limits a reader enforces.
struct WBEM_HTTP_API HTTPLimits
{
    std::size_t maxHeaderBytes = 64 * 1024;  // request line + headers
    std::size_t maxHeaders = 100;
    std::size_t maxBodyBytes = 16 * 1024 * 1024;
};

// A buffered stream over a connected socket. Every wait for data or for
// room to write is bounded by the time-out (a negative one never expires).
class WBEM_HTTP_API HTTPStream
{
public:
    explicit HTTPStream(int fd);
    ~HTTPStream();
    HTTPStream(const HTTPStream&) = delete;
    HTTPStream& operator=(const HTTPStream&) = delete;

    int fd() const { return fd_; }
    // release: gives up ownership; the stream no longer closes the socket.
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // setTimeout: the longest wait for each read or write; negative: infinite.
    void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    std::chrono::milliseconds timeout() const { return timeout_; }

    // readLine: one line without its CRLF (or bare LF). Throws HTTPError
    // 431 when longer than MAXLEN, 408 on time-out, 0 on EOF in the middle
    // of a line. Returns false on EOF before any byte.
    [[nodiscard]] bool readLine(std::string& line, std::size_t maxLen);
    // readExact: appends exactly N bytes to OUT; throws HTTPError 408 / 0.
    void readExact(std::string& out, std::size_t n);
    // readToEnd: appends until EOF, at most MAXLEN bytes (413 beyond).
    void readToEnd(std::string& out, std::size_t maxLen);
    // write: all of DATA; throws HTTPError 0 when the peer is gone, 408 on
    // time-out. Never raises SIGPIPE.
    void write(std::string_view data);
    // hasBufferedData: bytes already read but not consumed.
    bool hasBufferedData() const { return pos_ < buf_.size(); }

private:
    // fill: reads more bytes into the buffer; false on EOF.
    bool fill();

    int fd_;
    std::chrono::milliseconds timeout_{30000};
    std::string buf_;
    std::size_t pos_ = 0;
};

// readRequest: reads one request. Returns false when the peer closed the
// connection before sending anything (end of a kept-alive connection).
// Answers "Expect: 100-continue" on STREAM before reading the body.
// Throws HTTPError with the status to answer; the connection must then be
// closed.
[[nodiscard]] WBEM_HTTP_API bool readRequest(HTTPStream& stream, const HTTPLimits& limits,
                                             HTTPRequest& out);

// readResponse: reads one response (skipping 1xx interim ones). A body with
// neither length nor chunking runs to EOF. Throws HTTPError(0, ...) on
// malformed input, a closed connection or a time-out.
WBEM_HTTP_API void readResponse(HTTPStream& stream, const HTTPLimits& limits, HTTPResponse& out);

// formatResponse: status line, headers, Content-Length, body. Adds
// "Connection: close" when RESPONSE.closeConnection.
WBEM_HTTP_API std::string formatResponse(const HTTPResponse& response);
// formatRequest: request line, headers, Content-Length, body.
WBEM_HTTP_API std::string formatRequest(const HTTPRequest& request);

// keepAlive: whether the connection stays open after REQUEST (HTTP/1.1
// unless "Connection: close"; HTTP/1.0 only with "Connection: keep-alive").
WBEM_HTTP_API bool keepAlive(const HTTPRequest& request);

// statusText: the standard reason phrase of STATUS ("Unknown" otherwise).
WBEM_HTTP_API const char* statusText(int status);

// base64Encode / base64Decode: RFC 4648 alphabet with padding. Decoding
// throws HTTPError(400) on a character outside the alphabet or a bad length.
WBEM_HTTP_API std::string base64Encode(std::string_view data);
WBEM_HTTP_API std::string base64Decode(std::string_view text);

// parseBasicAuthorization: splits an "Authorization: Basic ..." value into
// user and password. Returns false for another scheme or a malformed value.
[[nodiscard]] WBEM_HTTP_API bool parseBasicAuthorization(const std::string& value,
                                                         std::string& user, std::string& password);

// constantTimeEquals: compares without an early exit (credential checks).
WBEM_HTTP_API bool constantTimeEquals(std::string_view a, std::string_view b);

// equalsIgnoreCase: ASCII comparison without case (base/AsciiText.h).
using base::equalsIgnoreCase;

}  // namespace wbem::detail
