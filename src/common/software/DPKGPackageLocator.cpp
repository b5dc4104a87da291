#include "software/DPKGPackageLocator.h"

#include "base/FileSystem.h"
#include "software/PackageQueryRecord.h"
#include "software/detail/RootSeam.h"

namespace TOVIKNS2
{
namespace
{
const char* const LABEL = "DPKG Inventory: ";
const char* const CANDIDATES[] = {"/usr/bin/dpkg-query", nullptr};

const char* const DESIRED_TAGS[] = {"Package",    "Version",     "Architecture", "Installed-Size",
                                    "Maintainer", "Description", "Section",      "Replaces",
                                    "Recommends", "Suggests",    "Priority",     "Status",
                                    nullptr};

enum ETag
{
    E_PACKAGE,
    E_VERSION,
    E_ARCHITECTURE,
    E_INSTALLED_SIZE,
    E_MAINTAINER,
    E_DESCRIPTION,
    E_SECTION,
    E_REPLACES,
    E_RECOMMENDS,
    E_SUGGESTS,
    E_PRIORITY,
    E_STATUS,
    E_TAG_COUNT
};

// The search takes shell patterns; a path is searched for as written.
base::String literalSearchPattern(const base::String& path)
{
    base::String pattern;
    for (std::size_t i = 0; i < path.length(); ++i)
    {
        const char c = path[i];
        if (c == '*' || c == '?' || c == '[' || c == '\\')
        {
            pattern += '\\';
        }
        pattern += c;
    }
    return pattern;
}
}  // namespace

base::StringArray dpkgQueryTags() { return createArrayFromStatic(DESIRED_TAGS); }

PackageInfoRef dpkgPackageFromValues(const base::StringArray& values)
{
    if (values.size() < E_TAG_COUNT)
    {
        return PackageInfoRef();
    }
    PackageInfoRef package(new PackageInformation);
    package->name = values[E_PACKAGE];
    package->packageType = "DPKG";
    package->vendor = values[E_MAINTAINER];
    package->version = values[E_VERSION];
    package->architecture = values[E_ARCHITECTURE];
    package->installedSize = values[E_INSTALLED_SIZE];
    package->description = values[E_DESCRIPTION];
    package->identifier = package->name + "-" + package->version;
    package->extraProperties["PackageFileName"] =
        package->identifier + "-" + package->architecture + ".dpkg";
    if (!values[E_STATUS].empty())
    {
        package->extraProperties["Status"] = values[E_STATUS];
    }
    return package;
}

base::StringArray dpkgOwnersFromSearchLine(const base::String& line)
{
    base::StringArray owners;
    // "pkg: /path" or "pkg1, pkg2:arch: /path"; the owners end at ": ".
    const std::size_t end = line.indexOf(": ");
    if (line.empty() || line.startsWith("diversion by ") || end == base::String::npos)
    {
        return owners;
    }
    for (base::String owner : line.substring(0, end).tokenize(","))
    {
        owner.trim();
        const std::size_t colon = owner.indexOf(':');
        if (colon != base::String::npos)
        {
            owner = owner.substring(0, colon);
        }
        if (!owner.empty())
        {
            owners.push_back(owner);
        }
    }
    return owners;
}

base::String dpkgPathOfSearchLine(const base::String& line)
{
    const std::size_t end = line.indexOf(": ");
    return end == base::String::npos ? base::String() : line.substring(end + 2);
}

DPKGPackageLocator::DPKGPackageLocator()
    : ToolPackageLocator({"DPKG", "DPKGPackageLocator: ", LABEL, "No package claims"})
{
    for (const char* const* candidate = CANDIDATES; *candidate != nullptr; ++candidate)
    {
        if (base::FileSystem::exists(detail::hostPath(*candidate)))
        {
            setTool(*candidate);
            break;
        }
    }
}

DPKGPackageLocator::~DPKGPackageLocator() = default;

base::String DPKGPackageLocator::formatQuery(const base::StringArray& tags,
                                             const base::String& separator,
                                             base::Map<base::String, int>& positions) const
{
    return formatPackageQuery(
        tags, "${", "}", separator, [](const base::String&) { return true; }, positions);
}

base::StringArray DPKGPackageLocator::queryTags() const { return dpkgQueryTags(); }

base::StringArray DPKGPackageLocator::queryArguments(const base::String& format,
                                                     const base::String& pattern) const
{
    base::StringArray argv{toolPath(), "-f", format, "-W"};
    if (!pattern.empty())
    {
        argv.push_back("--");
        argv.push_back(pattern);
    }
    return argv;
}

PackageInfoRef DPKGPackageLocator::packageFromValues(const base::StringArray& values) const
{
    return dpkgPackageFromValues(values);
}

base::StringArray DPKGPackageLocator::ownerArguments(const base::String& file) const
{
    return {toolPath(), "-S", "--", literalSearchPattern(file)};
}

base::StringArray DPKGPackageLocator::ownerArgumentsForFiles(const base::StringArray& files) const
{
    base::StringArray argv{toolPath(), "-S", "--"};
    argv.reserve(files.size() + 3);
    for (const base::String& file : files)
    {
        argv.push_back(literalSearchPattern(file));
    }
    return argv;
}

base::String DPKGPackageLocator::pathOfOwnerLine(const base::String& line) const
{
    return dpkgPathOfSearchLine(line);
}

base::StringArray DPKGPackageLocator::queryArgumentsForNames(const base::String& format,
                                                             const base::StringArray& names) const
{
    base::StringArray argv{toolPath(), "-f", format, "-W", "--"};
    argv.reserve(names.size() + 5);
    for (const base::String& name : names)
    {
        argv.push_back(name);
    }
    return argv;
}

base::StringArray DPKGPackageLocator::ownersOfLine(const base::String& line) const
{
    return dpkgOwnersFromSearchLine(line);
}

base::StringArray DPKGPackageLocator::fileListArguments(const base::String& packageName) const
{
    return {toolPath(), "--listfiles", "--", packageName};
}
}  // namespace TOVIKNS2
