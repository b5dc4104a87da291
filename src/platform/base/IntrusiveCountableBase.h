// IntrusiveCountableBase.h - the reference count of objects held by
// IntrusiveReference.
//
//   class Widget : public base::IntrusiveCountableBase { ... };
//   using WidgetRef = base::IntrusiveReference<Widget>;
//
// The count is atomic and 0 after construction. Copying an object gives the
// copy a fresh count of 0 (the count belongs to the object, not its value);
// assignment leaves the count alone. The destructor is virtual.
// Thread-safety: the count may be changed from any thread; the rest of the
// object is the derived class's to guard.
#pragma once

#include <atomic>

#include "base/Export.h"

namespace base
{
class BASE_API IntrusiveCountableBase
{
public:
    IntrusiveCountableBase() noexcept : m_count(0) {}
    IntrusiveCountableBase(const IntrusiveCountableBase&) noexcept : m_count(0) {}
    IntrusiveCountableBase& operator=(const IntrusiveCountableBase&) noexcept { return *this; }
    // noexcept(false) so that a derived destructor may throw; the reference
    // that deletes the object catches and logs it.
    virtual ~IntrusiveCountableBase() noexcept(false);

    int getRefCount() const noexcept { return m_count.load(std::memory_order_acquire); }

private:
    friend void IntrusiveReferenceAddRef(IntrusiveCountableBase* p) noexcept;
    friend bool IntrusiveReferenceRelease(IntrusiveCountableBase* p) noexcept;
    std::atomic<int> m_count;
};

// Adds one reference.
inline void IntrusiveReferenceAddRef(IntrusiveCountableBase* p) noexcept
{
    p->m_count.fetch_add(1, std::memory_order_relaxed);
}

// Drops one reference; true when it was the last one (the caller deletes).
inline bool IntrusiveReferenceRelease(IntrusiveCountableBase* p) noexcept
{
    return p->m_count.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

}  // namespace base
