// ScopeLogger.h - ScopeLogger, entry and exit records of a scope.
//
//   base::ScopeLogger scope(logger, base::Format("getMPParameters() called, timeout=%<1:1.3> ", t),
//                           "getMPParameters() done: ", &exitDetail);   // exitDetail:
//                           DelayedFormat
//
// The entry record is logged when the ScopeLogger is built, the exit record
// when it is destroyed (also when the scope is left by an exception): the
// exit text followed by the DelayedFormat's text, built at that moment, when
// one is given. Both records are at the given level (default debug); the exit
// text is only put together when that level is enabled (the entry text is
// the caller's argument, built before the call). errno is left unchanged;
// nothing throws.
// The logger and the DelayedFormat must outlive the ScopeLogger.
// Thread-safety: a ScopeLogger belongs to the thread that built it.
#pragma once

#include "base/DelayedFormat.h"
#include "base/Export.h"
#include "base/LogMessage.h"
#include "base/Logger.h"
#include "base/String.h"

namespace base
{
class BASE_API ScopeLogger
{
public:
    ScopeLogger(const Logger& logger, const String& entryMessage, const String& exitMessage,
                const DelayedFormat* exitDetail = nullptr, ELogLevel level = E_DEBUG_LEVEL,
                const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                const char* function = __builtin_FUNCTION());
    ~ScopeLogger();
    ScopeLogger(const ScopeLogger&) = delete;
    ScopeLogger& operator=(const ScopeLogger&) = delete;

private:
    const Logger& m_logger;
    String m_exitMessage;
    const DelayedFormat* m_exitDetail;
    ELogLevel m_level;
    const char* m_file;
    int m_line;
    const char* m_function;
};

}  // namespace base
