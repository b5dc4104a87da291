// HardwareProvider.cpp - the frame: registration, the enumeration, the key
// check and the one place where a provider's errors become CIM errors.
#include "HardwareProvider.h"

#include "base/Format.h"
#include "tovikcommon/HostInfo.h"
#include "wbem/CIMException.h"

namespace TOVIKNS2
{
// Runs a provider's collect step as one enumeration and turns its errors into CIM errors.
// doSimpleEnumInstances builds an Enumeration on the stack and passes it to collect; the instances
// made there go through emit, which checks the keys before handing them to the result handler. The
// Enumeration keeps references to the class, the handler, the logger and the provider's key list,
// so it must not outlive that call. The host name is the one thing it caches along the way.
Enumeration::Enumeration(const wbem::CIMClass& cimClass, wbem::CIMInstanceResultHandlerIFC& result,
                         bool allProperties, const base::Logger& logger,
                         const std::vector<const char*>& keys)
    : m_class(cimClass), m_result(result), m_all(allProperties), m_logger(logger), m_keys(keys)
{
}

const base::String& Enumeration::host()
{
    if (!m_hostRead)
    {
        // The flag is set after the call, so an empty host name still counts as read, while an
        // exception leaves the flag false and the next record tries again.
        m_host = getMyHostname();
        m_hostRead = true;
    }
    return m_host;
}

wbem::CIMInstance Enumeration::instance() const { return m_class.newInstance(); }

wbem::CIMInstance Enumeration::device(const char* idName, const base::String& id)
{
    wbem::CIMInstance inst = instance();
    setProperty(inst, TovikConstants::PROP_SystemCreationClassName,
                base::String(TovikConstants::CLASS_TOVIK_ComputerSystem));
    setProperty(inst, TovikConstants::PROP_SystemName, host());
    setProperty(inst, TovikConstants::PROP_CreationClassName, m_class.getName());
    setProperty(inst, idName, id);
    return inst;
}

void Enumeration::emit(const wbem::CIMInstance& instance, const char* source)
{
    for (const char* key : m_keys)
    {
        // The first key without a value drops the whole instance. Returning instead of throwing
        // lets the enumeration go on with the next record.
        if (!instance.propertyHasValue(wbem::CIMName(key)))
        {
            skipped(source, base::Format("no value for the key %1", key).c_str());
            return;
        }
    }
    m_result.handle(instance);
}

void Enumeration::skipped(const char* source, const char* why) const
{
    BASE_LOG_ERROR(m_logger,
                   base::Format("%1: skipping a record of %2: %3", m_class.getName(), source, why));
}

HardwareProvider::HardwareProvider(const char* className, const char* category,
                                   std::initializer_list<const char*> keys)
    : m_className(className), m_category(category), m_keys(keys)
{
}

void HardwareProvider::getInstanceProviderInfo(wbem::InstanceProviderInfo& info)
{
    info.addInstrumentedClass(m_className);
}

void HardwareProvider::doSimpleEnumInstances(const wbem::ProviderEnvironmentIFCRef&,
                                             const base::String&, const wbem::CIMClass& cimClass,
                                             wbem::CIMInstanceResultHandlerIFC& result,
                                             EPropertiesFlag propertiesFlag)
{
    const base::Logger logger(m_category);
    Enumeration e(cimClass, result, propertiesFlag == E_ALL_PROPERTIES, logger, m_keys);
    try
    {
        collect(e);
    }
    catch (const wbem::CIMException&)
    {
        // Passed on untouched, so the status code chosen in collect reaches the client instead of
        // the general FAILED below.
        throw;
    }
    catch (const std::exception& ex)
    {
        const base::String message =
            base::Format("%1: enumeration failed: %2", m_className, ex.what());
        BASE_LOG_ERROR(logger, message);
        WBEM_THROWCIMMSG(wbem::CIMException::FAILED, message);
    }
}

}  // namespace TOVIKNS2
