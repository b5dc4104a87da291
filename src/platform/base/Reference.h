// Reference.h - Reference<T>, shared ownership with the count kept apart
// from the object (T needs no base class).
//
//   base::Reference<Filter> f(new Filter);
//   base::Reference<Filter> g = f;     // both own the object
//   f->apply();                        // throws NULLReferenceException if null
//   auto d = f.cast_to<RegexFilter>(); // null when the cast fails
//
// The object is deleted with the last reference; an exception thrown by its
// destructor (possible only for a noexcept(false) destructor) is caught and
// logged "Caught exception in the Reference destructor".
// Thread-safety: as std::shared_ptr (atomic count; one Reference object needs
// locking when assigned while another thread reads it).
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "base/BaseExceptions.h"
#include "base/IntrusiveReference.h"

namespace base
{
template <class T>
class Reference
{
public:
    using element_type = T;

    Reference() noexcept = default;
    Reference(std::nullptr_t) noexcept {}
    explicit Reference(T* p) : m_p(p, Deleter()) {}
    template <class U>
    Reference(const Reference<U>& r) noexcept : m_p(r.sharedPtr())
    {
    }

    T* getPtr() const noexcept { return m_p.get(); }
    T* get() const noexcept { return m_p.get(); }
    T& operator*() const
    {
        if (!m_p) ReferenceHelpers::throwNULLException();
        return *m_p;
    }
    T* operator->() const
    {
        if (!m_p) ReferenceHelpers::throwNULLException();
        return m_p.get();
    }
    bool isNull() const noexcept { return !m_p; }
    explicit operator bool() const noexcept { return static_cast<bool>(m_p); }
    void reset() noexcept { m_p.reset(); }
    long useCount() const noexcept { return m_p.use_count(); }
    void swap(Reference& r) noexcept { m_p.swap(r.m_p); }

    // A Reference<U> sharing ownership; null when the object is not a U.
    template <class U>
    Reference<U> cast_to() const noexcept
    {
        return Reference<U>(std::dynamic_pointer_cast<U>(m_p));
    }

    const std::shared_ptr<T>& sharedPtr() const noexcept { return m_p; }
    explicit Reference(std::shared_ptr<T> p) noexcept : m_p(std::move(p)) {}

private:
    struct Deleter
    {
        void operator()(T* p) const noexcept
        {
            try
            {
                delete p;
            }
            catch (...)
            {
                ReferenceHelpers::logDestructorException("Reference");
            }
        }
    };
    std::shared_ptr<T> m_p;
};

template <class T, class U>
bool operator==(const Reference<T>& a, const Reference<U>& b) noexcept
{
    return a.getPtr() == b.getPtr();
}
template <class T>
bool operator==(const Reference<T>& a, std::nullptr_t) noexcept
{
    return a.isNull();
}
template <class T, class U>
bool operator<(const Reference<T>& a, const Reference<U>& b) noexcept
{
    return a.getPtr() < b.getPtr();
}

}  // namespace base
