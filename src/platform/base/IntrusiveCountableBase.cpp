/*
 * Holds the out-of-line virtual destructor, which anchors the class's vtable here.
 */
#include "base/IntrusiveCountableBase.h"

namespace base
{
IntrusiveCountableBase::~IntrusiveCountableBase() noexcept(false) = default;
}  // namespace base
