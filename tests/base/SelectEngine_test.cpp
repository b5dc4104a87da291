#include "base/SelectEngine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

class Recorder : public SelectableCallbackIFC
{
public:
    int calls = 0;
    int lastFd = -1;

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
            std::this_thread::sleep_for(20ms);
            EXPECT_EQ(::write(other.w.get(), "x", 1), 1);
            std::this_thread::sleep_for(20ms);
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
    EXPECT_GE(Clock::now() - start, 40ms);

    std::thread stopper(
        [&]
        {
            std::this_thread::sleep_for(20ms);
            engine.stopLoop();
        });
    EXPECT_TRUE(engine.go(Timeout::relative(10)));
    stopper.join();
}
