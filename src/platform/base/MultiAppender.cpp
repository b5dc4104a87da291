/*
 * Fans each record out to several appenders. The constructor gives the base class the union of
 * their component and category lists, and doProcessLogMessage then passes the original record on,
 * so each inner appender can filter and format it itself.
 */
#include "base/MultiAppender.h"

#include "base/SortedVectorSet.h"

namespace base
{
namespace
{
// Everything that one of the appenders lists (ALL when one of them has ALL).
StringArray unionOf(const Array<LogAppenderRef>& appenders, bool components)
{
    SortedVectorSet<String> items;
    for (const LogAppenderRef& a : appenders)
    {
        if (!a) continue;
        for (const String& item : components ? a->getComponents() : a->getCategories())
        {
            // ALL makes other entries redundant, so it is returned alone: lists {"a"} and {ALL}
            // give {ALL}.
            if (item == (components ? LogAppender::ALL_COMPONENTS : LogAppender::ALL_CATEGORIES))
                return StringArray{item};
            items.insert(item);
        }
    }
    return StringArray(items.begin(), items.end());
}
}  // namespace

MultiAppender::MultiAppender(const Array<LogAppenderRef>& appenders)
    : LogAppender(unionOf(appenders, true), unionOf(appenders, false), "%m"), m_appenders(appenders)
{
}
MultiAppender::~MultiAppender() = default;
String MultiAppender::unreachable() const
{
    for (const LogAppenderRef& a : m_appenders)
        if (a && !a->unreachable().empty()) return a->unreachable();
    return String();
}

// The text formatted with this appender's own "%m" is ignored.
void MultiAppender::doProcessLogMessage(const String&, const LogMessage& message) const
{
    for (const LogAppenderRef& a : m_appenders)
        if (a) a->logMessage(message);
}

}  // namespace base
