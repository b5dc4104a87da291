#include "client-common/detail/Now.h"

#include "base/Clock.h"

namespace OrvaneKovo
{
namespace detail
{
base::DateTime currentTime() { return base::getClock().now(); }
}  // namespace detail
}  // namespace OrvaneKovo
