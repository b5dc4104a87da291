// LocalPaths.h - where the local object manager listens, shared by cimomd
// and the client handle ("localhost:owipc").
//
//   localCIMOMSocketPath()   // where cimomd listens by default
//
// The socket: the environment variable WEXCM_CIMOM_SOCKET when set (used as
// given), else DEFAULT_CIMOM_SOCKET placed through base::fixedPath (under
// WEXCM_ROOT when that is set). cimomd's configuration item
// cimomd.socket_path defaults to the same path.
//
// Thread-safety: reads the environment on every call (set it before threads
// start). Errors: none.
#pragma once

#include <string>

#include "wbem/Export.h"

namespace wbem
{

inline constexpr const char* CIMOM_SOCKET_VARIABLE = "WEXCM_CIMOM_SOCKET";
inline constexpr const char* DEFAULT_CIMOM_SOCKET = "/var/opt/brindle/wexcm/cimomd/cimomd.socket";

// localCIMOMSocketPath: the socket path as it meets the system (placed).
WBEM_API std::string localCIMOMSocketPath();

}  // namespace wbem
