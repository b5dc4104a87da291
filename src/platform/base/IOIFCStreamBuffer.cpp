#include "base/IOIFCStreamBuffer.h"

namespace base
{

IOIFCStreamBuffer::IOIFCStreamBuffer(IOIFC* device, EDirectionFlag direction, size_t bufferSize)
    : BaseStreamBuffer(direction, bufferSize), m_device(device)
{
}

IOIFCStreamBuffer::~IOIFCStreamBuffer()
{
    try
    {
        flushOutput();
    }
    catch (...)
    {
        // A destructor must not throw; the peer is gone or too slow.
    }
}

int IOIFCStreamBuffer::buffer_from_device(char* buf, int n)
{
    int got = m_device->read(buf, static_cast<size_t>(n));
    return got > 0 ? got : -1;
}

int IOIFCStreamBuffer::buffer_to_device(const char* buf, int n)
{
    return m_device->write(buf, static_cast<size_t>(n)) == n ? 0 : -1;
}

}  // namespace base
