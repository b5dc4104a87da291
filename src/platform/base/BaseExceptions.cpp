/*
 * Defines the library's exception classes through a macro and the helpers that throw two of them.
 */
#include "base/BaseExceptions.h"

#include <string>

namespace base
{
BASE_DEFINE_EXCEPTION(StringConversion)
BASE_DEFINE_EXCEPTION(FileSystem)
BASE_DEFINE_EXCEPTION(NULLReference)
BASE_DEFINE_EXCEPTION(ArrayOutOfBounds)
BASE_DEFINE_EXCEPTION(Assertion)
BASE_DEFINE_EXCEPTION(Deadlock)
BASE_DEFINE_EXCEPTION(DateTime)
BASE_DEFINE_EXCEPTION(Logger)
BASE_DEFINE_EXCEPTION(UUID)

namespace ReferenceHelpers
{
void throwNULLException(const char* file, int line)
{
    throw NULLReferenceException(file, line, "NULL reference");
}
}  // namespace ReferenceHelpers

void throwArrayOutOfBoundsException(std::size_t size, std::size_t index)
{
    std::string msg = "Array index out of bounds: " + std::to_string(index) + " (size " +
                      std::to_string(size) + ")";
    // File and line are those of this throw, not of the caller, so the index and size in the
    // message are what identify the failure.
    throw ArrayOutOfBoundsException(__FILE__, __LINE__, msg.c_str());
}

}  // namespace base
