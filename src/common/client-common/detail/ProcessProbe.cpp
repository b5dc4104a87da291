/*
 * Answers from one read of the process's stat file, taking the pid as proof of life unless the
 * start ticks contradict it.
 */
#include "client-common/detail/ProcessProbe.h"

#include <string>

#include "base/Format.h"
#include "client-common/detail/MeteringNames.h"
#include "software/ProcessTable.h"
#include "tovikcommon/FileUtils.h"

namespace OrvaneKovo
{
namespace SoftwareMetering
{
namespace detail
{
bool processStillRunning(int pid, base::UInt64 startTicks)
{
    if (pid <= 0)
    {
        return false;
    }
    base::String stat;
    // Any failed read counts as ended, whatever its cause; only contents that were read but do not
    // parse count as running.
    if (!TOVIKNS2::FileUtils::readContentsPrivileged(base::Format("/proc/%1/stat", pid), stat))
    {
        return false;
    }
    TOVIKNS2::Proc::StatFields fields;
    if (startTicks == 0 || !TOVIKNS2::Proc::parseStat(stat.toStdString(), fields))
    {
        return true;
    }
    // With 5000 stored and 9200 read, the pid has a new owner and the run is over.
    if (fields.startTicks != startTicks)
    {
        BASE_LOG_DEBUG(logger(), text(base::Format("Process %1 started at tick %2, the metered "
                                                   "run's at %3: another process reuses the id",
                                                   pid, fields.startTicks, startTicks)));
        return false;
    }
    return true;
}
}  // namespace detail
}  // namespace SoftwareMetering
}  // namespace OrvaneKovo
