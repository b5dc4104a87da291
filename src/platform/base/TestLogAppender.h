// TestLogAppender.h - TestLogAppender, an appender that keeps the records it
// receives, for tests of any library.
//
//   base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
//   base::LogAppenderScope scope(log);          // or ThreadLogAppenderScope
//   codeUnderTest();
//   EXPECT_TRUE(log->hasMessage("Failed to read", base::E_ERROR_LEVEL));
//
// By default it accepts every component and category (level E_ALL_LEVEL, so
// every message is built). Thread-safety: records are guarded by a mutex.
#pragma once

#include <mutex>
#include <vector>

#include "base/LogAppender.h"

namespace base
{
class BASE_API TestLogAppender : public LogAppender
{
public:
    struct Record
    {
        String component;
        String category;
        ELogLevel level;   // E_NONE_LEVEL for a custom category
        String message;    // the text given to the logger
        String formatted;  // the text after the pattern
        String file;
        int line;
        String function;
    };

    explicit TestLogAppender(const StringArray& categories = StringArray{ALL_CATEGORIES},
                             const String& pattern = "%p %c - %m");
    ~TestLogAppender() override;

    std::vector<Record> records() const;
    StringArray messages() const;
    void clear();
    // True when a record contains text in its message (and has the level,
    // unless level is E_ALL_LEVEL).
    [[nodiscard]] bool hasMessage(const String& text, ELogLevel level = E_ALL_LEVEL) const;
    std::size_t countAtLevel(ELogLevel level) const;

protected:
    void doProcessLogMessage(const String& formattedMessage,
                             const LogMessage& message) const override;

private:
    mutable std::mutex m_mutex;
    mutable std::vector<Record> m_records;  // guarded by m_mutex
};

}  // namespace base
