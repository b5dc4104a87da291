// ToolPackageLocator.h - the frame of the locators whose package tool prints
// one record per package in a query format of its own (rpm --queryformat,
// dpkg-query --showformat): the listing, the lookup by name, the owners of a
// file and a package's files, each one run of the tool, unprivileged.
//
//   class RPMPackageLocator : public ToolPackageLocator { ... the hooks ... };
//
// A locator gives its names, sets the tool once in its constructor
// (setTool; an empty path means the tool is missing and nothing is ever run)
// and supplies the argument vectors, the query tags and format, the record of
// one package's values and the owners named on one line of the owner query.
// Records are separated by PACKAGE_QUERY_RECORD_SEPARATOR and fields by
// PACKAGE_QUERY_FIELD_SEPARATOR; a record that does not split into the tags
// is skipped. An owner query that exits with status 1 means "no owner".
//
// Logging: "tovik.common", debug, the locator's message prefix.
// Errors: a missing tool or a failed run gives an empty result or false.
// Thread-safety: state is set by the constructor only; calls may overlap.
#pragma once

#include "base/Map.h"
#include "software/PackageInformation.h"

namespace TOVIKNS2
{
class SOFTWARE_API ToolPackageLocator : public PackageLocatorIFC
{
public:
    ~ToolPackageLocator() override;

    // The query text of the tags the tool reports; fills positions.
    virtual base::String formatQuery(const base::StringArray& tags, const base::String& separator,
                                     base::Map<base::String, int>& positions) const = 0;
    // The records the tool prints for the pattern (empty: every package).
    PackageInfoArray runPackageQuery(const base::String& pattern) const;
    // The first record for the name; null when none (or the name is empty).
    PackageInfoRef getInformationForPackage(const base::String& name) const;

protected:
    struct Names
    {
        const char* system;         // "RPM": "<system> Query", "<system> not installed."
        const char* messagePrefix;  // starts every log message
        const char* runLabel;       // the label of the tool's runs
        const char* noOwner;        // "No package owns": an owner query that exits 1
    };

    explicit ToolPackageLocator(const Names& names);

    void setTool(const base::String& path);
    void setAvailable(bool available) { m_available = available; }
    bool available() const { return m_available; }
    const base::String& toolPath() const { return m_toolPath; }

    // The tags of the query, in the order packageFromValues reads them.
    virtual base::StringArray queryTags() const = 0;
    virtual base::StringArray queryArguments(const base::String& format,
                                             const base::String& pattern) const = 0;
    virtual PackageInfoRef packageFromValues(const base::StringArray& values) const = 0;
    virtual base::StringArray ownerArguments(const base::String& file) const = 0;
    // The package names one line of the owner query gives (none for a line
    // that names no owner).
    virtual base::StringArray ownersOfLine(const base::String& line) const = 0;
    virtual base::StringArray fileListArguments(const base::String& packageName) const = 0;

    PackageInfoArray doLocatePackages() const override;
    PackageInfoArray doReversePackageLookup(const base::String& file) const override;
    PackageInfoArray doGetPackageByName(const base::String& name) const override;
    bool canDoReverseLookup() const override;
    bool doGetFilesForPackage(const PackageInfoRef& package,
                              base::StringArray& files) const override;
    base::String doGetName() const override;

private:
    base::String message(const base::String& text) const;

    Names m_names;
    bool m_available = false;
    base::String m_toolPath;
};
}  // namespace TOVIKNS2
