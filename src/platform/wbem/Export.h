// Export.h - symbol export marker of the CIM library.
//
// The CIM library (libplatform_wbem) is built with hidden visibility like every
// library of the system. A class or free function that another library, the
// object manager or a plug-in uses is marked WBEM_API:
//
//   class WBEM_API CIMInstance { ... };
//
// Exception classes are always marked, so that a catch in one library sees a
// throw from another.
#pragma once

#include "base/Export.h"

#define WBEM_API BASE_EXPORT_ATTRIBUTE
