// Array.h - Array<T>, a copy-on-write vector.
//
// Copying an Array shares its elements (the share count is atomic); the
// first change made through one of the sharing copies gives that copy its
// own elements first, so the other copies never see the change. Any
// non-const access (non-const operator[], begin(), end(), data(), push_back,
// ...) counts as a change and may copy.
//
//   base::Array<base::String> a{"x", "y"};
//   base::Array<base::String> b = a;   // shares
//   b[0] = "z";                        // b copies first; a[0] is still "x"
//   a[5];                              // throws ArrayOutOfBoundsException
//
// Edge behaviour:
//   operator[], at, front, back, remove(i)  throw ArrayOutOfBoundsException
//                                           for an index outside [0, size()).
//   pop_back on an empty array              throws ArrayOutOfBoundsException.
//   Iterators and references into an array are invalidated by any change,
//   and by a non-const access that copies.
// Thread-safety: different Array objects may be used from different threads
// even when they share elements; one Array object needs external locking
// when one thread changes it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "base/BaseExceptions.h"

namespace base
{
template <class T>
class Array
{
public:
    using value_type = T;
    using size_type = std::size_t;
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;
    using reverse_iterator = typename std::vector<T>::reverse_iterator;
    using const_reverse_iterator = typename std::vector<T>::const_reverse_iterator;
    using reference = T&;
    using const_reference = const T&;

    Array() = default;
    explicit Array(size_type n, const T& value = T())
        : m_v(std::make_shared<std::vector<T>>(n, value))
    {
    }
    Array(std::initializer_list<T> il) : m_v(std::make_shared<std::vector<T>>(il)) {}
    template <class It, class = typename std::iterator_traits<It>::iterator_category>
    Array(It first, It last) : m_v(std::make_shared<std::vector<T>>(first, last))
    {
    }
    explicit Array(std::vector<T> v) : m_v(std::make_shared<std::vector<T>>(std::move(v))) {}

    size_type size() const noexcept { return m_v ? m_v->size() : 0; }
    bool empty() const noexcept { return size() == 0; }
    size_type capacity() const noexcept { return m_v ? m_v->capacity() : 0; }
    void reserve(size_type n) { own().reserve(n); }
    void resize(size_type n, const T& value = T()) { own().resize(n, value); }
    void clear() { m_v.reset(); }

    const T& operator[](size_type i) const { return cv()[check(i)]; }
    T& operator[](size_type i) { return own()[check(i)]; }
    const T& at(size_type i) const { return (*this)[i]; }
    T& at(size_type i) { return (*this)[i]; }
    const T& front() const { return (*this)[0]; }
    T& front() { return (*this)[0]; }
    const T& back() const { return (*this)[size() - 1]; }
    T& back() { return (*this)[size() - 1]; }

    void push_back(const T& x) { own().push_back(x); }
    void push_back(T&& x) { own().push_back(std::move(x)); }
    template <class... A>
    T& emplace_back(A&&... a)
    {
        return own().emplace_back(std::forward<A>(a)...);
    }
    void append(const T& x) { push_back(x); }
    void appendArray(const Array& other)
    {
        if (other.empty()) return;
        // other may be *this: own() may detach it, so a reference would dangle.
        // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
        const std::vector<T> copy = other.cv();
        std::vector<T>& v = own();
        v.insert(v.end(), copy.begin(), copy.end());
    }
    void pop_back()
    {
        if (empty()) throwArrayOutOfBoundsException(0, 0);
        own().pop_back();
    }
    // Inserts x before index i (i == size() appends).
    void insert(size_type i, const T& x)
    {
        if (i > size()) throwArrayOutOfBoundsException(size(), i);
        std::vector<T>& v = own();
        v.insert(v.begin() + i, x);
    }
    iterator insert(iterator pos, const T& x) { return own().insert(pos, x); }
    // Removes the element at index i.
    void remove(size_type i)
    {
        std::vector<T>& v = own();
        v.erase(v.begin() + check(i));
    }
    iterator erase(iterator pos) { return own().erase(pos); }
    iterator erase(iterator first, iterator last) { return own().erase(first, last); }

    iterator begin() { return own().begin(); }
    iterator end() { return own().end(); }
    const_iterator begin() const { return cv().begin(); }
    const_iterator end() const { return cv().end(); }
    const_iterator cbegin() const { return cv().begin(); }
    const_iterator cend() const { return cv().end(); }
    reverse_iterator rbegin() { return own().rbegin(); }
    reverse_iterator rend() { return own().rend(); }
    const_reverse_iterator rbegin() const { return cv().rbegin(); }
    const_reverse_iterator rend() const { return cv().rend(); }
    T* data() { return own().data(); }
    const T* data() const { return cv().data(); }

    // The elements as a std::vector (a copy).
    std::vector<T> toVector() const { return cv(); }
    void swap(Array& other) noexcept { m_v.swap(other.m_v); }

    // True when this and other currently share their elements.
    bool sharesWith(const Array& other) const noexcept { return m_v && m_v == other.m_v; }

    friend bool operator==(const Array& a, const Array& b)
    {
        return a.m_v == b.m_v || a.cv() == b.cv();
    }
    friend bool operator!=(const Array& a, const Array& b) { return !(a == b); }
    friend bool operator<(const Array& a, const Array& b) { return a.cv() < b.cv(); }

private:
    static const std::vector<T>& emptyVector()
    {
        static const std::vector<T> e;
        return e;
    }
    const std::vector<T>& cv() const { return m_v ? *m_v : emptyVector(); }
    std::vector<T>& own()
    {
        if (!m_v)
            m_v = std::make_shared<std::vector<T>>();
        else if (m_v.use_count() > 1)
            m_v = std::make_shared<std::vector<T>>(*m_v);
        return *m_v;
    }
    size_type check(size_type i) const
    {
        if (i >= size()) throwArrayOutOfBoundsException(size(), i);
        return i;
    }

    std::shared_ptr<std::vector<T>> m_v;
};

template <class T>
void swap(Array<T>& a, Array<T>& b) noexcept
{
    a.swap(b);
}

}  // namespace base
