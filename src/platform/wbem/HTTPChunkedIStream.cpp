/*
 * Decodes a chunked HTTP body on demand, so that readers of the stream see only chunk data. When
 * its buffer is empty, underflow asks nextChunk for a size line if the current chunk is used up,
 * then reads at most one buffer of data. Size lines and line ends go through readLine, which
 * charges them against the framing budget that the data raises. Errors end in fail, which records
 * the reason and makes further reads report end of stream. The public accessors read the state the
 * buffer leaves behind.
 */
#include "wbem/HTTPChunkedIStream.h"

namespace wbem
{

// Accumulates hex digits until the first other character. For "1aF;x" size goes 1, 26, 431 and the
// loop stops at the semicolon. On an error size may hold a partial value.
const char* parseChunkSizeLine(std::string_view line, std::size_t& size)
{
    if (line.size() > MAX_CHUNK_SIZE_LINE) return "chunk size line too long";
    size = 0;
    std::size_t i = 0;
    for (; i < line.size(); ++i)
    {
        const char c = line[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        size = size * 16 + static_cast<std::size_t>(d);
        // Tested after each digit, so size is bounded before the next multiplication: 7fffffff is
        // accepted, 80000000 refused.
        if (size > 0x7FFFFFFFu) return "chunk size too large";
    }
    // No digit was read, as with an empty line or one that starts with its extension.
    if (i == 0) return "malformed chunk size";
    if (i < line.size() && line[i] != ';' && line[i] != ' ' && line[i] != '\t')
        return "malformed chunk size";
    return nullptr;
}

// The base class is constructed before m_buf exists, so it starts with no buffer. Installing m_buf
// in the body also clears the bad state that the null buffer caused.
HTTPChunkedIStream::HTTPChunkedIStream(std::istream& body) : std::istream(nullptr), m_buf(body)
{
    rdbuf(&m_buf);
}
HTTPChunkedIStream::~HTTPChunkedIStream() = default;

bool HTTPChunkedIStream::isBad() const { return m_buf.m_bad; }
base::String HTTPChunkedIStream::getError() const { return base::String(m_buf.m_error); }
const HTTPHeaderMap& HTTPChunkedIStream::getTrailers() const { return m_buf.m_trailers; }
bool HTTPChunkedIStream::isComplete() const { return m_buf.m_done && !m_buf.m_bad; }

// Setting m_done as well keeps underflow from touching the underlying stream again. The constant
// false lets callers return the call directly.
bool HTTPChunkedIStream::Buf::fail(const char* why)
{
    m_bad = true;
    m_done = true;
    m_error = why;
    return false;
}

bool HTTPChunkedIStream::Buf::readLine(std::string& line, const char* ended)
{
    line.clear();
    std::streambuf* in = m_in.rdbuf();
    for (;;)
    {
        int_type c = traits_type::eof();
        try
        {
            // Taken one byte at a time so that nothing after the line end is consumed.
            if (in != nullptr) c = in->sbumpc();
        }
        catch (...)
        {
            // As the stream's own read: it turns bad, and the failure passes
            // on when the stream asks for that.
            try
            {
                // setstate may itself throw when the stream has badbit in its exception mask. That
                // failure is swallowed so that the rethrow below passes on the original exception.
                m_in.setstate(std::ios::badbit);
            }
            catch (const std::ios_base::failure&)
            {
            }
            if ((m_in.exceptions() & std::ios::badbit) != 0) throw;
            return fail(ended);
        }
        if (traits_type::eq_int_type(c, traits_type::eof()))
        {
            m_in.setstate(std::ios::eofbit);
            return fail(ended);
        }
        if (traits_type::to_char_type(c) == '\n') break;
        // A line end of CRLF: the CR is one byte more than the line's bound.
        if (line.size() > MAX_CHUNK_SIZE_LINE) return fail("chunk size line too long");
        line += traits_type::to_char_type(c);
    }
    // Counted before the CR is removed, plus one for the LF: "5" with CRLF costs 3 bytes.
    if (!m_framing.line(line.size() + 1)) return fail(ChunkFraming::TOO_MUCH);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// Reads the CRLF after the previous chunk (if any) and the next size line.
bool HTTPChunkedIStream::Buf::nextChunk()
{
    std::string line;
    if (!m_first)
    {
        // The line end after a chunk's data is read only when the next chunk is wanted, so it is
        // skipped before the first chunk.
        if (!readLine(line, "the stream ended after a chunk's data")) return false;
        if (!line.empty()) return fail("a chunk's data is not followed by CRLF");
    }
    m_first = false;
    if (!readLine(line, "the stream ended before a chunk size")) return false;
    std::size_t size = 0;
    if (const char* why = parseChunkSizeLine(line, size)) return fail(why);
    if (size == 0)
    {
        if (!HTTPUtils::buildMap(m_trailers, m_in))
            return fail("malformed trailer after the last chunk");
        m_done = true;
        return false;
    }
    m_left = size;
    return true;
}

HTTPChunkedIStream::Buf::int_type HTTPChunkedIStream::Buf::underflow()
{
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (m_done) return traits_type::eof();
    if (m_left == 0 && !nextChunk()) return traits_type::eof();
    // Never asks for more than the chunk holds, as the bytes after it are framing. A chunk of
    // 10000 bytes arrives as 4096, 4096 and 1808.
    const std::size_t want = m_left < sizeof m_buf ? m_left : sizeof m_buf;
    m_in.read(m_buf, static_cast<std::streamsize>(want));
    const std::size_t got = static_cast<std::size_t>(m_in.gcount());
    // A short read is still delivered; if the stream has ended, the next call gets nothing while
    // m_left is above zero and fails here.
    if (got == 0)
    {
        fail("the stream ended inside a chunk");
        return traits_type::eof();
    }
    m_left -= got;
    m_framing.data(got);
    setg(m_buf, m_buf, m_buf + got);
    return traits_type::to_int_type(*gptr());
}

}  // namespace wbem
