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
// The owners of many files (getPackagesForFiles): a locator whose owner
// query takes many paths (ownerQueryTakesManyFiles) is run once per slice of
// the list (at most MAX_QUERY_ARGUMENT_BYTES of paths), and the owners'
// records are asked for once per slice of their names; the answers are the
// ones the file-by-file queries give. A line whose path names none of the
// slice's files, or a run that fails otherwise than "no owner", sends that
// slice to the file-by-file queries. Files whose owners the locator knows
// without its tool (ownersWithoutTool) are not asked. Other locators are
// asked file by file.
// A stop request of the calling thread (base::ThreadImpl::testCancel) ends
// the look-ups between two runs.
//
// The records of a query are those of its tool's run, or, where the locator
// stamps its database (databaseStamp), the kept output of the same run
// against the same stamp (KeptToolOutput.h); only a clean run is kept.
// Logging: "tovik.common", debug, the locator's message prefix.
// Errors: a missing tool or a failed run gives an empty result or false.
// Thread-safety: state is set by the constructor only; calls may overlap.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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
    // The paths of one owner query of many files, in bytes.
    static constexpr std::size_t MAX_QUERY_ARGUMENT_BYTES = std::size_t{96} * 1024;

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
    // Whether the owner query and the record query take many paths and
    // names at once (the default: no); a locator that says yes supplies the
    // three hooks below.
    virtual bool ownerQueryTakesManyFiles() const { return false; }
    virtual base::StringArray ownerArgumentsForFiles(const base::StringArray& files) const;
    // The path one line of the owner query names (empty when it names none).
    virtual base::String pathOfOwnerLine(const base::String& line) const;
    virtual base::StringArray queryArgumentsForNames(const base::String& format,
                                                     const base::StringArray& names) const;
    // The owners' names of the files the locator can give without running
    // its tool, each the one the owner query would give: names[i] for
    // files[i], where known[i] is set (both sized as files). The default
    // knows none.
    virtual void ownersWithoutTool(const base::StringArray& files,
                                   std::vector<base::StringArray>& names,
                                   std::vector<bool>& known) const;
    // A stamp of the tool's database (see KeptToolOutput.h): a record query
    // run before against the same stamp is answered with its kept output.
    // The default has none: every query runs the tool.
    virtual bool databaseStamp(std::string& stamp) const;

    PackageInfoArray doLocatePackages() const override;
    PackageInfoArray doReversePackageLookup(const base::String& file) const override;
    base::Array<PackageInfoArray> doReversePackageLookups(
        const base::StringArray& files) const override;
    PackageInfoArray doGetPackageByName(const base::String& name) const override;
    bool canDoReverseLookup() const override;
    bool doGetFilesForPackage(const PackageInfoRef& package,
                              base::StringArray& files) const override;
    base::String doGetName() const override;

private:
    base::String message(const base::String& text) const;
    // The query format of queryTags().
    base::String queryFormat() const;
    // Appends the records of one run of the query; false when the run did
    // not exit 0 (or 1, when noMatchIsAnswer: some name matched nothing).
    bool runRecordQuery(const base::StringArray& argv, bool noMatchIsAnswer,
                        PackageInfoArray& result) const;
    // The owners' names of the slice's files (entry i for slice[i]); false
    // when the slice must be asked file by file.
    bool ownerNamesOfSlice(const base::StringArray& slice,
                           base::Array<base::StringArray>& names) const;

    Names m_names;
    bool m_available = false;
    base::String m_toolPath;
};
}  // namespace TOVIKNS2
