// KovoLibraryException.h - the exception base of the in-house libraries.
//
// KovoLibraryException derives from base::Exception, so a handler for
// base::Exception catches it and every exception derived from it. It keeps
// what the base keeps: source file, line, message, error code (-1 when none),
// an optional inner exception (cloned, may be null) and a sub-class id (-1
// when none). type() gives "KovoLibraryException"; clone() returns a heap copy
// made without throwing (null when memory is exhausted); rethrow() throws a
// copy with its dynamic type.
//
//   BASE_THROW(TOVIKNS2::KovoLibraryException, "Not implemented: unflatten");
//   throw TOVIKNS2::KovoLibraryException(__FILE__, __LINE__, "text", -1, &inner, -1);
//
// Sub-classes in other libraries are declared with the base library's macros:
//   BASE_DECLARE_EXCEPTION2(OrvaneXML, ::TOVIKNS2::KovoLibraryException);
//
// Thread-safety: an exception object is a value.
#pragma once

#include "base/Exception.h"
#include "tovikcommon/Export.h"

namespace TOVIKNS2
{
BASE_DECLARE_EXCEPTION2(KovoLibrary, ::base::Exception);
}  // namespace TOVIKNS2
