// BaseStreamBuffer.h - a std::streambuf over a device given by two hooks.
//
//   class ContentBuf : public base::BaseStreamBuffer
//   {
//   public:
//       ContentBuf() : BaseStreamBuffer(base::BaseStreamBuffer::E_IN, 4096) {}
//   protected:
//       int buffer_from_device(char* buf, int n) override;   // -1 at the end
//   };
//   ContentBuf b;  std::istream in(&b);
//
// buffer_from_device fills up to n bytes and returns the count, or -1 at the
// end of the data or on failure (0 also counts as the end).
// buffer_to_device writes n bytes and returns 0, or -1 on failure (the
// stream then goes bad). Output is flushed when the buffer is full, on
// sync() (std::flush) and by the destructor of the class that overrides
// buffer_to_device, which must call flushOutput() itself (the base cannot
// call a subclass's hook from its own destructor). A write at least as
// large as the buffer goes to buffer_to_device as it is, after what the
// buffer holds, in pieces of at most one buffer's size times 16.
// Errors: hooks report by their results; an exception a hook throws reaches
// the stream, which sets badbit (and rethrows only when asked to).
// Thread-safety: one thread at a time.
#pragma once

#include <streambuf>
#include <vector>

#include "base/Export.h"

namespace base
{

class BASE_API BaseStreamBuffer : public std::streambuf
{
public:
    enum EDirectionFlag
    {
        E_IN = 0,
        E_OUT = 1,
        E_IN_OUT = 2
    };

    BaseStreamBuffer(EDirectionFlag direction, size_t bufferSize);
    ~BaseStreamBuffer() override;

protected:
    virtual int buffer_from_device(char* buf, int n);
    virtual int buffer_to_device(const char* buf, int n);
    // flushOutput: hands the buffered output to buffer_to_device; 0 or -1.
    int flushOutput();

    int_type underflow() override;
    int_type overflow(int_type c) override;
    int sync() override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
    std::vector<char> m_in;
    std::vector<char> m_out;
};

}  // namespace base
