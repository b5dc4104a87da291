// VMwareESX.cpp - the ESX service console probes and host queries.
#include "hardware/VMwareESX.h"

#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/LogAppender.h"
#include "base/Logger.h"
#include "base/Secure.h"
#include "software/OSDetails.h"
#include "text/RegularExpression.h"
#include "text/TextConversions.h"
#include "tovikcommon/Execute.h"
#include "tovikcommon/Grep.h"

namespace TOVIKNS2
{
namespace Platform
{
// Answers questions about an ESX host's processors and memory by running the host's own command
// line tools and picking a number out of what they print. getVMwareInfo chooses the road: the
// vimsh summary when that tool is installed, else vmware-cmd, to which getVIMSHinfo also hands
// names its table does not know. Both roads end in a number or in fail(), so a missing value shows
// up as FailedToGetVariableException and not as 0. getVMwareMemoryInformation sits on top, checks
// the host first and turns that exception into a logged false.
BASE_DEFINE_EXCEPTION(FailedToGetVariable);

namespace
{
const char* const VIMSH = "/usr/bin/vimsh";
const char* const VMWARE_CMD = "/usr/bin/vmware-cmd";
constexpr int TOOL_TIMEOUT_SECONDS = 60;

bool toolExists(const char* path) { return base::FileSystem::exists(base::fixedPath(path)); }

// Being noreturn, it lets the value functions end in a call to it with no return statement behind.
[[noreturn]] void fail(const char* name, const base::String& text)
{
    BASE_THROW(FailedToGetVariableException, base::Format("%1: %2", name, text));
}

// A row ties a name pattern to the summary field that answers it, with the factors that bring the
// printed number to the unit in description.
struct VimshField
{
    const char* pattern;
    const char* field;
    const char* description;
    base::UInt64 multiplier;
    base::UInt64 divisor;
};

const VimshField VIMSH_FIELDS[] = {
    {"cpu", "numCpuCores", "number of CPU cores", 1, 1},
    {"totalm", "memorySize", "total memory (kilobytes)", 1, 1024},
    {"avail", "MemoryUsage", "overall memory usage (kilobytes)", 1024, 1},
};
}  // namespace

bool vimshCmdAvail() { return toolExists(VIMSH); }

bool runningOnVMwareESX()
{
    if (!toolExists(VIMSH) && !toolExists(VMWARE_CMD)) return false;
    OSDetails details;
    (void)getOSDetails(details);
    return details.osVendor == "VMware";
}

base::UInt64 getVMwareSystemResourceVariable(const char* name)
{
    const base::String command = base::String(VMWARE_CMD) + " -s getresource " + name;
    base::String output;
    if (!executePrivilegedB(command, "root", output, "executePrivileged: ", base::String(), nullptr,
                            TOOL_TIMEOUT_SECONDS, base::Secure::minimalEnvironment(), ""))
    {
        // A tool that cannot be run gives no value (not a value of 0), so
        // that the callers fall back to the console's own files.
        fail(name, output.empty() ? base::String("vmware-cmd could not be run") : output);
    }
    unsigned long value = 0;
    if (extract_numbers(output, value, "Failed to extract number from result", "Memory: "))
        return value;
    fail(name, output);
}

base::UInt64 getVIMSHinfo(const char* name)
{
    const base::Logger logger("tovik.common");
    BASE_LOG_DEBUG(logger, base::Format("vimsh_fcns: Attempting to get value for variable %1 "
                                        "from vimsh",
                                        name));
    const VimshField* row = nullptr;
    // Table order decides when a name fits two patterns, since the search stops at the first
    // matching row.
    for (const VimshField& candidate : VIMSH_FIELDS)
    {
        if (RegularExpression(base::String(candidate.pattern),
                              RegularExpression::E_CASE_INSENSITIVE)
                .matches(name))
        {
            row = &candidate;
            break;
        }
    }
    if (row == nullptr) return getVMwareSystemResourceVariable(name);
    BASE_LOG_DEBUG(logger, base::Format("vimsh_fcns: Getting %1", row->field));
    const base::StringArray lines =
        command_grep_priv(row->field, base::String(VIMSH) + " -n -e hostsvc/hostsummary", "root",
                          10, base::String(), 0, base::E_DEBUG_LEVEL);
    // Several hits leave it open which line holds the value, so they fail just as no hit does.
    if (lines.size() == 1)
    {
        BASE_LOG_DEBUG(logger, base::Format("vimsh_fcns: vimshOutput[0] = %1", lines[0]));
        unsigned long value = 0;
        if (extract_numbers(lines[0], value, "Failed to extract number from result",
                            base::Format("%1 =", row->field)))
        {
            // The cast makes the product 64 bits wide even where unsigned long is narrower.
            // Multiplying comes before the truncating division: a memorySize of 8589934592 becomes
            // 8388608, a MemoryUsage of 512 becomes 524288.
            const base::UInt64 converted =
                static_cast<base::UInt64>(value) * row->multiplier / row->divisor;
            BASE_LOG_DEBUG(logger, base::Format("vimsh_fcns: Obtained %1 from vimsh: %2",
                                                row->description, converted));
            return converted;
        }
        fail(name, lines[0]);
    }
    BASE_LOG_DEBUG(
        logger, base::Format("vimsh_fcns: vimsh match failed to obtain value for %1", row->field));
    // With several lines the exception quotes the first; with none its text after the name is
    // empty.
    fail(name, lines.empty() ? base::String() : lines[0]);
}

base::UInt64 getVMwareInfo(const char* name)
{
    return vimshCmdAvail() ? getVIMSHinfo(name) : getVMwareSystemResourceVariable(name);
}

bool getVMwareMemoryInformation(base::UInt64& totalPhysical, base::UInt64& freePhysical,
                                base::UInt64& totalSwap, base::UInt64& freeSwap)
{
    if (!runningOnVMwareESX()) return false;
    try
    {
        // The same test by which getVMwareInfo picks its road, needed here because "avail" means
        // memory in use on one road and free memory on the other. With vimsh, a total of 8388608
        // and 524288 in use give 7864320 free.
        const bool inUse = vimshCmdAvail();
        // Both queries run before the first output is written, so a throw from either leaves the
        // caller's variables as they were.
        const base::UInt64 total = getVMwareInfo("system.mem.totalMem");
        const base::UInt64 avail = getVMwareInfo("system.mem.avail");
        totalPhysical = total;
        // vimsh reports the memory in use, not the memory left free.
        freePhysical = !inUse ? avail : (avail > total ? 0 : total - avail);
        totalSwap = 0;
        freeSwap = 0;
        return true;
    }
    catch (const FailedToGetVariableException& e)
    {
        const base::Logger logger("tovik.common");
        BASE_LOG_ERROR(logger, base::Format("Memory: getVMwareMemoryInformation() failed getting a "
                                            "system resource variable: %1",
                                            e));
        return false;
    }
}
}  // namespace Platform
}  // namespace TOVIKNS2
