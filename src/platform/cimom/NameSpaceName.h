// NameSpaceName.h - the one spelling of a namespace name.
//
//   wbem::normalizeNameSpace("\\kovo\\ccm//LocationServices/") == "kovo/ccm/LocationServices"
//
// A request may spell a namespace with backslashes, with slashes doubled or
// around it; the object manager turns it into this form once, on the way in,
// and the access policy, the secret rules, the repository and the log lines
// all see that one name. Case is kept: names compare without ASCII case
// everywhere (the engine also gives a stored namespace its stored spelling).
// Errors: none. Thread-safety: a pure function.
#pragma once

#include "base/String.h"
#include "cimom/Export.h"

namespace wbem
{

// Backslashes become slashes, runs of slashes one slash, and slashes at
// either end go: "" for a name of slashes only.
CIMOM_API base::String normalizeNameSpace(const base::String& ns);

}  // namespace wbem
