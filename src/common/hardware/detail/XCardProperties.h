// XCardProperties.h - the card properties an X server log gives.
//
// Provides readCardProperties: resolution, depth and video mode, video
// memory, driver module and version, and dots per inch of a card, from the
// log lines that carry the card tag and from the whole log. Used by the
// screen reader (XScreens.cpp) only.
// Thread-safety: pure over its arguments; logs at debug levels.
#pragma once

#include "base/String.h"
#include "hardware/OrvaneCommonX.h"

namespace TOVIKNS2::XDetail
{

// The properties of the card whose lines carry cardTag, into record.
void readCardProperties(const base::StringArray& lines, const base::String& cardTag,
                        video_properties& record);

}  // namespace TOVIKNS2::XDetail
