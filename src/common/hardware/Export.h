// Export.h - symbol export marker of the hardware library (libtovik_hardware).
//
// Every class and free function that other libraries use is marked
// HARDWARE_API. Header templates are compiled into their callers and need no
// mark.
#pragma once

#include "base/Export.h"

#define HARDWARE_API BASE_EXPORT_ATTRIBUTE
