// NullAppender.h - NullAppender, an appender that discards every record.
//
// Its level is E_NONE_LEVEL, so a Logger on it builds no message text at all.
//   base::ThreadLogAppenderScope quiet(new base::NullAppender);
#pragma once

#include "base/LogAppender.h"

namespace base
{
class BASE_API NullAppender : public LogAppender
{
public:
    NullAppender();
    ~NullAppender() override;

protected:
    void doProcessLogMessage(const String& formattedMessage,
                             const LogMessage& message) const override;
};

}  // namespace base
