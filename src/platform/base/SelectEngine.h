// SelectEngine.h - waits for descriptors to become ready and calls back.
//
//   base::SelectEngine engine;
//   engine.addSelectableObject(fd, base::SelectableCallbackIFCRef(
//       new base::SelectEngineStopper(engine)));
//   engine.go(base::Timeout::infinite);   // returns once fd is readable
//
// go() polls every registered descriptor and calls its callback (on the
// calling thread) for each one that is ready, until a callback calls
// stopLoop() or the time-out passes. A descriptor in error or hung up counts
// as readable, so its reader sees the end. Callbacks may add descriptors or
// call stopLoop; the engine must outlive its callbacks' use of it.
// Errors: go() throws SelectException when poll itself fails, and returns
// false when the time-out passed without stopLoop (true after stopLoop).
// Thread-safety: one engine is driven by one thread; stopLoop may be called
// from any thread (it wakes the loop).
#pragma once

#include <atomic>
#include <vector>

#include "base/AutoDescriptor.h"
#include "base/Exception.h"
#include "base/Export.h"
#include "base/IntrusiveCountableBase.h"
#include "base/IntrusiveReference.h"
#include "base/Timeout.h"

namespace base
{

BASE_DECLARE_EXCEPTION(Select);

class SelectEngine;

class BASE_API SelectableCallbackIFC : public IntrusiveCountableBase
{
public:
    enum EEventType
    {
        E_READ_EVENT = 1,
        E_WRITE_EVENT = 2,
        E_READ_WRITE_EVENT = 3
    };
    ~SelectableCallbackIFC() override;
    void selected(int fd, EEventType event) { doSelected(fd, event); }

protected:
    virtual void doSelected(int fd, EEventType event) = 0;
};

using SelectableCallbackIFCRef = IntrusiveReference<SelectableCallbackIFC>;

class BASE_API SelectEngine
{
public:
    SelectEngine();
    ~SelectEngine();
    SelectEngine(const SelectEngine&) = delete;
    SelectEngine& operator=(const SelectEngine&) = delete;

    void addSelectableObject(
        int fd, const SelectableCallbackIFCRef& callback,
        SelectableCallbackIFC::EEventType events = SelectableCallbackIFC::E_READ_EVENT);
    // removeSelectableObject: false when fd was not registered.
    bool removeSelectableObject(int fd);
    bool go(const Timeout& timeout);
    void stopLoop();

private:
    struct Entry
    {
        int fd;
        SelectableCallbackIFCRef callback;
        SelectableCallbackIFC::EEventType events;
    };
    std::vector<Entry> m_entries;
    std::atomic<bool> m_stop{false};
    AutoDescriptor m_wakeRead;
    AutoDescriptor m_wakeWrite;
};

// SelectEngineStopper: a callback that stops its engine's loop.
class BASE_API SelectEngineStopper : public SelectableCallbackIFC
{
public:
    explicit SelectEngineStopper(SelectEngine& engine) : m_engine(engine) {}

protected:
    void doSelected(int fd, EEventType event) override;

private:
    SelectEngine& m_engine;
};

}  // namespace base
