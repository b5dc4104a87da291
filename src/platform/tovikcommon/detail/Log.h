// Log.h - the library's log lines, under the category "tovik.common".
// The text is built by the caller; lines above the logger's level are
// dropped. Never throws; errno is left unchanged.
#pragma once

#include <cerrno>
#include <string>

#include "base/LogMessage.h"

namespace TOVIKNS2
{
namespace detail
{
void log(int level, const std::string& text) noexcept;
}  // namespace detail
}  // namespace TOVIKNS2
