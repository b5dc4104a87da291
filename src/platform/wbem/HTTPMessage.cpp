// HTTPMessage.cpp - HTTP/1.1 messages; see HTTPMessage.h.
#include "wbem/HTTPMessage.h"

#include <cstring>
#include <istream>
#include <streambuf>

#include "base/AsciiText.h"
#include "wbem/HTTPChunkedIStream.h"
#include "wbem/HTTPUtils.h"
#include "wbem/detail/Text.h"

namespace wbem
{

// Turns bytes into HTTP requests and responses and back, and handles Basic credentials. On the
// server side, append gathers bytes and next drives readHead, then readBody, with state kept
// between calls so that a message may arrive in any number of pieces. On the client side,
// readResponse pulls one answer from a blocking stream in a single call. Both sides share the
// small helpers for header lookup, lengths and transfer coding, which report trouble through fail
// with the status the caller passes. After a throw, a reader or stream is left in mid-message and
// must not be used further.
BASE_DEFINE_EXCEPTION(HTTP);

using detail::iequals;

namespace
{

std::string trim(std::string_view s) { return std::string(detail::trimView(s)); }

// Accepts printable ASCII without separators, so a method such as M-POST passes and "GE(T" does
// not. The range test also keeps a zero byte away from strchr, which would find it as the string's
// terminator.
bool isToken(std::string_view s)
{
    if (s.empty()) return false;
    for (unsigned char c : s)
    {
        if (c <= 32 || c >= 127) return false;
        if (std::strchr("()<>@,;:\\\"/[]?={}", c) != nullptr) return false;
    }
    return true;
}

// The status becomes the exception's error code. Being noreturn, it lets callers go on without a
// return after a failed check.
[[noreturn]] void fail(int status, const std::string& message)
{
    BASE_THROW_ERR(HTTPException, message, status);
}

// A stream over bytes already received; consumed() tells how far a parser
// read.
class ViewBuf : public std::streambuf
{
public:
    // The get area is exactly these n bytes, and underflow is not overridden, so a parser meets
    // end of stream after them and cannot run into bytes of the next message. The bytes are not
    // copied: the string behind them must stay unchanged while the view is in use.
    ViewBuf(const char* data, std::size_t n)
    {
        char* p = const_cast<char*>(data);  // only ever read
        setg(p, p, p + n);
    }
    std::size_t consumed() const { return static_cast<std::size_t>(gptr() - eback()); }
};

// Content-Length: one decimal number, or several equal ones (joined with
// ", " when the header came more than once).
std::size_t parseLength(std::string_view text, int errorStatus)
{
    std::size_t result = 0;
    bool first = true;
    std::size_t start = 0;
    // The test is <= so that a trailing comma still yields a last, empty part, which is refused:
    // "5, 5" gives 5, while "5," and "5, 6" both fail.
    while (start <= text.size())
    {
        std::size_t comma = text.find(',', start);
        std::string_view part = detail::trimView(
            text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        // At most 18 digits are taken, so the multiplication below cannot overflow a 64-bit size.
        // Signs and inner blanks fail the digit test.
        if (part.empty() || part.size() > 18 ||
            part.find_first_not_of("0123456789") != std::string_view::npos)
            fail(errorStatus, "invalid Content-Length: " + std::string(text));
        std::size_t n = 0;
        for (char c : part) n = n * 10 + static_cast<std::size_t>(c - '0');
        if (!first && n != result) fail(errorStatus, "differing Content-Length headers");
        result = n;
        first = false;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return result;
}

// Every value of NAME (names differing in case are kept apart by the
// header map), joined with ", "; nullptr-like empty result when absent.
bool allValues(const HTTPHeaders& h, std::string_view name, std::string& out)
{
    // Presence is reported apart from the text, so a header with an empty value still counts as
    // given; parseLength then refuses it instead of the message passing as one without a length.
    bool any = false;
    for (const auto& [k, v] : h.items())
    {
        if (!iequals(k, name)) continue;
        if (any) out += ", ";
        out += v;
        any = true;
    }
    return any;
}

bool isChunked(const HTTPHeaders& h, int errorStatus)
{
    // Chunked is the one coding understood; another value or a list of codings fails. A
    // server-side caller passes a nonzero status and gets 501, the client passes 0 and gets 0.
    const std::string* te = h.find("Transfer-Encoding");
    if (te == nullptr) return false;
    if (!iequals(detail::trimView(*te), "chunked"))
        fail(errorStatus ? 501 : 0, "unsupported transfer coding: " + *te);
    return true;
}

// The header map HTTPUtils read, as an ordered list.
void copyHeaders(const HTTPHeaderMap& map, HTTPHeaders& out)
{
    for (const auto& [k, v] : map) out.add(k.toStdString(), v.toStdString());
}

// How a chunked body ended: complete after the last chunk and its trailers, incomplete when the
// input stream ran out first, bad when the framing was refused while the input had not ended.
enum class Decoded
{
    complete,
    incomplete,
    bad
};

// Reads a chunked body from IN into OUT (at most MAXBYTES; 413 / 0 beyond).
Decoded readChunked(std::istream& in, std::size_t maxBytes, int tooLarge, std::string& out,
                    HTTPHeaders* trailers, std::string& error)
{
    HTTPChunkedIStream body(in);
    char buf[16384];
    for (;;)
    {
        body.read(buf, sizeof buf);
        std::size_t got = static_cast<std::size_t>(body.gcount());
        // Tested before the append, so out does not grow beyond the limit; at most one buffer more
        // than that has been read.
        if (out.size() + got > maxBytes)
            fail(tooLarge, "body larger than " + std::to_string(maxBytes) + " bytes");
        out.append(buf, got);
        // A short read means the decoder has stopped, either at the proper end or at an error;
        // isComplete below tells which. A body that is an exact multiple of the buffer takes one
        // more round that reads 0 bytes.
        if (got < sizeof buf) break;
    }
    if (body.isComplete())
    {
        if (trailers != nullptr) copyHeaders(body.getTrailers(), *trailers);
        return Decoded::complete;
    }
    error = body.getError().toStdString();
    return in.eof() ? Decoded::incomplete : Decoded::bad;
}

}  // namespace

// ---- HTTPHeaders ----

const std::string* HTTPHeaders::find(std::string_view name) const
{
    for (const auto& [k, v] : items_)
        if (iequals(k, name)) return &v;
    return nullptr;
}

std::string HTTPHeaders::get(std::string_view name, const std::string& dflt) const
{
    // The default stands in only for an absent header; one given with an empty value returns the
    // empty string.
    const std::string* v = find(name);
    return v ? *v : dflt;
}

void HTTPHeaders::set(const std::string& name, const std::string& value)
{
    // All spellings of the name go first, so exactly one entry is left. It lands at the end of the
    // list, not in the old position.
    remove(name);
    items_.emplace_back(name, value);
}

void HTTPHeaders::add(const std::string& name, const std::string& value)
{
    items_.emplace_back(name, value);
}

void HTTPHeaders::remove(std::string_view name)
{
    std::erase_if(items_, [&](const auto& item) { return iequals(item.first, name); });
}

// ---- reading requests ----

HTTPRequestReader::HTTPRequestReader(const HTTPLimits& limits) : limits_(limits) {}

void HTTPRequestReader::append(const char* data, std::size_t n)
{
    // This path needs an empty buf_: readHead has moved the body bytes it had to body_, so new
    // bytes continue the body directly. With length_ 10 and 7 bytes held, an append of 5 puts 3
    // into body_ and leaves 2 for buf_ as the start of the next request.
    if (headDone_ && !chunked_ && buf_.empty() && body_.size() < length_)
    {
        const std::size_t take = std::min(n, length_ - body_.size());
        body_.append(data, take);
        data += take;
        n -= take;
    }
    buf_.append(data, n);
}

bool HTTPRequestReader::hasPartialRequest() const
{
    // Line ends alone do not count, since readHead discards them before a request; a connection
    // that sent only those is idle.
    return headDone_ || buf_.find_first_not_of("\r\n") != std::string::npos;
}

bool HTTPRequestReader::takeContinue()
{
    // Reading the flag clears it, so the caller sends the interim answer once. readBody clears it
    // too, because a body that has arrived whole needs no invitation.
    bool r = wantsContinue_;
    wantsContinue_ = false;
    return r;
}

bool HTTPRequestReader::next(HTTPRequest& out)
{
    // headDone_ survives between calls, so a head is parsed once and later calls go straight on
    // with the body.
    if (!headDone_ && !readHead()) return false;
    return readBody(out);
}

bool HTTPRequestReader::readHead()
{
    // Blank lines before a request are tolerated (RFC 9112 2.2).
    std::size_t start = buf_.find_first_not_of("\r\n");
    if (start == std::string::npos)
    {
        buf_.clear();
        scanned_ = 0;
        return false;
    }
    // Erasing shifts the buffer, so an offset remembered in scanned_ would no longer fit and the
    // search starts over.
    if (start > 0)
    {
        buf_.erase(0, start);
        scanned_ = 0;
    }
    std::size_t end = std::string::npos;
    // The head ends at a line feed followed by an empty line, written as LF or CRLF. end is the
    // offset just past it, so for "\n\r\n" found at i it is i + 3.
    for (std::size_t i = buf_.find('\n', scanned_); i != std::string::npos;
         i = buf_.find('\n', i + 1))
    {
        if (i + 1 < buf_.size() && buf_[i + 1] == '\n')
            end = i + 2;
        else if (i + 2 < buf_.size() && buf_[i + 1] == '\r' && buf_[i + 2] == '\n')
            end = i + 3;
        if (end != std::string::npos) break;
    }
    if (end == std::string::npos)
    {
        // A head still unfinished past the limit could only end beyond it, so this test and the
        // one on the finished head below give the same verdict however the bytes are split.
        if (buf_.size() > limits_.maxHeaderBytes)
            fail(431,
                 "header block larger than " + std::to_string(limits_.maxHeaderBytes) + " bytes");
        // The end mark is up to three bytes long, so a line feed in the last two bytes may still
        // become its start. With "\n\r" at the end of the buffer the next search begins at that
        // "\n"; earlier ones have been ruled out, and no byte is searched again on every append.
        scanned_ = buf_.size() >= 2 ? buf_.size() - 2 : 0;
        return false;
    }
    if (end > limits_.maxHeaderBytes)
        fail(431, "header block larger than " + std::to_string(limits_.maxHeaderBytes) + " bytes");
    ViewBuf view(buf_.data(), end);
    std::istream in(&view);
    HTTPHeaderMap map;
    base::StringArray line;
    if (!HTTPUtils::parseHeader(map, line, in)) fail(400, "malformed header block");
    if (map.size() > limits_.maxHeaders) fail(431, "too many header lines");
    HTTPRequest rq;
    // Must come before the three elements are indexed below.
    if (line.size() != 3) fail(400, "malformed request line");
    rq.method = line[0].toStdString();
    rq.target = line[1].toStdString();
    rq.version = line[2].toStdString();
    if (!isToken(rq.method) || rq.target.empty()) fail(400, "malformed request line");
    if (rq.version != "HTTP/1.1" && rq.version != "HTTP/1.0")
    {
        // rfind at position 0 is a prefix test: "HTTP/2.0" is a known protocol in an unsupported
        // version and gets 505, a word of another form gets 400.
        if (rq.version.rfind("HTTP/", 0) == 0) fail(505, "unsupported version " + rq.version);
        fail(400, "malformed request line");
    }
    copyHeaders(map, rq.headers);
    if (rq.version == "HTTP/1.1" && rq.headers.find("Host") == nullptr)
        fail(400, "an HTTP/1.1 request without Host");
    // Decides the framing for append, decodeChunks and readBody. With chunked coding length_ stays
    // 0 and is not used to find the end.
    chunked_ = isChunked(rq.headers, 400);
    length_ = 0;
    std::string cl;
    if (!chunked_ && allValues(rq.headers, "Content-Length", cl))
    {
        length_ = parseLength(cl, 400);
        // Checked before any body byte is stored and before the reserve below, so a declared
        // length over the limit costs no memory.
        if (length_ > limits_.maxBodyBytes)
            fail(413, "body of " + std::to_string(length_) + " bytes exceeds the limit of " +
                          std::to_string(limits_.maxBodyBytes));
    }
    else if (!chunked_ && (rq.method == "POST" || rq.method == "M-POST" || rq.method == "PUT"))
    {
        // Reached only without either framing header. Other methods then count as having no body,
        // and length_ stays 0.
        fail(411, "request body without a length");
    }
    // Only an HTTP/1.1 client with a body to send is waiting for the interim answer; with a length
    // of 0 there is nothing to invite.
    wantsContinue_ = (chunked_ || length_ > 0) && rq.version == "HTTP/1.1" &&
                     iequals(detail::trimView(rq.headers.get("Expect")), "100-continue");
    // From here on the head is accepted. All decoding state is reset before headDone_ is set,
    // since a previous request on the same connection may have left its own values.
    head_ = std::move(rq);
    bodyStart_ = end;
    chunkState_ = ChunkState::sizeLine;
    chunkLeft_ = 0;
    framing_ = ChunkFraming();
    body_.clear();
    trailer_.clear();
    headDone_ = true;
    if (!chunked_ && length_ > 0)
    {
        // The body is collected in a string of its own length (its pages are
        // only taken as its bytes arrive); what came with the head is moved
        // there, what follows arrives there (append).
        body_.reserve(length_);
        // Takes no more than the body's length; surplus bytes belong to the next request and stay
        // in buf_. If the body is still short, buf_ is now empty, which is what append relies on.
        const std::size_t have = std::min(buf_.size() - end, length_);
        body_.append(buf_, end, have);
        buf_.erase(0, end + have);
        bodyStart_ = 0;
    }
    return true;
}

bool HTTPRequestReader::decodeChunks()
{
    // Works as a state machine that can stop at any byte. "5\r\nhello\r\n0\r\n\r\n" goes through
    // sizeLine (5), data, dataEnd, sizeLine (0) and trailers, whose empty line ends it. If only
    // "5\r\nhel" has come, body_ holds "hel", chunkLeft_ is 2 and the next call resumes in data.
    std::size_t pos = bodyStart_;
    bool done = false;
    auto bad = [](const std::string& why) { fail(400, "malformed chunked body: " + why); };
    while (!done)
    {
        if (chunkState_ == ChunkState::data)
        {
            // chunkLeft_ is above 0 in this state, as a size of 0 leads to trailers, so taking
            // nothing means the buffer is used up.
            const std::size_t take = std::min(chunkLeft_, buf_.size() - pos);
            if (take == 0) break;
            if (body_.size() + take > limits_.maxBodyBytes)
                fail(413, "body larger than " + std::to_string(limits_.maxBodyBytes) + " bytes");
            body_.append(buf_, pos, take);
            // Data counts in favour of the framing allowance that the line check further down
            // draws on, so many tiny chunks run out of it where large ones do not.
            framing_.data(take);
            pos += take;
            chunkLeft_ -= take;
            if (chunkLeft_ == 0) chunkState_ = ChunkState::dataEnd;
            continue;
        }
        const std::size_t nl = buf_.find('\n', pos);
        if (nl == std::string::npos)
        {
            const std::size_t pending = buf_.size() - pos;
            // No line end yet, so the length is bounded here already, or an endless size line
            // would pile up in buf_. The extra byte leaves room for a CR, which is stripped only
            // once the line is whole.
            if (chunkState_ == ChunkState::sizeLine && pending > MAX_CHUNK_SIZE_LINE + 1)
                bad("chunk size line too long");
            // After a chunk's data only a lone CR may be waiting for its LF; anything else can be
            // refused without waiting for a line end.
            if (chunkState_ == ChunkState::dataEnd &&
                (pending > 1 || (pending == 1 && buf_[pos] != '\r')))
                bad("a chunk's data is not followed by CRLF");
            // The pending bytes are not in trailer_ yet, so both are added up.
            if (chunkState_ == ChunkState::trailers &&
                trailer_.size() + pending > limits_.maxHeaderBytes)
                fail(431, "trailer block larger than " + std::to_string(limits_.maxHeaderBytes) +
                              " bytes");
            break;
        }
        std::string_view line(buf_.data() + pos, nl - pos);
        // Counts the whole line with its line end. Trailer lines are left out because
        // maxHeaderBytes bounds them instead.
        if (chunkState_ != ChunkState::trailers && !framing_.line(nl + 1 - pos))
            fail(413, std::string("chunked body with ") + ChunkFraming::TOO_MUCH);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        switch (chunkState_)
        {
            case ChunkState::dataEnd:
                if (!line.empty()) bad("a chunk's data is not followed by CRLF");
                chunkState_ = ChunkState::sizeLine;
                break;
            case ChunkState::sizeLine:
            {
                std::size_t size = 0;
                if (const char* why = parseChunkSizeLine(line, size)) bad(why);
                chunkLeft_ = size;
                chunkState_ = size == 0 ? ChunkState::trailers : ChunkState::data;
                break;
            }
            case ChunkState::trailers:
                // Kept raw, line end included, because the block is parsed as a whole once its
                // empty line has come. Without trailers that empty line is the first one and the
                // block holds nothing else.
                trailer_.append(buf_, pos, nl + 1 - pos);
                if (trailer_.size() > limits_.maxHeaderBytes)
                    fail(431, "trailer block larger than " +
                                  std::to_string(limits_.maxHeaderBytes) + " bytes");
                done = line.empty();
                break;
            // Dealt with at the top of the loop, which continues or breaks before reaching the
            // switch.
            case ChunkState::data:
                break;
        }
        pos = nl + 1;
    }
    if (done)
    {
        // The trailers are read as headers (and not kept), to refuse a
        // malformed block as the response reader does.
        ViewBuf view(trailer_.data(), trailer_.size());
        std::istream in(&view);
        HTTPHeaderMap map;
        if (!HTTPUtils::buildMap(map, in)) bad("malformed trailer after the last chunk");
    }
    // What was read is dropped: the buffer holds at most one unfinished line
    // of the body (and what follows its end).
    buf_.erase(0, pos);
    // The first call starts behind the head; after the erase the unread rest begins at 0, and a
    // stale offset would skip body bytes.
    bodyStart_ = 0;
    return done;
}

bool HTTPRequestReader::readBody(HTTPRequest& out)
{
    // The number of bytes still to drop from buf_. Only a request without a body has any, namely
    // its head; the two other framings have already removed what they used.
    std::size_t end = 0;
    std::string body;
    if (chunked_)
    {
        if (!decodeChunks()) return false;
        body = std::move(body_);
        end = 0;
    }
    else if (length_ > 0)
    {
        if (body_.size() < length_) return false;
        body = std::move(body_);  // whole, never held twice
    }
    else
    {
        end = bodyStart_;
    }
    out = std::move(head_);
    // The moved-from head is replaced by a fresh one, so nothing of this request shows in the
    // next.
    head_ = HTTPRequest();
    out.body = std::move(body);
    buf_.erase(0, end);
    // buf_ now starts with the next request, which may already be there in full. chunked_ and
    // length_ keep their old values until the next head; append and bodyToCome look at headDone_
    // first.
    scanned_ = 0;
    headDone_ = false;
    wantsContinue_ = false;
    body_ = std::string();
    trailer_.clear();
    return true;
}

// ---- reading responses ----

bool readResponse(std::istream& in, const HTTPLimits& limits, HTTPResponse& out)
{
    bool firstByte = true;
    for (;;)
    {
        // Each round starts afresh, so headers of a skipped interim answer do not leak into the
        // final one.
        out = HTTPResponse();
        // Only an end before the very first byte is a quiet close. After an interim answer the
        // stream must go on, so an end there is left to parseHeader to fail on.
        if (firstByte && in.peek() == std::char_traits<char>::eof()) return false;
        firstByte = false;
        HTTPHeaderMap map;
        base::StringArray line;
        if (!HTTPUtils::parseHeader(map, line, in)) fail(0, "malformed or truncated response head");
        const std::string version = line[0].toStdString();
        const std::string code = line[1].toStdString();
        if (version.rfind("HTTP/1.", 0) != 0 || code.size() != 3 ||
            code.find_first_not_of("0123456789") != std::string::npos)
            fail(0, "malformed status line");
        base::Int128 status = 0;
        (void)base::parseInteger(code, 100, 999, status);  // three digits, checked above
        out.status = static_cast<int>(status);
        // Words from the third on form the reason phrase, joined by single spaces: "404 Not Found"
        // gives "Not Found". Without them reason stays empty.
        for (std::size_t i = 2; i < line.size(); ++i)
        {
            if (i > 2) out.reason += ' ';
            out.reason += line[i].toStdString();
        }
        copyHeaders(map, out.headers);
        if (out.status >= 100 && out.status < 200) continue;
        if (isChunked(out.headers, 0))
        {
            std::string error;
            if (readChunked(in, limits.maxBodyBytes, 0, out.body, &out.trailers, error) !=
                Decoded::complete)
                fail(0, "malformed chunked answer: " + error);
        }
        else if (std::string cl; allValues(out.headers, "Content-Length", cl))
        {
            const std::size_t n = parseLength(cl, 0);
            // The limit comes before the resize, so the peer's number cannot make this side
            // allocate more than allowed.
            if (n > limits.maxBodyBytes) fail(0, "response body exceeds the limit");
            out.body.resize(n);
            in.read(out.body.data(), static_cast<std::streamsize>(n));
            // read stops early only when the stream fails or ends, so a short count means a
            // truncated body, which is not returned as complete.
            if (static_cast<std::size_t>(in.gcount()) != n)
                fail(0, "connection closed inside the body");
        }
        else if (out.status != 204 && out.status != 304)
        {
            char buf[16384];
            // The last, partly filled read sets the fail state but still delivers bytes, hence the
            // gcount test; the round after it reads 0 and ends the loop.
            while (in.read(buf, sizeof buf) || in.gcount() > 0)
            {
                if (out.body.size() + static_cast<std::size_t>(in.gcount()) > limits.maxBodyBytes)
                    fail(0, "response body exceeds the limit");
                out.body.append(buf, static_cast<std::size_t>(in.gcount()));
            }
            // The end of the stream marked the end of the body, so no further answer can follow on
            // this connection.
            out.closeConnection = true;
        }
        if (iequals(detail::trimView(out.headers.get("Connection")), "close"))
            out.closeConnection = true;
        return true;
    }
}

// ---- writing ----

std::string formatResponseHead(const HTTPResponse& r, bool chunked)
{
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " +
                      (r.reason.empty() ? std::string(statusText(r.status)) : r.reason) + "\r\n";
    for (const auto& [k, v] : r.headers.items())
    {
        // Framing headers given by the caller are dropped and written anew below, so they match
        // the way the body is really sent and do not appear twice.
        if (iequals(k, "Content-Length") || iequals(k, "Transfer-Encoding")) continue;
        if (!chunked && iequals(k, "Trailer")) continue;
        out.append(k).append(": ").append(v).append("\r\n");
    }
    // A Connection header set by the caller is kept as it is, and no second one is added.
    if (r.closeConnection && r.headers.find("Connection") == nullptr)
        out += "Connection: close\r\n";
    if (chunked)
        out += "Transfer-Encoding: chunked\r\n\r\n";
    else
        out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n\r\n";
    return out;
}

std::string formatResponse(const HTTPResponse& r)
{
    // The head is formatted without chunking, so its Content-Length is that of the body appended
    // here.
    std::string out = formatResponseHead(r, false);
    out += r.body;
    return out;
}

std::string formatRequest(const HTTPRequest& r)
{
    std::string out = r.method + " " + r.target + " " + r.version + "\r\n";
    for (const auto& [k, v] : r.headers.items())
    {
        if (iequals(k, "Content-Length") || iequals(k, "Transfer-Encoding")) continue;
        out.append(k).append(": ").append(v).append("\r\n");
    }
    // Written even for an empty body: "Content-Length: 0" is what lets a POST without data past
    // the 411 check in readHead.
    out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n\r\n";
    out += r.body;
    return out;
}

bool keepAlive(const HTTPRequest& r)
{
    // An absent header reads as an empty string, which equals neither word, so each version falls
    // back to its own default: 1.0 closes, 1.1 stays open.
    std::string c = r.headers.get("Connection");
    if (r.version == "HTTP/1.0") return iequals(trim(c), "keep-alive");
    return !iequals(trim(c), "close");
}

const char* statusText(int status)
{
    // The phrases are string literals, so the pointer stays valid and is not to be freed.
    // formatResponseHead uses them when a response has no reason of its own.
    switch (status)
    {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 415:
            return "Unsupported Media Type";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Unknown";
    }
}

// ---- credentials ----

namespace
{
// Serves both ways: the encoder indexes it by a 6-bit value, the decoder takes a character's
// position as that value.
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64Encode(std::string_view data)
{
    std::string out;
    // Each started group of three bytes gives four characters: 1 to 3 bytes need 4, 4 bytes need
    // 8.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3)
    {
        // Three bytes form 24 bits, cut into four groups of 6. The casts to unsigned char keep
        // bytes above 127 from spreading their sign over the other bits.
        unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                     (static_cast<unsigned char>(data[i + 1]) << 8) |
                     static_cast<unsigned char>(data[i + 2]);
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    // One or two bytes are left. Missing bits count as 0 and missing characters become "=": "M"
    // gives "TQ==", "Ma" gives "TWE=".
    if (i < data.size())
    {
        unsigned v = static_cast<unsigned char>(data[i]) << 16;
        if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += i + 1 < data.size() ? kB64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64Decode(std::string_view text)
{
    if (text.size() % 4 != 0) fail(400, "base64 text of bad length");
    std::string out;
    unsigned v = 0;
    int bits = 0;
    std::size_t pad = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        char c = text[i];
        if (c == '=')
        {
            // Padding may stand only in the last two places, and in the last but one only if
            // another "=" follows: "TQ==" passes, "TQ=A" does not.
            if (i + 2 < text.size() || (i + 1 < text.size() && text[i + 1] != '='))
                fail(400, "misplaced base64 padding");
            ++pad;
            continue;
        }
        const char* p = std::strchr(kB64, c);
        // strchr also finds the terminating zero of the table, so a zero byte in the text needs
        // its own test.
        if (c == '\0' || p == nullptr || pad > 0) fail(400, "character outside base64");
        v = (v << 6) | static_cast<unsigned>(p - kB64);
        bits += 6;
        // A byte is given out as soon as 8 bits are there, the rest waits in the low bits of v.
        // For "TWE=", T and W give 12 bits, of which 8 make "M" and 4 remain; E brings that to 10,
        // giving "a". Older bits shifted up are masked off.
        if (bits >= 8)
        {
            bits -= 8;
            out += static_cast<char>((v >> bits) & 0xFF);
        }
    }
    return out;
}

bool parseBasicAuthorization(const std::string& value, std::string& user, std::string& password)
{
    std::string v = trim(value);
    // The six characters include the blank after the scheme. As the value is trimmed first, a bare
    // "Basic" is too short and refused.
    if (v.size() < 6 || !iequals(std::string_view(v).substr(0, 6), "basic ")) return false;
    std::string decoded;
    try
    {
        decoded = base64Decode(trim(std::string_view(v).substr(6)));
    }
    catch (const HTTPException&)
    {
        // A malformed value is reported like a foreign scheme, so the decoder's 400 does not reach
        // the caller; user and password are left untouched.
        return false;
    }
    // Split at the first colon, so a password may contain colons and a user name may not: "a:b:c"
    // gives "a" and "b:c". Either part may be empty.
    std::size_t colon = decoded.find(':');
    if (colon == std::string::npos) return false;
    user = decoded.substr(0, colon);
    password = decoded.substr(colon + 1);
    return true;
}

bool constantTimeEquals(std::string_view a, std::string_view b)
{
    // Unequal lengths are recorded up front. Missing bytes count as 0 below, so without this "a"
    // would equal "a" followed by a zero byte.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
    {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        // Differences are only gathered, and a bit once set stays set. Stopping at the first
        // mismatch would let the running time tell how many leading bytes were right.
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

}  // namespace wbem
