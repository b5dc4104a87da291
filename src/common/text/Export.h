// Export.h - symbol export marker of the text library (libtovik_text).
//
// Every class and free function that other libraries use is marked TEXT_API;
// exception classes always are, so that a throw in this library is caught by
// type in any other. Header templates are compiled into their callers and need
// no mark.
#pragma once

#include "base/Export.h"

#define TEXT_API BASE_EXPORT_ATTRIBUTE
