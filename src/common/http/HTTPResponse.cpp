/*
 * Turns the bytes of an HTTP reply into a Response. getResponse and operator>> both go through
 * readWhole, which runs checkStatus and then parseResponseData; the order matters, since the
 * second takes the length, the transfer coding and the content type from what the first stored. A
 * multipart body is cut up by parseMultipartContent; a single body is wrapped for later reading
 * when it comes from a connection and read whole when it comes from a plain stream. createContent
 * builds the in-memory content objects, and getNextPart hands out the collected parts.
 */
#include "http/HTTPResponse.h"

#include <istream>
#include <streambuf>
#include <string>
#include <vector>

#include "base/Format.h"
#include "base/Logger.h"
#include "http/ApplicationOctetStreamContent.h"
#include "http/HTTPException.h"
#include "http/HTTPTransferDecoder.h"
#include "http/TextContent.h"
#include "http/UnbufferedContent.h"
#include "http/detail/BodyStream.h"
#include "http/detail/BoyerMooreSearch.h"
#include "http/detail/Log.h"
#include "text/OrvaneTextOperations.h"

namespace TOVIKNS2
{
namespace HTTP
{
namespace
{
const char* const PREFIX = "response: ";
using Bytes = std::vector<char>;
using Searcher = boyer_moore_search<char, base::UInt64, base::Int32>;

base::Logger responseLogger() { return base::Logger(HTTPLog::RESPONSE); }

// An istream over bytes in memory (the header block of a part).
class BytesBuf : public std::streambuf
{
public:
    // Makes the whole vector the get area and copies nothing, so bytes must outlive the buffer and
    // must not be resized while it is read. There is no refill: the end of the vector is the end
    // of the stream.
    explicit BytesBuf(Bytes& bytes)
    {
        setg(bytes.data(), bytes.data(), bytes.data() + bytes.size());
    }
    // Since the get area is set once and not refilled, the distance from its start to the read
    // position is the number of bytes the istream has taken.
    std::size_t consumed() const { return static_cast<std::size_t>(gptr() - eback()); }
};

// Callers pass the full maxBodyInMemory, not what is left of it, so that the message names the
// bound that was set.
[[noreturn]] void throwTooLarge(std::size_t limit)
{
    BASE_THROW(
        HTTPException,
        base::Format("The response body is larger than the %1 bytes allowed in memory", limit));
}

// Picks the content class from the media type. A part of a multipart body arrives with the type of
// the whole reply, "multipart", which is the sign that data still starts with the part's own
// headers; these are parsed and cut off data in place. A null result means the type is neither
// text nor application, and the caller then logs and drops the part.
MIME::ContentRef createContent(Bytes& data, const MIME::ContentTypeHeader& type)
{
    base::Logger logger = responseLogger();
    if (data.size() < 2)
    {
        BASE_LOG_DEBUG(logger, base::Format("%1createContent(): Length of content (%2) is too "
                                            "short.  Returning an empty text/plain type",
                                            PREFIX, data.size()));
        return MIME::ContentRef(new MIME::TextPlainContent(base::String()));
    }
    BASE_LOG_DEBUG3(logger, base::Format("%1createContent(): Extracting content for %2 bytes of "
                                         "data.",
                                         PREFIX, data.size()));
    MIME::ContentTypeHeader section = type;
    if (type.getType().equalsIgnoreCase("multipart"))
    {
        wbem::HTTPHeaderMap map;
        BytesBuf buf(data);
        std::istream in(&buf);
        if (wbem::HTTPUtils::buildMap(map, in))
        {
            BASE_LOG_DEBUG3(logger, base::String(PREFIX) + "Headers parsed correctly...");
            dump_to_log(map.begin(), map.end(), logger, "header: ", true);
            // Taken before the erase, because the erase moves the bytes under the pointers that
            // buf holds. What stays in data is the part's body alone.
            const std::size_t headerBytes = buf.consumed();
            data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(headerBytes));
            BASE_LOG_DEBUG3(logger, base::Format("%1Read %2 bytes of data from data stream.",
                                                 PREFIX, data.size()));
        }
        else
        {
            BASE_LOG_DEBUG(logger, base::String(PREFIX) +
                                       "Failed parsing headers (no content-type supplied)...");
        }
        // Stands when the part names no type of its own, so such a part ends up in the
        // "application" branch below. When header parsing fails, data is left uncut.
        base::String text = "Content-type: application/octet-stream";
        for (const auto& [name, value] : map)
        {
            if (name.equalsIgnoreCase("content-type"))
            {
                text = "Content-type: " + value;
                break;
            }
        }
        BASE_LOG_DEBUG2(logger, base::Format("%1Setting section type to be: %2", PREFIX, text));
        // Starts from a fresh header, so that no parameter of the reply's multipart type, such as
        // its boundary, carries over to the part.
        section = MIME::ContentTypeHeader();
        section.setContentTypeString(text);
    }
    if (section.getType().equalsIgnoreCase("text"))
    {
        if (section.getParameterValue("charset").equalsIgnoreCase("UTF-16"))
        {
            BASE_LOG_DEBUG2(logger, base::String(PREFIX) +
                                        "Creating a TextPlainContent type for "
                                        "the given data (UTF-16).");
            base::Array<base::UInt16> units;
            units.reserve(data.size() / 2);
            // Joins two bytes, low byte first, into a unit: 0x41 0x04 gives 0x41 | 0x04 << 8 =
            // 0x0441. The casts to unsigned char keep a byte of 0x80 or more from being
            // sign-extended into the high half. The condition i + 1 < size leaves out an odd last
            // byte: 5 bytes give 2 units.
            for (std::size_t i = 0; i + 1 < data.size(); i += 2)
            {
                units.push_back(
                    static_cast<base::UInt16>(static_cast<unsigned char>(data[i]) |
                                              static_cast<unsigned char>(data[i + 1]) << 8));
            }
            return MIME::ContentRef(
                new MIME::TextPlainContent(units, MIME::TextContent::E_LITTLE_ENDIAN));
        }
        BASE_LOG_DEBUG2(logger, base::String(PREFIX) +
                                    "Creating a TextPlainContent type for the "
                                    "given data (8 bit).");
        return MIME::ContentRef(new MIME::TextPlainContent(base::String(data.data(), data.size())));
    }
    if (section.getType().equalsIgnoreCase("application"))
    {
        BASE_LOG_DEBUG2(logger, base::String(PREFIX) +
                                    "Creating an ApplicationOctetStreamContent "
                                    "type for the given data.");
        return MIME::ContentRef(new MIME::ApplicationOctetStreamContent(data.data(), data.size()));
    }
    // A nested multipart part ends here too, as its own type is again "multipart"; parts are split
    // one level deep.
    BASE_LOG_ERROR(logger, base::Format("%1Invalid header type given to createContent(): %2",
                                        PREFIX, section.getType()));
    return MIME::ContentRef();
}

// Reads a body that is not multipart to its end and adds it to parts as one content. A body of
// 5000 bytes comes in reads of 2048, 2048 and 904.
void parseSinglePartContent(std::istream& in, MIME::Contents& parts,
                            const MIME::ContentTypeHeader& type, std::size_t maxBytes)
{
    base::Logger logger = responseLogger();
    BASE_LOG_DEBUG2(logger, base::String(PREFIX) + "Reading data (not multi-part)");
    Bytes data;
    char buffer[2048];
    while (!in.fail())
    {
        in.read(buffer, sizeof buffer);
        // A last, short read sets the fail bit and still delivers bytes, so the count decides
        // whether there is data to keep, and the loop condition ends the reading afterwards.
        const std::streamsize got = in.gcount();
        if (got < 1)
        {
            BASE_LOG_DEBUG(
                logger, base::Format("%1Didn't read a positive number of bytes: %2", PREFIX, got));
            break;
        }
        // Checked before the insert, so data does not grow past maxBytes. A body of exactly
        // maxBytes is accepted.
        if (data.size() + static_cast<std::size_t>(got) > maxBytes)
        {
            throwTooLarge(maxBytes);
        }
        data.insert(data.end(), buffer, buffer + got);
    }
    BASE_LOG_DEBUG3(logger, base::String(PREFIX) + "Creating content...");
    MIME::ContentRef content = createContent(data, type);
    if (content)
    {
        parts.push_back(content);
    }
    else
    {
        BASE_LOG_ERROR(logger, base::Format("%1Failed to create content for response .. (FIXME: "
                                            "Bad error message).: %2",
                                            PREFIX, type.getType()));
    }
}

// Spaces and tabs, then CR LF, that end a boundary line: the count to drop.
std::size_t boundaryLineEnd(const Bytes& data, const base::Logger& logger)
{
    // For " \r\n" followed by the part's headers the count is 3: one space, then CR LF. Without a
    // CR LF just the blanks are counted, the rest stays in the part, and the error is logged
    // without stopping the parse.
    std::size_t count = 0;
    while (count < data.size() && (data[count] == ' ' || data[count] == '\t'))
    {
        ++count;
    }
    if (count == data.size())
    {
        BASE_LOG_ERROR(logger,
                       base::String(PREFIX) + "No trailing \\r\\n located after boundary (.");
    }
    else if (count + 1 < data.size() && data[count] == '\r' && data[count + 1] == '\n')
    {
        count += 2;
    }
    else
    {
        BASE_LOG_ERROR(logger, base::String(PREFIX) + "No trailing \\r\\n located after boundary.");
    }
    BASE_LOG_DEBUG3(logger, base::Format("%1Discarding %2 bytes (whitespace) attached to the "
                                         "boundary line.",
                                         PREFIX, count));
    return count;
}

// Searches the stream for one delimiter after another; what lies between two of them is a part.
// Bytes before the first delimiter are a preamble and are ignored, also when no delimiter turns up
// at all. The bounds are checked before a content object is made, and a part of an unsupported
// type is dropped while the others are kept.
void parseMultipartContent(std::istream& in, MIME::Contents& parts,
                           const MIME::ContentTypeHeader& type, const Limits& limits)
{
    const std::size_t maxBytes = limits.maxBodyInMemory;
    base::Logger logger = responseLogger();
    const base::String boundary = type.getParameterValue("boundary");
    if (boundary.empty())
    {
        BASE_THROW(MIME::ContentException,
                   base::Format("Content-Type says multipart, but no boundary supplied.  %1,",
                                type.getHeaderText()));
    }
    // The first delimiter is searched without a leading CR LF, because it may stand at the very
    // start of the body, where no line end precedes it.
    base::String delimiter = "--" + boundary;
    BASE_LOG_DEBUG3(logger, base::String(PREFIX) + "Getting parts for multi-part content");
    Searcher searcher(delimiter.c_str(), delimiter.length());
    bool firstDelimiter = false;
    bool done = false;
    std::string seed;  // bytes read after a delimiter to see whether it closes the body
    // Sum of the part sizes so far plus PART_OVERHEAD for each. With maxBodyInMemory 1000 and
    // parts of 300 bytes, the first brings it to 556, the next search may take up to 444 bytes,
    // and the second part would bring it to 1112, so the reply is refused.
    std::size_t held = 0;
    Bytes data;
    // A seed that is not empty keeps the loop going after the stream has failed: a byte read
    // behind the last delimiter still has to pass through the search.
    while (!done && (!in.fail() || !seed.empty()))
    {
        // The seed was already taken from the stream, so it is handed to the search along with it;
        // otherwise the start of the next part would be lost. The last argument is what remains of
        // the memory bound.
        const Searcher::EResult result =
            searcher.searchStream(in, data, seed, maxBytes > held ? maxBytes - held : 0);
        seed.clear();
        if (result == Searcher::E_TOO_LONG)
        {
            throwTooLarge(maxBytes);
        }
        const bool found = result == Searcher::E_FOUND;
        const char* ignored = nullptr;
        if (!firstDelimiter)
        {
            ignored = "No prior parts.";
        }
        else if (data.size() >= 2)
        {
            // What follows a delimiter begins with the rest of the boundary line, which is not
            // part of the content and would keep the part's headers from being parsed.
            const std::size_t drop = boundaryLineEnd(data, logger);
            data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(drop));
        }
        BASE_LOG_DEBUG3(logger,
                        base::Format("%1Snagged a part: %2 bytes long", PREFIX, data.size()));
        if (ignored)
        {
            BASE_LOG_DEBUG3(logger,
                            base::Format("%1This part will be ignored: %2", PREFIX, ignored));
        }
        BASE_LOG_DEBUG3(logger, base::String(PREFIX) +
                                    (found ? "More parts will follow." : "This is the last part."));
        if (!ignored)
        {
            // Compares the parts kept so far: with maxParts 3, a fourth one throws. Parts dropped
            // for their type do not count here, though their bytes do count in held.
            if (parts.size() >= limits.maxParts)
            {
                BASE_THROW(HTTPException,
                           base::Format("The response has more than the %1 parts allowed",
                                        limits.maxParts));
            }
            // Added before createContent, which cuts the headers off data; the header bytes are
            // therefore counted as well.
            held += data.size() + PART_OVERHEAD;
            if (held > maxBytes)
            {
                throwTooLarge(maxBytes);
            }
            MIME::ContentRef content = createContent(data, type);
            if (content)
            {
                parts.push_back(content);
            }
            else
            {
                BASE_LOG_ERROR(logger, base::Format("%1Failed to create content for part .. "
                                                    "(FIXME: Bad error message).: %2",
                                                    PREFIX, type.getType()));
            }
        }
        if (!firstDelimiter && found)
        {
            // From the second delimiter on, the CR LF before the dashes belongs to the delimiter
            // and not to the part. Without it in the pattern, each part would end with two bytes
            // too many.
            delimiter = "\r\n--" + boundary;
            searcher = Searcher(delimiter.c_str(), delimiter.length());
            firstDelimiter = true;
        }
        if (found)
        {
            // "--" right after a delimiter closes the body: stop there, so
            // that a peer keeping the connection open is not waited for.
            std::streambuf* sb = in.rdbuf();
            while (seed.size() < 2)
            {
                // Reads the stream buffer directly, which leaves the state of the istream
                // untouched. The end therefore has to be recorded by hand below, or the loop
                // condition would not see it.
                const auto c = sb->sbumpc();
                if (std::char_traits<char>::eq_int_type(c, std::char_traits<char>::eof()))
                {
                    in.setstate(std::ios::eofbit | std::ios::failbit);
                    break;
                }
                seed += static_cast<char>(c);
            }
            if (seed == "--")
            {
                BASE_LOG_DEBUG3(logger, base::String(PREFIX) + "End of parts marker found.");
                done = true;
            }
        }
    }
}

}  // namespace

// Code 0 means that no status line has been read; readWhole relies on it lying outside 100..599.
StatusLine::StatusLine() : version(HTTP_1_1), code(0) {}

StatusLine::StatusLine(Version version_, base::UInt16 code_, const base::String& reason_)
    : version(version_), code(code_), reason(reason_)
{
}

base::String StatusLine::toString() const
{
    return base::Format("%1 %2 %3", version == HTTP_1_0 ? "HTTP/1.0" : "HTTP/1.1", code, reason);
}

Response::Response()
{
    m_contentType.setContentTypeString("Content-type: application/octet-stream");
}

// Stores the status line and headers before it judges the code, so that after a refused status the
// caller can still read both from the Response.
void Response::checkStatus(std::istream& in)
{
    base::Logger logger = responseLogger();
    BASE_LOG_DEBUG3(
        logger, base::String(PREFIX) + (in.fail() ? "Response::CheckStatus: Input stream is bad!"
                                                  : "Response::CheckStatus: Input stream is good"));
    BASE_LOG_DEBUG3(logger, base::String(PREFIX) + "Checking request status line.");
    wbem::HTTPHeaderMap map;
    base::StringArray tokens;
    if (!wbem::HTTPUtils::parseHeader(map, tokens, in))
    {
        // A header block that did not parse is never taken for a response.
        if (tokens.empty())
        {
            BASE_THROW(HTTPException, "Status lines in HTTP response are empty.");
        }
        BASE_THROW(HTTPException, "Unable to parse status line: " + untokenize(tokens, ""));
    }
    convertToNewHeaderFormat(tokens, map);
    // Integer division keeps the hundreds: 204 / 100 is 2 and passes, 199 gives 1 and 304 gives 3,
    // and both throw. The exception carries the code as its error code, by which readWhole
    // recognises it.
    if (m_statusLine.code / 100 == 2)
    {
        BASE_LOG_DEBUG3(logger, base::String(PREFIX) + "Status line and headers checked out.");
        return;
    }
    BASE_THROW_ERR(HTTPException,
                   base::Format("Error response from http server: %1", m_statusLine.toString()),
                   m_statusLine.code);
}

void Response::checkStatus(HTTPConnection& connection) { checkStatus(connection.istream()); }

// Expects the status line split into words: the version, the code, then the words of the reason,
// which are joined again with single spaces. From "HTTP/1.1 404 Not Found" come HTTP_1_1, 404 and
// "Not Found". The status line is set after version and code have both been accepted.
void Response::convertToNewHeaderFormat(base::StringArray tokens, const wbem::HTTPHeaderMap& map)
{
    base::Logger logger = responseLogger();
    BASE_LOG_DEBUG3(logger, base::String(PREFIX) + "Obtained HTTP headers:");
    dump_to_log(map.begin(), map.end(), logger, "header: ", true);
    BASE_LOG_DEBUG3(logger, base::String(PREFIX) + "Converting header format from response:");
    dump_to_log(tokens, logger, "Response status line: ", true);
    BASE_LOG_DEBUG3(logger, base::String(PREFIX) + "End response lines");
    if (tokens.empty())
    {
        BASE_THROW(HTTPException, "Status lines in HTTP response are empty.");
    }
    const base::String complete = untokenize(tokens, " ");
    BASE_LOG_DEBUG3(logger, base::Format("%1Complete status line: %2", PREFIX, complete));
    const base::String codeText = tokens.size() >= 2 ? tokens[1] : base::String();
    base::String reason;
    if (tokens.size() >= 3)
    {
        reason = untokenize(base::StringArray(tokens.begin() + 2, tokens.end()), " ");
    }
    Version version;
    if (tokens[0] == "HTTP/1.1")
    {
        version = HTTP_1_1;
    }
    else if (tokens[0] == "HTTP/1.0")
    {
        version = HTTP_1_0;
    }
    else
    {
        BASE_THROW(HTTPException,
                   base::Format("Unrecognizable HTTP version in response from HTTP server: %1.",
                                complete));
    }
    base::UInt16 code = 0;
    try
    {
        code = codeText.toUInt16(10);
    }
    catch (const base::StringConversionException&)
    {
        // Turns the conversion failure into an HTTPException, so that a caller sees one type for a
        // bad status line, with the whole line in the message.
        BASE_THROW(HTTPException, base::Format("Unrecognizable status code (%1) in response from "
                                               "HTTP server: %2",
                                               codeText, complete));
    }
    m_statusLine = StatusLine(version, code, reason);
    BASE_LOG_DEBUG3(logger, base::Format("%1Status line: %2", PREFIX, m_statusLine.toString()));
    for (const auto& [name, value] : map)
    {
        BASE_LOG_DEBUG3(
            logger, base::Format("%1Returned Header: Name: %2, Value: %3", PREFIX, name, value));
        if (name.equalsIgnoreCase("content-type"))
        {
            // Replaces the default that the constructor set. The header goes to m_contentType
            // instead of m_headers, so a lookup of it in getHeaders finds nothing.
            m_contentType = MIME::ContentTypeHeader();
            m_contentType.setContentTypeString(name + ": " + value);
        }
        else
        {
            m_headers.addHeader(name, value);
        }
    }
}

std::size_t Response::announcedLength(const Limits& limits) const
{
    const base::String text = m_headers.getHeaderValue("content-length");
    if (text.empty())
    {
        return UNKNOWN_LENGTH;
    }
    const base::UInt64 length = text.toUInt64(10);
    // Compared in 64 bits, before the cast. As the limit is itself a size_t, a length that passes
    // fits into one. A length equal to the limit is accepted.
    if (length > limits.maxContentLength)
    {
        BASE_THROW(HTTPException, base::Format("The HTTP server announced a body of %1 bytes, "
                                               "more than the %2 allowed",
                                               length, limits.maxContentLength));
    }
    return static_cast<std::size_t>(length);
}

// The announced length is checked before the body is touched, for both kinds of body. A multipart
// reply is read completely here.
void Response::parseResponseData(HTTPConnection& connection, const Limits& limits)
{
    base::Logger logger = responseLogger();
    const std::size_t length = announcedLength(limits);
    if (m_contentType.getType().equalsIgnoreCase("multipart"))
    {
        BASE_LOG_DEBUG(
            logger, base::String(PREFIX) + "Content is multi-part.  Reading all parts to memory.");
        HTTPTransferDecoderRef decoder = getTransferDecoder(connection, m_headers, length);
        parseMultipartContent(decoder->istream(), m_parts, m_contentType, limits);
        return;
    }
    if (length != UNKNOWN_LENGTH)
    {
        BASE_LOG_DEBUG(logger, base::Format("%1Content is single part with size %2 and type %3",
                                            PREFIX, length, m_contentType));
    }
    // The content takes the decoder along, as the body is read through it after this method has
    // returned; the connection has to stay open until then. maxBodyInMemory is not applied here,
    // since nothing is held.
    HTTPTransferDecoderRef decoder = getTransferDecoder(connection, m_headers, length);
    m_parts.push_back(
        MIME::ContentRef(new MIME::UnbufferedContent(decoder, m_contentType, length)));
}

// Reads the body to memory in both cases, so maxBodyInMemory applies to a single body as well. The
// coding is compared as one value, so a list such as "gzip, chunked" is refused rather than
// decoded in part.
void Response::parseResponseData(std::istream& in, const Limits& limits)
{
    const std::size_t length = announcedLength(limits);
    base::String coding = m_headers.getHeaderValue("transfer-encoding");
    coding.trim();
    detail::BodyStream::ECoding decoding = detail::BodyStream::E_IDENTITY;
    if (coding.equalsIgnoreCase("chunked"))
    {
        decoding = detail::BodyStream::E_CHUNKED;
    }
    else if (!coding.empty())
    {
        BASE_THROW(HTTPException,
                   base::Format("Unsupported transfer encoding \"%1\" in response from HTTP server",
                                coding));
    }
    detail::BodyStream body(in, decoding, length);
    if (m_contentType.getType().equalsIgnoreCase("multipart"))
    {
        parseMultipartContent(body, m_parts, m_contentType, limits);
    }
    else
    {
        parseSinglePartContent(body, m_parts, m_contentType, limits.maxBodyInMemory);
    }
}

// m_nextPart moves forward and is not reset, so the parts can be walked once this way; getParts
// still shows them all.
MIME::ContentRef Response::getNextPart()
{
    if (m_nextPart >= m_parts.size())
    {
        return MIME::ContentRef();
    }
    const MIME::Contents& parts = m_parts;
    return parts[m_nextPart++];
}

// Copies length() bytes, without the terminating zero; zero bytes inside the buffer are kept.
base::Array<base::UInt8> Response::convertToByteArray(const base::StringBuffer& buffer)
{
    const char* p = buffer.c_str();
    return base::Array<base::UInt8>(reinterpret_cast<const base::UInt8*>(p),
                                    reinterpret_cast<const base::UInt8*>(p) + buffer.length());
}

namespace
{
// A template, so that a connection and a plain stream each reach their own overloads of the two
// calls. Exceptions are logged here and passed on unchanged.
template <class Source>
void readWhole(Response& response, Source& source, const Limits& limits)
{
    try
    {
        response.checkStatus(source);
        response.parseResponseData(source, limits);
    }
    catch (const base::Exception& e)
    {
        // A status outside 2xx is the server's answer, which the caller
        // judges and logs at the level it deserves (a probe answered 404 is
        // expected on every cycle); the rest is an error.
        const int code = response.getStatusLine().code;
        // A 404 makes checkStatus throw with error code 404, equal to the stored code, and is
        // logged at debug level. The range test keeps out the initial 0: a failure before the
        // status line was stored, with an error code of 0, would otherwise pass for an answer of
        // the server.
        if (code >= 100 && code <= 599 && e.getErrorCode() == code)
            BASE_LOG_DEBUG(responseLogger(),
                           base::Format("%1The http server answered: %2", PREFIX, e.getMessage()));
        else
            BASE_LOG_ERROR(responseLogger(),
                           base::Format("%1Error retrieving http response: %2", PREFIX, e));
        throw;
    }
}
}  // namespace

Response getResponse(HTTPConnection& connection, const Limits& limits)
{
    Response response;
    readWhole(response, connection, limits);
    return response;
}

// Expects a freshly constructed response: parts are appended to those it holds, and the position
// of getNextPart is kept. The operator has no room for limits, so the defaults apply, 256 MiB for
// the body among them.
std::istream& operator>>(std::istream& in, Response& response)
{
    readWhole(response, in, Limits());
    return in;
}

}  // namespace HTTP
}  // namespace TOVIKNS2
