// RPMPackageLocator.h - the locator of RPM systems: installed packages, a
// package by name, the owners of a file and a package's files, from the
// output of "rpm" (found on the default program path), run unprivileged.
//
//   TOVIKNS2::RPMPackageLocator rpm;
//   TOVIKNS2::PackageInfoArray owners = rpm.getPackageInformation("/bin/ls");
//
// The constructor finds rpm and asks it once for its query tags; without an
// RPM database (rpmDatabaseExists), without rpm, or when it lacks NAME,
// VERSION or OS, nothing is run (not even the tag query) and every
// operation is empty or false. A tag rpm does not know is left out of the
// query and its value is empty.
//
// Every argument (a package name, a file path) reaches rpm as one argument
// after "--", so a name or path beginning "-" is never read as an option.
// "rpm -q -f" of a file that no package owns exits 1: no owner.
// Several packages of one name: the by-name lookup keeps the first record.
//
// Logging: "tovik.common", debug, "RPMPackageLocator: ".
// Thread-safety: state is set by the constructor only; calls may overlap.
#pragma once

#include "base/Map.h"
#include "software/ToolPackageLocator.h"

namespace TOVIKNS2
{
// The query tags, in the order of their values ("TAG:format" selects a format).
SOFTWARE_API base::StringArray rpmQueryTags();

// rpmPackageFromValues: the record of one package's values, in the order of
// rpmQueryTags().
SOFTWARE_API PackageInfoRef rpmPackageFromValues(const base::StringArray& values);

// rpmDatabaseExists: one of the files that hold an RPM database (the sqlite,
// ndb and Berkeley DB back ends, in the folders distributions keep them in)
// exists below the machine root. Without one no package is installed, so
// asking rpm is not needed (a Debian machine may carry the rpm program).
// Each folder is looked in through TOVIKNS2::boundedCall under its name:
// throws base::FileSystemException naming it when it does not answer.
SOFTWARE_API bool rpmDatabaseExists();

class SOFTWARE_API RPMPackageLocator : public ToolPackageLocator
{
public:
    RPMPackageLocator();
    ~RPMPackageLocator() override;

    // The --queryformat text for the tags rpm reports; fills positions.
    base::String formatQuery(const base::StringArray& tags, const base::String& separator,
                             base::Map<base::String, int>& positions) const override;
    // The packages of one name, or of all for the empty name.
    PackageInfoArray doRPMPackageQuery(const base::String& argument) const
    {
        return runPackageQuery(argument);
    }

protected:
    base::StringArray queryTags() const override;
    base::StringArray queryArguments(const base::String& format,
                                     const base::String& pattern) const override;
    PackageInfoRef packageFromValues(const base::StringArray& values) const override;
    base::StringArray ownerArguments(const base::String& file) const override;
    base::StringArray ownersOfLine(const base::String& line) const override;
    base::StringArray fileListArguments(const base::String& packageName) const override;

private:
    bool fillAvailabilityMap();

    base::Map<base::String, bool> m_availabilityMap;
};
}  // namespace TOVIKNS2
