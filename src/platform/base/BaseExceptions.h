// BaseExceptions.h - the base library's own exception classes.
//
// All derive directly from base::Exception and are exported:
//   StringConversionException  String::toInt32() and friends refused the text.
//   FileSystemException        a file or directory operation failed.
//   NULLReferenceException     a null IntrusiveReference / Reference was
//                              dereferenced (ReferenceHelpers::throwNULLException).
//   ArrayOutOfBoundsException  Array index outside [0, size()).
//   AssertionException         an internal consistency check failed.
//   DeadlockException          a lock request would deadlock.
//   DateTimeException          a DateTime text could not be parsed or a date
//                              is out of range.
//   LoggerException            a log appender could not be created.
//   UUIDException              a UUID text could not be parsed.
//
//   try { n = s.toUInt16(); } catch (const base::StringConversionException& e) { ... }
// Thread-safety: exceptions are plain values.
#pragma once

#include <cstddef>

#include "base/Exception.h"

namespace base
{
BASE_DECLARE_EXCEPTION(StringConversion);
BASE_DECLARE_EXCEPTION(FileSystem);
BASE_DECLARE_EXCEPTION(NULLReference);
BASE_DECLARE_EXCEPTION(ArrayOutOfBounds);
BASE_DECLARE_EXCEPTION(Assertion);
BASE_DECLARE_EXCEPTION(Deadlock);
BASE_DECLARE_EXCEPTION(DateTime);
BASE_DECLARE_EXCEPTION(Logger);
BASE_DECLARE_EXCEPTION(UUID);

namespace ReferenceHelpers
{
// Throws NULLReferenceException with the message "NULL reference".
[[noreturn]] BASE_API void throwNULLException(const char* file = __builtin_FILE(),
                                              int line = __builtin_LINE());
}  // namespace ReferenceHelpers

// Throws ArrayOutOfBoundsException "Array index out of bounds: <index> (size <size>)".
[[noreturn]] BASE_API void throwArrayOutOfBoundsException(std::size_t size, std::size_t index);

}  // namespace base
