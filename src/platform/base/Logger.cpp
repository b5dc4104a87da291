/*
 * Builds log records and hands them to an appender. The level helpers and the shorter logMessage
 * all end in the six-argument logMessage, which checks the logger's own level, fills a LogMessage
 * and passes it to whatever getLogAppender() returns. isEnabledFor asks the appender as well, so
 * callers can avoid building a message nobody wants. The noexcept members that reach the appender
 * swallow its exceptions and put errno back, so logging does not disturb the caller's error
 * handling.
 */
#include "base/Logger.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "base/BaseExceptions.h"

namespace base
{
Logger::Logger(const String& defaultComponent, const LogAppenderRef& appender)
    : m_component(defaultComponent), m_appender(appender), m_level(E_ALL_LEVEL)
{
}

// m_appender stays null here, so this logger follows the current appender and only its level is
// its own.
Logger::Logger(const String& defaultComponent, ELogLevel level)
    : m_component(defaultComponent), m_level(level)
{
}

Logger::Logger(const Logger&) = default;
Logger& Logger::operator=(const Logger&) = default;
Logger::~Logger() = default;

LogAppenderRef Logger::getLogAppender() const
{
    return m_appender ? m_appender : LogAppender::getCurrentLogAppender();
}

ELogLevel Logger::getLogLevel() const noexcept
{
    // Saved before the appender is touched, because the lookup may change errno even when it
    // succeeds.
    const int savedErrno = errno;
    ELogLevel l = E_NONE_LEVEL;
    try
    {
        l = getLogAppender()->getLogLevel();
    }
    catch (...)
    {
    }
    errno = savedErrno;
    // The less detailed level wins: an appender at info and a logger at debug give info. If the
    // lookup threw, l is still E_NONE_LEVEL.
    return l < m_level ? l : m_level;
}

void Logger::setLogLevel(ELogLevel level) noexcept { m_level = level; }

void Logger::setLogLevel(const String& level)
{
    // Category names are tried first, and E_NONE_LEVEL means no match, so the text is then read as
    // a level name. m_level is assigned last, so a throw leaves the old level in place.
    const ELogLevel byCategory = getLevelForCategory(level);
    m_level = byCategory != E_NONE_LEVEL ? byCategory : getLogLevelFromName(level);
}

bool Logger::isEnabledFor(ELogLevel level) const noexcept
{
    // Refuses on the logger's own level first, without consulting the appender: with m_level at
    // info, a debug query ends here.
    if (level == E_NONE_LEVEL || level > m_level) return false;
    return isEnabledFor(String(getCategoryForLevel(level)));
}

bool Logger::isEnabledFor(const String& category) const noexcept
{
    const int savedErrno = errno;
    bool enabled = false;
    try
    {
        const ELogLevel l = getLevelForCategory(category);
        // A custom category maps to E_NONE_LEVEL and has no rank to compare, so m_level cannot
        // suppress it and the appender alone decides.
        if (l == E_NONE_LEVEL || l <= m_level)
            enabled = getLogAppender()->componentAndCategoryAreEnabled(m_component, category);
    }
    catch (...)
    {
    }
    errno = savedErrno;
    return enabled;
}

void Logger::logMessage(const String& component, const String& category, const String& message,
                        const char* file, int line, const char* function) const noexcept
{
    const int savedErrno = errno;
    try
    {
        const ELogLevel l = getLevelForCategory(category);
        // Only the logger's level is tested here, before the record is built; unlike isEnabledFor,
        // this does not ask the appender first.
        if (l == E_NONE_LEVEL || l <= m_level)
        {
            LogMessage m;
            m.component = component;
            m.category = category;
            m.message = message;
            m.filename = file ? file : "";
            m.fileline = line;
            m.methodname = function ? function : "";
            // One reading supplies both seconds and microseconds, so the two fields belong to the
            // same instant.
            struct timeval tv;
            ::gettimeofday(&tv, nullptr);
            m.seconds = tv.tv_sec;
            m.microseconds = static_cast<UInt32>(tv.tv_usec);
            // Must be taken here, on the calling thread, since gettid() identifies whichever
            // thread runs it.
            m.threadId = ::gettid();
            getLogAppender()->logMessage(m);
        }
    }
    catch (...)
    {
    }
    // Placed after the catch so that errno is restored on success, on a filtered record and on
    // failure alike.
    errno = savedErrno;
}

void Logger::logMessage(const String& category, const String& message, const char* file, int line,
                        const char* function) const noexcept
{
    // Six arguments select the overload that takes a component, so this does not call itself.
    logMessage(m_component, category, message, file, line, function);
}

void Logger::logFatalError(const String& message, const char* file, int line,
                           const char* function) const noexcept
{
    logMessage(m_component, STR_FATAL_CATEGORY, message, file, line, function);
}
void Logger::logError(const String& message, const char* file, int line,
                      const char* function) const noexcept
{
    logMessage(m_component, STR_ERROR_CATEGORY, message, file, line, function);
}
void Logger::logWarning(const String& message, const char* file, int line,
                        const char* function) const noexcept
{
    logMessage(m_component, STR_WARNING_CATEGORY, message, file, line, function);
}
void Logger::logInfo(const String& message, const char* file, int line,
                     const char* function) const noexcept
{
    logMessage(m_component, STR_INFO_CATEGORY, message, file, line, function);
}
void Logger::logDebug(const String& message, const char* file, int line,
                      const char* function) const noexcept
{
    logMessage(m_component, STR_DEBUG_CATEGORY, message, file, line, function);
}
void Logger::logDebug2(const String& message, const char* file, int line,
                       const char* function) const noexcept
{
    logMessage(m_component, STR_DEBUG2_CATEGORY, message, file, line, function);
}
void Logger::logDebug3(const String& message, const char* file, int line,
                       const char* function) const noexcept
{
    logMessage(m_component, STR_DEBUG3_CATEGORY, message, file, line, function);
}

}  // namespace base
