/*
 * Puts a bounded or chunk-decoding buffer between a reader and the source stream. The constructor
 * picks the coding and installs Buf; after that, reads on the stream reach Buf::underflow whenever
 * the buffer is used up. There a refill, a proper end and a broken body are told apart.
 */
#include "http/detail/BodyStream.h"

#include <algorithm>

#include "base/Format.h"
#include "http/HTTPException.h"
#include "http/HTTPLimits.h"

namespace TOVIKNS2
{
namespace HTTP
{
namespace detail
{
namespace
{
std::unique_ptr<wbem::HTTPChunkedIStream> chunkedOver(std::istream& source,
                                                      BodyStream::ECoding coding)
{
    if (coding != BodyStream::E_CHUNKED)
    {
        return nullptr;
    }
    auto s = std::make_unique<wbem::HTTPChunkedIStream>(source);
    // A socket failure inside the chunk reader passes on as itself.
    s->exceptions(std::ios::badbit);
    return s;
}
}  // namespace

// The base starts with a null buffer because m_buf does not exist yet. m_chunked has to be
// declared before m_buf, which takes its pointer. An announced length is ignored for chunked
// bodies.
BodyStream::BodyStream(std::istream& source, ECoding coding, std::size_t length)
    : std::istream(nullptr),
      m_chunked(chunkedOver(source, coding)),
      m_buf(source, m_chunked.get(), coding == E_CHUNKED ? UNKNOWN_LENGTH : length)
{
    // The null buffer left badbit set, and rdbuf clears it. Calling exceptions first would throw
    // at once.
    rdbuf(&m_buf);
    exceptions(std::ios::badbit);
}

BodyStream::~BodyStream() = default;

BodyStream::Buf::Buf(std::istream& source, wbem::HTTPChunkedIStream* chunked, std::size_t length)
    : m_source(source), m_chunked(chunked), m_length(length)
{
}

BodyStream::Buf::int_type BodyStream::Buf::underflow()
{
    if (gptr() < egptr())
    {
        return traits_type::to_int_type(*gptr());
    }
    std::size_t want = sizeof m_data;
    if (m_length != UNKNOWN_LENGTH)
    {
        if (m_read >= m_length)
        {
            return traits_type::eof();
        }
        // For a length of 10000 the first refill takes at most 8192 bytes and the rest at most
        // 1808 in total, so nothing behind the body is consumed.
        want = std::min(want, m_length - m_read);
    }
    // Take what the source has, waiting only when it has nothing: a reader
    // that stops at a delimiter must not wait for bytes that never come.
    std::streambuf* from = m_chunked ? m_chunked->rdbuf() : m_source.rdbuf();
    std::size_t got = 0;
    if (!traits_type::eq_int_type(from->sgetc(), traits_type::eof()))
    {
        // sgetc has shown that one byte is there, but in_avail may still report 0 or -1, hence the
        // minimum of 1.
        const std::streamsize avail = std::max<std::streamsize>(from->in_avail(), 1);
        got = static_cast<std::size_t>(
            from->sgetn(m_data, std::min(static_cast<std::streamsize>(want), avail)));
    }
    if (got == 0)
    {
        if (m_chunked && !m_chunked->isComplete())
        {
            BASE_THROW(HTTPException,
                       base::Format("Malformed chunked body in response from HTTP server: %1",
                                    m_chunked->getError()));
        }
        if (m_length != UNKNOWN_LENGTH)
        {
            BASE_THROW(HTTPException,
                       base::Format("The HTTP server closed the connection after %1 of the %2 "
                                    "bytes of the body",
                                    m_read, m_length));
        }
        return traits_type::eof();
    }
    // Counts bytes taken from the source, not those the reader has consumed from m_data.
    m_read += got;
    setg(m_data, m_data, m_data + got);
    return traits_type::to_int_type(*gptr());
}

}  // namespace detail
}  // namespace HTTP
}  // namespace TOVIKNS2
