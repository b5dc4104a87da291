/*
 * Keeps a whole text body in memory as bytes and serves it in slices. The constructors do all the
 * encoding work, so getData is a bounded copy out of m_bytes. The read offset lives in the state
 * that createInitialStreamState hands out, not in the content, and getData moves it forward.
 * Subclasses add only the subtype, which getContentType joins with the stored charset.
 */
#include "http/TextContent.h"

#include <cstring>

#include "base/Format.h"
#include "base/Logger.h"
#include "http/detail/Log.h"

namespace TOVIKNS2
{
namespace MIME
{
TextContentStreamState::~TextContentStreamState() = default;

TextContent::TextContent(const base::String& text)
    : m_charset("UTF-8"), m_bytes(text.view().begin(), text.view().end())
{
}

TextContent::TextContent(const base::Array<base::UInt16>& units, EByteOrderingFlag order)
    : m_charset("UTF-16")
{
    // Each unit becomes exactly two bytes, so one reservation covers all the push_back calls
    // below.
    m_bytes.reserve(units.size() * 2);
    for (base::UInt16 u : units)
    {
        // Splitting by value makes the two named orders independent of the host: 0x20AC gives low
        // 0xAC and high 0x20, stored as AC 20 for little endian and 20 AC for big endian.
        const base::UInt8 low = static_cast<base::UInt8>(u & 0xFF);
        const base::UInt8 high = static_cast<base::UInt8>(u >> 8);
        if (order == E_LITTLE_ENDIAN)
        {
            m_bytes.push_back(low);
            m_bytes.push_back(high);
        }
        else if (order == E_BIG_ENDIAN)
        {
            m_bytes.push_back(high);
            m_bytes.push_back(low);
        }
        else
        {
            base::UInt8 raw[2];
            std::memcpy(raw, &u, 2);
            m_bytes.push_back(raw[0]);
            m_bytes.push_back(raw[1]);
        }
    }
}

TextContent::~TextContent() = default;

ContentTypeHeader TextContent::getContentType()
{
    return ContentTypeHeader("text", getSubtype(), HTTP::Parameters{{"charset", m_charset}});
}

bool TextContent::hasContentLength() { return true; }

std::size_t TextContent::getContentLength() { return m_bytes.size(); }

std::size_t TextContent::getData(char* buffer, std::size_t n, const ContentStreamStateRef& state)
{
    // A reference, not a copy: the new position must reach the caller's state, or the next call
    // would return the same bytes again.
    TextContentStreamState& st = *state.cast_to<TextContentStreamState>();
    base::Logger logger(HTTPLog::CONTENT);
    const std::size_t size = m_bytes.size();
    BASE_LOG_DEBUG2(logger, base::Format("HTTP Content: TextContent::getData() called for %1 bytes "
                                         "at position %2.  Content length=%3",
                                         n, st.position, size));
    // This test also keeps size - position below from wrapping around. An empty content ends here
    // on the first call.
    if (st.position >= size)
    {
        return END_OF_DATA;
    }
    // With size 10, position 8 and n 4, k is 2, and the following call returns END_OF_DATA.
    const std::size_t k = std::min(n, size - st.position);
    const base::Array<base::UInt8>& bytes = m_bytes;
    std::memcpy(buffer, bytes.data() + st.position, k);
    st.position += k;
    BASE_LOG_DEBUG2(logger, base::Format("HTTP Content: Read %1 bytes.  %2 bytes remain.", k,
                                         size - st.position));
    return k;
}

ContentStreamStateRef TextContent::createInitialStreamState() const
{
    return ContentStreamStateRef(new TextContentStreamState);
}

TextPlainContent::TextPlainContent(const base::String& text) : TextContent(text) {}
TextPlainContent::TextPlainContent(const base::Array<base::UInt16>& units, EByteOrderingFlag order)
    : TextContent(units, order)
{
}
TextPlainContent::~TextPlainContent() = default;
base::String TextPlainContent::getSubtype() const { return "plain"; }

TextXMLContent::TextXMLContent(const base::String& text) : TextContent(text) {}
TextXMLContent::TextXMLContent(const base::Array<base::UInt16>& units, EByteOrderingFlag order)
    : TextContent(units, order)
{
}
TextXMLContent::~TextXMLContent() = default;
base::String TextXMLContent::getSubtype() const { return "xml"; }

}  // namespace MIME
}  // namespace TOVIKNS2
