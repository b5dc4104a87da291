// Logger.h - Logger, the logging front end, and the logging macros.
//
// One Logger per source file names its component (category), e.g.
// "wex.common". A Logger without an appender of its own writes to the
// current appender (LogAppender::getCurrentLogAppender(): this thread's
// ThreadLogAppenderScope, else the process-wide default), looked up at each
// call, so a default installed later is used by loggers built earlier.
//
//   base::Logger logger("wex.common");
//   BASE_LOG_DEBUG(logger, base::Format("read %1 bytes from %2", n, path));
//   if (logger.isDebugEnabled()) dumpFiles();
//
// Levels: fatal > error > warning > info > debug > debug2 > debug3 (see LogMessage.h).
// A level is enabled when the appender accepts the logger's component and
// the level's category, and, when a level was set on the logger, the level
// is not more detailed than that one.
//
// The BASE_LOG_* macros evaluate the message expression only when the level
// is enabled, attach __FILE__, __LINE__ and the function signature, and leave
// errno as it was before the macro (the message expression sees that errno
// too). The log* member functions also preserve errno and never throw.
// Each line is stamped with the machine's wall clock (gettimeofday), not
// base::getClock(): a log must show when things really happened, also while
// a test clock or WEXCM_CLOCK_OFFSET_FILE moves the system's time.
// Thread-safety: a Logger may be used from several threads; setLogLevel and
// setDefaultComponent need external locking against concurrent use.
#pragma once

#include <cerrno>

#include "base/Export.h"
#include "base/LogAppender.h"
#include "base/LogMessage.h"
#include "base/String.h"

namespace base
{
class BASE_API Logger
{
public:
    static constexpr const char* STR_NONE_CATEGORY = "NONE";
    static constexpr const char* STR_FATAL_CATEGORY = "FATAL";
    static constexpr const char* STR_ERROR_CATEGORY = "ERROR";
    static constexpr const char* STR_WARNING_CATEGORY = "WARNING";
    static constexpr const char* STR_INFO_CATEGORY = "INFO";
    static constexpr const char* STR_DEBUG_CATEGORY = "DEBUG";
    static constexpr const char* STR_DEBUG2_CATEGORY = "DEBUG2";
    static constexpr const char* STR_DEBUG3_CATEGORY = "DEBUG3";
    static constexpr const char* STR_ALL_CATEGORY = "ALL";
    static constexpr const char* STR_DEFAULT_COMPONENT = "none";

    explicit Logger(const String& defaultComponent = STR_DEFAULT_COMPONENT,
                    const LogAppenderRef& appender = LogAppenderRef());
    Logger(const String& defaultComponent, ELogLevel level);
    Logger(const Logger&);
    Logger& operator=(const Logger&);
    ~Logger();

    void logFatalError(const String& message, const char* file = nullptr, int line = 0,
                       const char* function = nullptr) const noexcept;
    void logError(const String& message, const char* file = nullptr, int line = 0,
                  const char* function = nullptr) const noexcept;
    void logWarning(const String& message, const char* file = nullptr, int line = 0,
                    const char* function = nullptr) const noexcept;
    void logInfo(const String& message, const char* file = nullptr, int line = 0,
                 const char* function = nullptr) const noexcept;
    void logDebug(const String& message, const char* file = nullptr, int line = 0,
                  const char* function = nullptr) const noexcept;
    void logDebug2(const String& message, const char* file = nullptr, int line = 0,
                   const char* function = nullptr) const noexcept;
    void logDebug3(const String& message, const char* file = nullptr, int line = 0,
                   const char* function = nullptr) const noexcept;
    // A record of any category: a level name ("DEBUG", Logger::STR_DEBUG_CATEGORY)
    // or a custom one.
    void logMessage(const String& category, const String& message, const char* file = nullptr,
                    int line = 0, const char* function = nullptr) const noexcept;
    // The same with another component than the logger's.
    void logMessage(const String& component, const String& category, const String& message,
                    const char* file, int line, const char* function) const noexcept;

    [[nodiscard]] bool isEnabledFor(ELogLevel level) const noexcept;
    // A category name: a level name as in logMessage, or a custom category.
    [[nodiscard]] bool isEnabledFor(const String& category) const noexcept;
    [[nodiscard]] bool isFatalEnabled() const noexcept { return isEnabledFor(E_FATAL_ERROR_LEVEL); }
    [[nodiscard]] bool isErrorEnabled() const noexcept { return isEnabledFor(E_ERROR_LEVEL); }
    [[nodiscard]] bool isWarningEnabled() const noexcept { return isEnabledFor(E_WARNING_LEVEL); }
    [[nodiscard]] bool isInfoEnabled() const noexcept { return isEnabledFor(E_INFO_LEVEL); }
    [[nodiscard]] bool isDebugEnabled() const noexcept { return isEnabledFor(E_DEBUG_LEVEL); }
    [[nodiscard]] bool isDebug2Enabled() const noexcept { return isEnabledFor(E_DEBUG2_LEVEL); }
    [[nodiscard]] bool isDebug3Enabled() const noexcept { return isEnabledFor(E_DEBUG3_LEVEL); }

    // The most detailed enabled level: the logger's own level when set,
    // capped by the appender's level.
    ELogLevel getLogLevel() const noexcept;
    void setLogLevel(ELogLevel level) noexcept;
    // A level name as getLogLevelFromName takes ("debug", "DEBUG2", ...) or a
    // level category (Logger::STR_DEBUG3_CATEGORY). Throws LoggerException for
    // an unknown name.
    void setLogLevel(const String& level);

    const String& getDefaultComponent() const noexcept { return m_component; }
    void setDefaultComponent(const String& component) { m_component = component; }
    // The logger's own appender, else the current one.
    LogAppenderRef getLogAppender() const;

private:
    String m_component;
    LogAppenderRef m_appender;
    ELogLevel m_level;  // E_ALL_LEVEL when not set
};

}  // namespace base

#define BASE_LOG_AT_LEVEL_(LOGGER, ENABLED, CALL, MESSAGE)                           \
    do                                                                               \
    {                                                                                \
        const int baseLogErrno_ = errno;                                             \
        const ::base::Logger& baseLogLogger_ = (LOGGER);                             \
        if (baseLogLogger_.ENABLED())                                                \
        {                                                                            \
            errno = baseLogErrno_;                                                   \
            baseLogLogger_.CALL((MESSAGE), __FILE__, __LINE__, __PRETTY_FUNCTION__); \
        }                                                                            \
        errno = baseLogErrno_;                                                       \
    } while (false)

#define BASE_LOG_FATAL_ERROR(LOGGER, MESSAGE) \
    BASE_LOG_AT_LEVEL_(LOGGER, isFatalEnabled, logFatalError, MESSAGE)
#define BASE_LOG_ERROR(LOGGER, MESSAGE) \
    BASE_LOG_AT_LEVEL_(LOGGER, isErrorEnabled, logError, MESSAGE)
#define BASE_LOG_WARNING(LOGGER, MESSAGE) \
    BASE_LOG_AT_LEVEL_(LOGGER, isWarningEnabled, logWarning, MESSAGE)
#define BASE_LOG_INFO(LOGGER, MESSAGE) BASE_LOG_AT_LEVEL_(LOGGER, isInfoEnabled, logInfo, MESSAGE)
#define BASE_LOG_DEBUG(LOGGER, MESSAGE) \
    BASE_LOG_AT_LEVEL_(LOGGER, isDebugEnabled, logDebug, MESSAGE)
#define BASE_LOG_DEBUG2(LOGGER, MESSAGE) \
    BASE_LOG_AT_LEVEL_(LOGGER, isDebug2Enabled, logDebug2, MESSAGE)
#define BASE_LOG_DEBUG3(LOGGER, MESSAGE) \
    BASE_LOG_AT_LEVEL_(LOGGER, isDebug3Enabled, logDebug3, MESSAGE)
// A record of a level given by its category name (Logger::STR_DEBUG_CATEGORY).
#define BASE_LOG(LOGGER, CATEGORY, MESSAGE)                                            \
    do                                                                                 \
    {                                                                                  \
        const int baseLogErrno_ = errno;                                               \
        const ::base::Logger& baseLogLogger_ = (LOGGER);                               \
        const ::base::String baseLogCategory_(CATEGORY);                               \
        if (baseLogLogger_.isEnabledFor(baseLogCategory_))                             \
        {                                                                              \
            errno = baseLogErrno_;                                                     \
            baseLogLogger_.logMessage(baseLogCategory_, (MESSAGE), __FILE__, __LINE__, \
                                      __PRETTY_FUNCTION__);                            \
        }                                                                              \
        errno = baseLogErrno_;                                                         \
    } while (false)
