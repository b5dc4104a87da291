// A test plug-in whose provider fails every call: Test_Broken instances
// (a standard exception) and Test_Broken methods (a non-standard exception).
#include <stdexcept>

#include "wbem/CppMethodProviderIFC.h"
#include "wbem/CppReadOnlyInstanceProviderIFC.h"
#include "wbem/CppSimpleInstanceProviderIFC.h"
#include "wbem/ProviderRegistration.h"

using namespace wbem;

namespace
{

// Claims Test_Broken both as an instance class and as a method class, then throws from the call
// that would do the work. The two info methods must return normally, because they name the class
// these calls are for.
class ThrowingProvider : public CppSimpleInstanceProviderIFC,
                         public CppReadOnlyInstanceProviderIFC,
                         public CppMethodProviderIFC
{
public:
    void getInstanceProviderInfo(InstanceProviderInfo& info) override
    {
        info.addInstrumentedClass("Test_Broken");
    }
    void getMethodProviderInfo(MethodProviderInfo& info) override
    {
        info.addInstrumentedClass("Test_Broken");
    }
    void doSimpleEnumInstances(const ProviderEnvironmentIFCRef&, const String&, const CIMClass&,
                               CIMInstanceResultHandlerIFC&, EPropertiesFlag) override
    {
        throw std::logic_error("broken enumeration");
    }
    CIMValue invokeMethod(const ProviderEnvironmentIFCRef&, const String&, const CIMObjectPath&,
                          const String&, const CIMParamValueArray&, CIMParamValueArray&) override
    {
        // An int is not derived from std::exception, so a caller with only a handler for that type
        // lets it pass; a handler such as catch (...) is needed to stop it.
        throw 42;
    }
};

}  // namespace

WBEM_PROVIDER_FACTORY(ThrowingProvider, cimomtest_throwing)
