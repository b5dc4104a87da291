// ThreadCpu.h - the CPU time the calling thread has used so far, for a
// test's bound on the cost of work it does itself (a parse, an encoding): a
// wall-clock bound also counts the time the thread waits for a core, which
// grows with the load (the suite runs two tests a core, CI's sanitizer build
// more slowly still); the thread's own CPU time does not.
//
//   const auto started = testsupport::threadCpu();
//   ... the work ...
//   EXPECT_LT(testsupport::threadCpu() - started, std::chrono::seconds(5));
#pragma once

#include <time.h>

#include <chrono>

namespace testsupport
{
inline std::chrono::nanoseconds threadCpu()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}
}  // namespace testsupport
