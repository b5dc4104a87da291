// Export.h - symbol export marker of libtovikcommon.
//
// The library is built with hidden visibility; every class and free function
// that other libraries call is marked TOVIKCOMMON_API, and so is every
// exception class (so a throw here is caught by type in any other library).
#pragma once

#include "base/Export.h"

#define TOVIKCOMMON_API BASE_EXPORT_ATTRIBUTE
