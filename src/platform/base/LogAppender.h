// LogAppender.h - LogAppender, the destination of log records, and the
// process-wide default appender.
//
// An appender accepts a record when its component is one of the appender's
// components (or the appender has ALL_COMPONENTS, "*") and its category is
// one of the appender's categories (or ALL_CATEGORIES, "*"). It formats the
// record with its pattern (see LogMessagePatternFormatter.h) and hands the
// text to the concrete appender (doProcessLogMessage).
//
//   base::LogAppenderRef a = base::LogAppender::createLogAppender(
//       "main", {base::LogAppender::ALL_COMPONENTS}, base::getCategoriesForLevel("info"),
//       "[%t]%m", base::LogAppender::TYPE_SYSLOG, {{"log.main.identity", "wexcmd"}});
//   base::LogAppender::setDefaultLogAppender(a);
//
// A Logger without an appender of its own uses the current appender: the
// one installed for this thread by a ThreadLogAppenderScope, else the
// process-wide default. Before anything is installed, the default writes
// error and fatal records to standard error as "%d [%t] %-5p %c - %m".
// Thread-safety: appenders may be used from any thread; the default appender
// is guarded by its own mutex. Errors: createLogAppender and the appender
// constructors throw LoggerException; logging itself never throws.
#pragma once

#include "base/Export.h"
#include "base/IntrusiveCountableBase.h"
#include "base/IntrusiveReference.h"
#include "base/LogMessage.h"
#include "base/LogMessagePatternFormatter.h"
#include "base/Map.h"
#include "base/String.h"

namespace base
{
class LogAppender;
using LogAppenderRef = IntrusiveReference<LogAppender>;

class BASE_API LogAppender : public IntrusiveCountableBase
{
public:
    static constexpr const char* ALL_COMPONENTS = "*";
    static constexpr const char* ALL_CATEGORIES = "*";
    static constexpr const char* STR_TTCC_MESSAGE_FORMAT = "%r [%t] %-5p %c - %m";
    static constexpr const char* TYPE_SYSLOG = "syslog";
    static constexpr const char* TYPE_STDERR = "stderr";
    static constexpr const char* TYPE_CERR = "cerr";
    static constexpr const char* TYPE_FILE = "file";
    static constexpr const char* TYPE_NULL = "null";

    LogAppender(const StringArray& components, const StringArray& categories,
                const String& pattern);
    ~LogAppender() override;

    // Formats and writes the record when the appender accepts it. Never
    // throws; errno is left unchanged.
    void logMessage(const LogMessage& message) const noexcept;

    bool componentIsEnabled(const String& component) const noexcept;
    bool categoryIsEnabled(const String& category) const noexcept;
    bool componentAndCategoryAreEnabled(const String& component,
                                        const String& category) const noexcept;
    // The most detailed level among the appender's categories
    // (E_ALL_LEVEL with ALL_CATEGORIES, E_NONE_LEVEL with none).
    ELogLevel getLogLevel() const noexcept { return m_level; }
    const StringArray& getComponents() const noexcept { return m_components; }
    const StringArray& getCategories() const noexcept { return m_categories; }
    // Why the records of this appender reach nothing (for a syslog
    // appender: "the system log cannot be reached (/dev/log: No such file or
    // directory)"); empty when they can be written. Asked at a start, to say
    // it where someone reads it.
    virtual String unreachable() const { return String(); }

    // The appender of this thread's ThreadLogAppenderScope, else the default.
    static LogAppenderRef getCurrentLogAppender();
    static LogAppenderRef getDefaultLogAppender();
    // Installs a new process-wide default (null installs a NullAppender) and
    // returns the previous one.
    static LogAppenderRef setDefaultLogAppender(const LogAppenderRef& appender);

    // Builds an appender of the given type:
    //   "syslog"          items "log.<name>.identity" (default "wexcm") and
    //                     "log.<name>.facility" (default "user"; also "daemon",
    //                     "auth", "authpriv", "local0".."local7")
    //   "file"            item "log.<name>.location" (required): the file,
    //                     opened for appending, created with mode 0600
    //   "stderr", "cerr"  standard error
    //   "null"            discards everything
    // Throws LoggerException for an unknown type, a missing or unusable
    // location, an unknown facility or a bad format.
    static LogAppenderRef createLogAppender(const String& name, const StringArray& components,
                                            const StringArray& categories,
                                            const String& messageFormat, const String& type,
                                            const Map<String, String>& configItems);

protected:
    // Writes one formatted record (without a line end). May throw; the
    // exception is swallowed by logMessage.
    virtual void doProcessLogMessage(const String& formattedMessage,
                                     const LogMessage& message) const = 0;

private:
    StringArray m_components;
    StringArray m_categories;
    bool m_allComponents;
    bool m_allCategories;
    ELogLevel m_level;
    LogMessagePatternFormatter m_formatter;
};

// The level categories up to and including the named level, most severe
// first: "error" gives {"FATAL", "ERROR"}, "info" gives {"FATAL", "ERROR",
// "WARNING", "INFO"}, "all" gives {ALL_CATEGORIES}, "none" {}.
// Names: none, fatal, error, warning, info, debug, debug2, debug3, all, any
// letter case. Throws LoggerException for another name.
BASE_API StringArray getCategoriesForLevel(const String& level);

// The level of a level name as above (E_DEBUG_LEVEL for "debug"). Throws
// LoggerException for another name.
BASE_API ELogLevel getLogLevelFromName(const String& level);

// The category of a level (E_DEBUG_LEVEL -> "DEBUG"; "" for none/all).
BASE_API const char* getCategoryForLevel(ELogLevel level) noexcept;

// The level of a level category ("DEBUG" -> E_DEBUG_LEVEL, exact case);
// E_NONE_LEVEL for a custom category.
BASE_API ELogLevel getLevelForCategory(const String& category) noexcept;

// LogAppenderScope - installs a process-wide default appender for its
// lifetime and puts the previous one back when it ends. For tests and for
// the program's start-up.
class BASE_API LogAppenderScope
{
public:
    explicit LogAppenderScope(const LogAppenderRef& appender);
    ~LogAppenderScope();
    LogAppenderScope(const LogAppenderScope&) = delete;
    LogAppenderScope& operator=(const LogAppenderScope&) = delete;

private:
    LogAppenderRef m_previous;
};

// ThreadLogAppenderScope - the current appender of the calling thread only,
// for its lifetime (scopes nest). Used to keep a call's records out of the
// log ("a null log destination in force for the call") without touching
// other threads.
class BASE_API ThreadLogAppenderScope
{
public:
    explicit ThreadLogAppenderScope(const LogAppenderRef& appender);
    ~ThreadLogAppenderScope();
    ThreadLogAppenderScope(const ThreadLogAppenderScope&) = delete;
    ThreadLogAppenderScope& operator=(const ThreadLogAppenderScope&) = delete;

private:
    LogAppenderRef m_previous;
};

}  // namespace base
