// loadNoIDMOFs: the custom inventory of the "noidmofs" folder
// (HardwareInventory.h).
#include <unistd.h>

#include <limits>

#include "HardwareInventory.h"
#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/Process.h"
#include "base/Secure.h"
#include "client-common/KovoConfig.h"
#include "text/TextConversions.h"
#include "tovikcommon/Execute.h"
#include "tovikcommon/FileUtils.h"
#include "tovikcommon/KovoLibraryException.h"
#include "wbem/CIMClass.h"
#include "wbem/CIMQualifierType.h"
#include "wbem/MOF.h"
#include "wbem/MOFCompilerException.h"

namespace OrvaneKovo
{
namespace
{
// Builds a map from class name to CIM instances out of the entries of one fixed folder.
// loadNoIDMOFs lists the folder and gets MOF text for each entry, either by reading a .mof file or
// by running an executable script as root and taking its output; fileInstances then compiles that
// text and appends the instances to the map. An unreadable file, a refused or failed script and
// text that does not compile each cost only their own entry. The map is added to and not cleared,
// so a caller who wants a fresh result passes an empty one.
const char* const PREFIX = "HardwareInventory: ";
const char* const NOIDMOF_DIR = "/var/opt/brindle/wexcm/noidmofs";
const char* const TIMEOUT_KEY = "wexcm.custom_inventory.timeout";
constexpr int DEFAULT_TIMEOUT = 60;
constexpr int MAX_TIMEOUT = 3600;

const base::Logger& logger()
{
    // Built on first use, so logging does not depend on the order in which static objects of
    // different source files are initialised.
    static const base::Logger log("wex.hardware");
    return log;
}

void debug(const base::String& text) { BASE_LOG_DEBUG(logger(), base::String(PREFIX) + text); }
void error(const base::String& text) { BASE_LOG_ERROR(logger(), base::String(PREFIX) + text); }

bool isScriptName(const base::String& name)
{
    return name.endsWith(".sh") || name.endsWith(".py") || name.endsWith(".pl");
}

// The script's output, or "" with the reason logged.
base::String runScript(const base::String& path, int timeout)
{
    // The folder is judged as well as the file, because whoever may write to the folder can
    // replace a script whose own permissions are in order. When both have a problem, only the
    // folder's is reported.
    const base::String folderProblem = TOVIKNS2::FileUtils::whyNotTrustedToRun(NOIDMOF_DIR, true);
    const base::String fileProblem = TOVIKNS2::FileUtils::whyNotTrustedToRun(path, false);
    if (!folderProblem.empty() || !fileProblem.empty())
    {
        error(base::Format(
            "Not running noidmof script \"%1\": %2", path,
            !folderProblem.empty() ? base::String("its folder ") + folderProblem : fileProblem));
        return base::String();
    }
    debug(base::Format("Running noidmof script %1", path));
    base::String output;
    base::Process::Status status;
    if (!TOVIKNS2::executePrivileged({path}, "root", output, "loadNoIDMOFs: ", "", &status, timeout,
                                     base::Secure::minimalEnvironment()))
    {
        // A false result discards output already collected, so half-written MOF from a script that
        // failed or ran out of time is not compiled.
        error(base::Format("Failed to execute noid script \"%1\" (exit status %2, signal %3)", path,
                           status.exitStatus(), status.termSignal()));
        return base::String();
    }
    return output;
}

void fileInstances(const base::String& name, const base::String& path, const base::String& mof,
                   noIdMOFMap_t& map)
{
    debug(base::Format("Obtained mof from file \"%1\": %2", path, mof));
    wbem::CIMInstanceArray instances;
    wbem::CIMClassArray classes;
    wbem::CIMQualifierTypeArray qualifierTypes;
    try
    {
        // Compiled with an empty handle and namespace, so the instances are only collected here.
        // The map is touched after this call has succeeded, so a file with an error adds nothing,
        // not even the instances before the error.
        wbem::MOF::compileMOF(mof, wbem::CIMOMHandleIFCRef(), "", instances, classes,
                              qualifierTypes);
    }
    catch (const wbem::MOFCompilerException& e)
    {
        error(base::Format("Error Attempting to Compile No ID MOF File: %1.  Error = %2", name, e));
        return;
    }
    for (const wbem::CIMInstance& inst : instances)
    {
        const base::String cls = inst.getClassName();
        auto entry = map.find(cls);
        if (entry == map.end())
        {
            // The first instance of a class creates its array; later ones, also from other files,
            // are appended behind it.
            map[cls].push_back(inst);
            debug(base::Format("Found an instance of %1", cls));
        }
        else
        {
            entry->second.push_back(inst);
            debug(base::Format("Found another instance of %1", cls));
        }
    }
}
}  // namespace

int customInventoryTimeout()
{
    // An optional setting: its absence must not stop the inventory; a value
    // that is not a number is warned about and gives the default.
    const base::Int64 value =
        getConfigNumber(TIMEOUT_KEY, DEFAULT_TIMEOUT, std::numeric_limits<int>::min(),
                        std::numeric_limits<int>::max());
    if (value < 1 || value > MAX_TIMEOUT)
    {
        // For example, 0 or -5 becomes 1 and 7200 becomes 3600.
        const int clamped = value < 1 ? 1 : MAX_TIMEOUT;
        BASE_LOG_INFO(logger(), base::Format("%1%2 = %3 is out of range; %4 seconds are used",
                                             PREFIX, TIMEOUT_KEY, value, clamped));
        return clamped;
    }
    return static_cast<int>(value);
}

void loadNoIDMOFs(noIdMOFMap_t& map)
{
    const base::String dir(NOIDMOF_DIR);
    debug(base::Format("Loading any noidmof files from %1", dir));
    const int timeout = customInventoryTimeout();
    base::StringArray names;
    if (!base::FileSystem::getDirectoryContents(base::fixedPath(dir), names))
    {
        // A folder that cannot be listed, for instance because it does not exist, leaves the map
        // as it was.
        return;
    }
    for (const base::String& name : names)
    {
        if (name == "." || name == "..")
        {
            continue;
        }
        const base::String path = base::Format("%1/%2", dir, name).toString();
        base::String mof;
        // toLowerCase changes the string it is called on, hence the copy. "DISKS.MOF" is accepted
        // here, whereas script endings must be in lower case.
        if (base::String(name).toLowerCase().endsWith(".mof"))
        {
            debug(base::Format("Loading %1", path));
            if (!TOVIKNS2::FileUtils::readContentsUnprivileged(path, mof))
            {
                // Drops anything a failed read may have left behind, so the empty test below skips
                // the entry.
                mof = base::String();
            }
        }
        else if (isScriptName(name) && base::FileSystem::isExecutable(base::fixedPath(path)))
        {
            mof = runScript(path, timeout);
        }
        else
        {
            debug(base::Format("Ignoring unknown file \"%1\"", path));
        }
        if (mof.empty())
        {
            debug(base::Format("No mof data found in %1", path));
            continue;
        }
        fileInstances(name, path, mof, map);
    }
}
}  // namespace OrvaneKovo
