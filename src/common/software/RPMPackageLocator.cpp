#include "software/RPMPackageLocator.h"

#include "base/Format.h"
#include "base/LazyGlobal.h"
#include "base/Logger.h"
#include "base/Process.h"
#include "base/Secure.h"
#include "software/PackageQueryRecord.h"
#include "tovikcommon/Execute.h"
#include "tovikcommon/FileUtils.h"
#include "tovikcommon/Grep.h"
#include "tovikcommon/TovikConstants.h"

namespace TOVIKNS2
{
namespace
{
base::LazyGlobal<base::String, const char*> COMPONENT_NAME = BASE_LAZY_GLOBAL_INIT("tovik.common");

const char* const LABEL = "RPM Inventory: ";
const int TIMEOUT_SECONDS = 60;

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
    E_TAG_COUNT
};

void setIfNotEmpty(PackageInformation& package, const char* key, const base::String& value)
{
    if (!value.empty())
    {
        package.extraProperties[key] = value;
    }
}

base::String message(const base::String& text) { return "RPMPackageLocator: " + text; }
}  // namespace

base::StringArray rpmQueryTags() { return createArrayFromStatic(DESIRED_TAGS); }

PackageInfoRef rpmPackageFromValues(const base::StringArray& values)
{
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
    package->identifier =
        base::Format("%1-%2-%3", values[E_NAME], values[E_VERSION], values[E_RELEASE]).toString();
    setIfNotEmpty(*package, "MD5sum", values[E_FILEMD5S]);
    setIfNotEmpty(*package, "SerialNumber", values[E_SERIAL]);
    setIfNotEmpty(*package, "BuildNumber", values[E_RELEASE]);
    package->extraProperties["PackageFileName"] =
        base::Format("%1-%2.rpm", package->identifier, values[E_ARCH]).toString();
    package->extraProperties["Status"] = "Installed";
    return package;
}

RPMPackageLocator::RPMPackageLocator()
    : m_rpmPath(FileUtils::locateExecutable("rpm", TovikConstants::EXECUTABLE_DEFAULT_PATH))
{
    m_available = !m_rpmPath.empty();
    fillAvailabilityMap();
    for (const char* tag : {"NAME", "VERSION", "OS"})
    {
        if (m_availabilityMap.find(tag) == m_availabilityMap.end())
        {
            m_available = false;
        }
    }
}

RPMPackageLocator::~RPMPackageLocator() = default;

bool RPMPackageLocator::fillAvailabilityMap()
{
    m_availabilityMap.clear();
    if (!m_available)
    {
        return false;
    }
    const base::StringArray tags =
        command_grep_unpriv("^.*$", base::Format("%1 --querytags", m_rpmPath).toString(), 10,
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
            const auto found = m_availabilityMap.find(tagName);
            return found != m_availabilityMap.end() && found->second;
        },
        positions);
}

PackageInfoArray RPMPackageLocator::doRPMPackageQuery(const base::String& argument) const
{
    base::Logger logger(COMPONENT_NAME);
    PackageInfoArray result;
    base::Map<base::String, int> positions;
    const base::StringArray tags = rpmQueryTags();
    const base::String format = formatQuery(tags, PACKAGE_QUERY_FIELD_SEPARATOR, positions) +
                                PACKAGE_QUERY_RECORD_SEPARATOR;
    base::StringArray argv{m_rpmPath, "-q", "--queryformat", format};
    if (argument.empty())
    {
        argv.push_back("-a");
    }
    else
    {
        argv.push_back("--");
        argv.push_back(argument);
    }
    base::StringArray records;
    if (!executeUnprivilegedA(argv, records, LABEL, PACKAGE_QUERY_RECORD_SEPARATOR, "", nullptr,
                              TIMEOUT_SECONDS, base::Secure::minimalEnvironment()))
    {
        return result;
    }
    BASE_LOG_DEBUG(
        logger, message(base::Format("RPM Query (%1) returned %2 lines:", argument, records.size())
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
        result.push_back(rpmPackageFromValues(values));
    }
    return result;
}

PackageInfoArray RPMPackageLocator::doLocatePackages() const
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, message("doLocatePackages() called"));
    PackageInfoArray result;
    if (m_available)
    {
        result = doRPMPackageQuery(base::String());
    }
    else
    {
        BASE_LOG_DEBUG(logger, message("RPM not installed."));
    }
    BASE_LOG_DEBUG(
        logger,
        message(base::Format("doLocatePackages() located %1 packages.", result.size()).toString()));
    BASE_LOG_DEBUG(logger, message("doLocatePackages() done"));
    return result;
}

PackageInfoRef RPMPackageLocator::getInformationForPackage(const base::String& name) const
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, message("getInformationForPackage() called"));
    PackageInfoRef result;
    if (!m_available)
    {
        BASE_LOG_DEBUG(logger, message("RPM not installed."));
    }
    else if (!name.empty())
    {
        const PackageInfoArray packages = doRPMPackageQuery(name);
        if (!packages.empty())
        {
            result = packages[0];
        }
    }
    BASE_LOG_DEBUG(logger, message("getInformationForPackage() done"));
    return result;
}

PackageInfoArray RPMPackageLocator::doGetPackageByName(const base::String& name) const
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

PackageInfoArray RPMPackageLocator::doReversePackageLookup(const base::String& file) const
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(
        logger,
        message(base::Format("Attempting to locate packages claiming \"%1\"", file).toString()));
    PackageInfoArray result;
    if (m_available)
    {
        const base::StringArray argv{m_rpmPath, "-q", "-f", "--", file};
        base::StringArray lines;
        base::Process::Status status;
        if (executeUnprivilegedA(argv, lines, LABEL, "\n", "", &status, TIMEOUT_SECONDS,
                                 base::Secure::minimalEnvironment()))
        {
            for (const base::String& line : lines)
            {
                if (line.empty())
                {
                    continue;
                }
                BASE_LOG_DEBUG(logger,
                               message(base::Format("Package \"%1\" claims file \"%2\".  Gathering "
                                                    "package details.",
                                                    line, file)
                                           .toString()));
                const PackageInfoRef package = getInformationForPackage(line);
                if (package)
                {
                    result.push_back(package);
                }
            }
        }
        else if (status.exitTerminated() && status.exitStatus() == 1)
        {
            BASE_LOG_DEBUG(logger,
                           message(base::Format("No package owns \"%1\"", file).toString()));
        }
    }
    BASE_LOG_DEBUG(
        logger,
        message(base::Format("Found %1 packages claiming %2", result.size(), file).toString()));
    return result;
}

bool RPMPackageLocator::canDoReverseLookup() const { return true; }

bool RPMPackageLocator::doGetFilesForPackage(const PackageInfoRef& package,
                                             base::StringArray& files) const
{
    if (!m_available || !package)
    {
        return false;
    }
    const base::StringArray argv{m_rpmPath, "-q", "-l", "--", package->name};
    base::StringArray lines;
    if (!executeUnprivilegedA(argv, lines, LABEL, "\n", "", nullptr, TIMEOUT_SECONDS,
                              base::Secure::minimalEnvironment()))
    {
        return false;
    }
    files = lines;
    return true;
}

base::String RPMPackageLocator::doGetName() const { return "RPM"; }
}  // namespace TOVIKNS2
