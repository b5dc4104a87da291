// Slowdown.h - a wall-clock bound of an end-to-end test (a process's start,
// a call that waits for no outside event, only for its own work), sized for
// the build it runs in: the sanitizers make that work about two and a half
// times slower, as the suite's own CTest limits allow for
// (wexcm_add_test in cmake/Targets.cmake).
//
//   const auto limit = testsupport::scaled(std::chrono::seconds(20));
//   ASSERT_TRUE(waitFor(started, testsupport::scaledSeconds(60)));
#pragma once

#include <chrono>

namespace testsupport
{
#ifdef __SANITIZE_ADDRESS__
inline constexpr int SLOWDOWN_PERCENT = 250;
#else
inline constexpr int SLOWDOWN_PERCENT = 100;
#endif

template <class Rep, class Period>
constexpr std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> bound)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(bound) * SLOWDOWN_PERCENT / 100;
}

constexpr double scaledSeconds(double bound) { return bound * SLOWDOWN_PERCENT / 100; }
}  // namespace testsupport
