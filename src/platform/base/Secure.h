// Secure.h - the safe environment for commands and the process user switch.
//
//   opts.environment = base::Secure::minimalEnvironment();
//   base::Secure::runAs("wexsms", base::Secure::E_SOURCE_EXTENDED_GROUPS);
//
// minimalEnvironment() gives exactly one entry, a fixed PATH of the system
// folders; nothing of the caller's environment is inherited, so neither a
// caller's PATH nor LD_* nor IFS reaches a command.
// runAs() switches the whole process (every thread: glibc applies the
// set*id calls process-wide) and checks that the switch cannot be undone.
// Errors: runAs and rand_init throw SecureException; minimalEnvironment
// does not fail. Thread-safety: runAs should run before other threads start.
#pragma once

#include "base/Exception.h"
#include "base/Export.h"
#include "base/String.h"

namespace base
{

BASE_DECLARE_EXCEPTION(Secure);

namespace Secure
{

// What runAs does with the supplementary groups.
enum EChildGroupAction
{
    E_DROP_EXTENDED_GROUPS = 0,   // none at all
    E_SOURCE_EXTENDED_GROUPS = 1  // exactly the target user's groups (initgroups)
};

// The fixed PATH of minimalEnvironment(), without "PATH=".
BASE_API extern const char* const MINIMAL_PATH;

// minimalEnvironment: {"PATH=" MINIMAL_PATH}.
BASE_API StringArray minimalEnvironment();

// runAs: the process takes userName's user and primary group (real,
// effective and saved ids) and the supplementary groups that action says.
// Already being that user (and not root) is accepted as is. Throws
// SecureException when the user is unknown, a switch step fails, or root
// could be regained afterwards.
BASE_API void runAs(const String& userName, EChildGroupAction action = E_DROP_EXTENDED_GROUPS);

// rand_init: makes sure the OpenSSL random generator is seeded; throws
// SecureException when it cannot be.
BASE_API void rand_init();

}  // namespace Secure
}  // namespace base
