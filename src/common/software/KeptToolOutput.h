// KeptToolOutput.h - the output of a package tool's run kept with the stamp
// of the database it read, so that the same run against the same database
// is answered without running the tool again.
//
//   std::string stamp;
//   if (dpkgDatabaseStamp(stamp)) {
//       if (auto kept = TOVIKNS2::keptToolOutput(stamp, argv)) { ... *kept ... }
//   }
//   ... run the tool; on a clean exit, with the stamp unchanged since before the run:
//   TOVIKNS2::keepToolOutput(stamp, argv, output);
//
// A stamp is a text that changes whenever what the tool prints from the
// database may have changed (dpkgDatabaseStamp); a caller without one runs
// the tool every time and keeps nothing. The outputs of the last
// MAX_KEPT_OUTPUTS distinct runs (argument vector and stamp) of the process
// are kept; one of another stamp for the same arguments replaces the older.
// Errors: none (allocation aside). Thread-safety: guarded by a mutex of its
// own; any thread may ask and keep.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/String.h"
#include "software/Export.h"

namespace TOVIKNS2
{
inline constexpr std::size_t MAX_KEPT_OUTPUTS = 8;

// The output kept for argv run against the database of stamp; null when none is.
SOFTWARE_API std::shared_ptr<const base::String> keptToolOutput(const std::string& stamp,
                                                                const base::StringArray& argv);
// Keeps the output of a clean run of argv against the database of stamp.
SOFTWARE_API void keepToolOutput(const std::string& stamp, const base::StringArray& argv,
                                 const std::shared_ptr<const base::String>& output);
}  // namespace TOVIKNS2
