// MultiAppender.h - MultiAppender, one appender that forwards each record to
// several others (for example syslog plus standard error in debug mode).
//
// It accepts the components and categories that any inner appender accepts
// (so a Logger on it builds a message only when some inner appender wants
// it); each inner appender then applies its own components, categories and
// pattern. Null entries are ignored.
// Thread-safety: as every appender (LogAppender.h); the inner appenders are
// fixed when it is built.
#pragma once

#include "base/Array.h"
#include "base/LogAppender.h"

namespace base
{
class BASE_API MultiAppender : public LogAppender
{
public:
    explicit MultiAppender(const Array<LogAppenderRef>& appenders);
    ~MultiAppender() override;
    // The first inner appender's answer that is not empty.
    String unreachable() const override;

protected:
    void doProcessLogMessage(const String& formattedMessage,
                             const LogMessage& message) const override;

private:
    Array<LogAppenderRef> m_appenders;
};

}  // namespace base
