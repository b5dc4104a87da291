// XChipset.h - the chipset an X server log names for a screen.
//
// Provides findChipset: the chipset text the driver printed for a screen,
// found by a table of the drivers' line shapes and reduced to its name.
// Used by the screen reader (XScreens.cpp) only.
// Thread-safety: pure over its arguments; logs at debug levels.
#pragma once

#include <cstddef>

#include "base/String.h"

namespace TOVIKNS2::XDetail
{

// The chipset text of screen screenIndex: the first row of the table whose
// line reduces to a non-empty text; empty when none does.
base::String findChipset(const base::StringArray& lines, const base::String& screenTag,
                         std::size_t screenIndex, bool multipleScreens);

}  // namespace TOVIKNS2::XDetail
