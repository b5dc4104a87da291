// MultipartMixedContent.h - the multipart/mixed body of every management
// point post, produced piece by piece while it is read.
//
//   MIME::Contents parts{header, payload};
//   MIME::ContentRef body(new MIME::MultipartMixedContent(parts, "aAbBcCdDv1234567890VxXyYzZ"));
//   headers.addHeader("Content-Type", MIME::toString(body->getContentType()));
//   headers.addHeader("Content-Length", base::String(UInt64(body->getContentLength())));
//
// Wire form, for parts 1..k and boundary B: per part "--" B CRLF,
// "content-type: " <the part's type as text> CRLF CRLF, the part's bytes,
// CRLF; then "--" B "--" (no CRLF). No preamble, epilogue or other header.
// getContentLength gives that length from the parts' lengths and types
// without reading any part. Each part's state is created when its body
// begins; one getData call fills the buffer across delimiters and parts.
// A multipart without parts delivers nothing (END_OF_DATA at once).
// Errors: getContentLength throws ContentException "No ContentLength" (code
// 0) when a part's length is unknown; a null part raises
// base::NULLReferenceException when reached; part exceptions pass through.
// Thread-safety: one thread uses a content and its states at a time.
#pragma once

#include "base/StringBuffer.h"
#include "base/Types.h"
#include "http/MIMEContent.h"

namespace TOVIKNS2
{
namespace MIME
{
class HTTP_API MultipartMixedContentStreamState : public ContentStreamState
{
public:
    explicit MultipartMixedContentStreamState(const base::String& boundary);
    ~MultipartMixedContentStreamState() override;

    base::Int32 phase = 0;  // 0 delimiter, 1 part header, 2 part body,
                            // 3 CRLF after it, 4 closing delimiter, 5 done
    std::size_t partIndex = 0;
    ContentStreamStateRef partState;
    base::StringBuffer pending;  // delimiter or header text being sent
    std::size_t pendingPosition = 0;
};

class HTTP_API MultipartMixedContent : public Content
{
public:
    MultipartMixedContent(const Contents& parts, const base::String& boundary);
    ~MultipartMixedContent() override;

    ContentTypeHeader getContentType() override;
    bool hasContentLength() override;
    std::size_t getContentLength() override;
    std::size_t getData(char* buffer, std::size_t n, const ContentStreamStateRef& state) override;
    ContentStreamStateRef createInitialStreamState() const override;
    // The delimiters and headers, and each part written by its own writeTo.
    void writeTo(std::ostream& os) override;
    virtual base::String getBoundary();
    virtual void setBoundary(base::String boundary);
    virtual Contents& getParts();
    virtual void addPart(ContentRef part);

private:
    void nextPhase(MultipartMixedContentStreamState& st);
    Contents m_parts;
    base::String m_boundary;
};

}  // namespace MIME
}  // namespace TOVIKNS2
