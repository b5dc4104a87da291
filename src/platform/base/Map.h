// Map.h - Map<K, V>, the ordered map, and MultiMap<K, V>, the ordered multimap.
//
// Both are the standard ordered containers: keys are kept sorted by
// operator< of K (String keys byte-wise, so "OPTION" < "Option" < "option").
// MultiMap keeps equal keys in insertion order: insert() places a new entry
// after the entries whose key is equal, and equal_range() returns them in
// the order they were inserted.
//
//   base::Map<base::String, int> m;  m["b"] = 2;  m["a"] = 1;  // iterates a, b
//   base::MultiMap<base::String, base::String> mm;
//   mm.insert({"k", "first"});  mm.insert({"k", "second"});    // first, second
//
// Thread-safety: as the standard containers.
#pragma once

#include <functional>
#include <map>

namespace base
{
template <class K, class V, class Compare = std::less<K>>
using Map = std::map<K, V, Compare>;

template <class K, class V, class Compare = std::less<K>>
using MultiMap = std::multimap<K, V, Compare>;

}  // namespace base
