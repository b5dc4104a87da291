/*
 * Passes a response body through from the transfer decoder's stream without storing it.
 * createInitialStreamState works as a one-time gate, and getData then reads on from wherever the
 * decoder's stream stands. Because that position is shared, a second reader could not start at the
 * beginning.
 */
#include "http/UnbufferedContent.h"

#include "base/Format.h"
#include "base/Logger.h"
#include "http/detail/Log.h"

namespace TOVIKNS2
{
namespace MIME
{
UnbufferedContentStreamState::~UnbufferedContentStreamState() = default;

UnbufferedContent::UnbufferedContent(const HTTP::HTTPTransferDecoderRef& decoder,
                                     const ContentTypeHeader& type, std::size_t length)
    : m_decoder(decoder), m_length(length), m_type(type)
{
}

UnbufferedContent::~UnbufferedContent() = default;

ContentTypeHeader UnbufferedContent::getContentType() { return m_type; }

bool UnbufferedContent::hasContentLength() { return m_length != HTTP::UNKNOWN_LENGTH; }

// Returns the UNKNOWN_LENGTH marker as it is, so callers need to ask hasContentLength first.
std::size_t UnbufferedContent::getContentLength() { return m_length; }

ContentStreamStateRef UnbufferedContent::createInitialStreamState() const
{
    if (m_used)
    {
        BASE_THROW(ContentException, "Attempted reuse of a one-time http stream");
    }
    // Set before the state is allocated, so a failed allocation uses the content up too. The flag
    // is mutable because this method is const.
    m_used = true;
    base::Logger logger(HTTPLog::CONTENT);
    BASE_LOG_DEBUG2(logger, base::Format("HTTP Content: Creating initial stream state for "
                                         "content: %1",
                                         m_type));
    return ContentStreamStateRef(new UnbufferedContentStreamState);
}

std::size_t UnbufferedContent::getData(char* buffer, std::size_t n, const ContentStreamStateRef&)
{
    base::Logger logger(HTTPLog::CONTENT);
    BASE_LOG_DEBUG3(logger, base::Format("HTTP Content: Getting up to %1 bytes from unbuffered "
                                         "http content.",
                                         n));
    std::istream& in = m_decoder->istream();
    // A read that comes up short sets failbit, so the call after it ends here. If 10 bytes remain
    // and n is 10, the calls return 10, then 0, then END_OF_DATA.
    if (in.fail())
    {
        BASE_LOG_DEBUG3(logger, "HTTP Content: Cannot read: Stream is no longer good.");
        return END_OF_DATA;
    }
    in.read(buffer, static_cast<std::streamsize>(n));
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    if (got < n)
    {
        BASE_LOG_DEBUG3(logger, base::Format("HTTP Content: Actually read %1 bytes.", got));
    }
    return got;
}

}  // namespace MIME
}  // namespace TOVIKNS2
