// RandomNumber.h - RandomNumber, uniformly distributed integers in an
// inclusive range.
//
//   base::RandomNumber r(0, 1024);
//   base::Int32 n = r.getNextNumber();    // 0 <= n <= 1024
//
// Each object has its own generator seeded from the operating system's
// random source. low > high swaps the bounds. Not for cryptography.
// Thread-safety: getNextNumber may be called from several threads (a mutex
// guards the generator).
#pragma once

#include <mutex>
#include <random>

#include "base/Export.h"
#include "base/Types.h"

namespace base
{
class BASE_API RandomNumber
{
public:
    explicit RandomNumber(Int32 lowVal = 0, Int32 highVal = 0x7fffffff);
    Int32 getNextNumber();

private:
    std::mutex m_mutex;
    std::mt19937 m_gen;                           // guarded by m_mutex
    std::uniform_int_distribution<Int32> m_dist;  // guarded by m_mutex
};

}  // namespace base
