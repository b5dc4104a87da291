// Export.h - symbol export marker of the object manager library.
//
// libplatform_cimom is built with hidden visibility; every class or function
// that cimomd, mofcomp, tests or other libraries use is marked CIMOM_API
// (always every exception class).
#pragma once

#if __has_include("base/Export.h")
#include "base/Export.h"
#define CIMOM_API BASE_EXPORT_ATTRIBUTE
#else
#define CIMOM_API __attribute__((visibility("default")))
#endif
