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
        char m_buf[4096];

    private:
        bool fail(const char* why);
        bool nextChunk();
    };
    Buf m_buf;
};

}  // namespace wbem
