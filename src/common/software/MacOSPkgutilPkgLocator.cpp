/*
 * Answers package queries by running the system's package utility and turning its output into
 * records. Lookup by id is the centre: the full listing and the reverse lookup first collect ids,
 * then fetch each record through getPackageByName. Each query begins with toolExists, which reads
 * a flag set once in the constructor, so without the tool no program is started.
 */
#include "software/MacOSPkgutilPkgLocator.h"

#include <algorithm>

#include "base/FileSystem.h"
#include "base/Format.h"
#include "base/LazyGlobal.h"
#include "base/Logger.h"
#include "base/Secure.h"
#include "software/MacOSPackageHelpers.h"
#include "software/detail/RootSeam.h"
#include "tovikcommon/Execute.h"
#include "tovikcommon/Grep.h"
#include "wbem/CIMException.h"

namespace TOVIKNS2
{
namespace
{
base::LazyGlobal<base::String, const char*> COMPONENT_NAME =
    BASE_LAZY_GLOBAL_INIT("tovik.common.software.osx-pkgutil");

const char* const PKGUTIL = "/usr/sbin/pkgutil";
const char* const LABEL = "MacOSPkgutilPkgLocator: ";
// Limits the runs that list ids, fetch a property list and list files; the grep behind the reverse
// lookup is not given this value.
const int TIMEOUT_SECONDS = 60;
const int DEBUG_LOG_LEVEL = 5;

// Logs message (filled with the tool's path and argument): the tool is missing.
void logMissingTool(const char* message, const base::String& argument = base::String())
{
    const base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, LABEL + base::String(base::Format(message, PKGUTIL, argument)));
}
}  // namespace

// The path is tested through detail::hostPath, while the commands later name PKGUTIL itself. The
// answer is kept for the object's life, so a tool installed afterwards is noticed only by a new
// locator.
MacOSPkgutilPkgLocator::MacOSPkgutilPkgLocator()
    : m_toolExists(base::FileSystem::exists(detail::hostPath(PKGUTIL)))
{
}

MacOSPkgutilPkgLocator::~MacOSPkgutilPkgLocator() = default;

bool MacOSPkgutilPkgLocator::toolExists(const char* message, const base::String& argument) const
{
    if (!m_toolExists)
    {
        logMissingTool(message, argument);
    }
    return m_toolExists;
}

PackageInfoArray MacOSPkgutilPkgLocator::doLocatePackages() const
{
    const base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "MacOSPkgutilPkgLocator: doLocatePackages() called");
    PackageInfoArray result;
    if (!toolExists("%1 does not exist.  Cannot locate packages using a pkgutil query"))
    {
        return result;
    }
    base::StringArray ids;
    // One run yields the ids and each id then costs a run of its own, so 200 packages mean 201
    // runs. If the first run fails, the result stays empty.
    if (executeUnprivilegedA({PKGUTIL, "--pkgs"}, ids, LABEL, "\n", "", nullptr, TIMEOUT_SECONDS,
                             base::Secure::minimalEnvironment()))
    {
        for (const base::String& id : ids)
        {
            result.appendArray(getPackageByName(id));  // through the virtual hook
        }
    }
    BASE_LOG_DEBUG(logger, "MacOSPkgutilPkgLocator: doLocatePackages() done");
    return result;
}

PackageInfoArray MacOSPkgutilPkgLocator::doGetPackageByName(const base::String& name) const
{
    PackageInfoArray result;
    if (!toolExists("%1 does not exist.  Cannot locate package for packageName: %2 using a "
                    "pkgutil query",
                    name))
    {
        return result;
    }
    base::String plist;
    // The name is handed to the tool as a package id, not compared with a record's display name. A
    // failed run and an unreadable property list both give an empty array, which lets the callers'
    // loops carry on with the next id.
    if (executeUnprivileged({PKGUTIL, "--pkg-info-plist", name}, plist, LABEL, "", nullptr,
                            TIMEOUT_SECONDS, base::Secure::minimalEnvironment()))
    {
        const PackageInfoRef package = MacOS::parsePkgutilPkgInfoPlistOutput(plist);
        if (package)
        {
            result.push_back(package);
        }
    }
    return result;
}

// The package must not be null: its name is read for the message even when the tool exists.
bool MacOSPkgutilPkgLocator::doGetFilesForPackage(const PackageInfoRef& package,
                                                  base::StringArray& files) const
{
    if (!toolExists("%1 does not exist.  Cannot locate files for package: %2 using a pkgutil "
                    "query",
                    package->name))
    {
        return false;
    }
    // Only the first word is the id the tool knows. An identifier such as "com.example.editor 1.2"
    // carries the version after a blank, and words[0] drops it.
    const base::StringArray words = package->identifier.tokenize(" \n\r\t\v");
    if (words.empty())
    {
        return false;  // no package id to ask for
    }
    return executeUnprivilegedA({PKGUTIL, "--files", words[0]}, files, LABEL, "\n", "", nullptr,
                                TIMEOUT_SECONDS, base::Secure::minimalEnvironment());
}

PackageInfoArray MacOSPkgutilPkgLocator::doReversePackageLookup(const base::String& file) const
{
    PackageInfoArray result;
    if (!toolExists("%1 does not exist.  Cannot locate packages using a pkgutil query"))
    {
        return result;
    }
    try
    {
        base::StringArray handled;
        for (const base::String& line : command_grep_unprivA(
                 "pkgid:", {PKGUTIL, "--file-info", file}, 10, "", 0, DEBUG_LOG_LEVEL))
        {
            // A line "pkgid: com.example.editor" splits into "pkgid" and " com.example.editor";
            // the trim below removes the leading blank, so that equal ids compare equal and the
            // tool gets the bare id.
            const base::StringArray pieces = line.tokenize(":");
            if (pieces.size() < 2)
            {
                continue;  // "pkgid:" without an id
            }
            base::String id = pieces[1];
            id.trim();
            // Several lines may name the same package; without this test its records would be
            // appended, and its property list fetched, once for each line.
            if (std::find(handled.begin(), handled.end(), id) != handled.end())
            {
                continue;
            }
            handled.push_back(id);
            result.appendArray(getPackageByName(id));
        }
    }
    catch (const wbem::CIMException& e)
    {
        // The exception ends the loop, but result is declared outside the try block, so records
        // gathered before it are still returned.
        const base::Logger logger(COMPONENT_NAME);
        BASE_LOG_DEBUG(logger, base::Format("MacOSPkgutilPkgLocator: Could not retrieve packages "
                                            "for %1: %2",
                                            file, e.getMessage()));
    }
    return result;
}

bool MacOSPkgutilPkgLocator::canDoReverseLookup() const { return true; }

base::String MacOSPkgutilPkgLocator::doGetName() const { return "MacOSX-pkgutil"; }
}  // namespace TOVIKNS2
