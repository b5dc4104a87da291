// XMonitor.h - the monitor an X server log describes.
//
// Provides readMonitor: the manufacturer and model codes of a screen's
// monitor from its DDC/EDID block in the log (the block of screen
// screenIndex where the log has several screens). Used by the screen reader
// (XScreens.cpp) only.
// Thread-safety: pure over its arguments; logs at debug levels.
#pragma once

#include <cstddef>

#include "base/String.h"
#include "hardware/OrvaneCommonX.h"

namespace TOVIKNS2::XDetail
{

// The monitor of screen screenIndex, into record.
void readMonitor(const base::StringArray& lines, std::size_t screenIndex, bool multipleScreens,
                 video_properties& record);

}  // namespace TOVIKNS2::XDetail
