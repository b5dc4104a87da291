/*
 * Buffers a stream over two virtual device hooks. Reads refill the input buffer through underflow
 * once it is used up; writes collect in the output buffer until overflow, sync or a large write
 * hands them on through flushOutput. An empty vector marks a direction that is not in use, and the
 * methods test for that first.
 */
#include "base/BaseStreamBuffer.h"

#include <algorithm>

namespace base
{

BaseStreamBuffer::BaseStreamBuffer(EDirectionFlag direction, size_t bufferSize)
{
    if (bufferSize == 0)
    {
        // A size of zero would look like an unused direction, and overflow needs room for one
        // character after flushing.
        bufferSize = 1;
    }
    if (direction == E_IN || direction == E_IN_OUT)
    {
        m_in.resize(bufferSize);
        // All three pointers are equal, so the get area starts empty and the first read calls
        // underflow.
        setg(m_in.data(), m_in.data(), m_in.data());
    }
    if (direction == E_OUT || direction == E_IN_OUT)
    {
        m_out.resize(bufferSize);
        setp(m_out.data(), m_out.data() + m_out.size());
    }
}

BaseStreamBuffer::~BaseStreamBuffer() = default;

int BaseStreamBuffer::buffer_from_device(char*, int) { return -1; }

int BaseStreamBuffer::buffer_to_device(const char*, int) { return -1; }

int BaseStreamBuffer::flushOutput()
{
    if (m_out.empty())
    {
        return 0;
    }
    int n = static_cast<int>(pptr() - pbase());
    if (n > 0 && buffer_to_device(pbase(), n) != 0)
    {
        // The put area is not reset on failure, so the buffered bytes stay in place.
        return -1;
    }
    setp(m_out.data(), m_out.data() + m_out.size());
    return 0;
}

BaseStreamBuffer::int_type BaseStreamBuffer::underflow()
{
    if (m_in.empty())
    {
        return traits_type::eof();
    }
    if (gptr() < egptr())
    {
        return traits_type::to_int_type(*gptr());
    }
    // Written output goes first, so that a request is sent before its answer
    // is awaited.
    if (flushOutput() != 0)
    {
        return traits_type::eof();
    }
    int n = buffer_from_device(m_in.data(), static_cast<int>(m_in.size()));
    if (n <= 0)
    {
        return traits_type::eof();
    }
    setg(m_in.data(), m_in.data(), m_in.data() + n);
    return traits_type::to_int_type(*gptr());
}

BaseStreamBuffer::int_type BaseStreamBuffer::overflow(int_type c)
{
    if (m_out.empty() || flushOutput() != 0)
    {
        return traits_type::eof();
    }
    // The flush has made room for the character that did not fit. With eof there is nothing to
    // store, and not_eof turns it into a success value.
    if (!traits_type::eq_int_type(c, traits_type::eof()))
    {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int BaseStreamBuffer::sync() { return flushOutput(); }

std::streamsize BaseStreamBuffer::xsputn(const char* s, std::streamsize n)
{
    const auto size = static_cast<std::streamsize>(m_out.size());
    if (size == 0 || n < size)
    {
        return std::streambuf::xsputn(s, n);
    }
    // Large writes skip the copy into the buffer.
    if (flushOutput() != 0)
    {
        return 0;
    }
    std::streamsize done = 0;
    while (done < n)
    {
        // With a buffer of 4096 bytes, a write of 100000 goes out as 65536 and then 34464 bytes.
        // The cap also keeps each piece small enough for the hook's int count at ordinary buffer
        // sizes.
        const std::streamsize k = std::min(n - done, 16 * size);
        if (buffer_to_device(s + done, static_cast<int>(k)) != 0)
        {
            break;
        }
        done += k;
    }
    // Counts only the pieces the hook accepted, so a short result tells the stream of the failure.
    return done;
}

}  // namespace base
