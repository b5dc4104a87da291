// LocalPaths.h - where the local object manager lives: the root-prefix of
// fixed paths and the object manager's socket, shared by cimomd and the
// client handle ("localhost:owipc").
//
//   rootPrefixedPath("/var/opt/brindle/wexcm/x")   // "$WEXCM_ROOT/var/opt/..."
//   localCIMOMSocketPath()                         // where cimomd listens
//
// The root folder is the environment variable WEXCM_ROOT (the same variable
// the common library reads for every fixed path of the system): when it is
// set (not empty, not "/"), an absolute path is placed under it; production
// leaves it unset. The object manager library does not link the common
// library, so it keeps this one small function of its own.
//
// The socket: the environment variable WEXCM_CIMOM_SOCKET when set (used as
// given), else DEFAULT_CIMOM_SOCKET under the root. cimomd's configuration
// item cimomd.socket_path defaults to the same path.
//
// Thread-safety: reads the environment on every call (set it before threads
// start). Errors: none.
#pragma once

#include <string>

#include "wbem/detail/HTTPMessage.h"

namespace wbem::detail
{

inline constexpr const char* ROOT_PREFIX_VARIABLE = "WEXCM_ROOT";
inline constexpr const char* CIMOM_SOCKET_VARIABLE = "WEXCM_CIMOM_SOCKET";
inline constexpr const char* DEFAULT_CIMOM_SOCKET = "/var/opt/brindle/wexcm/cimomd/cimomd.socket";

WBEM_HTTP_API std::string rootPrefixedPath(const std::string& path);
WBEM_HTTP_API std::string localCIMOMSocketPath();

}  // namespace wbem::detail
