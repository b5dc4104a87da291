#include "software/ToolPackageLocator.h"

#include "base/Format.h"
#include "base/LazyGlobal.h"
#include "base/Logger.h"
#include "base/Process.h"
#include "base/Secure.h"
#include "software/PackageQueryRecord.h"
#include "tovikcommon/Execute.h"

namespace TOVIKNS2
{
namespace
{
base::LazyGlobal<base::String, const char*> COMPONENT_NAME = BASE_LAZY_GLOBAL_INIT("tovik.common");

const int TIMEOUT_SECONDS = 60;
}  // namespace

ToolPackageLocator::ToolPackageLocator(const Names& names) : m_names(names) {}

ToolPackageLocator::~ToolPackageLocator() = default;

void ToolPackageLocator::setTool(const base::String& path)
{
    m_toolPath = path;
    m_available = !path.empty();
}

base::String ToolPackageLocator::message(const base::String& text) const
{
    return m_names.messagePrefix + text;
}

PackageInfoArray ToolPackageLocator::runPackageQuery(const base::String& pattern) const
{
    const base::Logger logger(COMPONENT_NAME);
    PackageInfoArray result;
    const base::StringArray tags = queryTags();
    base::Map<base::String, int> positions;
    const base::String format = formatQuery(tags, PACKAGE_QUERY_FIELD_SEPARATOR, positions) +
                                PACKAGE_QUERY_RECORD_SEPARATOR;
    base::StringArray records;
    if (!executeUnprivilegedA(queryArguments(format, pattern), records, m_names.runLabel,
                              PACKAGE_QUERY_RECORD_SEPARATOR, "", nullptr, TIMEOUT_SECONDS,
                              base::Secure::minimalEnvironment()))
    {
        return result;
    }
    BASE_LOG_DEBUG(logger, message(base::Format("%1 Query (%2) returned %3 lines:", m_names.system,
                                                pattern, records.size())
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
        result.push_back(packageFromValues(values));
    }
    return result;
}

PackageInfoArray ToolPackageLocator::doLocatePackages() const
{
    const base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, message("doLocatePackages() called"));
    PackageInfoArray result;
    if (m_available)
    {
        result = runPackageQuery(base::String());
    }
    else
    {
        BASE_LOG_DEBUG(logger, message(m_names.system + base::String(" not installed.")));
    }
    BASE_LOG_DEBUG(
        logger,
        message(base::Format("doLocatePackages() located %1 packages.", result.size()).toString()));
    BASE_LOG_DEBUG(logger, message("doLocatePackages() done"));
    return result;
}

PackageInfoRef ToolPackageLocator::getInformationForPackage(const base::String& name) const
{
    const base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, message("getInformationForPackage() called"));
    PackageInfoRef result;
    if (!m_available)
    {
        BASE_LOG_DEBUG(logger, message(m_names.system + base::String(" not installed.")));
    }
    else if (!name.empty())
    {
        const PackageInfoArray packages = runPackageQuery(name);
        if (!packages.empty())
        {
            result = packages[0];
        }
    }
    BASE_LOG_DEBUG(logger, message("getInformationForPackage() done"));
    return result;
}

PackageInfoArray ToolPackageLocator::doGetPackageByName(const base::String& name) const
{
    const base::Logger logger(COMPONENT_NAME);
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

PackageInfoArray ToolPackageLocator::doReversePackageLookup(const base::String& file) const
{
    const base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(
        logger,
        message(base::Format("Attempting to locate packages claiming \"%1\"", file).toString()));
    PackageInfoArray result;
    if (m_available)
    {
        base::StringArray lines;
        base::Process::Status status;
        if (executeUnprivilegedA(ownerArguments(file), lines, m_names.runLabel, "\n", "", &status,
                                 TIMEOUT_SECONDS, base::Secure::minimalEnvironment()))
        {
            for (const base::String& line : lines)
            {
                for (const base::String& owner : ownersOfLine(line))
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
                           message(base::Format("%1 \"%2\"", m_names.noOwner, file).toString()));
        }
    }
    BASE_LOG_DEBUG(
        logger,
        message(base::Format("Found %1 packages claiming %2", result.size(), file).toString()));
    return result;
}

bool ToolPackageLocator::canDoReverseLookup() const { return true; }

bool ToolPackageLocator::doGetFilesForPackage(const PackageInfoRef& package,
                                              base::StringArray& files) const
{
    if (!m_available || !package)
    {
        return false;
    }
    base::StringArray lines;
    if (!executeUnprivilegedA(fileListArguments(package->name), lines, m_names.runLabel, "\n", "",
                              nullptr, TIMEOUT_SECONDS, base::Secure::minimalEnvironment()))
    {
        return false;
    }
    files = lines;
    return true;
}

base::String ToolPackageLocator::doGetName() const { return m_names.system; }
}  // namespace TOVIKNS2
