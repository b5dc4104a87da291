// HTTPMessage.cpp - HTTP/1.1 framing; see HTTPMessage.h.
#include "wbem/detail/HTTPMessage.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wbem::detail
{

namespace
{

std::string trim(std::string_view s) { return std::string(base::trimView(s)); }

// Used for methods and header names. Blanks, control characters, separators and bytes from 127 up
// are refused; reading them as unsigned char keeps the high bytes from turning negative.
bool isToken(std::string_view s)
{
    if (s.empty()) return false;
    for (unsigned char c : s)
    {
        if (c <= 32 || c >= 127) return false;
        // strchr would also find the terminating null, but the test above has already refused a
        // zero byte.
        if (std::strchr("()<>@,;:\\\"/[]?={}", c) != nullptr) return false;
    }
    return true;
}

// Parses a decimal Content-Length; throws 400 on anything but digits.
std::size_t parseLength(const std::string& text, int errorStatus)
{
    std::string t = trim(text);
    // Eighteen digits stay below 2^63, so the sum cannot overflow a 64-bit size_t. Signs and lists
    // such as "5, 5" fail the digit test below.
    if (t.empty() || t.size() > 18) throw HTTPError(errorStatus, "invalid Content-Length: " + t);
    std::size_t n = 0;
    for (char c : t)
    {
        if (c < '0' || c > '9') throw HTTPError(errorStatus, "invalid Content-Length: " + t);
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return n;
}

// Reads the header block after the start line; counts against BUDGET.
void readHeaders(HTTPStream& s, const HTTPLimits& limits, std::size_t& budget, HTTPHeaders& headers,
                 int errorStatus)
{
    // The budget is what the start line left over, so start line and headers share one limit. An
    // errorStatus of 0 means a response is being read, where there is no one to send a status to.
    std::string line;
    std::size_t n = 0;
    for (;;)
    {
        if (!s.readLine(line, budget))
            throw HTTPError(errorStatus ? errorStatus : 0,
                            "connection closed inside the header block");
        // The 2 stands for the line end. Taking the minimum keeps the unsigned budget from
        // wrapping: with 10 left and a line of 10, it drops to 0 rather than below. The blank line
        // that ends the block still fits then.
        budget -= std::min(budget, line.size() + 2);
        if (line.empty()) return;
        if (line[0] == ' ' || line[0] == '\t')
            throw HTTPError(errorStatus, "folded header lines are not accepted");
        std::size_t colon = line.find(':');
        // The name must reach right up to the colon: "Host : x" is refused, as the blank makes it
        // no token.
        if (colon == std::string::npos || !isToken(std::string_view(line).substr(0, colon)))
            throw HTTPError(errorStatus, "malformed header line");
        if (++n > limits.maxHeaders)
            throw HTTPError(errorStatus ? 431 : 0, "too many header lines");
        headers.add(line.substr(0, colon), trim(std::string_view(line).substr(colon + 1)));
    }
}

// Reads a chunked body into OUT (trailers are read and dropped).
void readChunked(HTTPStream& s, const HTTPLimits& limits, std::string& out, int errorStatus,
                 int tooLargeStatus)
{
    // Each turn reads a size line, that many bytes and a line end. For "1a;x=1" the extension
    // after the semicolon is cut off and the size is 26.
    std::string line;
    for (;;)
    {
        if (!s.readLine(line, 1024))
            throw HTTPError(errorStatus, "connection closed inside a chunked body");
        std::size_t semi = line.find(';');
        std::string sizeText = trim(std::string_view(line).substr(0, semi));
        // Fifteen hexadecimal digits are 60 bits, so neither the size nor the sum tested against
        // the body limit can overflow a 64-bit size_t.
        if (sizeText.empty() || sizeText.size() > 15)
            throw HTTPError(errorStatus, "invalid chunk size");
        std::size_t size = 0;
        for (char c : sizeText)
        {
            int v;
            if (c >= '0' && c <= '9')
                v = c - '0';
            else if (c >= 'a' && c <= 'f')
                v = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                v = c - 'A' + 10;
            else
                throw HTTPError(errorStatus, "invalid chunk size");
            size = size * 16 + static_cast<std::size_t>(v);
        }
        // The zero chunk ends the data but not the message: the trailer must still be read, or its
        // lines would be taken for the start of the next message on this connection.
        if (size == 0) break;
        // Tested before reading, so a chunk that is too large is refused on its announced size
        // alone.
        if (out.size() + size > limits.maxBodyBytes)
            throw HTTPError(tooLargeStatus,
                            "body larger than " + std::to_string(limits.maxBodyBytes) + " bytes");
        s.readExact(out, size);
        std::string crlf;
        // After the data only a line end may follow; any other text means that the size did not
        // match the data.
        if (!s.readLine(crlf, 2) || !crlf.empty())
            throw HTTPError(errorStatus, "chunk not followed by CRLF");
    }
    // Trailer section up to the blank line.
    for (std::size_t i = 0;; ++i)
    {
        if (!s.readLine(line, 8192))
            throw HTTPError(errorStatus, "connection closed inside the chunk trailer");
        if (line.empty()) return;
        if (i > limits.maxHeaders) throw HTTPError(errorStatus, "too many trailer lines");
    }
}

// Only "chunked" by itself is understood. A list such as "gzip, chunked" is an error, because the
// body could be unpacked only in part.
bool isChunked(const HTTPHeaders& h, int errorStatus)
{
    const std::string* te = h.find("Transfer-Encoding");
    if (te == nullptr) return false;
    if (!equalsIgnoreCase(trim(*te), "chunked"))
        throw HTTPError(errorStatus ? 501 : 0, "unsupported transfer coding: " + *te);
    return true;
}

}  // namespace

// ---- HTTPHeaders ----

const std::string* HTTPHeaders::find(std::string_view name) const
{
    // Yields the first match. The pointer leads into the list, so it must not be kept across set,
    // add or remove.
    for (const auto& [k, v] : items_)
        if (equalsIgnoreCase(k, name)) return &v;
    return nullptr;
}

// With the default left empty, an absent header and an empty one look the same; use find where
// that matters.
std::string HTTPHeaders::get(std::string_view name, const std::string& dflt) const
{
    const std::string* v = find(name);
    return v ? *v : dflt;
}

std::size_t HTTPHeaders::count(std::string_view name) const
{
    std::size_t n = 0;
    for (const auto& item : items_)
        if (equalsIgnoreCase(item.first, name)) ++n;
    return n;
}

// Replaces every header of that name, whatever its case, and puts the new one at the end of the
// list.
void HTTPHeaders::set(const std::string& name, const std::string& value)
{
    remove(name);
    items_.emplace_back(name, value);
}

// Keeps headers of the same name side by side, which is how readRequest can notice conflicting
// Content-Length lines.
void HTTPHeaders::add(const std::string& name, const std::string& value)
{
    items_.emplace_back(name, value);
}

void HTTPHeaders::remove(std::string_view name)
{
    std::erase_if(items_, [&](const auto& item) { return equalsIgnoreCase(item.first, name); });
}

// ---- HTTPStream ----

HTTPStream::HTTPStream(int fd) : fd_(fd) {}

HTTPStream::~HTTPStream()
{
    if (fd_ >= 0) ::close(fd_);
}

// Returns true once at least one byte was added, false when the peer has closed; errors and
// time-outs throw. The other read methods are built on this.
bool HTTPStream::fill()
{
    // The buffer is emptied only when all of it was consumed; otherwise the new bytes go behind
    // the unread ones, which readLine relies on for a line that arrives in pieces.
    if (pos_ > 0 && pos_ == buf_.size())
    {
        buf_.clear();
        pos_ = 0;
    }
    for (;;)
    {
        pollfd p{fd_, POLLIN, 0};
        // poll takes -1 for no limit. The time covers one wait for data, not a whole message.
        int ms = timeout_.count() < 0 ? -1 : static_cast<int>(timeout_.count());
        int r = ::poll(&p, 1, ms);
        if (r < 0)
        {
            if (errno == EINTR) continue;
            throw HTTPError(0, std::string("poll failed: ") + std::strerror(errno));
        }
        if (r == 0) throw HTTPError(408, "timed out waiting for data");
        char tmp[16384];
        ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
        if (n < 0)
        {
            if (errno == EINTR || errno == EAGAIN) continue;
            // A reset counts as the end of the stream. On a reused connection this becomes "closed
            // before a response", which lets the client try again.
            if (errno == ECONNRESET) return false;
            throw HTTPError(0, std::string("read failed: ") + std::strerror(errno));
        }
        if (n == 0) return false;
        buf_.append(tmp, static_cast<std::size_t>(n));
        return true;
    }
}

// Returns false only when the connection ends before the first byte of a line, so a caller can
// tell a clean end from a broken line. The line comes back without its LF or CRLF.
bool HTTPStream::readLine(std::string& line, std::size_t maxLen)
{
    line.clear();
    bool any = false;
    for (;;)
    {
        std::size_t nl = buf_.find('\n', pos_);
        std::size_t avail = (nl == std::string::npos ? buf_.size() : nl) - pos_;
        // The extra byte leaves room for a CR not yet removed. Testing before the line end has
        // arrived stops an endless line from filling the buffer.
        if (avail > maxLen + 1)
            throw HTTPError(431, "line longer than " + std::to_string(maxLen) + " bytes");
        if (nl != std::string::npos)
        {
            line.append(buf_, pos_, nl - pos_);
            pos_ = nl + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Needed besides the test above: with maxLen 2, "abc" and a bare LF has 3 bytes and
            // passes there, but no CR is taken off it.
            if (line.size() > maxLen)
                throw HTTPError(431, "line longer than " + std::to_string(maxLen) + " bytes");
            return true;
        }
        if (pos_ < buf_.size()) any = true;
        if (!fill())
        {
            if (any || !line.empty())
                throw HTTPError(0, "connection closed in the middle of a line");
            return false;
        }
    }
}

// Uses up buffered bytes first, as the start of a body often arrives with the headers. What lies
// beyond n stays buffered for the next message.
void HTTPStream::readExact(std::string& out, std::size_t n)
{
    while (n > 0)
    {
        if (pos_ == buf_.size() && !fill()) throw HTTPError(0, "connection closed inside the body");
        std::size_t take = std::min(n, buf_.size() - pos_);
        out.append(buf_, pos_, take);
        pos_ += take;
        n -= take;
    }
}

// For a body that ends with the connection, so the close counts as success here, unlike in
// readExact.
void HTTPStream::readToEnd(std::string& out, std::size_t maxLen)
{
    for (;;)
    {
        if (pos_ == buf_.size() && !fill()) return;
        std::size_t take = buf_.size() - pos_;
        if (out.size() + take > maxLen)
            throw HTTPError(413, "body larger than " + std::to_string(maxLen) + " bytes");
        out.append(buf_, pos_, take);
        pos_ += take;
    }
}

void HTTPStream::write(std::string_view data)
{
    while (!data.empty())
    {
        pollfd p{fd_, POLLOUT, 0};
        int ms = timeout_.count() < 0 ? -1 : static_cast<int>(timeout_.count());
        int r = ::poll(&p, 1, ms);
        if (r < 0)
        {
            if (errno == EINTR) continue;
            throw HTTPError(0, std::string("poll failed: ") + std::strerror(errno));
        }
        if (r == 0) throw HTTPError(408, "timed out writing");
        // May take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
        // EPIPE error instead of a SIGPIPE, which would end the process by default.
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0)
        {
            if (errno == EINTR || errno == EAGAIN) continue;
            throw HTTPError(0, std::string("write failed: ") + std::strerror(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// ---- messages ----

bool readRequest(HTTPStream& s, const HTTPLimits& limits, HTTPRequest& out)
{
    // Clears what an earlier request on the same connection may have left in the object.
    out = HTTPRequest();
    std::string line;
    std::size_t budget = limits.maxHeaderBytes;
    // Tolerate blank lines before a request (RFC 9112 2.2).
    do
    {
        // A close between two requests is the normal end of a connection and gives false; one in
        // the middle of a line throws.
        if (!s.readLine(line, budget)) return false;
    } while (line.empty());
    budget -= std::min(budget, line.size() + 2);
    // Exactly two blanks are allowed: in "GET /a HTTP/1.1" they are at 3 and 6, giving "GET", "/a"
    // and "HTTP/1.1".
    std::size_t sp1 = line.find(' ');
    std::size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos)
        throw HTTPError(400, "malformed request line");
    out.method = line.substr(0, sp1);
    out.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    out.version = line.substr(sp2 + 1);
    if (!isToken(out.method) || out.target.empty()) throw HTTPError(400, "malformed request line");
    // "HTTP/2.0" gets 505, as it is a version not spoken here; text that does not begin with
    // "HTTP/" gets 400.
    if (out.version != "HTTP/1.1" && out.version != "HTTP/1.0")
    {
        if (out.version.rfind("HTTP/", 0) == 0)
            throw HTTPError(505, "unsupported version " + out.version);
        throw HTTPError(400, "malformed request line");
    }
    readHeaders(s, limits, budget, out.headers, 400);

    bool chunked = isChunked(out.headers, 400);
    std::size_t length = 0;
    bool hasLength = false;
    if (!chunked && out.headers.count("Content-Length") > 0)
    {
        // Repeated lengths are accepted if their numbers agree, so "5" and "05" pass. With
        // different ones it would be unclear where the body ends and the next request starts.
        for (const auto& [k, v] : out.headers.items())
        {
            if (!equalsIgnoreCase(k, "Content-Length")) continue;
            std::size_t n = parseLength(v, 400);
            if (hasLength && n != length)
                throw HTTPError(400, "conflicting Content-Length headers");
            length = n;
            hasLength = true;
        }
        if (length > limits.maxBodyBytes)
            throw HTTPError(413, "body of " + std::to_string(length) +
                                     " bytes exceeds the limit of " +
                                     std::to_string(limits.maxBodyBytes));
    }
    // Without either header there is no body. The methods that normally carry one are refused with
    // 411, while a GET is complete here.
    if (!chunked && !hasLength)
    {
        if (out.method == "POST" || out.method == "M-POST" || out.method == "PUT")
            throw HTTPError(411, "request body without a length");
        return true;
    }
    // The client may be holding back its body until it gets this line, so it must go out before
    // the body is read, and after the size test, so that an announced body over the limit is
    // refused before it is sent. HTTP/1.0 has no such interim answer.
    if (equalsIgnoreCase(out.headers.get("Expect"), "100-continue") && out.version == "HTTP/1.1")
        s.write("HTTP/1.1 100 Continue\r\n\r\n");
    if (chunked)
        readChunked(s, limits, out.body, 400, 413);
    else
        s.readExact(out.body, length);
    return true;
}

void readResponse(HTTPStream& s, const HTTPLimits& limits, HTTPResponse& out)
{
    // Goes round again after an interim 1xx answer, which has headers but no body; the object is
    // reset each time so that nothing of it mixes into the final answer.
    for (;;)
    {
        out = HTTPResponse();
        std::string line;
        std::size_t budget = limits.maxHeaderBytes;
        try
        {
            if (!s.readLine(line, budget))
                throw HTTPError(0, "connection closed before a response");
            budget -= std::min(budget, line.size() + 2);
            // In "HTTP/1.1 200" the version takes 8 characters, the blank is at 8 and the status
            // at 9 to 11, which makes 12 the shortest valid line.
            if (line.rfind("HTTP/1.", 0) != 0 || line.size() < 12 || line[8] != ' ')
                throw HTTPError(0, "malformed status line");
            int status = 0;
            for (int i = 9; i < 12; ++i)
            {
                if (line[i] < '0' || line[i] > '9') throw HTTPError(0, "malformed status line");
                status = status * 10 + (line[i] - '0');
            }
            out.status = status;
            // Skips the blank at 12; a line without a reason is accepted.
            out.reason = line.size() > 13 ? line.substr(13) : std::string();
            readHeaders(s, limits, budget, out.headers, 0);
            if (status >= 100 && status < 200) continue;
            if (isChunked(out.headers, 0))
            {
                readChunked(s, limits, out.body, 0, 0);
            }
            else if (out.headers.find("Content-Length") != nullptr)
            {
                std::size_t n = parseLength(out.headers.get("Content-Length"), 0);
                if (n > limits.maxBodyBytes) throw HTTPError(0, "response body exceeds the limit");
                s.readExact(out.body, n);
            }
            else if (status != 204 && status != 304)
            {
                // With no length given, the body runs until the server closes, so the connection
                // cannot be used again. 204 and 304 never have a body, and waiting for one would
                // hang on an open connection.
                s.readToEnd(out.body, limits.maxBodyBytes);
                out.closeConnection = true;
            }
            if (equalsIgnoreCase(out.headers.get("Connection"), "close"))
                out.closeConnection = true;
            return;
        }
        catch (const HTTPError& e)
        {
            // The stream's 408, 413 and 431 are meant for answering a request. On the client side
            // they would look like a status from the server, so they become 0, with the text
            // unchanged because roundTrip compares it.
            if (e.status() == 0) throw;
            throw HTTPError(0, e.what());
        }
    }
}

std::string formatResponse(const HTTPResponse& r)
{
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " +
                      (r.reason.empty() ? std::string(statusText(r.status)) : r.reason) + "\r\n";
    for (const auto& [k, v] : r.headers.items())
    {
        // Framing headers set by the caller are dropped, since the body goes out whole with the
        // length counted below; a stale value would make the peer misjudge where it ends.
        if (equalsIgnoreCase(k, "Content-Length") || equalsIgnoreCase(k, "Transfer-Encoding"))
            continue;
        out += k + ": " + v + "\r\n";
    }
    if (r.closeConnection && r.headers.find("Connection") == nullptr)
        out += "Connection: close\r\n";
    out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n\r\n";
    out += r.body;
    return out;
}

std::string formatRequest(const HTTPRequest& r)
{
    std::string out = r.method + " " + r.target + " " + r.version + "\r\n";
    for (const auto& [k, v] : r.headers.items())
    {
        if (equalsIgnoreCase(k, "Content-Length") || equalsIgnoreCase(k, "Transfer-Encoding"))
            continue;
        out += k + ": " + v + "\r\n";
    }
    // Written even for an empty body, so a POST without content does not meet the 411 of
    // readRequest.
    out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n\r\n";
    out += r.body;
    return out;
}

// HTTP/1.0 closes unless asked to stay open, HTTP/1.1 stays open unless asked to close. The header
// is compared as a whole, not as a list.
bool keepAlive(const HTTPRequest& r)
{
    std::string c = r.headers.get("Connection");
    if (r.version == "HTTP/1.0") return equalsIgnoreCase(trim(c), "keep-alive");
    return !equalsIgnoreCase(trim(c), "close");
}

// Gives formatResponse a reason when the response has none; a status not listed goes out as
// "Unknown", so add new ones here.
const char* statusText(int status)
{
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
// The position of a character is its 6-bit value. The encoder indexes the table and the decoder
// searches it, so both depend on this order.
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

// Three bytes make four characters: "Man" is 0x4D616E, which splits into 19, 22, 5 and 46, giving
// "TWFu". The casts to unsigned char keep bytes above 127 from being sign-extended.
std::string base64Encode(std::string_view data)
{
    std::string out;
    // Rounds up to whole groups, so 4 bytes reserve 8 characters.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3)
    {
        unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                     (static_cast<unsigned char>(data[i + 1]) << 8) |
                     static_cast<unsigned char>(data[i + 2]);
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    // One or two bytes are left, with the missing ones taken as zero and marked by padding: "M"
    // gives "TQ==" and "Ma" gives "TWE=".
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
    if (text.size() % 4 != 0) throw HTTPError(400, "base64 text of bad length");
    std::string out;
    unsigned v = 0;
    int bits = 0;
    std::size_t pad = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        char c = text[i];
        if (c == '=')
        {
            // Padding may fill only the last two places, and nothing but padding may follow it.
            if (i + 2 < text.size() || (i + 1 < text.size() && text[i + 1] != '='))
                throw HTTPError(400, "misplaced base64 padding");
            ++pad;
            continue;
        }
        const char* p = std::strchr(kB64, c);
        // The null needs its own test, as strchr would find the table's terminator and give 64.
        if (c == '\0' || p == nullptr || pad > 0) throw HTTPError(400, "character outside base64");
        v = (v << 6) | static_cast<unsigned>(p - kB64);
        bits += 6;
        // A byte is taken out as soon as 8 bits are there. For "TQ==", T (19) and Q (16) make 12
        // bits with the value 1232; shifted right by 4 this is 77, "M", and the 4 bits left over
        // are dropped.
        if (bits >= 8)
        {
            bits -= 8;
            out += static_cast<char>((v >> bits) & 0xFF);
        }
    }
    return out;
}

// Returns false for another scheme, bad base64 or a missing colon, and then leaves user and
// password untouched. The scheme is matched in any case.
bool parseBasicAuthorization(const std::string& value, std::string& user, std::string& password)
{
    std::string v = trim(value);
    if (v.size() < 6 || !equalsIgnoreCase(std::string_view(v).substr(0, 6), "basic ")) return false;
    std::string decoded;
    try
    {
        decoded = base64Decode(trim(std::string_view(v).substr(6)));
    }
    catch (const HTTPError&)
    {
        return false;
    }
    // The first colon divides the two, so a password may contain colons but a user name may not.
    std::size_t colon = decoded.find(':');
    if (colon == std::string::npos) return false;
    user = decoded.substr(0, colon);
    password = decoded.substr(colon + 1);
    return true;
}

// Runs through the longer text without stopping at the first difference, so the time taken does
// not show where two secrets differ. Do not add an early return.
bool constantTimeEquals(std::string_view a, std::string_view b)
{
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
    {
        // Past its end the shorter text counts as zeros. Different lengths are still unequal, even
        // if the extra bytes are zero, because diff then starts at 1.
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

}  // namespace wbem::detail
