// AutoDescriptor.h - owns one POSIX file descriptor and closes it.
//
//   base::AutoDescriptor fd(::open(path, O_RDONLY | O_CLOEXEC));
//   if (!fd) { ... errno ... }
//   ::read(fd.get(), buf, n);
//
// The descriptor -1 means "none". Moving transfers ownership; copying is not
// allowed. reset() closes the old descriptor first; release() gives it up
// without closing. close errors are ignored (the descriptor is gone anyway).
// Thread-safety: one object is used by one thread at a time.
#pragma once

#include <unistd.h>

#include <utility>

#include "base/Export.h"

namespace base
{

class BASE_API AutoDescriptor
{
public:
    AutoDescriptor() = default;
    explicit AutoDescriptor(int fd) : m_fd(fd) {}
    AutoDescriptor(AutoDescriptor&& other) noexcept : m_fd(other.release()) {}
    AutoDescriptor& operator=(AutoDescriptor&& other) noexcept
    {
        if (this != &other)
        {
            reset(other.release());
        }
        return *this;
    }
    AutoDescriptor(const AutoDescriptor&) = delete;
    AutoDescriptor& operator=(const AutoDescriptor&) = delete;
    ~AutoDescriptor() { reset(); }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // release: hands the descriptor to the caller, who must close it.
    [[nodiscard]] int release() { return std::exchange(m_fd, -1); }
    // reset: closes the held descriptor (if any) and holds fd instead.
    void reset(int fd = -1)
    {
        if (m_fd >= 0 && m_fd != fd)
        {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

}  // namespace base
