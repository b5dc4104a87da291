// UnbufferedContent.h - the body of a single-part response, read once,
// straight from the open connection.
//
//   MIME::ContentRef body = response.getNextPart();       // an UnbufferedContent
//   base::Array<char> all = MIME::getContentData(body, limit);
//
// Holds the response's transfer decoder (and through it the connection,
// which stays open as long as the content exists), its Content-Type and its
// Content-Length (UNKNOWN_LENGTH when none was given). One stream state in
// the content's lifetime: the position is the connection's own, and the
// state passed to getData is not looked at. The end of the body shows as a
// short read (possibly 0 bytes), then END_OF_DATA.
// Errors: a second createInitialStreamState throws ContentException
// "Attempted reuse of a one-time http stream" (code -1), also when the first
// state was released. Reading passes the decoder's exceptions on (a body cut
// short of its length, malformed chunking, socket time-out or reset).
// Logs at debug2/debug3 under "tovik.common.http.content".
// Thread-safety: one thread reads the one state.
#pragma once

#include "http/HTTPTransferDecoder.h"
#include "http/MIMEContent.h"

namespace TOVIKNS2
{
namespace MIME
{
class HTTP_API UnbufferedContentStreamState : public ContentStreamState
{
public:
    ~UnbufferedContentStreamState() override;
};

class HTTP_API UnbufferedContent : public Content
{
public:
    UnbufferedContent(const HTTP::HTTPTransferDecoderRef& decoder, const ContentTypeHeader& type,
                      std::size_t length);
    ~UnbufferedContent() override;

    ContentTypeHeader getContentType() override;
    bool hasContentLength() override;
    std::size_t getContentLength() override;
    std::size_t getData(char* buffer, std::size_t n, const ContentStreamStateRef& state) override;
    ContentStreamStateRef createInitialStreamState() const override;

private:
    HTTP::HTTPTransferDecoderRef m_decoder;
    std::size_t m_length;
    ContentTypeHeader m_type;
    mutable bool m_used = false;
};

}  // namespace MIME
}  // namespace TOVIKNS2
