#include "client-common/detail/Now.h"

namespace OrvaneKovo
{
namespace detail
{
base::DateTime currentTime() { return base::DateTime::getCurrent(); }
}  // namespace detail
}  // namespace OrvaneKovo
