// Export.h - symbol export marker of the HTTP library (libtovik_http).
//
// Every class and free function that other libraries use is marked HTTP_API;
// the exception classes always are (BASE_DECLARE_EXCEPTION), so that a throw
// in this library is caught by type in any other.
#pragma once

#include "base/Export.h"

#define HTTP_API BASE_EXPORT_ATTRIBUTE
