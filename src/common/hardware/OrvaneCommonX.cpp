// The X readers' entry points for the video controllers and the log places
// (OrvaneCommonX.h); the parsers are in detail/ (XScreens.h and what it uses),
// the input devices in XInputDevices.cpp.
#include "hardware/OrvaneCommonX.h"

#include <memory>

#include "base/Format.h"
#include "base/Logger.h"
#include "hardware/detail/XLogChoice.h"
#include "hardware/detail/XLogText.h"
#include "hardware/detail/XScreens.h"

namespace TOVIKNS2
{
using base::Array;
using base::Format;
using base::String;
using base::StringArray;
using XDetail::analyseLog;
using XDetail::chosenLog;
using XDetail::ChosenLog;
using XDetail::LogCandidate;
using XDetail::logCandidates;
using XDetail::readLog;

bool find_x11_controllers(const String& logPath, Array<video_properties>& controllers,
                          bool allProperties)
{
    StringArray lines;
    if (!readLog(logPath, 0, lines))
    {
        return false;
    }
    analyseLog(logPath, lines, controllers, allProperties);
    return true;
}

StringArray x11_log_candidates()
{
    StringArray logs;
    for (const LogCandidate& c : logCandidates()) logs.push_back(c.path);
    return logs;
}

Array<video_properties> find_x11_controllers(bool allProperties, const String& logPath)
{
    X_VIDEO_DEBUG(" find_x11_controllers() called");
    Array<video_properties> controllers;
    if (logPath.empty() || !find_x11_controllers(logPath, controllers, allProperties))
    {
        const std::shared_ptr<const ChosenLog> log = chosenLog();
        if (!log->path.empty()) analyseLog(log->path, log->lines, controllers, allProperties);
    }
    X_VIDEO_DEBUG(Format(" find_x11_controllers() found %1 controllers", controllers.size()));
    return controllers;
}

}  // namespace TOVIKNS2
