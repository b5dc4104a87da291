// IOIFCStreamBuffer.h - a stream buffer over an IOIFC device (a Socket).
//
//   base::Socket s(ctx);  s.connect(addr);
//   base::IOIFCStreamBuffer buf(&s, base::BaseStreamBuffer::E_IN_OUT, 65536);
//   std::iostream io(&buf);
//   io << request << std::flush;
//   std::getline(io, statusLine);
//
// Reads take what the device has (up to the buffer size); output is handed
// to the device when the buffer fills, on flush, before each read, and when
// the buffer is destroyed. The device is not owned and must outlive the
// buffer. Errors: the device's exceptions (time-out, reset) make the stream
// bad (the iostream catches them unless its exception mask asks otherwise);
// the end of the stream is eof.
// Thread-safety: one thread uses a buffer at a time.
#pragma once

#include "base/BaseStreamBuffer.h"
#include "base/IOIFC.h"

namespace base
{

class BASE_API IOIFCStreamBuffer : public BaseStreamBuffer
{
public:
    IOIFCStreamBuffer(IOIFC* device, EDirectionFlag direction, size_t bufferSize = 65536);
    ~IOIFCStreamBuffer() override;

protected:
    int buffer_from_device(char* buf, int n) override;
    int buffer_to_device(const char* buf, int n) override;

private:
    IOIFC* m_device;
};

}  // namespace base
