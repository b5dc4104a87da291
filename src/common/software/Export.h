// Export.h - symbol export marker of the software library (libtovik_software).
//
// Every class and free function that other libraries use is marked
// SOFTWARE_API; exception classes always are. Header templates are compiled
// into their callers and need no mark.
#pragma once

#include "base/Export.h"

#define SOFTWARE_API BASE_EXPORT_ATTRIBUTE
