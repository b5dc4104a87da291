// OrvaneSoftwareInventoryFilter.h - the filter of one software inventory
// rule: regular files and folders count as found (links, devices, pipes and
// sockets do not), and a folder that holds the skip file (any letter case),
// or cannot be listed, is not searched. An empty skip name searches every
// folder without listing it.
//
//   auto filter = std::make_shared<SoftwareInventoryFilter>("skpswi.dat");
//   FileMatchRule rule(id, "*.exe", 0, "/opt", FileMatchRule::E_SEARCH_SUBDIRS,
//                      FileMatchRule::E_FILE_OR_DIRECTORY, filter);
//
// Errors: none of its own. Thread-safety: immutable after construction.
// The debug level is read when the filter is made.
// Logging: "wex.inventory.filecollectfilter".
#pragma once

#include "filesearch/FileSearch.h"

namespace OrvaneKovo
{
// The skip file name of a rule without SkipScan.
inline constexpr const char* DEFAULT_SOFTWARE_INVENTORY_SKIP_FILE = "skpswi.dat";

class SoftwareInventoryFilter : public FileFilter
{
public:
    explicit SoftwareInventoryFilter(const base::String& skipFileName);
    MatchedInfo doesItPass(FileDetails& file) const override;
    MatchedInfo doesDirPass(const FileDetails& dir) const override;

private:
    base::String m_skipFileName;
    // Whether each file's verdict is logged: read once, when the filter is
    // made for a search (the walk reads its own debug level so too).
    bool m_debug;
};
}  // namespace OrvaneKovo
