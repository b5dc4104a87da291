// HTTPMessage.h - HTTP/1.1 messages for the CIM library's transport: the
// request and response records, the incremental request reader a server
// feeds with the bytes it receives, the response reader a client runs over
// its connection's stream, and the writers.
//
//   HTTPRequestReader reader(limits);
//   reader.append(bytes, n);                // as they arrive
//   HTTPRequest rq;
//   if (reader.next(rq)) { serve(rq); }     // false: more bytes needed
//
//   std::iostream io(&socketBuffer);        // client side
//   io << formatRequest(rq) << std::flush;
//   HTTPResponse r;
//   if (!readResponse(io, limits, r)) { /* closed before any byte */ }
//
// Reading: headers are read by HTTPUtils::parseHeader, chunked bodies by
// HTTPChunkedIStream (one header parser and one chunk decoder for the whole
// system). A header given twice arrives joined with ", ".
// Request rules (HTTP/1.1): a request line of method, target and version
// ("HTTP/1.0" or "HTTP/1.1"); an HTTP/1.1 request names its Host; a body is
// framed by "Transfer-Encoding: chunked" or Content-Length (several
// Content-Length values must agree); POST, M-POST and PUT need one of them.
// A chunked request body is decoded as its bytes arrive (each byte read
// once; the reader keeps the decoded body and at most one unfinished line),
// and its framing is bounded by its data (ChunkFraming, HTTPChunkedIStream.h:
// at most one byte of size lines and line ends for each byte of data, plus
// CHUNK_FRAMING_ALLOWANCE; a trailer block within maxHeaderBytes, else 431),
// else 413, judged the same however the bytes arrive.
//
// Errors: HTTPException. Its error code is the HTTP status a server answers
// with (400 malformed, 411 length required, 413 body too large, 431 header
// block too large, 501 unknown transfer coding, 505 version); on the client
// side it is 0 for a connection or framing failure, or the status of a CIM
// answer that was refused (see CIMHTTPProtocol.h). A reader never returns a
// partial message as complete.
// Thread-safety: values and stateless functions; a reader belongs to one
// connection.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Exception.h"
#include "wbem/Export.h"
#include "wbem/HTTPChunkedIStream.h"

namespace wbem
{

BASE_DECLARE_EXCEPTION(HTTP);

// An ordered header list; names compare without case, values as given.
class WBEM_API HTTPHeaders
{
public:
    // find: the first value of NAME, or nullptr when absent.
    const std::string* find(std::string_view name) const;
    // get: the first value of NAME, or DEFAULT when absent.
    std::string get(std::string_view name, const std::string& dflt = std::string()) const;
    // set: replaces every header called NAME by one with VALUE.
    void set(const std::string& name, const std::string& value);
    // add: appends a header (duplicates kept).
    void add(const std::string& name, const std::string& value);
    void remove(std::string_view name);
    bool empty() const { return items_.empty(); }
    const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

struct WBEM_API HTTPRequest
{
    std::string method;
    std::string target;
    std::string version = "HTTP/1.1";
    HTTPHeaders headers;
    std::string body;
};

struct WBEM_API HTTPResponse
{
    int status = 200;
    std::string reason;  // empty: the standard phrase of STATUS
    HTTPHeaders headers;
    std::string body;
    HTTPHeaders trailers;          // of a chunked answer
    bool closeConnection = false;  // the connection ends after it
};

// Limits a reader enforces.
struct WBEM_API HTTPLimits
{
    std::size_t maxHeaderBytes = std::size_t{64} * 1024;  // request line + headers
    std::size_t maxHeaders = 100;
    std::size_t maxBodyBytes = std::size_t{16} * 1024 * 1024;
};

// Collects the bytes of one connection and hands out its requests.
class WBEM_API HTTPRequestReader
{
public:
    explicit HTTPRequestReader(const HTTPLimits& limits = HTTPLimits());

    // append: the bytes that arrived. Those of a body of known length go
    // straight to the body, which holds its whole length from its head on,
    // so that a large body is copied once as it arrives (never moved or
    // grown again).
    void append(const char* data, std::size_t n);
    // next: true with OUT filled when a whole request is buffered (its bytes
    // are dropped; what follows stays for the next call); false when more
    // bytes are needed. Throws HTTPException with the status to answer; the
    // connection must then be closed.
    [[nodiscard]] bool next(HTTPRequest& out);
    // hasPartialRequest: bytes of a request not yet complete are buffered.
    [[nodiscard]] bool hasPartialRequest() const;
    // headComplete: the header block of the pending request has been read.
    [[nodiscard]] bool headComplete() const { return headDone_; }
    // pendingHead: the request line and headers of the pending request once
    // its head is read (its body empty), for a check before the body is
    // read; nullptr before that. Valid until the next call of next.
    [[nodiscard]] const HTTPRequest* pendingHead() const { return headDone_ ? &head_ : nullptr; }
    // buffered: the bytes held, received and not yet handed out.
    [[nodiscard]] std::size_t buffered() const
    {
        return buf_.size() + (chunked_ ? 0 : body_.size());
    }
    // held: the bytes held for requests not yet handed out, a chunked
    // body's decoded bytes and trailers included.
    [[nodiscard]] std::size_t held() const { return buf_.size() + body_.size() + trailer_.size(); }
    // bodyToCome: the bytes of the pending request's Content-Length body
    // not yet arrived (0 before its head, without a body, or chunked).
    [[nodiscard]] std::size_t bodyToCome() const
    {
        return headDone_ && !chunked_ ? length_ - body_.size() : 0;
    }
    // takeContinue: true once, when the pending request's head is read and
    // it asked for "Expect: 100-continue" (the caller answers 100).
    [[nodiscard]] bool takeContinue();

private:
    bool readHead();
    bool readBody(HTTPRequest& out);
    // decodeChunks: decodes what has arrived of a chunked body; true at its
    // end (the bytes up to there consumed).
    bool decodeChunks();

    HTTPLimits limits_;
    std::string buf_;
    std::size_t scanned_ = 0;  // where the search for the blank line goes on
    bool headDone_ = false;
    HTTPRequest head_;
    std::size_t bodyStart_ = 0;
    std::size_t length_ = 0;
    bool chunked_ = false;
    bool wantsContinue_ = false;
    // A chunked body as it is decoded (buf_ keeps only what is not read).
    enum class ChunkState
    {
        sizeLine,
        data,
        dataEnd,
        trailers
    };
    ChunkState chunkState_ = ChunkState::sizeLine;
    std::size_t chunkLeft_ = 0;  // data bytes of the current chunk still to come
    ChunkFraming framing_;
    std::string body_;     // decoded (chunked), or as it arrives (Content-Length)
    std::string trailer_;  // the trailer block so far
};

// readResponse: reads one response from IN (skipping 1xx interim ones). A
// body with neither length nor chunking runs to the end of the stream.
// Returns false when the stream ends before the first byte (a kept-alive
// connection the server closed). Throws HTTPException(0) on a malformed or
// truncated answer; the stream's own exceptions (time-outs) pass through.
[[nodiscard]] WBEM_API bool readResponse(std::istream& in, const HTTPLimits& limits,
                                         HTTPResponse& out);

// formatResponseHead: status line and headers; then "Transfer-Encoding:
// chunked" when CHUNKED, else "Content-Length" of the body (a "Trailer"
// header is written only with chunking, where it means something). Adds
// "Connection: close" when RESPONSE.closeConnection.
WBEM_API std::string formatResponseHead(const HTTPResponse& response, bool chunked);
// formatResponse: the head and the body.
WBEM_API std::string formatResponse(const HTTPResponse& response);
// formatRequest: request line, headers, Content-Length, body.
WBEM_API std::string formatRequest(const HTTPRequest& request);

// keepAlive: whether the connection stays open after REQUEST (HTTP/1.1
// unless "Connection: close"; HTTP/1.0 only with "Connection: keep-alive").
WBEM_API bool keepAlive(const HTTPRequest& request);

// statusText: the standard reason phrase of STATUS ("Unknown" otherwise).
WBEM_API const char* statusText(int status);

// base64Encode / base64Decode: RFC 4648 alphabet with padding. Decoding
// throws HTTPException(400) on a character outside the alphabet or a bad
// length.
WBEM_API std::string base64Encode(std::string_view data);
WBEM_API std::string base64Decode(std::string_view text);

// parseBasicAuthorization: splits an "Authorization: Basic ..." value into
// user and password. Returns false for another scheme or a malformed value.
[[nodiscard]] WBEM_API bool parseBasicAuthorization(const std::string& value, std::string& user,
                                                    std::string& password);

// constantTimeEquals: compares without an early exit (credential checks).
WBEM_API bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace wbem
