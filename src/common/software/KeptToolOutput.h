// KeptToolOutput.h - what a package locator read from its database kept
// with the stamp of that database, so that the same question asked again of
// the same database is answered without reading it again: the output of a
// tool's run, and the owners of paths read from the database's own files.
//
//   std::string stamp;
//   if (dpkgDatabaseStamp(stamp)) {
//       if (auto kept = TOVIKNS2::keptToolOutput(stamp, argv)) { ... *kept ... }
//   }
//   ... run the tool; on a clean exit, with the stamp unchanged since before the run:
//   TOVIKNS2::keepToolOutput(stamp, argv, output);
//
//   std::vector<TOVIKNS2::KeptOwner> answers;
//   if (!TOVIKNS2::keptOwners(stamp, paths, answers)) {
//       ... read the answers of every path; with the stamp unchanged since before:
//       TOVIKNS2::keepOwners(stamp, paths, answers);
//   }
//
// A stamp is a text that changes whenever what is kept with it may have
// changed (dpkgDatabaseStamp for the record query's output; the owners'
// stamp of DPKGPackageLocator.h also covers the file lists and diversions);
// a caller without one reads every time and keeps nothing.
//
// Tool outputs: those of the last MAX_KEPT_OUTPUTS distinct runs (argument
// vector and stamp) of the process are kept; one of another stamp for the
// same arguments replaces the older.
//
// Owners: one stamp's answers, path by path (whether the path's owner is
// known without the tool, and then its owner, "" for none). The answers kept
// for a stamp grow by those kept later for it; answers for another stamp
// replace them (their memory given back). At most MAX_KEPT_OWNER_PATHS paths
// and MAX_KEPT_OWNER_BYTES bytes (a path's and its owner's text and
// KEPT_OWNER_ENTRY_BYTES for its entry) are kept: past that only the newest
// call's answers are, or none when they alone are past it.
//
// Errors: none (allocation aside). Thread-safety: each store is guarded by
// a mutex of its own; any thread may ask and keep.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/String.h"
#include "software/Export.h"

namespace TOVIKNS2
{
inline constexpr std::size_t MAX_KEPT_OUTPUTS = 8;
inline constexpr std::size_t MAX_KEPT_OWNER_PATHS = 50000;
inline constexpr std::size_t MAX_KEPT_OWNER_BYTES = std::size_t{8} << 20;
inline constexpr std::size_t KEPT_OWNER_ENTRY_BYTES = 96;

// The output kept for argv run against the database of stamp; null when none is.
SOFTWARE_API std::shared_ptr<const base::String> keptToolOutput(const std::string& stamp,
                                                                const base::StringArray& argv);
// Keeps the output of a clean run of argv against the database of stamp.
SOFTWARE_API void keepToolOutput(const std::string& stamp, const base::StringArray& argv,
                                 const std::shared_ptr<const base::String>& output);

struct KeptOwner
{
    bool known = false;  // the owner below is the tool's answer
    std::string owner;   // the owning package; "" for none
};

// The kept answers of every path against the database of stamp, answers[i]
// for paths[i]; false, and answers untouched, when one of them is not kept.
[[nodiscard]] SOFTWARE_API bool keptOwners(const std::string& stamp, const base::StringArray& paths,
                                           std::vector<KeptOwner>& answers);
// Keeps answers[i] for paths[i], read against the database of stamp (a path
// given twice keeps its known answer).
SOFTWARE_API void keepOwners(const std::string& stamp, const base::StringArray& paths,
                             const std::vector<KeptOwner>& answers);
}  // namespace TOVIKNS2
