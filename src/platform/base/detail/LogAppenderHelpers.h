// LogAppenderHelpers.h (private) - small pieces shared by the appenders.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "base/String.h"

namespace base
{
namespace detail
{
// Writes the whole text, retrying after EINTR and short writes; gives up
// silently on another error (logging never fails its caller).
inline void writeAll(int fd, const std::string& text)
{
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0)
    {
        ssize_t n = ::write(fd, p, left);
        if (n < 0)
        {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Serialises lines written to standard error. Never destroyed, so records
// logged while statics are destroyed still have it.
inline std::mutex& stderrMutex()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

inline StringArray oneItem(const char* item)
{
    StringArray a;
    a.push_back(item);
    return a;
}
}  // namespace detail
}  // namespace base
