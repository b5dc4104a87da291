// StorageRun.cpp - the storage queries' tool runner and log category.
#include "hardware/detail/StorageRun.h"

#include "base/Process.h"
#include "base/Secure.h"
#include "tovikcommon/Execute.h"

namespace TOVIKNS2
{
namespace storage_detail
{
namespace
{
constexpr int TOOL_TIME_LIMIT_SECONDS = 60;
}

const base::Logger& storageLogger()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const base::Logger logger("tovik.common");
    return logger;
}

bool runToolAnyExit(const base::StringArray& argv, bool privileged, const base::String& label,
                    base::StringArray& lines)
{
    base::Process::Status status;
    // Cleared first, so that lines left from an earlier call cannot pass for output of this tool.
    lines.clear();
    if (privileged)
    {
        // The runner's own result is not used; the answer comes from status, which both branches
        // hand over by pointer.
        executePrivilegedA(argv, "root", lines, label, "\n", base::String(), &status,
                           TOOL_TIME_LIMIT_SECONDS, base::Secure::minimalEnvironment(),
                           base::String());
    }
    else
    {
        executeUnprivilegedA(argv, lines, label, "\n", base::String(), &status,
                             TOOL_TIME_LIMIT_SECONDS, base::Secure::minimalEnvironment());
    }
    return status.exitTerminated();
}

base::StringArray withoutEmptyLines(const base::StringArray& lines)
{
    base::StringArray out;
    for (const base::String& line : lines)
    {
        // Only lines of length zero go; one holding just blanks stays, and the order is kept.
        if (!line.empty()) out.push_back(line);
    }
    return out;
}
}  // namespace storage_detail
}  // namespace TOVIKNS2
