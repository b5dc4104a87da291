#include "software/DPKGPackageLocator.h"

#include "base/FileSystem.h"
#include "base/Format.h"
#include "base/LazyGlobal.h"
#include "base/Logger.h"
#include "base/Process.h"
#include "base/Secure.h"
#include "software/PackageQueryRecord.h"
#include "software/detail/RootSeam.h"
#include "tovikcommon/Execute.h"

namespace TOVIKNS2
{
namespace
{
base::LazyGlobal<base::String, const char*> COMPONENT_NAME = BASE_LAZY_GLOBAL_INIT("tovik.common");

const char* const LABEL = "DPKG Inventory: ";
const int TIMEOUT_SECONDS = 60;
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

base::String message(const base::String& text) { return "DPKGPackageLocator: " + text; }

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
    package->identifier = base::Format("%1-%2", package->name, package->version).toString();
    package->extraProperties["PackageFileName"] =
        base::Format("%1-%2.dpkg", package->identifier, package->architecture).toString();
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

DPKGPackageLocator::DPKGPackageLocator()
{
    for (const char* const* candidate = CANDIDATES; *candidate != nullptr; ++candidate)
    {
        if (base::FileSystem::exists(detail::hostPath(*candidate)))
        {
            m_found = true;
            m_queryPath = *candidate;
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

PackageInfoArray DPKGPackageLocator::doDPKGPackageQuery(const base::String& pattern) const
{
    base::Logger logger(COMPONENT_NAME);
    PackageInfoArray result;
    const base::StringArray tags = dpkgQueryTags();
    base::Map<base::String, int> positions;
    const base::String format = formatQuery(tags, PACKAGE_QUERY_FIELD_SEPARATOR, positions) +
                                PACKAGE_QUERY_RECORD_SEPARATOR;
    base::StringArray argv{m_queryPath, "-f", format, "-W"};
    if (!pattern.empty())
    {
        argv.push_back("--");
        argv.push_back(pattern);
    }
    base::StringArray records;
    if (!executeUnprivilegedA(argv, records, LABEL, PACKAGE_QUERY_RECORD_SEPARATOR, "", nullptr,
                              TIMEOUT_SECONDS, base::Secure::minimalEnvironment()))
    {
        return result;
    }
    BASE_LOG_DEBUG(
        logger, message(base::Format("DPKG Query (%1) returned %2 lines:", pattern, records.size())
                            .toString()));
    base::StringArray values;
    for (const base::String& record : records)
    {
        BASE_LOG_DEBUG3(logger, message("  Line: " + record));
        if (!processQueryLine(record, PACKAGE_QUERY_FIELD_SEPARATOR, tags, positions, values))
        {
            BASE_LOG_DEBUG(logger, message("    Unable to find any query tokens"));
            continue;
        }
        result.push_back(dpkgPackageFromValues(values));
    }
    return result;
}

PackageInfoArray DPKGPackageLocator::doLocatePackages() const
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, message("doLocatePackages() called"));
    PackageInfoArray result;
    if (m_found)
    {
        result = doDPKGPackageQuery(base::String());
    }
    else
    {
        BASE_LOG_DEBUG(logger, message("DPKG not installed."));
    }
    BASE_LOG_DEBUG(
        logger,
        message(base::Format("doLocatePackages() located %1 packages.", result.size()).toString()));
    BASE_LOG_DEBUG(logger, message("doLocatePackages() done"));
    return result;
}

PackageInfoRef DPKGPackageLocator::getInformationForPackage(const base::String& name) const
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, message("getInformationForPackage() called"));
    PackageInfoRef result;
    if (!m_found)
    {
        BASE_LOG_DEBUG(logger, message("DPKG not installed."));
    }
    else if (!name.empty())
    {
        const PackageInfoArray packages = doDPKGPackageQuery(name);
        if (!packages.empty())
        {
            result = packages[0];
        }
    }
    BASE_LOG_DEBUG(logger, message("getInformationForPackage() done"));
    return result;
}

PackageInfoArray DPKGPackageLocator::doGetPackageByName(const base::String& name) const
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, message("doGetPackageByName() called"));
    BASE_LOG_DEBUG(
        logger,
        message(
            base::Format("  Attempting to get package information for \"%1\"", name).toString()));
    PackageInfoArray result;
    if (!name.empty())
    {
        const PackageInfoRef package = getInformationForPackage(name);
        if (package)
        {
            result.push_back(package);
        }
    }
    BASE_LOG_DEBUG(
        logger,
        message(
            base::Format("doGetPackageByName() located %1 packages.", result.size()).toString()));
    return result;
}

PackageInfoArray DPKGPackageLocator::doReversePackageLookup(const base::String& file) const
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(
        logger,
        message(base::Format("Attempting to locate packages claiming \"%1\"", file).toString()));
    PackageInfoArray result;
    if (m_found)
    {
        const base::StringArray argv{m_queryPath, "-S", "--", literalSearchPattern(file)};
        base::StringArray lines;
        base::Process::Status status;
        if (executeUnprivilegedA(argv, lines, LABEL, "\n", "", &status, TIMEOUT_SECONDS,
                                 base::Secure::minimalEnvironment()))
        {
            for (const base::String& line : lines)
            {
                for (const base::String& owner : dpkgOwnersFromSearchLine(line))
                {
                    BASE_LOG_DEBUG(logger, message(base::Format("Package \"%1\" claims file "
                                                                "\"%2\".  Gathering package "
                                                                "details.",
                                                                owner, file)
                                                       .toString()));
                    const PackageInfoRef package = getInformationForPackage(owner);
                    if (package)
                    {
                        result.push_back(package);
                    }
                }
            }
        }
        else if (status.exitTerminated() && status.exitStatus() == 1)
        {
            BASE_LOG_DEBUG(logger,
                           message(base::Format("No package claims \"%1\"", file).toString()));
        }
    }
    BASE_LOG_DEBUG(
        logger,
        message(base::Format("Found %1 packages claiming %2", result.size(), file).toString()));
    return result;
}

bool DPKGPackageLocator::canDoReverseLookup() const { return true; }

bool DPKGPackageLocator::doGetFilesForPackage(const PackageInfoRef& package,
                                              base::StringArray& files) const
{
    if (!m_found || !package)
    {
        return false;
    }
    const base::StringArray argv{m_queryPath, "--listfiles", "--", package->name};
    base::StringArray lines;
    if (!executeUnprivilegedA(argv, lines, LABEL, "\n", "", nullptr, TIMEOUT_SECONDS,
                              base::Secure::minimalEnvironment()))
    {
        return false;
    }
    files = lines;
    return true;
}

base::String DPKGPackageLocator::doGetName() const { return "DPKG"; }
}  // namespace TOVIKNS2
