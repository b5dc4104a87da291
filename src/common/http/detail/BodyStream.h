// BodyStream.h - the entity body of a response as an istream over the
// stream that follows the headers: chunk framing removed (chunked), or at
// most the announced length (identity).
//
// The body never ends silently short: when the source ends before the
// announced length, or the chunked framing is malformed or cut off, the read
// that meets it throws HTTPException. Without an announced length an
// identity body ends when the source does. The stream's exception mask is
// badbit, so that exception and those of the source (socket time-outs and
// resets) pass out of the read that met them.
#pragma once

#include <istream>
#include <memory>
#include <streambuf>

#include "wbem/HTTPChunkedIStream.h"

namespace TOVIKNS2
{
namespace HTTP
{
namespace detail
{
class BodyStream : public std::istream
{
public:
    enum ECoding
    {
        E_IDENTITY,
        E_CHUNKED
    };
    // length: the announced length (identity only); UNKNOWN_LENGTH for none.
    BodyStream(std::istream& source, ECoding coding, std::size_t length);
    ~BodyStream() override;
    BodyStream(const BodyStream&) = delete;
    BodyStream& operator=(const BodyStream&) = delete;

private:
    class Buf : public std::streambuf
    {
    public:
        Buf(std::istream& source, wbem::HTTPChunkedIStream* chunked, std::size_t length);

    protected:
        int_type underflow() override;

    private:
        std::istream& m_source;
        wbem::HTTPChunkedIStream* m_chunked;
        std::size_t m_length;
        std::size_t m_read = 0;
        char m_data[8192];
    };
    std::unique_ptr<wbem::HTTPChunkedIStream> m_chunked;
    Buf m_buf;
};

}  // namespace detail
}  // namespace HTTP
}  // namespace TOVIKNS2
