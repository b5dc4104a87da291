// XScreens.h - the video controllers of an X server log, one per screen.
//
// Provides analyseLog: a video_properties record for each "-->Screen" line
// whose Device section the log names (device ids, driver and card tag,
// chipset, and with allProperties the card properties and the monitor).
// Used by find_x11_controllers (OrvaneCommonX.cpp) only.
// Thread-safety: pure over its arguments; logs at debug levels.
#pragma once

#include "base/Array.h"
#include "base/String.h"
#include "hardware/OrvaneCommonX.h"

namespace TOVIKNS2::XDetail
{

// The controllers of the log read from logPath (its lines), appended to
// controllers.
void analyseLog(const base::String& logPath, const base::StringArray& lines,
                base::Array<video_properties>& controllers, bool allProperties);

}  // namespace TOVIKNS2::XDetail
