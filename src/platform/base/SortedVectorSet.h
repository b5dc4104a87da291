// SortedVectorSet.h - SortedVectorSet<T>, a set kept as a sorted vector.
//
//   base::SortedVectorSet<base::String> seen;
//   seen.insert("a");  seen.count("a") == 1;
//
// Unique values ordered by Compare (default operator<); insert of a present
// value returns {it, false}. Iterators are invalidated by insert and erase.
// Not thread-safe for writes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

namespace base
{
template <class T, class Compare = std::less<T>>
class SortedVectorSet
{
public:
    using value_type = T;
    using const_iterator = typename std::vector<T>::const_iterator;
    using iterator = const_iterator;
    using size_type = std::size_t;

    SortedVectorSet() = default;
    SortedVectorSet(std::initializer_list<T> il)
    {
        for (const auto& v : il) insert(v);
    }

    const_iterator begin() const { return m_v.begin(); }
    const_iterator end() const { return m_v.end(); }
    size_type size() const noexcept { return m_v.size(); }
    bool empty() const noexcept { return m_v.empty(); }
    void clear() { m_v.clear(); }

    const_iterator find(const T& x) const
    {
        auto it = std::lower_bound(m_v.begin(), m_v.end(), x, Compare());
        return (it != m_v.end() && !Compare()(x, *it)) ? it : m_v.end();
    }
    size_type count(const T& x) const { return find(x) == end() ? 0 : 1; }
    std::pair<const_iterator, bool> insert(const T& x)
    {
        auto it = std::lower_bound(m_v.begin(), m_v.end(), x, Compare());
        if (it != m_v.end() && !Compare()(x, *it)) return {it, false};
        return {m_v.insert(it, x), true};
    }
    size_type erase(const T& x)
    {
        auto it = find(x);
        if (it == m_v.end()) return 0;
        m_v.erase(it);
        return 1;
    }

    friend bool operator==(const SortedVectorSet& a, const SortedVectorSet& b)
    {
        return a.m_v == b.m_v;
    }

private:
    std::vector<T> m_v;
};

}  // namespace base
