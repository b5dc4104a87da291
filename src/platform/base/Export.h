// Export.h - symbol export marker of the base library.
//
// Every shared library of the system is built with hidden visibility; a class
// or function that other libraries or the object manager may use is marked
// with its library's export macro:
//
//   class BASE_API String { ... };
//   BASE_API String getFullyQualifiedHostName();
//
// Each library defines its own macro from BASE_EXPORT_ATTRIBUTE in its own
// Export.h (WBEM_API, TOVIKCOMMON_API, TEXT_API, ...). Exception classes must
// always be marked, so that their type is the same in every library and a
// catch in one library sees a throw from another.
#pragma once

#define BASE_EXPORT_ATTRIBUTE __attribute__((visibility("default")))
#define BASE_API BASE_EXPORT_ATTRIBUTE
