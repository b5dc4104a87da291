// LogRateLimiter.cpp - a few log lines per kind per window; see
// LogRateLimiter.h.
#include "wbem/LogRateLimiter.h"

namespace wbem
{

LogRateLimiter::LogRateLimiter(std::size_t kinds, std::size_t linesPerWindow,
                               std::chrono::milliseconds window)
    : linesPerWindow_(linesPerWindow), window_(window), kinds_(kinds)
{
}

bool LogRateLimiter::admit(std::size_t kind, TimePoint now, std::size_t& dropped)
{
    dropped = 0;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (kind >= kinds_.size()) return false;
    Kind& k = kinds_[kind];
    // The end of a window is exclusive: with a window of 1000 ms opened at 0, a line at 999 still
    // belongs to it and one at 1000 opens the next.
    if (!k.open || now - k.windowStart >= window_)
    {
        k.open = true;
        k.windowStart = now;
        k.written = 0;
        // With a limit of 0 the line is refused just below, so the count stays in the Kind for
        // takeOverdue; moving it to dropped here would lose it.
        if (linesPerWindow_ > 0)
        {
            dropped = k.dropped;
            k.dropped = 0;
        }
    }
    if (k.written >= linesPerWindow_)
    {
        ++k.dropped;
        return false;
    }
    ++k.written;
    return true;
}

std::vector<std::pair<std::size_t, std::size_t>> LogRateLimiter::takeOverdue(TimePoint now)
{
    std::vector<std::pair<std::size_t, std::size_t>> due;
    const std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < kinds_.size(); ++i)
    {
        Kind& k = kinds_[i];
        if (k.dropped == 0 || now - k.windowStart < window_) continue;
        due.emplace_back(i, k.dropped);
        // Only the count is cleared. The expired window stays in place until admit sees the next
        // line of this kind and replaces it.
        k.dropped = 0;
    }
    return due;
}

LogRateLimiter::TimePoint LogRateLimiter::nextDue() const
{
    TimePoint next = TimePoint::max();
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const Kind& k : kinds_)
        if (k.dropped > 0 && k.windowStart + window_ < next) next = k.windowStart + window_;
    return next;
}

}  // namespace wbem
