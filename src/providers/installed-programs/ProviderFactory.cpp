// The plug-in's entry points: getOWVersion and
// createProviderwexsms_add_remove_programs.
#include "OrvaneAddRemovePrograms.h"
#include "wbem/ProviderRegistration.h"

WBEM_PROVIDER_FACTORY(OrvaneKovo::OrvaneAddRemovePrograms, wexsms_add_remove_programs)
