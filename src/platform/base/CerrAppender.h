// CerrAppender.h - CerrAppender, an appender writing to standard error.
//
// Each record is one line (the formatted text and "\n") written with one
// write on the standard error stream under a lock, so lines of different
// threads do not mix.
//   base::LogAppenderRef a(new base::CerrAppender({base::LogAppender::ALL_COMPONENTS},
//       base::getCategoriesForLevel("debug"), "%d [%t] %-5p %c - %m"));
#pragma once

#include "base/LogAppender.h"

namespace base
{
class BASE_API CerrAppender : public LogAppender
{
public:
    CerrAppender(const StringArray& components, const StringArray& categories,
                 const String& pattern);
    ~CerrAppender() override;

protected:
    void doProcessLogMessage(const String& formattedMessage,
                             const LogMessage& message) const override;
};

}  // namespace base
