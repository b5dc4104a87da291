// KovoSMSInterfaceException.h - the exception of the central provider's own
// sources (the frame, the messages and the management point calls), apart
// from the actions that have one of their own. KovoSMSInterface.h passes it
// on to the provider's users.
//
//   BASE_THROW(KovoSMSInterfaceException, "the reply held no certificate");
//
// Thread-safety: a value type. Errors: it is the error.
#pragma once

#include "base/Exception.h"

namespace OrvaneKovo
{
BASE_DECLARE_EXCEPTION(KovoSMSInterface);
}  // namespace OrvaneKovo
