// LocalPaths.cpp - see LocalPaths.h.
#include "wbem/detail/LocalPaths.h"

#include <cstdlib>

namespace wbem::detail
{

std::string rootPrefixedPath(const std::string& path)
{
    const char* root = std::getenv(ROOT_PREFIX_VARIABLE);
    if (root == nullptr || path.empty() || path[0] != '/') return path;
    // Trailing slashes are dropped because the path brings its own: root "/srv/t/" and path
    // "/var/x" give "/srv/t/var/x". A root made only of slashes ends up empty and leaves the path
    // unchanged.
    std::string r(root);
    while (!r.empty() && r.back() == '/') r.pop_back();
    if (r.empty()) return path;
    return r + path;
}

std::string localCIMOMSocketPath()
{
    const char* explicitPath = std::getenv(CIMOM_SOCKET_VARIABLE);
    if (explicitPath != nullptr && *explicitPath != '\0') return explicitPath;
    return rootPrefixedPath(DEFAULT_CIMOM_SOCKET);
}

}  // namespace wbem::detail
