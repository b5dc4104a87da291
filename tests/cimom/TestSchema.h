// The classes the object manager tests use, installed through a handle:
// repository classes (Test_Base, Test_Sub, Test_Stored), the test plug-in's
// classes (Test_Process, Test_Calculator, Test_Broken, Test_ExportHandler)
// and the indication classes of schema/cim (filter, handlers, subscription).
#pragma once

#include "wbem/CIMOMHandleIFC.h"

namespace cimomtest
{

void installTestSchema(wbem::CIMOMHandleIFC& handle, const wbem::String& ns);

// A filter, a handler of handlerClass (with destination, if given) and the
// subscription joining them, created in ns. Returns the handler's path.
wbem::CIMObjectPath subscribe(wbem::CIMOMHandleIFC& handle, const wbem::String& ns,
                              const wbem::String& name, const wbem::String& query,
                              const wbem::String& handlerClass,
                              const wbem::String& destination = wbem::String());

}  // namespace cimomtest
