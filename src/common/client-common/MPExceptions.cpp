/*
 * Generates the member definitions for three exception classes, each deriving from the library's
 * common exception.
 */
#include "client-common/MPExceptions.h"

namespace OrvaneKovo
{
BASE_DEFINE_EXCEPTION2(SSL, ::TOVIKNS2::KovoLibraryException)
BASE_DEFINE_EXCEPTION2(MPCommunication, ::TOVIKNS2::KovoLibraryException)
BASE_DEFINE_EXCEPTION2(KovoMP, ::TOVIKNS2::KovoLibraryException)
}  // namespace OrvaneKovo
