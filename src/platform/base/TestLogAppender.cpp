/*
 * Keeps log records in memory so that tests can query them. The logging side builds a Record from
 * each message and appends it under the mutex; the query methods take the same mutex and return
 * copies, counts or a yes or no, so no reference to the stored records escapes.
 */
#include "base/TestLogAppender.h"

#include <utility>

#include "base/detail/LogAppenderHelpers.h"

namespace base
{
TestLogAppender::TestLogAppender(const StringArray& categories, const String& pattern)
    : LogAppender(detail::oneItem(ALL_COMPONENTS), categories, pattern)
{
}
TestLogAppender::~TestLogAppender() = default;

void TestLogAppender::doProcessLogMessage(const String& formattedMessage, const LogMessage& m) const
{
    // Built before locking, so the string copies do not lengthen the time the mutex is held.
    Record r{m.component, m.category,          getLevelForCategory(m.category),
             m.message,   formattedMessage,    String(m.filename),
             m.fileline,  String(m.methodname)};
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.push_back(std::move(r));
}

std::vector<TestLogAppender::Record> TestLogAppender::records() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
}

StringArray TestLogAppender::messages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    StringArray out;
    for (const Record& r : m_records) out.push_back(r.message);
    return out;
}

void TestLogAppender::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.clear();
}

bool TestLogAppender::hasMessage(const String& text, ELogLevel level) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Searches the raw message, not the patterned text, and the match is a substring.
    for (const Record& r : m_records)
        if ((level == E_ALL_LEVEL || r.level == level) && r.message.indexOf(text) != String::npos)
            return true;
    return false;
}

std::size_t TestLogAppender::countAtLevel(ELogLevel level) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t n = 0;
    // Levels are compared exactly: E_ALL_LEVEL is no wildcard here, unlike in hasMessage().
    for (const Record& r : m_records)
        if (r.level == level) ++n;
    return n;
}

}  // namespace base
