// DPKGPackageLocator.h - the locator of Debian packages: installed packages,
// a package by name, the packages that claim a file and a package's files,
// from the output of "/usr/bin/dpkg-query", run unprivileged.
//
//   TOVIKNS2::DPKGPackageLocator dpkg;
//   TOVIKNS2::PackageInfoArray all = dpkg.locatePackages();   // every status
//
// The constructor only checks that the query program exists; without it
// nothing is run and every operation is empty or false. Every package is
// listed whatever its status, which travels as the extra property "Status".
//
// Owners of a file: "dpkg-query -S" prints "pkg[:arch][, pkg2...]: path"
// lines. Every owner of a line is asked for separately (its ":arch" taken
// away); empty lines and the diversion lines are no owners. The path is
// searched for literally (its "*", "?", "[" and backslash escaped). A path no
// package claims (exit status 1) has no owner. The path, a name or a pattern
// reaches the program as one argument after "--".
//
// Many files at once (getPackagesForFiles): one "dpkg-query -S" names every
// path of a slice and one "dpkg-query -W" every owner of it; each line is
// given to the path it names, which for a path searched for literally is
// the path asked about. Before that, the paths whose answer is certain are
// read from the database's own files below "/var/lib/dpkg" (the folder the
// tool reads; see DPKGFileOwners.h): the status, the diversions and each
// "info/*.list" once. Only the rest go to "dpkg-query -S"; when a file of
// the database cannot be read every path does.
// Those answers (known or not, and the owner) are kept in the process
// (keepOwners, KeptToolOutput.h) with the stamp of what they were read from:
// the database folder, dpkgDatabaseStamp, the device, inode and times of
// "info" (dpkg writes a list as "<name>.list-new" and renames it over the
// old one) and the identity, size and times of "diversions" (or that it is
// missing). The stamp is taken before the reading and again after it, and
// the answers are kept only when both are the same. Files asked again while
// the stamp is the same are answered from what is kept, with no file list
// read; a file not kept has every list read again. Without a stamp (a
// journal entry waits, a file cannot be looked at) nothing is kept or
// answered from what is. A list rewritten in place, not renamed over, is not
// seen until the status file or a folder changes (dpkg rewrites the status
// file, as a new file, after each package it changes).
//
// Record queries ("dpkg-query -W") are stamped with dpkgDatabaseStamp, so a
// query asked again of an unchanged database reads the kept output
// (ToolPackageLocator.h).
//
// Logging: "tovik.common", debug, "DPKGPackageLocator: ".
// Thread-safety: state is set by the constructor only; calls may overlap.
#pragma once

#include <string>

#include "base/Map.h"
#include "software/ToolPackageLocator.h"

namespace TOVIKNS2
{
// The query tags, in the order of their values.
SOFTWARE_API base::StringArray dpkgQueryTags();

// dpkgPackageFromValues: the record of one package's values, in the order of
// dpkgQueryTags().
SOFTWARE_API PackageInfoRef dpkgPackageFromValues(const base::StringArray& values);

// dpkgOwnersFromSearchLine: the package names a "dpkg-query -S" line gives
// (empty for an empty or diversion line).
SOFTWARE_API base::StringArray dpkgOwnersFromSearchLine(const base::String& line);

// dpkgPathOfSearchLine: the path a "dpkg-query -S" line names (the text
// after its first ": "; empty when it has none).
SOFTWARE_API base::String dpkgPathOfSearchLine(const base::String& line);

// dpkgDatabaseStamp: a text that changes whenever what "dpkg-query -W"
// prints from the database may have changed: the device, inode, size and
// change and modification times (nanoseconds) of its status file
// ("/var/lib/dpkg/status"). False, and no stamp, when the status file cannot
// be looked at, or a journal entry in "updates" waits to be folded in (the
// tool reads those entries too) or the folder cannot be listed: then only
// the tool can say. Read by TOVIKNS2::boundedCall under the database
// folder's name, as every read of the database's files here is: a database
// on a file system that does not answer throws base::FileSystemException
// naming the folder within the bound, and at once while it still has not
// answered (no tool is run then).
[[nodiscard]] SOFTWARE_API bool dpkgDatabaseStamp(std::string& stamp);

class SOFTWARE_API DPKGPackageLocator : public ToolPackageLocator
{
public:
    DPKGPackageLocator();
    ~DPKGPackageLocator() override;

    // The --showformat text of the tags; fills positions.
    base::String formatQuery(const base::StringArray& tags, const base::String& separator,
                             base::Map<base::String, int>& positions) const override;
    // The records dpkg-query prints for the pattern (empty: every package).
    PackageInfoArray doDPKGPackageQuery(const base::String& pattern) const
    {
        return runPackageQuery(pattern);
    }

protected:
    base::StringArray queryTags() const override;
    base::StringArray queryArguments(const base::String& format,
                                     const base::String& pattern) const override;
    PackageInfoRef packageFromValues(const base::StringArray& values) const override;
    base::StringArray ownerArguments(const base::String& file) const override;
    base::StringArray ownersOfLine(const base::String& line) const override;
    base::StringArray fileListArguments(const base::String& packageName) const override;
    bool ownerQueryTakesManyFiles() const override { return true; }
    base::StringArray ownerArgumentsForFiles(const base::StringArray& files) const override;
    base::String pathOfOwnerLine(const base::String& line) const override;
    base::StringArray queryArgumentsForNames(const base::String& format,
                                             const base::StringArray& names) const override;
    void ownersWithoutTool(const base::StringArray& files, std::vector<base::StringArray>& names,
                           std::vector<bool>& known) const override;
    bool databaseStamp(std::string& stamp) const override { return dpkgDatabaseStamp(stamp); }
};
}  // namespace TOVIKNS2
