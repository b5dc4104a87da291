// Now.h - the one place the client library reads the current time.
#pragma once

#include "base/DateTime.h"

namespace OrvaneKovo
{
namespace detail
{
base::DateTime currentTime();
}  // namespace detail
}  // namespace OrvaneKovo
