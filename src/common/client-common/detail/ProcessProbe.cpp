#include "client-common/detail/ProcessProbe.h"

#include <unistd.h>

#include <sstream>
#include <string>

#include "base/AsciiText.h"
#include "base/Format.h"
#include "client-common/detail/MeteringNames.h"
#include "tovikcommon/FileUtils.h"

namespace OrvaneKovo
{
namespace SoftwareMetering
{
namespace detail
{
namespace
{
bool readFile(const base::String& path, std::string& out)
{
    base::String text;
    if (!TOVIKNS2::FileUtils::readContentsPrivileged(path, text))
    {
        return false;
    }
    out = text.toStdString();
    return true;
}

// Seconds since the epoch at boot ("btime" of /proc/stat); -1 when unknown.
long long bootTime()
{
    std::string stat;
    if (!readFile("/proc/stat", stat))
    {
        return -1;
    }
    std::istringstream in(stat);
    std::string line;
    while (std::getline(in, line))
    {
        if (line.rfind("btime ", 0) == 0)
        {
            base::Int128 n = 0;
            return base::parseInteger(base::trimView(std::string_view(line).substr(6)), 0,
                                      0x7fffffffffffffff, n)
                       ? static_cast<long long>(n)
                       : -1;
        }
    }
    return -1;
}

// Field 22 of a /proc/<pid>/stat text (start time in clock ticks after boot);
// -1 when the text is not such a line. The command name (field 2) may hold
// blanks and parentheses, so fields are counted after its last ')'.
long long startTicks(const std::string& stat)
{
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
    {
        return -1;
    }
    std::istringstream in(stat.substr(close + 1));
    std::string field;
    for (int n = 3; in >> field; ++n)
    {
        if (n == 22)
        {
            base::Int128 ticks = 0;
            return base::parseInteger(field, 0, 0x7fffffffffffffff, ticks)
                       ? static_cast<long long>(ticks)
                       : -1;
        }
    }
    return -1;
}
}  // namespace

bool processStillRunning(int pid, const base::DateTime& runStart)
{
    if (pid <= 0)
    {
        return false;
    }
    std::string stat;
    if (!readFile(base::Format("/proc/%1/stat", pid), stat))
    {
        return false;
    }
    if (runStart.isSpecial())
    {
        return true;
    }
    const long long ticks = startTicks(stat);
    const long long boot = bootTime();
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (ticks < 0 || boot < 0 || hz <= 0)
    {
        return true;
    }
    const long long started = boot + ticks / hz;
    if (started > static_cast<long long>(runStart.get()) + 2)
    {
        BASE_LOG_DEBUG(logger(), text(base::Format("Process %1 started after the metered run "
                                                   "(%2): another process reuses the id",
                                                   pid, runStart)));
        return false;
    }
    return true;
}
}  // namespace detail
}  // namespace SoftwareMetering
}  // namespace OrvaneKovo
