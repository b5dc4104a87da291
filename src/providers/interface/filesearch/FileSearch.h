// FileSearch.h - the file search that file collection and software inventory
// share: the filter interface (FileFilter.h), the record of one file or
// directory (FileDetails.h), the search rule (FileMatchRule.h), each in a
// header of its own that this one includes, and findMatchingFiles, which
// walks the local file systems from the rules' search roots.
//
//   FileFilterRef filter = std::make_shared<FileCollectFilter>(...);
//   FileMatchRules rules{FileMatchRule("r1", "*.log", 0, "/var/log",
//   FileMatchRule::E_SEARCH_SUBDIRS,
//                                      FileMatchRule::E_FILE, filter)};
//   FileDetailsArray matched, rejected, unchanged;
//   FileMatchRules searched;
//   findMatchingFiles(rules, matched, rejected, unchanged, searched);
//
// Paths are the machine's (placed below base::fixedPath's host root when
// they are read); every read goes through the privileged calls of the common
// library, so the walk also sees what the plug-in's user could not read, and
// through the bounded reader (detail/BoundedReader.h): a folder, a status or
// an open that its file system does not answer within the configured limit
// is given up (logged, error) and not asked again until it answers; a start
// point whose way from "/" is not read in time is not searched.
// Paths are compared component by component: a rule rooted at /data/ab
// covers /data/ab and what lies below it, never /data/abc.
// The walk keeps the folders of its current path by device and inode and
// never enters one of them again (a link cycle, also between siblings), and
// it goes at most MAX_SEARCH_DEPTH levels below a start point; both end the
// branch with a log line. A link to a folder is followed only for the rules
// that would not walk its target anyway: a rule that searches below its
// root, which holds both the link and its target, finds the target's files
// under the target's own path (each folder walked once, each file under one
// path); when it has not reached the target once the search is done (a skip
// file above it, a mount not entered), the link is walked for it then.
// Errors: the rule's constructor throws TOVIKNS2::WildcardException for a
// pattern or option it cannot match; the record's constructor throws
// base::FileSystemException when the status cannot be read.
// findMatchingFiles logs unreadable folders and entries and goes on, and
// passes on what a filter throws otherwise. A stop request of the calling
// thread (base::ThreadImpl::testCancel) ends the walk between two entries
// with base::ThreadCancelledException.
// Thread-safety: a search, its rules, filters and records belong to one
// thread; different searches are independent.
// Logging: "wex.filelocator" ("findMatchingFiles: ", "peruseDirectory: "),
// "wex.hardware.filematch" (the rule), "wex.inventory.filedetails" and
// "wex.filecollection" (the record and its temporary copy); the walk reads
// its levels and the rule log's debug level once per search.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include "base/Array.h"
#include "base/FileSystem.h"
#include "base/String.h"
#include "base/Types.h"
#include "detail/FolderListing.h"
#include "filesearch/FileDetails.h"
#include "filesearch/FileFilter.h"
#include "filesearch/FileMatchRule.h"
#include "text/RegularExpression.h"
#include "text/Wildcard.h"
#include "tovikcommon/FileOperations.h"

namespace base
{
class Logger;
}

namespace OrvaneKovo
{
class FoundFiles;

// findMatchingFiles: searches from the rules' roots and the local mounts
// below them; appends what the rules matched, what their filters rejected
// and found unchanged (each full path once per list), and one copy of each
// rule per start point it was searched from, with its outcome. Each folder
// is searched once (a root below a non-local mount is one start point, not
// two) and listed once: the rules' folder checks read the walk's listing.
// A file that several rules take is one record naming every one of them.
// A rule that aborts takes its matches back: records left without a
// matching rule leave the matched list and their temporary copies are
// removed at once.
void findMatchingFiles(const FileMatchRules& rules, FileDetailsArray& matched,
                       FileDetailsArray& rejected, FileDetailsArray& unchanged,
                       FileMatchRules& searchedRules);

// The same into a packed list (FoundFiles.h), for a search that keeps what
// it finds to the end: the matched records are the ones the form above
// gives, in the same order, with the same rules.
void findMatchingFiles(const FileMatchRules& rules, FoundFiles& matched, FileDetailsArray& rejected,
                       FileDetailsArray& unchanged, FileMatchRules& searchedRules);

}  // namespace OrvaneKovo
