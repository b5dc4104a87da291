#include "base/MultiAppender.h"

#include "base/detail/LogAppenderHelpers.h"

namespace base
{
MultiAppender::MultiAppender(const Array<LogAppenderRef>& appenders)
    : LogAppender(detail::oneItem(ALL_COMPONENTS), detail::oneItem(ALL_CATEGORIES), "%m"), m_appenders(appenders)
{
}
MultiAppender::~MultiAppender() = default;
void MultiAppender::doProcessLogMessage(const String&, const LogMessage& message) const
{
	for (const LogAppenderRef& a : m_appenders)
		if (a)
			a->logMessage(message);
}

} // namespace base
