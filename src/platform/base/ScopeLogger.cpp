/*
 * Logs one record at construction and one at destruction, both with the call site kept in the
 * members and each after its own level check.
 */
#include "base/ScopeLogger.h"

#include <cerrno>

namespace base
{
ScopeLogger::ScopeLogger(const Logger& logger, const String& entryMessage,
                         const String& exitMessage, const DelayedFormat* exitDetail,
                         ELogLevel level, const char* file, int line, const char* function)
    : m_logger(logger),
      m_exitMessage(exitMessage),
      m_exitDetail(exitDetail),
      m_level(level),
      m_file(file),
      m_line(line),
      m_function(function)
{
    if (m_logger.isEnabledFor(m_level))
        m_logger.logMessage(getCategoryForLevel(m_level), entryMessage, m_file, m_line, m_function);
}

ScopeLogger::~ScopeLogger()
{
    // Formatting and logging may change errno, which the code after the scope may still want to
    // examine.
    const int savedErrno = errno;
    // Destructors are noexcept by default, so an exception escaping here would end the process.
    try
    {
        if (m_logger.isEnabledFor(m_level))
        {
            String text = m_exitMessage;
            if (m_exitDetail) text += m_exitDetail->toString();
            m_logger.logMessage(getCategoryForLevel(m_level), text, m_file, m_line, m_function);
        }
    }
    catch (...)
    {
    }
    errno = savedErrno;
}

}  // namespace base
