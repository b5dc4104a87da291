/*
 * Draws numbers from one seeded generator; both getNextNumber overloads advance the same state, so
 * call order affects results.
 */
#include "base/MersenneTwisterRandomNumber.h"

namespace base
{
MersenneTwisterRandomNumber::MersenneTwisterRandomNumber(UInt32 seed) : m_gen(seed) {}

UInt32 MersenneTwisterRandomNumber::getNextNumber() { return static_cast<UInt32>(m_gen()); }

UInt32 MersenneTwisterRandomNumber::getNextNumber(UInt32 max)
{
    // Drawn before max is tested, so a max of 0 still uses up one number.
    const UInt32 raw = getNextNumber();
    return max == 0 ? 0 : raw % max;
}

}  // namespace base
