// TOVIK_Algorithm.h - zipDifference, the difference of two sorted ranges.
//
// zipDifference sorts both ranges with less and walks them once: an element
// only in the first range goes to removed, one only in the second to added,
// and for each pair that is equivalent (neither orders before the other) the
// element of the second range goes to unchanged. Equal elements within one
// range are not merged: a second copy in the second range is reported as
// added. Each element is logged at debug level under "tovik.utils.algorithm"
// ("removed: %1", "unchanged: %1", "added: %1"), printed with its operator<<.
//
//   Array<CIMInstance> existing = ..., wanted = ..., add, drop, keep;
//   TOVIKNS2::zipDifference(existing, wanted, add, drop, keep, lessByPath);
//
// Errors: none of its own; what less, the copies or the outputs throw passes.
// Both inputs are left sorted. Threads: no state.
#pragma once

#include <algorithm>
#include <iterator>

#include "base/Array.h"
#include "base/Format.h"
#include "base/Logger.h"

namespace TOVIKNS2
{
// Range form: random-access input ranges, sorted in place; three output
// iterators.
template <typename RandomIt, typename AddedIt, typename RemovedIt, typename UnchangedIt,
          typename Less>
void zipDifference(RandomIt firstBegin, RandomIt firstEnd, RandomIt secondBegin, RandomIt secondEnd,
                   AddedIt added, RemovedIt removed, UnchangedIt unchanged, Less less)
{
    base::Logger logger("tovik.utils.algorithm");
    std::sort(firstBegin, firstEnd, less);
    std::sort(secondBegin, secondEnd, less);
    while (firstBegin != firstEnd && secondBegin != secondEnd)
    {
        if (less(*firstBegin, *secondBegin))
        {
            BASE_LOG_DEBUG(logger, base::Format("removed: %1", *firstBegin));
            *removed++ = *firstBegin++;
        }
        else if (!less(*secondBegin, *firstBegin))
        {
            BASE_LOG_DEBUG(logger, base::Format("unchanged: %1", *secondBegin));
            *unchanged++ = *secondBegin++;
            ++firstBegin;
        }
        else
        {
            BASE_LOG_DEBUG(logger, base::Format("added: %1", *secondBegin));
            *added++ = *secondBegin++;
        }
    }
    for (; firstBegin != firstEnd; ++firstBegin)
    {
        BASE_LOG_DEBUG(logger, base::Format("removed: %1", *firstBegin));
        *removed++ = *firstBegin;
    }
    for (; secondBegin != secondEnd; ++secondBegin)
    {
        BASE_LOG_DEBUG(logger, base::Format("added: %1", *secondBegin));
        *added++ = *secondBegin;
    }
}

// Container form: empties the three outputs, then applies the range form to
// the whole of both arrays, appending to the outputs.
template <typename T, typename Less>
void zipDifference(base::Array<T>& first, base::Array<T>& second, base::Array<T>& added,
                   base::Array<T>& removed, base::Array<T>& unchanged, Less less)
{
    added.clear();
    removed.clear();
    unchanged.clear();
    zipDifference(first.begin(), first.end(), second.begin(), second.end(),
                  std::back_inserter(added), std::back_inserter(removed),
                  std::back_inserter(unchanged), less);
}
}  // namespace TOVIKNS2
