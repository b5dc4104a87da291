#include "tovikcommon/detail/Log.h"

#include "base/LogAppender.h"
#include "base/Logger.h"

namespace TOVIKNS2
{
namespace detail
{
namespace
{
const base::Logger& logger()
{
    static const base::Logger* l = new base::Logger("tovik.common");  // never destroyed
    return *l;
}
}  // namespace

void log(int level, const std::string& text) noexcept
{
    const base::ELogLevel l = static_cast<base::ELogLevel>(level);
    const int saved = errno;
    try
    {
        if (logger().isEnabledFor(l))
        {
            logger().logMessage(base::getCategoryForLevel(l), base::String(text));
        }
    }
    catch (...)
    {
    }
    errno = saved;
}
}  // namespace detail
}  // namespace TOVIKNS2
