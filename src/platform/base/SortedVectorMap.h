// SortedVectorMap.h - SortedVectorMap<K, V>, a map kept as a sorted vector.
//
// The same interface as a small std::map (find, count, insert, erase,
// operator[], ordered iteration), stored in one contiguous sorted vector:
// cheap to copy and to iterate, O(n) to insert. Keys are unique and ordered
// by Compare (default operator<).
//
//   base::SortedVectorMap<base::String, base::String> props;
//   props["Name"] = "x";
//   if (props.find("Name") != props.end()) ...
//
// insert() of an existing key keeps the old value and returns {it, false}.
// Iterators are invalidated by any insert or erase. Not thread-safe for writes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

namespace base
{
template <class K, class V, class Compare = std::less<K>>
class SortedVectorMap
{
public:
    using key_type = K;
    using mapped_type = V;
    using value_type = std::pair<K, V>;
    using container = std::vector<value_type>;
    using iterator = typename container::iterator;
    using const_iterator = typename container::const_iterator;
    using size_type = std::size_t;

    SortedVectorMap() = default;
    SortedVectorMap(std::initializer_list<value_type> il)
    {
        for (const auto& v : il) insert(v);
    }

    iterator begin() { return m_v.begin(); }
    iterator end() { return m_v.end(); }
    const_iterator begin() const { return m_v.begin(); }
    const_iterator end() const { return m_v.end(); }
    size_type size() const noexcept { return m_v.size(); }
    bool empty() const noexcept { return m_v.empty(); }
    void clear() { m_v.clear(); }

    iterator lower_bound(const K& k)
    {
        return std::lower_bound(m_v.begin(), m_v.end(), k, keyLess());
    }
    const_iterator lower_bound(const K& k) const
    {
        return std::lower_bound(m_v.begin(), m_v.end(), k, keyLess());
    }
    iterator find(const K& k)
    {
        iterator it = lower_bound(k);
        return (it != m_v.end() && !Compare()(k, it->first)) ? it : m_v.end();
    }
    const_iterator find(const K& k) const
    {
        const_iterator it = lower_bound(k);
        return (it != m_v.end() && !Compare()(k, it->first)) ? it : m_v.end();
    }
    size_type count(const K& k) const { return find(k) == end() ? 0 : 1; }

    std::pair<iterator, bool> insert(const value_type& v)
    {
        iterator it = lower_bound(v.first);
        if (it != m_v.end() && !Compare()(v.first, it->first)) return {it, false};
        return {m_v.insert(it, v), true};
    }
    V& operator[](const K& k) { return insert(value_type(k, V())).first->second; }

    size_type erase(const K& k)
    {
        iterator it = find(k);
        if (it == m_v.end()) return 0;
        m_v.erase(it);
        return 1;
    }
    iterator erase(iterator it) { return m_v.erase(it); }

    friend bool operator==(const SortedVectorMap& a, const SortedVectorMap& b)
    {
        return a.m_v == b.m_v;
    }

private:
    struct keyLess
    {
        bool operator()(const value_type& a, const K& k) const { return Compare()(a.first, k); }
    };
    container m_v;
};

}  // namespace base
