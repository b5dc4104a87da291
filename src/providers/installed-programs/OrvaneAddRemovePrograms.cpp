#include "OrvaneAddRemovePrograms.h"

#include <exception>

#include "base/Logger.h"
#include "detail/InventoryCommon.h"
#include "wbem/ProviderInfo.h"
#include "wbem/ResultHandlerIFC.h"

namespace OrvaneKovo
{
namespace
{
const char* const PREFIX = "AddRemovePrograms: ";

// Passes every instance on and remembers whether the handler threw, so that
// the caller's own failure is told apart from a failing source.
class Forwarder : public wbem::CIMInstanceResultHandlerIFC
{
public:
    explicit Forwarder(wbem::CIMInstanceResultHandlerIFC& out) : m_out(out) {}
    bool handlerFailed = false;

protected:
    void doHandle(const wbem::CIMInstance& instance) override
    {
        try
        {
            m_out.handle(instance);
        }
        catch (...)
        {
            handlerFailed = true;
            throw;
        }
    }

private:
    wbem::CIMInstanceResultHandlerIFC& m_out;
};
}  // namespace

OrvaneAddRemovePrograms::OrvaneAddRemovePrograms() = default;

OrvaneAddRemovePrograms::~OrvaneAddRemovePrograms() = default;

void OrvaneAddRemovePrograms::getInstanceProviderInfo(wbem::InstanceProviderInfo& info)
{
    info.addInstrumentedClass(CLASS_NAME);
}

void OrvaneAddRemovePrograms::doSimpleEnumInstances(const wbem::ProviderEnvironmentIFCRef& env,
                                                    const base::String& ns,
                                                    const wbem::CIMClass& cimClass,
                                                    wbem::CIMInstanceResultHandlerIFC& result,
                                                    EPropertiesFlag propertiesFlag)
{
    const base::Logger logger = installed::logger("");
    BASE_LOG_DEBUG(logger, base::String(PREFIX) + "Searching for installed programs");
    Inventory* const sources[] = {&m_rpm, &m_dpkg, &m_scripts};
    for (Inventory* source : sources)
    {
        Forwarder forward(result);
        try
        {
            source->doSimpleEnumInstances(env, ns, cimClass, forward, propertiesFlag);
        }
        catch (const std::exception& e)
        {
            if (forward.handlerFailed)
            {
                throw;
            }
            BASE_LOG_ERROR(logger, base::String(PREFIX) +
                                       "A source of installed programs failed: " + e.what());
        }
    }
    BASE_LOG_DEBUG(logger, base::String(PREFIX) + "Done searching for installed programs");
}
}  // namespace OrvaneKovo
