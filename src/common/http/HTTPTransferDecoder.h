// HTTPTransferDecoder.h - the entity body of a response, read from its open
// connection with the transfer coding undone.
//
//   HTTPTransferDecoderRef d = getTransferDecoder(conn, response.getHeaders(), length);
//   d->istream().read(buf, n);
//
// getTransferDecoder chooses by the Transfer-Encoding header (first of that
// name, case ignored): none gives DefaultTransferDecoder (the bytes as they
// come, at most the announced length when one is given); "chunked" (any
// case) gives ChunkedTransferDecoder (the chunks' data, ending after the last
// chunk while the connection stays open). Any other coding, or a list of
// codings, is refused: its body could not be read correctly.
// A decoder holds a handle to its connection, so the connection stays open
// as long as the decoder exists.
// Errors: getTransferDecoder throws HTTPException for an unsupported coding.
// Reading throws HTTPException when the body ends short of its announced
// length or its chunk framing is malformed or cut off, and passes the
// connection's socket exceptions (time-out, reset) on.
// Thread-safety: one reader.
#pragma once

#include <istream>
#include <memory>

#include "base/IntrusiveCountableBase.h"
#include "base/IntrusiveReference.h"
#include "http/HTTPConnection.h"
#include "http/HTTPHeaders.h"
#include "http/HTTPLimits.h"

namespace TOVIKNS2
{
namespace HTTP
{
namespace detail
{
class BodyStream;
}

class HTTP_API HTTPTransferDecoder : public base::IntrusiveCountableBase
{
public:
    explicit HTTPTransferDecoder(const HTTPConnection& connection);
    ~HTTPTransferDecoder() override;
    std::istream& istream() { return getInputStream(); }
    HTTPConnection& getConnection() { return m_connection; }

protected:
    virtual std::istream& getInputStream() = 0;

private:
    HTTPConnection m_connection;
};
using HTTPTransferDecoderRef = base::IntrusiveReference<HTTPTransferDecoder>;

class HTTP_API ChunkedTransferDecoder : public HTTPTransferDecoder
{
public:
    explicit ChunkedTransferDecoder(const HTTPConnection& connection);
    ~ChunkedTransferDecoder() override;

protected:
    std::istream& getInputStream() override;

private:
    std::unique_ptr<detail::BodyStream> m_body;
};

class HTTP_API DefaultTransferDecoder : public HTTPTransferDecoder
{
public:
    // length: the announced Content-Length, or UNKNOWN_LENGTH (read to the
    // end of the connection).
    explicit DefaultTransferDecoder(const HTTPConnection& connection,
                                    std::size_t length = UNKNOWN_LENGTH);
    ~DefaultTransferDecoder() override;

protected:
    std::istream& getInputStream() override;

private:
    std::unique_ptr<detail::BodyStream> m_body;
};

HTTP_API HTTPTransferDecoderRef getTransferDecoder(HTTPConnection& connection,
                                                   const Headers& headers,
                                                   std::size_t length = UNKNOWN_LENGTH);

}  // namespace HTTP
}  // namespace TOVIKNS2
