// HTTPChunkedIStream.h - an istream over an HTTP body in chunked transfer
// coding: it yields the chunk data only.
//
//   wbem::HTTPChunkedIStream body(socketStream);
//   std::string all((std::istreambuf_iterator<char>(body)), {});
//   if (body.isBad()) log(body.getError());   // malformed chunking
//   body.getTrailers();                        // trailer headers, if any
//
// End of stream is reported after the last (zero-size) chunk and its trailer
// block, without reading further from the underlying stream, so a kept-alive
// connection stays usable. A malformed chunk size or line, a chunk size over
// 2^31, or the underlying stream ending early ends the stream too, with
// isBad() true and getError() saying why (no exception is thrown).
// Framing is bounded by the data it frames (ChunkFraming): a body whose size
// lines, extensions and line ends outgrow its data by more than
// CHUNK_FRAMING_ALLOWANCE bytes ends bad the same way, however its bytes
// arrive. A line is read at most MAX_CHUNK_SIZE_LINE bytes far.
// Thread-safety: one reader at a time; the underlying stream must outlive it.
//
// parseChunkSizeLine is the reading of one chunk size line, for a reader
// that decodes chunks as their bytes arrive (HTTPRequestReader).
#pragma once

#include <cstddef>
#include <istream>
#include <streambuf>
#include <string>
#include <string_view>

#include "wbem/Export.h"
#include "wbem/HTTPUtils.h"

namespace wbem
{

// The longest chunk size line taken (with its extensions).
inline constexpr std::size_t MAX_CHUNK_SIZE_LINE = 1024;
// The framing a chunked body may have beyond one byte for each byte of its
// data (a size line and the line end after each chunk's data; the trailer
// block has its own bound): a body sent in chunks of a few bytes (200,000
// one-byte chunks), or with a long extension now and then, stays within it,
// one of tiny chunks with long extensions does not, so the bytes a reader
// parses stay within twice the decoded body plus this.
inline constexpr std::size_t CHUNK_FRAMING_ALLOWANCE = std::size_t(1) << 20;

// The framing budget of one chunked body, for every reader of chunked bodies
// (HTTPChunkedIStream and the server's request reader): data() counts the
// bytes of chunk data, line() each framing line as it completes (with its
// line end) and says whether the framing is still within the data plus
// CHUNK_FRAMING_ALLOWANCE. The verdict is taken at each complete line, from
// the bytes before it only, so it is the same however the bytes arrive.
class WBEM_API ChunkFraming
{
public:
    void data(std::size_t n) { m_data += n; }
    [[nodiscard]] bool line(std::size_t n)
    {
        m_framing += n;
        return m_framing <= m_data + CHUNK_FRAMING_ALLOWANCE;
    }
    static constexpr const char* TOO_MUCH = "more chunk framing than data";

private:
    std::size_t m_data = 0;
    std::size_t m_framing = 0;
};

// parseChunkSizeLine: the size a chunk size line gives (LINE without its
// line end, extensions ignored). Returns nullptr, or why the line is
// malformed.
WBEM_API const char* parseChunkSizeLine(std::string_view line, std::size_t& size);

class WBEM_API HTTPChunkedIStream : public std::istream
{
public:
    explicit HTTPChunkedIStream(std::istream& in);
    ~HTTPChunkedIStream() override;
    HTTPChunkedIStream(const HTTPChunkedIStream&) = delete;
    HTTPChunkedIStream& operator=(const HTTPChunkedIStream&) = delete;

    [[nodiscard]] bool isBad() const;
    base::String getError() const;
    const HTTPHeaderMap& getTrailers() const;
    // True once the last chunk and trailers were read.
    [[nodiscard]] bool isComplete() const;

private:
    class Buf : public std::streambuf
    {
    public:
        explicit Buf(std::istream& in) : m_in(in) {}
        int_type underflow() override;
        std::istream& m_in;
        std::size_t m_left = 0;  // bytes left in the current chunk
        bool m_done = false;
        bool m_bad = false;
        bool m_first = true;
        std::string m_error;
        HTTPHeaderMap m_trailers;
        ChunkFraming m_framing;
        char m_buf[4096];

    private:
        bool fail(const char* why);
        bool nextChunk();
        // One framing line (without its line end) into line; false and bad
        // at the stream's end (ended) or past MAX_CHUNK_SIZE_LINE bytes.
        bool readLine(std::string& line, const char* ended);
    };
    Buf m_buf;
};

}  // namespace wbem
