// IOIFC.h - the byte-stream device under IOIFCStreamBuffer (Socket,
// UnixSocket).
//
// read returns the bytes read (1..count), 0 at the end of the stream; write
// writes all count bytes and returns count. Both throw on failure and on
// time-out (the device says which exception; sockets: SocketException and
// SocketTimeoutException).
// Thread-safety: as the device says (Socket.h, UnixSocket.h).
#pragma once

#include <cstddef>

#include "base/Export.h"

namespace base
{

class BASE_API IOIFC
{
public:
    virtual ~IOIFC();
    virtual int read(void* buf, size_t count) = 0;
    virtual int write(const void* buf, size_t count) = 0;
};

}  // namespace base
