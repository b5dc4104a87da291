// FileCollectionLog.h - the log lines and the error of the file collection
// action (KovoSMSInterface::doFileCollection, FileCollection.cpp), which its
// steps share.
//
//   debug(logger, "Starting");   // "FileCollection: Starting"
//   BASE_THROW(FCException, "Invalid trigger message");
//
// Used only by the sources of the action (FileCollection.cpp and the steps
// beside this header); it is not part of the provider's interface.
// Errors: FCException for a trigger that is not a file collection message,
// a work folder that cannot be made and a rule that cannot be read.
// Thread-safety: no state. Logging: "wex.filecollection", prefix
// "FileCollection: ".
#pragma once

#include "base/Exception.h"
#include "base/Logger.h"
#include "base/String.h"

namespace OrvaneKovo::filecollection::detail
{
BASE_DECLARE_EXCEPTION(FC);

inline constexpr const char* CATEGORY = "wex.filecollection";
inline constexpr const char* PREFIX = "FileCollection: ";

// A line with the prefix, at debug and at error level.
void debug(const base::Logger& logger, const base::String& text);
void error(const base::Logger& logger, const base::String& text);
}  // namespace OrvaneKovo::filecollection::detail
