/*
 * Turns a command line into a handler purely by rewriting text: one recognised prefix is stripped,
 * the keyword at the start of the rest picks the rewrite, and the result goes to a new
 * DeployHandler. Whether the command can actually run is not tested here.
 */
#include "client-common/DeployHandlerFactory.h"

#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/LazyGlobal.h"
#include "base/Logger.h"

namespace OrvaneKovo
{
namespace
{
base::LazyGlobal<String, const char*> COMPONENT_NAME = "wex.softwaredistribution.deployment";
base::LazyGlobal<String, const char*> PREFIXES = "wex:|kovo:";
const char* const IMAGE_SETUP = "/opt/brindle/wexcm/bin/imagesetup";
}  // namespace

DeployHandlerRef getDeployHandler(const wbem::CIMOMHandleIFCRef& handle, const String& commandLine,
                                  bool withFiles)
{
    String work = commandLine;
    for (const String& prefix : PREFIXES.get().tokenize("|"))
    {
        if (commandLine.startsWith(prefix))
        {
            // Only the first matching prefix is removed, so "wex:kovo:x" leaves "kovo:x".
            work = commandLine.substring(prefix.length());
            break;
        }
    }
    // Both prefixes are non-empty, so a match shortens the text; equality therefore means that
    // none matched.
    if (work == commandLine)
    {
        const base::Logger logger(COMPONENT_NAME);
        BASE_LOG_DEBUG(logger, "DeployHandlerFactory: " +
                                   String(base::Format("Cannot provide a deploy handler for "
                                                       "command line: %1",
                                                       commandLine)));
        return DeployHandlerRef();
    }
    if (work.empty())
    {
        return DeployHandlerRef();
    }
    String command = work;
    bool files = withFiles;
    if (work.startsWith("command"))
    {
        // 8 is the keyword's seven letters plus its separator: "command ls -l" gives "ls -l". The
        // offsets below are formed the same way.
        command = work.substring(8);
        files = false;
    }
    else if (work.startsWith("script"))
    {
        command = "./" + work.substring(7);
    }
    else if (work.startsWith("pkg"))
    {
        command = "pkgadd " + work.substring(4);
    }
    else if (work.startsWith("osx"))
    {
        command = base::fixedPath(IMAGE_SETUP) + " --old " + work.substring(4);
    }
    return DeployHandlerRef(new DeployHandler(handle, command, files));
}

}  // namespace OrvaneKovo
