// The plug-in's entry points: getOWVersion and
// createProviderwexsms_kovosmsinterface.
#include "KovoSMSInterface.h"
#include "wbem/ProviderRegistration.h"

WBEM_PROVIDER_FACTORY(OrvaneKovo::KovoSMSInterface, wexsms_kovosmsinterface)
