/*
 * Decides which records an appender accepts and which appender a thread uses. logMessage filters
 * on component and category, formats the record and hands the text to the concrete appender. The
 * process default sits in a heap object behind a mutex; a thread-local raw pointer that carries a
 * counted reference overrides it while a ThreadLogAppenderScope lives. One table ties level names,
 * levels and categories together, and the constructor, the level functions and the built-in
 * default rest on it.
 */
#include "base/LogAppender.h"

#include <cerrno>
#include <mutex>

#include "base/BaseExceptions.h"
#include "base/CerrAppender.h"
#include "base/FileAppender.h"
#include "base/NullAppender.h"
#include "base/SyslogAppender.h"

namespace base
{
namespace
{
struct LevelName
{
    const char* name;
    ELogLevel level;
    const char* category;
};

// The rows run from most severe to most detailed, which gives getCategoriesForLevel its output
// order. Rows without a category text stand for no record category, and the loops that deal in
// categories skip them.
const LevelName LEVELS[] = {
    {"none", E_NONE_LEVEL, ""},
    {"fatal", E_FATAL_ERROR_LEVEL, "FATAL"},
    {"error", E_ERROR_LEVEL, "ERROR"},
    {"warning", E_WARNING_LEVEL, "WARNING"},
    {"info", E_INFO_LEVEL, "INFO"},
    {"debug", E_DEBUG_LEVEL, "DEBUG"},
    {"debug2", E_DEBUG2_LEVEL, "DEBUG2"},
    {"debug3", E_DEBUG3_LEVEL, "DEBUG3"},
    {"all", E_ALL_LEVEL, ""},
};

// The default appender lives for the whole process (never destroyed), so
// that records logged while statics are destroyed still find it.
struct DefaultAppender
{
    std::mutex mutex;
    LogAppenderRef appender;  // guarded by mutex
};

// The first caller builds the object under the guard of the static and the others wait for it, so
// logging from a static initialiser works too.
DefaultAppender& defaultAppender()
{
    static DefaultAppender* d = []
    {
        auto* p = new DefaultAppender;
        p->appender = LogAppenderRef(new CerrAppender(StringArray{LogAppender::ALL_COMPONENTS},
                                                      getCategoriesForLevel("error"),
                                                      "%d [%t] %-5p %c - %m"));
        return p;
    }();
    return *d;
}

thread_local LogAppender* t_threadAppender = nullptr;  // owned by the scope's reference

// For name "main" and key "identity" this looks up "log.main.identity". The default stands in for
// a missing entry only; one that is present but empty is returned as it is.
String configItem(const Map<String, String>& items, const String& name, const char* key,
                  const char* dflt)
{
    auto it = items.find("log." + name + "." + key);
    if (it != items.end()) return it->second;
    return String(dflt);
}
}  // namespace

LogAppender::LogAppender(const StringArray& components, const StringArray& categories,
                         const String& pattern)
    : m_components(components),
      m_categories(categories),
      m_allComponents(false),
      m_allCategories(false),
      m_level(E_NONE_LEVEL),
      m_formatter(pattern)
{
    for (const String& c : m_components)
        if (c == ALL_COMPONENTS) m_allComponents = true;
    for (const String& c : m_categories)
    {
        if (c == ALL_CATEGORIES) m_allCategories = true;
        // A custom category maps to E_NONE_LEVEL (0) and so cannot raise m_level. {"FATAL",
        // "INFO"} takes it to 1 and then to 4.
        ELogLevel l = getLevelForCategory(c);
        if (l > m_level) m_level = l;
    }
    // The wildcard has no row in the level table, so the loop above cannot account for it.
    if (m_allCategories) m_level = E_ALL_LEVEL;
}

LogAppender::~LogAppender() = default;

bool LogAppender::componentIsEnabled(const String& component) const noexcept
{
    if (m_allComponents) return true;
    for (const String& c : m_components)
        if (c == component) return true;
    return false;
}

bool LogAppender::categoryIsEnabled(const String& category) const noexcept
{
    if (m_allCategories) return true;
    for (const String& c : m_categories)
        if (c == category) return true;
    return false;
}

bool LogAppender::componentAndCategoryAreEnabled(const String& component,
                                                 const String& category) const noexcept
{
    return componentIsEnabled(component) && categoryIsEnabled(category);
}

void LogAppender::logMessage(const LogMessage& message) const noexcept
{
    // Formatting and writing may change errno, and a caller may log between a failed call and its
    // own look at errno.
    const int savedErrno = errno;
    try
    {
        if (componentAndCategoryAreEnabled(message.component, message.category))
        {
            StringBuffer buf(message.message.length() + 64);
            m_formatter.format(message, buf);
            doProcessLogMessage(buf.releaseString(), message);
        }
    }
    catch (...)
    {
        // A log record that cannot be written is dropped.
    }
    // Reached after an exception as well, because the handler above falls through.
    errno = savedErrno;
}

LogAppenderRef LogAppender::getCurrentLogAppender()
{
    // The returned reference takes a count of its own, so the appender outlives the scope if the
    // caller still holds it then.
    if (t_threadAppender) return LogAppenderRef(t_threadAppender);
    return getDefaultLogAppender();
}

LogAppenderRef LogAppender::getDefaultLogAppender()
{
    DefaultAppender& d = defaultAppender();
    std::lock_guard<std::mutex> lock(d.mutex);
    // The copy takes its count before the lock goes; otherwise a setDefaultLogAppender on another
    // thread could drop the last count in between.
    return d.appender;
}

LogAppenderRef LogAppender::setDefaultLogAppender(const LogAppenderRef& appender)
{
    LogAppenderRef next = appender ? appender : LogAppenderRef(new NullAppender);
    DefaultAppender& d = defaultAppender();
    std::lock_guard<std::mutex> lock(d.mutex);
    // After the swap next holds the previous appender. It goes to the caller with its count, so no
    // appender is destroyed while the mutex is held.
    d.appender.swap(next);
    return next;
}

LogAppenderRef LogAppender::createLogAppender(const String& name, const StringArray& components,
                                              const StringArray& categories,
                                              const String& messageFormat, const String& type,
                                              const Map<String, String>& configItems)
{
    if (type.equalsIgnoreCase(TYPE_SYSLOG))
        return LogAppenderRef(
            new SyslogAppender(components, categories, messageFormat,
                               configItem(configItems, name, "identity", "wexcm"),
                               configItem(configItems, name, "facility", "user")));
    if (type.equalsIgnoreCase(TYPE_FILE))
    {
        String location = configItem(configItems, name, "location", "");
        if (location.empty())
            BASE_THROW(LoggerException,
                       "log." + name + ".location is not set for the file appender");
        return LogAppenderRef(new FileAppender(components, categories, location, messageFormat));
    }
    if (type.equalsIgnoreCase(TYPE_STDERR) || type.equalsIgnoreCase(TYPE_CERR))
        return LogAppenderRef(new CerrAppender(components, categories, messageFormat));
    if (type.equalsIgnoreCase(TYPE_NULL)) return LogAppenderRef(new NullAppender);
    BASE_THROW(LoggerException, "Unknown log appender type \"" + type + "\"");
}

StringArray getCategoriesForLevel(const String& level)
{
    const ELogLevel l = getLogLevelFromName(level);
    StringArray out;
    // The wildcard, unlike a list of the level categories, also lets custom categories through.
    if (l == E_ALL_LEVEL)
    {
        out.push_back(LogAppender::ALL_CATEGORIES);
        return out;
    }
    // "warning" (3) gives FATAL, ERROR and WARNING. The category test keeps out the "none" row,
    // whose level 0 passes the comparison for every name.
    for (const LevelName& n : LEVELS)
        if (*n.category && n.level <= l) out.push_back(n.category);
    return out;
}

ELogLevel getLogLevelFromName(const String& level)
{
    for (const LevelName& n : LEVELS)
        if (level.equalsIgnoreCase(n.name)) return n.level;
    BASE_THROW(LoggerException, "Unknown log level \"" + level + "\"");
}

ELogLevel getLevelForCategory(const String& category) noexcept
{
    for (const LevelName& l : LEVELS)
        if (*l.category && category == l.category) return l.level;
    return E_NONE_LEVEL;
}

const char* getCategoryForLevel(ELogLevel level) noexcept
{
    for (const LevelName& n : LEVELS)
        if (n.level == level) return n.category;
    return "";
}

// Installing and saving happen in one locked step, so no other thread's change can slip in between
// and be lost.
LogAppenderScope::LogAppenderScope(const LogAppenderRef& appender)
    : m_previous(LogAppender::setDefaultLogAppender(appender))
{
}

// Puts back the saved appender whatever the default is by now, so overlapping scopes must end in
// the reverse order of their start.
LogAppenderScope::~LogAppenderScope() { LogAppender::setDefaultLogAppender(m_previous); }

// The slot's count of the outer appender moves to m_previous without a change in number; the slot
// then gets a new count for the inner one.
ThreadLogAppenderScope::ThreadLogAppenderScope(const LogAppenderRef& appender)
    : m_previous(t_threadAppender, false)  // adopts the slot's count
{
    LogAppenderRef keep = appender ? appender : LogAppenderRef(new NullAppender);
    // The thread slot holds a counted reference of its own.
    IntrusiveReferenceAddRef(keep.getPtr());
    t_threadAppender = keep.getPtr();
}

// Must run on the thread that built the scope, since the slot is thread-local.
ThreadLogAppenderScope::~ThreadLogAppenderScope()
{
    LogAppenderRef current(t_threadAppender, false);  // adopts the slot's count
    // The slot leaves the inner appender before current drops its count, so a record logged while
    // that appender is destroyed goes elsewhere.
    t_threadAppender = m_previous.getPtr();
    if (m_previous) IntrusiveReferenceAddRef(m_previous.getPtr());
    // The slot now holds its own count of the previous appender; m_previous
    // and current release theirs when they go.
}

}  // namespace base
