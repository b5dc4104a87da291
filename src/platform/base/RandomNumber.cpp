/*
 * Seeds a Mersenne Twister and draws integers from it under a lock.
 */
#include "base/RandomNumber.h"

#include <algorithm>
#include <utility>

namespace base
{
namespace
{
std::mt19937 seeded()
{
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd()};
    return std::mt19937(seq);
}
}  // namespace

// uniform_int_distribution requires low <= high, so the bounds are sorted: (5, 2) draws from 2 to
// 5.
RandomNumber::RandomNumber(Int32 lowVal, Int32 highVal)
    : m_gen(seeded()), m_dist(std::min(lowVal, highVal), std::max(lowVal, highVal))
{
}

Int32 RandomNumber::getNextNumber()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dist(m_gen);
}

}  // namespace base
