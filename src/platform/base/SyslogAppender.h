// SyslogAppender.h - SyslogAppender, an appender writing to syslog(3).
//
// Priorities: FATAL -> LOG_CRIT, ERROR -> LOG_ERR, INFO -> LOG_INFO, the
// debug levels -> LOG_DEBUG, a custom category -> LOG_INFO. The identity and
// facility are given to openlog(3), which is process-wide: the last
// SyslogAppender built decides them. Facility names: "user", "daemon",
// "auth", "authpriv", "local0".."local7"; another name throws
// LoggerException. The text is passed as "%s" data, never as a format.
// Thread-safety: as every appender (LogAppender.h); one lock guards the
// openlog state of the process.
#pragma once

#include "base/LogAppender.h"

namespace base
{
class BASE_API SyslogAppender : public LogAppender
{
public:
    SyslogAppender(const StringArray& components, const StringArray& categories,
                   const String& pattern, const String& identity, const String& facility);
    ~SyslogAppender() override;
    // Connects to the system log's socket (/dev/log) to see that a record
    // can reach it; syslog(3) itself drops records silently.
    String unreachable() const override;

protected:
    void doProcessLogMessage(const String& formattedMessage,
                             const LogMessage& message) const override;
};

}  // namespace base
