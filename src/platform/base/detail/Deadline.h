// Deadline.h (private) - a Timeout turned into a steady-clock deadline.
// Exported only because the MTQueue template uses it from callers' code.
#pragma once

#include <chrono>

#include "base/Export.h"
#include "base/Timeout.h"

namespace base
{
namespace detail
{

using SteadyClock = std::chrono::steady_clock;

// The steady-clock point at which timeout, started now, runs out
// (time_point::max() for an infinite one).
BASE_API SteadyClock::time_point deadlineOf(const Timeout& timeout);

// Milliseconds from now until deadline, clamped to [0, INT_MAX]; -1 for max().
BASE_API int millisecondsUntil(SteadyClock::time_point deadline);

}  // namespace detail
}  // namespace base
