// IntrusiveReference.h - IntrusiveReference<T>, the shared ownership of
// objects that carry their own count (T derives from IntrusiveCountableBase).
//
//   base::IntrusiveReference<Widget> w(new Widget);
//   w->draw();                         // throws NULLReferenceException if null
//   auto d = w.cast_to<DerivedWidget>();   // null when the cast fails
//
// The object is deleted when the last reference goes. An exception thrown by
// the object's destructor during that release is caught and logged
// ("Caught exception in the IntrusiveReference destructor"), never passed on.
// operator-> and operator* throw NULLReferenceException on a null reference;
// getPtr() returns the raw pointer (possibly null) without throwing.
// Thread-safety: the count is atomic, so different references to one object
// may be copied and dropped on different threads; one reference object
// needs external locking when it is assigned while another thread reads it.
#pragma once

#include <cstddef>
#include <utility>

#include "base/BaseExceptions.h"
#include "base/Export.h"
#include "base/IntrusiveCountableBase.h"

namespace base
{
namespace ReferenceHelpers
{
// Logs "Caught exception in the <where> destructor" at error level.
BASE_API void logDestructorException(const char* where) noexcept;
}  // namespace ReferenceHelpers

template <class T>
class IntrusiveReference
{
public:
    using element_type = T;

    IntrusiveReference() noexcept : m_p(nullptr) {}
    IntrusiveReference(std::nullptr_t) noexcept : m_p(nullptr) {}
    IntrusiveReference(T* p, bool addRef = true) noexcept : m_p(p)
    {
        if (m_p && addRef) IntrusiveReferenceAddRef(m_p);
    }
    IntrusiveReference(const IntrusiveReference& r) noexcept : m_p(r.m_p)
    {
        if (m_p) IntrusiveReferenceAddRef(m_p);
    }
    IntrusiveReference(IntrusiveReference&& r) noexcept : m_p(r.m_p) { r.m_p = nullptr; }
    template <class U>
    IntrusiveReference(const IntrusiveReference<U>& r) noexcept : m_p(r.getPtr())
    {
        if (m_p) IntrusiveReferenceAddRef(m_p);
    }
    ~IntrusiveReference() { release(m_p); }

    // Copy and swap: assigning a reference to itself takes a count, swaps and
    // drops the old one, which is the same object. The check misses the idiom.
    // NOLINTNEXTLINE(bugprone-unhandled-self-assignment)
    IntrusiveReference& operator=(const IntrusiveReference& r) noexcept
    {
        IntrusiveReference(r).swap(*this);
        return *this;
    }
    IntrusiveReference& operator=(IntrusiveReference&& r) noexcept
    {
        IntrusiveReference(std::move(r)).swap(*this);
        return *this;
    }
    IntrusiveReference& operator=(T* p) noexcept
    {
        IntrusiveReference(p).swap(*this);
        return *this;
    }

    T* getPtr() const noexcept { return m_p; }
    T* get() const noexcept { return m_p; }
    T& operator*() const
    {
        if (!m_p) ReferenceHelpers::throwNULLException();
        return *m_p;
    }
    T* operator->() const
    {
        if (!m_p) ReferenceHelpers::throwNULLException();
        return m_p;
    }
    bool isNull() const noexcept { return m_p == nullptr; }
    explicit operator bool() const noexcept { return m_p != nullptr; }
    void reset() noexcept { IntrusiveReference().swap(*this); }
    void swap(IntrusiveReference& r) noexcept { std::swap(m_p, r.m_p); }

    // A reference of type U to the same object; null when the object is not
    // a U (dynamic_cast) or this is null.
    template <class U>
    IntrusiveReference<U> cast_to() const noexcept
    {
        return IntrusiveReference<U>(dynamic_cast<U*>(m_p));
    }

private:
    static void release(T* p) noexcept
    {
        if (p && IntrusiveReferenceRelease(p))
        {
            try
            {
                delete p;
            }
            catch (...)
            {
                ReferenceHelpers::logDestructorException("IntrusiveReference");
            }
        }
    }
    T* m_p;
};

template <class T, class U>
bool operator==(const IntrusiveReference<T>& a, const IntrusiveReference<U>& b) noexcept
{
    return a.getPtr() == b.getPtr();
}
template <class T>
bool operator==(const IntrusiveReference<T>& a, std::nullptr_t) noexcept
{
    return a.isNull();
}
template <class T, class U>
bool operator<(const IntrusiveReference<T>& a, const IntrusiveReference<U>& b) noexcept
{
    return a.getPtr() < b.getPtr();
}

}  // namespace base
