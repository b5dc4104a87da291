// Export.h - symbol export marker of the client library (liborvane_kovo_common).
//
// Every class and free function that other libraries use is marked KOVO_API;
// exception classes always are (the base library's declare macros export
// them). Header templates are compiled into their callers and need no mark.
#pragma once

#include "base/Export.h"

#define KOVO_API BASE_EXPORT_ATTRIBUTE
