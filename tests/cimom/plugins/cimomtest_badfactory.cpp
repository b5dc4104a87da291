// A test plug-in whose factory throws: the object manager must log it and
// skip it.
#include <stdexcept>

#include "base/Export.h"
#include "wbem/CppProviderBaseIFC.h"

extern "C" BASE_EXPORT_ATTRIBUTE const char* getOWVersion() { return "4.1.0"; }

extern "C" BASE_EXPORT_ATTRIBUTE wbem::CppProviderBaseIFC* createProvidercimomtest_badfactory()
{
    throw std::runtime_error("factory refuses");
}
