// MersenneTwisterRandomNumber.h - a reproducible random sequence from a seed.
//
//   base::MersenneTwisterRandomNumber mt(seed);
//   base::UInt32 delay = mt.getNextNumber(maxSeconds);   // 0 <= delay < maxSeconds
//
// The generator is the standard 32-bit Mersenne Twister (MT19937, the
// sequence of std::mt19937 with the same seed), so the same seed gives the
// same numbers on every machine and build. getNextNumber(max) is the next
// raw 32-bit output modulo max: a number below max; 0 when max is 0.
// getNextNumber() is the raw output. Thread-safety: not thread-safe; use one
// object per thread (they are cheap to build).
#pragma once

#include <random>

#include "base/Export.h"
#include "base/Types.h"

namespace base
{
class BASE_API MersenneTwisterRandomNumber
{
public:
    explicit MersenneTwisterRandomNumber(UInt32 seed);
    UInt32 getNextNumber();
    UInt32 getNextNumber(UInt32 max);

private:
    std::mt19937 m_gen;
};

}  // namespace base
