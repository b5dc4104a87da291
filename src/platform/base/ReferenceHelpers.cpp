/*
 * Logs exceptions that destructors have caught, through one noexcept helper that drops whatever
 * logging itself throws, because an exception leaving a noexcept function ends the process.
 */
#include "base/IntrusiveReference.h"
#include "base/LazyGlobal.h"
#include "base/Logger.h"

namespace base
{
namespace
{
void logCaught(const char* text) noexcept
{
    try
    {
        Logger logger("base.reference");
        logger.logError(text, __FILE__, __LINE__, __PRETTY_FUNCTION__);
    }
    catch (...)
    {
    }
}
}  // namespace

namespace ReferenceHelpers
{
void logDestructorException(const char* where) noexcept
{
    // Joining the strings can throw as well, before logCaught's own handler is reached.
    try
    {
        String text = String("Caught exception in the ") + where + " destructor";
        logCaught(text.c_str());
    }
    catch (...)
    {
    }
}
}  // namespace ReferenceHelpers

namespace LazyGlobalDetail
{
void logDestructorException() noexcept
{
    logCaught("Caught exception in the LazyGlobal destructor");
}
}  // namespace LazyGlobalDetail

}  // namespace base
