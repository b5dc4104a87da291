// text_log_helper.h - captures the log records of the calling thread for a
// test's lifetime.
#pragma once

#include "base/IntrusiveReference.h"
#include "base/LogAppender.h"
#include "base/String.h"
#include "base/TestLogAppender.h"

namespace test
{
class CapturedLog
{
public:
    static constexpr base::ELogLevel ERROR = base::E_ERROR_LEVEL;
    static constexpr base::ELogLevel DEBUG = base::E_DEBUG_LEVEL;
    static constexpr base::ELogLevel DEBUG2 = base::E_DEBUG2_LEVEL;
    static constexpr base::ELogLevel DEBUG3 = base::E_DEBUG3_LEVEL;

    CapturedLog() : m_appender(new base::TestLogAppender), m_scope(base::LogAppenderRef(m_appender))
    {
    }

    // The messages of the component that start with prefix, in order.
    base::StringArray messages(const base::String& component, const base::String& prefix) const
    {
        base::StringArray out;
        for (const auto& record : m_appender->records())
        {
            if (record.component == component && record.message.startsWith(prefix))
            {
                out.push_back(record.message);
            }
        }
        return out;
    }

    // The level of the first such message; E_NONE_LEVEL when there is none.
    base::ELogLevel level(const base::String& component, const base::String& prefix) const
    {
        for (const auto& record : m_appender->records())
        {
            if (record.component == component && record.message.startsWith(prefix))
            {
                return record.level;
            }
        }
        return base::E_NONE_LEVEL;
    }

private:
    base::IntrusiveReference<base::TestLogAppender> m_appender;
    base::ThreadLogAppenderScope m_scope;
};
}  // namespace test
