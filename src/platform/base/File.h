// File.h - an open file, owned by the object, with read and write that
// handle short transfers.
//
//   base::File f = base::FileSystem::openFile(path, O_RDONLY);
//   if (!f) { ... errno ... }
//   char rec[64];
//   if (f.read(rec, sizeof rec, 4096) != sizeof rec) { ... short or failed ... }
//
// A File is movable, not copyable; it closes its descriptor when destroyed.
// Errors: the functions return -1 and leave errno set; none throws.
// Thread-safety: positioned reads and writes (offset >= 0) may run from many
// threads at once; the others share the file position and need one caller.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "base/AutoDescriptor.h"
#include "base/Export.h"

namespace base
{

class BASE_API File
{
public:
    File() = default;
    // File: takes ownership of fd (-1 for no file).
    explicit File(int fd) : m_fd(fd) {}
    File(File&&) noexcept = default;
    File& operator=(File&&) noexcept = default;

    explicit operator bool() const { return static_cast<bool>(m_fd); }
    int getFd() const { return m_fd.get(); }
    [[nodiscard]] int release() { return m_fd.release(); }

    // read: up to count bytes; retries short reads until count bytes, end of
    // file or an error. With offset >= 0 reads at that offset (pread) and
    // leaves the file position alone. Returns the bytes read (fewer than count
    // only at end of file), or -1 on an error before anything was read.
    ssize_t read(void* buf, size_t count, off_t offset = -1) const;
    // write: all count bytes (retrying short writes), at offset when >= 0.
    // Returns count, or -1 on an error (errno set; part may have been written).
    ssize_t write(const void* buf, size_t count, off_t offset = -1) const;
    // close: closes the file; 0, or -1 with errno. The object is empty after.
    int close();

private:
    AutoDescriptor m_fd;
};

}  // namespace base
