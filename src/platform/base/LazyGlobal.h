// LazyGlobal.h - LazyGlobal<T, PODType, FactoryT>, a global object built on
// first use.
//
// The global itself is constant-initialised data (the PODType value, e.g. a
// string literal), so it is usable from any static initialiser of any
// library. The T object is built from that value on first use: an unlocked
// test of an atomic pointer, then the global's own mutex and a second test,
// so it is built exactly once even when several threads race. It lives
// until the library is unloaded or the process exits; an exception thrown
// while deleting it (possible for a noexcept(false) destructor only) is
// caught and logged "Caught exception in the LazyGlobal destructor".
//
//   base::LazyGlobal<base::String, const char*> COMPONENT_NAME =
//       BASE_LAZY_GLOBAL_INIT("tovik.common.TextOperations");
//   base::Logger logger(COMPONENT_NAME);        // converts to const String&
//
// FactoryT::create(PODType) returns a new T (default: new T(value)). If it
// throws, the exception reaches the caller and the next use tries again.
#pragma once

#include <atomic>
#include <mutex>

#include "base/Export.h"

namespace base
{
namespace LazyGlobalDetail
{
// Logs "Caught exception in the LazyGlobal destructor" at error level.
BASE_API void logDestructorException() noexcept;
}  // namespace LazyGlobalDetail

template <class T, class PODType>
struct DefaultVariableConstructorFactory
{
    static T* create(const PODType& value) { return new T(value); }
};

template <class T, class PODType, class FactoryT = DefaultVariableConstructorFactory<T, PODType>>
class LazyGlobal
{
public:
    constexpr LazyGlobal(PODType value) noexcept : m_value(value), m_p(nullptr), m_mutex() {}
    LazyGlobal(const LazyGlobal&) = delete;
    LazyGlobal& operator=(const LazyGlobal&) = delete;
    ~LazyGlobal()
    {
        T* p = m_p.exchange(nullptr);
        try
        {
            delete p;
        }
        catch (...)
        {
            LazyGlobalDetail::logDestructorException();
        }
    }

    T& get() const
    {
        T* p = m_p.load(std::memory_order_acquire);
        if (!p)
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            p = m_p.load(std::memory_order_relaxed);
            if (!p)
            {
                p = FactoryT::create(m_value);
                m_p.store(p, std::memory_order_release);
            }
        }
        return *p;
    }
    operator T&() const { return get(); }
    T* operator->() const { return &get(); }
    T& operator*() const { return get(); }

private:
    PODType m_value;
    mutable std::atomic<T*> m_p;
    mutable std::mutex m_mutex;
};

}  // namespace base

// Initialiser of a LazyGlobal: "= BASE_LAZY_GLOBAL_INIT(value)".
#define BASE_LAZY_GLOBAL_INIT(VALUE) (VALUE)
