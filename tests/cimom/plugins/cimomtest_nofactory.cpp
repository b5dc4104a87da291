// A test plug-in without its factory function: the object manager must log
// it and skip it.
#include "base/Export.h"

extern "C" BASE_EXPORT_ATTRIBUTE const char* getOWVersion() { return "4.1.0"; }
