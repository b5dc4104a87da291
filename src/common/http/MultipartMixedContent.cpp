/*
 * Builds a multipart/mixed body while it is being read, without joining the parts in memory. A
 * phase machine drives it: the state holds the text to send next, and nextPhase replaces that text
 * once it is out. getData can stop at any byte and resume there, while writeTo runs the same
 * phases but sends each piece whole. Parts and boundary must not change while a state is in use,
 * because the state keeps only an index and the current text and takes the rest from the content.
 */
#include "http/MultipartMixedContent.h"

#include <algorithm>
#include <cstring>
#include <ostream>

namespace TOVIKNS2
{
namespace MIME
{
// Loads the first delimiter to match phase 0, so a new state can be copied from before nextPhase
// has run.
MultipartMixedContentStreamState::MultipartMixedContentStreamState(const base::String& boundary)
    : pending(128)
{
    pending.append("--").append(boundary).append("\r\n");
}

MultipartMixedContentStreamState::~MultipartMixedContentStreamState() = default;

MultipartMixedContent::MultipartMixedContent(const Contents& parts, const base::String& boundary)
    : m_parts(parts), m_boundary(boundary)
{
}

MultipartMixedContent::~MultipartMixedContent() = default;

ContentTypeHeader MultipartMixedContent::getContentType()
{
    return ContentTypeHeader("multipart", "mixed", HTTP::Parameters{{"boundary", m_boundary}});
}

bool MultipartMixedContent::hasContentLength()
{
    const Contents& parts = m_parts;
    return std::all_of(parts.begin(), parts.end(),
                       [](const ContentRef& p) { return p->hasContentLength(); });
}

std::size_t MultipartMixedContent::getContentLength()
{
    if (!hasContentLength())
    {
        BASE_THROW_ERR(ContentException, "No ContentLength", 0);
    }
    const std::size_t b = m_boundary.length();
    std::size_t total = 0;
    const Contents& parts = m_parts;
    for (const ContentRef& p : parts)
    {
        // The 24 is the fixed text per part: "--" and CRLF around the boundary (4), "content-type:
        // " (14), the CRLF pair after the type (4) and the CRLF after the body (2). Boundary
        // "XYZ", type "text/xml" and 10 body bytes give 3 + 8 + 10 + 24 = 45.
        total += b + toString(p->getContentType()).length() + p->getContentLength() + 24;
    }
    // The closing delimiter has "--" on both sides of the boundary and no CRLF; the example above
    // ends at 45 + 3 + 4 = 52.
    return total + b + 4;
}

// Call it only when the output of the current phase is complete, as it discards pending.
// Afterwards phase names what is to be sent next, and pending holds that text, except in phase 2,
// where the bytes come from the part.
void MultipartMixedContent::nextPhase(MultipartMixedContentStreamState& st)
{
    const Contents& parts = m_parts;
    st.pending.reset();
    st.pendingPosition = 0;
    switch (st.phase)
    {
        case 0:
            st.pending.append("content-type: ")
                .append(toString(parts[st.partIndex]->getContentType()))
                .append("\r\n\r\n");
            st.phase = 1;
            break;
        case 1:
            st.partState = parts[st.partIndex]->createInitialStreamState();
            st.phase = 2;
            break;
        case 2:
            st.partState.reset();
            st.pending.append("\r\n");
            st.phase = 3;
            break;
        case 3:
            // Raised before the test, so from the closing delimiter on partIndex equals the number
            // of parts and is no valid index.
            ++st.partIndex;
            st.pending.append("--").append(m_boundary);
            if (st.partIndex < parts.size())
            {
                st.pending.append("\r\n");
                st.phase = 0;
            }
            else
            {
                st.pending.append("--");
                st.phase = 4;
            }
            break;
        default:
            st.phase = 5;
            break;
    }
}

// n must be above 0, since a call that writes nothing returns END_OF_DATA. With boundary "XYZ" and
// n = 10, the first call copies the 7 bytes of the delimiter line, then the first 3 of the part
// header, and leaves pendingPosition at 3.
std::size_t MultipartMixedContent::getData(char* buffer, std::size_t n,
                                           const ContentStreamStateRef& state)
{
    Contents& parts = m_parts;
    if (parts.empty())
    {
        return END_OF_DATA;
    }
    MultipartMixedContentStreamState& st = *state.cast_to<MultipartMixedContentStreamState>();
    std::size_t written = 0;
    while (st.phase != 5 && written < n)
    {
        if (st.phase == 2)
        {
            const std::size_t got =
                parts[st.partIndex]->getData(buffer + written, n - written, st.partState);
            // Only END_OF_DATA moves on to the next phase. A part that returns 0 is asked again
            // within the same call.
            if (got == END_OF_DATA)
            {
                nextPhase(st);
            }
            else
            {
                written += got;
            }
            continue;
        }
        const std::size_t k = std::min(n - written, st.pending.length() - st.pendingPosition);
        std::memcpy(buffer + written, st.pending.c_str() + st.pendingPosition, k);
        written += k;
        st.pendingPosition += k;
        // Done even when the buffer is now full, so outside phase 2 pending has at least one byte
        // left at the top of the loop and each pass makes progress.
        if (st.pendingPosition == st.pending.length())
        {
            nextPhase(st);
        }
    }
    return written == 0 ? END_OF_DATA : written;
}

void MultipartMixedContent::writeTo(std::ostream& os)
{
    if (m_parts.empty())
    {
        return;
    }
    // This state lives on the stack and must not be put into a ContentStreamStateRef, whose
    // counting is meant for heap objects. pendingPosition plays no part here, as each text is
    // written whole.
    MultipartMixedContentStreamState st(m_boundary);
    while (st.phase != 5)
    {
        if (st.phase == 2)
        {
            m_parts[st.partIndex]->writeTo(os);
        }
        else
        {
            os.write(st.pending.c_str(), static_cast<std::streamsize>(st.pending.length()));
        }
        nextPhase(st);
    }
}

ContentStreamStateRef MultipartMixedContent::createInitialStreamState() const
{
    return ContentStreamStateRef(new MultipartMixedContentStreamState(m_boundary));
}

base::String MultipartMixedContent::getBoundary() { return m_boundary; }

// The boundary is also part of getContentType and getContentLength, so set it before either is
// used for the message headers.
void MultipartMixedContent::setBoundary(base::String boundary) { m_boundary = std::move(boundary); }

Contents& MultipartMixedContent::getParts() { return m_parts; }

void MultipartMixedContent::addPart(ContentRef part) { m_parts.push_back(std::move(part)); }

}  // namespace MIME
}  // namespace TOVIKNS2
