// DeployHandlerFactory.h - getDeployHandler: whether the client supports a
// distributed program's command line, and the handler that runs it.
//
//   DeployHandlerRef h = OrvaneKovo::getDeployHandler(handle, "kovo:pkg SUNWtool", true);
//   // h->getCommand() == "pkgadd SUNWtool"
//
// A command line is supported when it begins with "wex:" or "kovo:" (exact
// case) and something follows. The rest selects the form by its start (exact
// case; the character after the keyword is dropped, whatever it is):
//   "command <c>"  the command c; the program needs no package files
//   "script <s>"   "./<s>"
//   "pkg <p>"      "pkgadd <p>"
//   "osx <i>"      "/opt/brindle/wexcm/bin/imagesetup --old <i>" (placed
//                  through the system's root seam)
//   anything else  the text itself
// Apart from "command" the handler keeps the caller's with-files flag.
// Errors: a null reference for a command line that is not supported (with a
// debug line when the prefix is missing); nothing is thrown on its own account.
// Threads: no state; may run on any thread.
// Logging: "wex.softwaredistribution.deployment", prefix "DeployHandlerFactory: ".
#pragma once

#include "base/String.h"
#include "client-common/DeployHandler.h"
#include "client-common/Export.h"
#include "wbem/CIMOMHandleIFC.h"

namespace OrvaneKovo
{
KOVO_API DeployHandlerRef getDeployHandler(const wbem::CIMOMHandleIFCRef& handle,
                                           const String& commandLine, bool withFiles);
}  // namespace OrvaneKovo
