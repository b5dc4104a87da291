/*
 * Runs the select loop over real pipes and checks how go() ends: true after a stop, false after a
 * time-out. A byte written to a pipe makes its read end readable, and the engine then calls the
 * object registered for it, either the recorder or a stopper that ends the loop. go() blocks the
 * test thread, so a second thread supplies the events and is joined afterwards.
 */
#include "base/SelectEngine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace base;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace
{
struct Pipe
{
    Pipe()
    {
        int p[2];
        EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
        r.reset(p[0]);
        w.reset(p[1]);
    }
    AutoDescriptor r, w;
};

// Takes one byte from the descriptor per call. Without that read the pipe would stay readable and
// the count could pass the expected 1.
class Recorder : public SelectableCallbackIFC
{
public:
    // Atomic because the writer thread polls it while the engine's thread counts.
    std::atomic<int> calls{0};
    std::atomic<int> lastFd{-1};

protected:
    void doSelected(int fd, EEventType) override
    {
        ++calls;
        lastFd = fd;
        char c;
        ssize_t n = ::read(fd, &c, 1);
        (void)n;
    }
};
}  // namespace

TEST(SelectEngine, StopperEndsTheLoopWhenItsDescriptorIsReadable)
{
    Pipe signal, other;
    SelectEngine engine;
    IntrusiveReference<Recorder> rec(new Recorder);
    engine.addSelectableObject(other.r.get(), SelectableCallbackIFCRef(rec));
    engine.addSelectableObject(signal.r.get(),
                               SelectableCallbackIFCRef(new SelectEngineStopper(engine)));
    std::thread writer(
        [&]
        {
            EXPECT_EQ(::write(other.w.get(), "x", 1), 1);
            // The stop comes only once the first descriptor was handled.
            const auto end = std::chrono::steady_clock::now() + 5s;
            // If the callback never runs, the wait still ends after 5 s and the stop byte is sent,
            // so the test fails on the count instead of hanging in go().
            while (rec->calls == 0 && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(1ms);
            EXPECT_EQ(::write(signal.w.get(), "x", 1), 1);
        });
    EXPECT_TRUE(engine.go(Timeout::infinite));
    writer.join();
    EXPECT_EQ(rec->calls, 1);
    EXPECT_EQ(rec->lastFd, other.r.get());
}

TEST(SelectEngine, TimeOutAndStopFromAnotherThread)
{
    Pipe quiet;
    SelectEngine engine;
    engine.addSelectableObject(quiet.r.get(),
                               SelectableCallbackIFCRef(new SelectEngineStopper(engine)));
    auto start = Clock::now();
    EXPECT_FALSE(engine.go(Timeout::relative(0.05)));
    // Leaves 10 ms of tolerance below the requested 50 ms.
    EXPECT_GE(Clock::now() - start, 40ms);

    // go() clears an earlier stop when it starts, so the other thread asks
    // again until go() has returned.
    std::atomic<bool> returned{false};
    std::thread stopper(
        [&]
        {
            while (!returned)
            {
                engine.stopLoop();
                std::this_thread::sleep_for(1ms);
            }
        });
    EXPECT_TRUE(engine.go(Timeout::relative(10)));
    // Must come before the join, since the stopper loops until it sees this flag.
    returned = true;
    stopper.join();
}
