// SocketUtils.h - host name helpers.
//
//   base::String fqdn = base::SocketUtils::getFullyQualifiedHostName();  // throws
//
// getFullyQualifiedHostName: this computer's name with its domain. It takes
// the host name (gethostname); a name that has a "." is taken as it is;
// otherwise the canonical name the resolver gives for it, or the name that
// a reverse look-up of one of its addresses gives, when that has a ".".
// Errors: throws SocketException when no name with a domain can be found.
// Thread-safety: reentrant.
#pragma once

#include "base/Export.h"
#include "base/SocketException.h"
#include "base/String.h"

namespace base
{
namespace SocketUtils
{

BASE_API String getFullyQualifiedHostName();

}  // namespace SocketUtils
}  // namespace base
