// XLogText.h - what the X readers share to read the X server's log.
//
// Provides the X readers' logger ("tovik.common.X") with the debug macros
// that build their message only when the level is enabled, the regular
// expression options and helpers the parsers match log lines with
// (matchIn), and LineNumbers. Used by the X readers' files
// (OrvaneCommonX.cpp, XInputDevices.cpp, detail/X*.cpp) only.
// Thread-safety: the logger is made once (a function-local static); the
// helpers are pure.
#pragma once

#include "base/Array.h"
#include "base/Logger.h"
#include "base/String.h"
#include "base/Types.h"
#include "text/RegularExpression.h"

namespace TOVIKNS2::XDetail
{

using LineNumbers = base::Array<base::UInt64>;

const base::Logger& xLogger();

// The message is built only when its level is enabled.
#define X_VIDEO_DEBUG(MESSAGE) \
    BASE_LOG_DEBUG(::TOVIKNS2::XDetail::xLogger(), String("x11_video_properties: ") + (MESSAGE))
#define X_VIDEO_DEBUG3(MESSAGE) \
    BASE_LOG_DEBUG3(::TOVIKNS2::XDetail::xLogger(), String("x11_video_properties: ") + (MESSAGE))
#define X_MOUSE_DEBUG(MESSAGE) \
    BASE_LOG_DEBUG(::TOVIKNS2::XDetail::xLogger(), String("X11PointingDevice: ") + (MESSAGE))
#define X_KEYBOARD_DEBUG(MESSAGE) \
    BASE_LOG_DEBUG(::TOVIKNS2::XDetail::xLogger(), String("X11Keyboard: ") + (MESSAGE))

constexpr const char* NUMBER_EXPRESSION = "[0-9]+";
constexpr RegularExpression::CompilationOptions CASE_SENSITIVE = RegularExpression::E_EXTENDED;
constexpr RegularExpression::CompilationOptions CASE_INSENSITIVE =
    RegularExpression::E_CASE_INSENSITIVE;

// The first text pattern matches in text; empty when none.
inline base::String matchIn(const base::String& pattern, const base::String& text,
                            RegularExpression::CompilationOptions options = CASE_SENSITIVE)
{
    return RegularExpression(pattern, options).matching_substring(text);
}

}  // namespace TOVIKNS2::XDetail
