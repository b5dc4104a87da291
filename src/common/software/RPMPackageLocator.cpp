/*
 * Reads the RPM inventory by building rpm command lines and turning their output into package
 * records. The constructor makes the one decision on whether rpm is usable: database files first,
 * then the program, then its tag list, which is kept in m_availabilityMap. After that the
 * ToolPackageLocator base works through the overrides here, which supply the argument lists and
 * convert values back to records. Tags and values are tied together by position alone, so the tag
 * table, the enum and the record builder have to change together.
 */
#include "software/RPMPackageLocator.h"

#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "software/PackageQueryRecord.h"
#include "tovikcommon/FileUtils.h"
#include "tovikcommon/Grep.h"
#include "tovikcommon/StuckPaths.h"
#include "tovikcommon/TovikConstants.h"

namespace TOVIKNS2
{
namespace
{
const char* const LABEL = "RPM Inventory: ";

// Entry n here is the tag whose value is read at index n through ETag. A tag inserted in one list
// only would shift each later field of the record, for example putting ARCH into the size.
const char* const DESIRED_TAGS[] = {
    "NAME",     "VERSION",          "OS",          "ARCH",    "FILEMD5S", "SIZE",
    "PACKAGER", "VENDOR",           "ARCHIVESIZE", "SUMMARY", "GROUP",    "RELEASE",
    "SERIAL",   "INSTALLTIME:date", nullptr};

enum ETag
{
    E_NAME,
    E_VERSION,
    E_OS,
    E_ARCH,
    E_FILEMD5S,
    E_SIZE,
    E_PACKAGER,
    E_VENDOR,
    E_ARCHIVESIZE,
    E_SUMMARY,
    E_GROUP,
    E_RELEASE,
    E_SERIAL,
    E_INSTALLTIME,
    // Follows the last tag, so it equals the number of tags: 14, for the indexes 0 to 13.
    E_TAG_COUNT
};

// Leaves the key out altogether when there is no value, so a reader of extraProperties can tell a
// missing value by the missing key.
void setIfNotEmpty(PackageInformation& package, const char* key, const base::String& value)
{
    if (!value.empty())
    {
        package.extraProperties[key] = value;
    }
}
}  // namespace

base::StringArray rpmQueryTags() { return createArrayFromStatic(DESIRED_TAGS); }

// The first folder that holds a database file ends the search. An exception from the look into the
// first folder leaves this function before the second is tried, and nothing in the constructor
// catches it, so creating a locator can throw.
bool rpmDatabaseExists()
{
    // The files of the sqlite, ndb and Berkeley DB back ends, in each folder.
    static const char* const folders[] = {"/var/lib/rpm", "/usr/lib/sysimage/rpm"};
    // A folder's looks run by boundedCall under its name: one on a file
    // system that does not answer fails the call within the bound, naming
    // it, and every later one at once until it answers.
    for (const char* folder : folders)
    {
        const base::String where = base::fixedPath(folder);
        const bool found =
            boundedCall(where,
                        [where]
                        {
                            // The folder name is captured by copy, so the closure holds no
                            // reference into this loop's frame.
                            for (const char* file : {"/rpmdb.sqlite", "/Packages.db", "/Packages"})
                            {
                                if (base::FileSystem::exists(where + file))
                                {
                                    return true;
                                }
                            }
                            return false;
                        });
        if (found)
        {
            return true;
        }
    }
    return false;
}

PackageInfoRef rpmPackageFromValues(const base::StringArray& values)
{
    // Guards each index below: fewer than 14 values give a null reference, while surplus values
    // are ignored. With name "bash", version "5.1" and release "2" the identifier becomes
    // "bash-5.1-2".
    if (values.size() < E_TAG_COUNT)
    {
        return PackageInfoRef();
    }
    PackageInfoRef package(new PackageInformation);
    package->name = values[E_NAME];
    package->packageType = "RPM";
    package->vendor = values[E_PACKAGER];
    package->version = values[E_VERSION];
    package->architecture = values[E_ARCH];
    package->installedSize = values[E_SIZE];
    package->installDate = values[E_INSTALLTIME];
    package->description = values[E_SUMMARY];
    package->group = values[E_GROUP];
    package->identifier = values[E_NAME] + "-" + values[E_VERSION] + "-" + values[E_RELEASE];
    setIfNotEmpty(*package, "MD5sum", values[E_FILEMD5S]);
    setIfNotEmpty(*package, "SerialNumber", values[E_SERIAL]);
    setIfNotEmpty(*package, "BuildNumber", values[E_RELEASE]);
    package->extraProperties["PackageFileName"] =
        package->identifier + "-" + values[E_ARCH] + ".rpm";
    package->extraProperties["Status"] = "Installed";
    return package;
}

RPMPackageLocator::RPMPackageLocator()
    : ToolPackageLocator({"RPM", "RPMPackageLocator: ", LABEL, "No package owns"})
{
    // A machine without a database has no RPM package to ask about, even
    // where it carries the rpm program.
    if (rpmDatabaseExists())
    {
        setTool(FileUtils::locateExecutable("rpm", TovikConstants::EXECUTABLE_DEFAULT_PATH));
    }
    // Has to come after setTool, because it asks available() and toolPath(). Without a tool the
    // map stays empty, so the loop below finds NAME missing and marks the locator unavailable.
    fillAvailabilityMap();
    for (const char* tag : {"NAME", "VERSION", "OS"})
    {
        if (m_availabilityMap.find(tag) == m_availabilityMap.end())
        {
            setAvailable(false);
        }
    }
}

RPMPackageLocator::~RPMPackageLocator() = default;

bool RPMPackageLocator::fillAvailabilityMap()
{
    m_availabilityMap.clear();
    if (!available())
    {
        return false;
    }
    // The pattern matches every line, so the grep serves only to collect the whole output, one tag
    // name per line.
    const base::StringArray tags =
        command_grep_unpriv("^.*$", base::Format("%1 --querytags", toolPath()).toString(), 10,
                            base::String(), 0, base::E_DEBUG_LEVEL);
    for (const base::String& tag : tags)
    {
        m_availabilityMap[tag] = true;
    }
    return !m_availabilityMap.empty();
}

base::String RPMPackageLocator::formatQuery(const base::StringArray& tags,
                                            const base::String& separator,
                                            base::Map<base::String, int>& positions) const
{
    return formatPackageQuery(
        tags, "%{", "}", separator,
        [this](const base::String& tagName)
        {
            // Uses find because operator[] would insert the missing tag, which a const method
            // cannot do.
            const auto found = m_availabilityMap.find(tagName);
            return found != m_availabilityMap.end() && found->second;
        },
        positions);
}

base::StringArray RPMPackageLocator::queryTags() const { return rpmQueryTags(); }

base::StringArray RPMPackageLocator::queryArguments(const base::String& format,
                                                    const base::String& pattern) const
{
    base::StringArray argv{toolPath(), "-q", "--queryformat", format};
    // An empty pattern means all packages, so "-a" takes the place of a name. For "bash" the list
    // ends in "--", "bash".
    if (pattern.empty())
    {
        argv.push_back("-a");
    }
    else
    {
        argv.push_back("--");
        argv.push_back(pattern);
    }
    return argv;
}

PackageInfoRef RPMPackageLocator::packageFromValues(const base::StringArray& values) const
{
    return rpmPackageFromValues(values);
}

base::StringArray RPMPackageLocator::ownerArguments(const base::String& file) const
{
    return {toolPath(), "-q", "-f", "--", file};
}

base::StringArray RPMPackageLocator::ownersOfLine(const base::String& line) const
{
    // A line is the owner's name as it stands. An empty line must yield no owner, since an empty
    // name given to queryArguments would select all packages.
    return line.empty() ? base::StringArray() : base::StringArray{line};
}

base::StringArray RPMPackageLocator::fileListArguments(const base::String& packageName) const
{
    return {toolPath(), "-q", "-l", "--", packageName};
}
}  // namespace TOVIKNS2
