// LocalPaths.cpp - see LocalPaths.h.
#include "wbem/LocalPaths.h"

#include <cstdlib>

#include "base/FixedPath.h"

namespace wbem
{

std::string localCIMOMSocketPath()
{
    const char* explicitPath = std::getenv(CIMOM_SOCKET_VARIABLE);
    // A variable set to the empty string counts as unset, so the default applies instead of an
    // empty path.
    if (explicitPath != nullptr && *explicitPath != '\0') return explicitPath;
    return base::fixedPath(DEFAULT_CIMOM_SOCKET).toStdString();
}

}  // namespace wbem
