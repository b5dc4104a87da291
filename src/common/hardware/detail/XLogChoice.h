// XLogChoice.h - where the X server log is, and the one a detection pass reads.
//
// Provides the places an X server log may be (logCandidates: the fixed
// places, then root's and each home's rootless log, each with the owner it
// may have besides root), readLog (a log read as a file of a place users
// control, at most MAX_X_LOG_BYTES) and chosenLog (the first readable
// candidate, looked for once per detection pass). Used by the X readers
// (OrvaneCommonX.cpp, XInputDevices.cpp). Every read of a log, of the
// homes' folder and of a home goes through TOVIKNS2::boundedCall under its
// folder's name: a folder on a file system that does not answer throws
// base::FileSystemException naming it within the bound of one read, and at
// once while it has not answered.
// Thread-safety: chosenLog may be called from any thread; the pass cache
// (software/PassCache.h) guards the choice. The others are pure.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "base/String.h"

namespace TOVIKNS2::XDetail
{

// The most of an X server log that is read: a log of a server at its most
// verbose is a few hundred kilobytes; a larger file is not let near the
// object manager's memory (a sparse file of any size costs nothing to make).
constexpr std::size_t MAX_X_LOG_BYTES = std::size_t(4) << 20;

// A place where the X server's log may be, and who besides root may own it.
struct LogCandidate
{
    base::String path;
    uid_t owner;
};

// The fixed places (root's), then root's and each home's rootless log,
// owned by root or by that home's owner.
std::vector<LogCandidate> logCandidates();

// readLog: the lines of an X server log, read as a file of a place users
// control (FileUtils::readUserFileUnprivileged), at most MAX_X_LOG_BYTES.
bool readLog(const base::String& path, uid_t owner, base::StringArray& lines);

// The log the pass reads: the first readable candidate, looked for once per
// detection pass and shared by the video controllers, the monitors, the
// pointing devices and the keyboards. An empty path: no log is readable.
struct ChosenLog
{
    base::String path;
    base::StringArray lines;
};

std::shared_ptr<const ChosenLog> chosenLog();

}  // namespace TOVIKNS2::XDetail
