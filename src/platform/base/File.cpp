/*
 * Reads and writes through the owned descriptor in loops that carry on after short transfers and
 * after EINTR. An offset of 0 or more selects pread or pwrite, which leave the file position
 * alone; a negative one uses and moves that position.
 */
#include "base/File.h"

#include <errno.h>
#include <unistd.h>

namespace base
{

ssize_t File::read(void* buf, size_t count, off_t offset) const
{
    char* p = static_cast<char*>(buf);
    size_t done = 0;
    while (done < count)
    {
        // The offset advances with done: after 24 bytes at offset 4096 the next pread starts at
        // 4120.
        ssize_t n = offset >= 0 ? ::pread(m_fd.get(), p + done, count - done,
                                          offset + static_cast<off_t>(done))
                                : ::read(m_fd.get(), p + done, count - done);
        if (n < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            // Bytes that already arrived are reported instead of the error.
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        }
        if (n == 0)
        {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

ssize_t File::write(const void* buf, size_t count, off_t offset) const
{
    const char* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < count)
    {
        ssize_t n = offset >= 0 ? ::pwrite(m_fd.get(), p + done, count - done,
                                           offset + static_cast<off_t>(done))
                                : ::write(m_fd.get(), p + done, count - done);
        if (n < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

int File::close()
{
    // Releasing first leaves the object empty, so its destructor cannot close the same number
    // again, even when ::close fails.
    int fd = m_fd.release();
    return fd >= 0 ? ::close(fd) : 0;
}

}  // namespace base
