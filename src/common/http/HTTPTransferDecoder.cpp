/*
 * Chooses how the end of a response body is found and wraps the connection's stream to match.
 * getTransferDecoder reads the transfer-encoding header and returns one of two decoders, which
 * differ in the mode and length they hand to their BodyStream. Reading then goes through istream()
 * of the base class to the derived getInputStream().
 */
#include "http/HTTPTransferDecoder.h"

#include "base/Format.h"
#include "base/Logger.h"
#include "http/HTTPException.h"
#include "http/detail/BodyStream.h"
#include "http/detail/Log.h"

namespace TOVIKNS2
{
namespace HTTP
{
HTTPTransferDecoder::HTTPTransferDecoder(const HTTPConnection& connection)
    : m_connection(connection)
{
}

HTTPTransferDecoder::~HTTPTransferDecoder() = default;

// The base is built first, so the stream comes from the decoder's own connection member and not
// from the caller's argument. That member is also destroyed after m_body.
ChunkedTransferDecoder::ChunkedTransferDecoder(const HTTPConnection& connection)
    : HTTPTransferDecoder(connection),
      m_body(std::make_unique<detail::BodyStream>(getConnection().istream(),
                                                  detail::BodyStream::E_CHUNKED, UNKNOWN_LENGTH))
{
}

// Defaulted here because unique_ptr needs the complete BodyStream type to delete it, and the
// header only declares that type.
ChunkedTransferDecoder::~ChunkedTransferDecoder() = default;

std::istream& ChunkedTransferDecoder::getInputStream() { return *m_body; }

DefaultTransferDecoder::DefaultTransferDecoder(const HTTPConnection& connection, std::size_t length)
    : HTTPTransferDecoder(connection),
      m_body(std::make_unique<detail::BodyStream>(getConnection().istream(),
                                                  detail::BodyStream::E_IDENTITY, length))
{
}

DefaultTransferDecoder::~DefaultTransferDecoder() = default;

std::istream& DefaultTransferDecoder::getInputStream() { return *m_body; }

HTTPTransferDecoderRef getTransferDecoder(HTTPConnection& connection, const Headers& headers,
                                          std::size_t length)
{
    base::Logger logger(HTTPLog::DECODER);
    base::String coding = headers.getHeaderValue("transfer-encoding");
    BASE_LOG_DEBUG2(logger, base::Format("response: Creating transfer decoder for transfer "
                                         "encoding \"%1\"",
                                         coding));
    // Trimmed before the test, so a header of blanks alone counts as no coding.
    coding.trim();
    if (coding.empty())
    {
        return HTTPTransferDecoderRef(new DefaultTransferDecoder(connection, length));
    }
    if (coding.equalsIgnoreCase("chunked"))
    {
        // The length argument is not used for this coding: the chunk framing marks the end.
        return HTTPTransferDecoderRef(new ChunkedTransferDecoder(connection));
    }
    BASE_THROW(
        HTTPException,
        base::Format("Unsupported transfer encoding \"%1\" in response from HTTP server", coding));
}

}  // namespace HTTP
}  // namespace TOVIKNS2
