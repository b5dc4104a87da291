/*
 * Writes each formatted record to standard error as one line, using the shared lock and write
 * helper.
 */
#include "base/CerrAppender.h"

#include <unistd.h>

#include <mutex>
#include <string>

#include "base/detail/LogAppenderHelpers.h"

namespace base
{
CerrAppender::CerrAppender(const StringArray& components, const StringArray& categories,
                           const String& pattern)
    : LogAppender(components, categories, pattern)
{
}
CerrAppender::~CerrAppender() = default;
void CerrAppender::doProcessLogMessage(const String& formattedMessage, const LogMessage&) const
{
    // Built before locking, so other threads wait only for the write and not for the string work.
    std::string line = formattedMessage.toStdString() + "\n";
    std::lock_guard<std::mutex> lock(detail::stderrMutex());
    detail::writeAll(STDERR_FILENO, line);
}

}  // namespace base
