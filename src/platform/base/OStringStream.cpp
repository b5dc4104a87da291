/*
 * Collects text formatted through std::ostream in a string buffer that the object owns.
 */
#include "base/OStringStream.h"

#include <string>

namespace base
{
OStringStream::OStringStream(std::size_t reserveSize) : std::ostream(nullptr), m_buf(std::ios::out)
{
    std::string s;
    s.reserve(reserveSize);
    m_buf.str(std::move(s));
    // The base is constructed before m_buf, so the buffer is attached here; rdbuf also clears the
    // badbit set by the null buffer.
    rdbuf(&m_buf);
}

OStringStream::~OStringStream() = default;

String OStringStream::toString() const { return String(m_buf.str()); }

String OStringStream::releaseString()
{
    String r(std::move(m_buf).str());
    m_buf.str(std::string());
    return r;
}

std::size_t OStringStream::length() const { return m_buf.view().size(); }

void OStringStream::reset()
{
    m_buf.str(std::string());
    clear();
}

}  // namespace base
