// FolderListing.h - a folder's entries as the plug-in lists them, and the
// full path of one of them: what the bounded reader (BoundedReader.h) hands
// the file search, the file collection and the package cache. The file
// search's header (filesearch/FileSearch.h) passes both on to its users.
//
//   const base::String full = joinPath("/var/log/", entry.name);   // "/var/log/<name>"
//
// Thread-safety: a type and a pure function. Errors: joinPath throws nothing
// but std::bad_alloc.
#pragma once

#include <string_view>

#include "base/String.h"
#include "tovikcommon/FileOperations.h"

namespace OrvaneKovo
{
// A folder's entries as the walk listed them (no "." and ".."), their names
// in the listing's own storage.
using FolderListing = TOVIKNS2::FileOperations::DirectoryListing;

// joinPath: dir + "/" + name with every run of "/" collapsed (an empty name
// keeps the trailing "/"): the full path of the records.
base::String joinPath(const base::String& dir, std::string_view name);
// joinPathInto: the same into out, in the storage out holds when it is large
// enough (a path written over another without an allocation).
void joinPathInto(base::String& out, const base::String& dir, std::string_view name);
}  // namespace OrvaneKovo
