// LogRateLimiter.h - at most a few log lines of each kind
// per window, then one line saying how many were not written. The HTTP
// server puts the lines that peers can cause (refused connections and
// requests, time-outs, evictions) through it, so that a flood of refusals
// cannot grow the log faster than a bounded rate.
//
//   LogRateLimiter limit(3, 5, std::chrono::seconds(1));  // 3 kinds, 5 lines a second
//   std::size_t dropped = 0;
//   if (limit.admit(kind, base::getClock().monotonic(), dropped))
//   {
//       if (dropped > 0) log(std::to_string(dropped) + " lines not written");
//       log(line);
//   }
//   for (auto [kind, n] : limit.takeOverdue(now)) log(...);  // windows that ended
//
// Windows are fixed: the first line of a kind after its window ended opens
// a new one at that time. Each kind gets linesPerWindow lines per window;
// the lines beyond are counted, and their count is handed out once: to the
// first admitted line of a later window (DROPPED), or by takeOverdue once
// the window has ended, whichever comes first. So a kind writes at most
// linesPerWindow + 1 lines per window. Time is what the caller passes (a
// monotonic clock); nothing here reads a clock. A kind outside [0, kinds)
// is never admitted and never counted.
// Thread-safety: every member may be called from any thread (one mutex).
// Errors: none thrown (the constructor may throw std::bad_alloc).
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "wbem/Export.h"

namespace wbem
{

class WBEM_API LogRateLimiter
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // A linesPerWindow of 0 admits no line: only the counts come out, through
    // takeOverdue.
    LogRateLimiter(std::size_t kinds, std::size_t linesPerWindow, std::chrono::milliseconds window);

    // admit: true when a line of KIND may be written at NOW. DROPPED is set
    // to the number of lines of KIND not written since the last count was
    // handed out, when this line opens a new window (0 otherwise); the
    // caller writes that count before the line.
    [[nodiscard]] bool admit(std::size_t kind, TimePoint now, std::size_t& dropped);
    // takeOverdue: {kind, count} for every kind whose window ended by NOW
    // with lines not written; each count is handed out once.
    [[nodiscard]] std::vector<std::pair<std::size_t, std::size_t>> takeOverdue(TimePoint now);
    // nextDue: when the earliest window holding lines not written ends
    // (TimePoint::max() when none does): when takeOverdue has work.
    [[nodiscard]] TimePoint nextDue() const;

private:
    struct Kind
    {
        TimePoint windowStart{};
        bool open = false;        // a window has been opened
        std::size_t written = 0;  // lines admitted in the current window
        std::size_t dropped = 0;  // lines not admitted, not yet handed out
    };

    const std::size_t linesPerWindow_;
    const std::chrono::milliseconds window_;
    mutable std::mutex mutex_;
    std::vector<Kind> kinds_;  // guarded by mutex_
};

}  // namespace wbem
