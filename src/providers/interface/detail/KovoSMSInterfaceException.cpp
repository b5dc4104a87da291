// The exception of the central provider's own sources (KovoSMSInterfaceException.h).
#include "detail/KovoSMSInterfaceException.h"

namespace OrvaneKovo
{
BASE_DEFINE_EXCEPTION(KovoSMSInterface);
}  // namespace OrvaneKovo
