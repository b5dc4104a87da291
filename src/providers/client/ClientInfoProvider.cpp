// ClientInfoProvider.cpp - see ClientInfoProvider.h.
#include "ClientInfoProvider.h"

namespace OrvaneKovo
{

// Runs the enumeration shared by providers that report a single instance: it builds the instance
// from the class definition passed in, has the subclass's fill set the values, then gives it to
// the result handler. The constructor stores its three pointers without copying the text, so the
// strings must outlive the provider, as string literals do.
ClientInfoProvider::ClientInfoProvider(const char* className, const char* label,
                                       const char* category)
    : m_className(className), m_label(label), m_category(category)
{
}

void ClientInfoProvider::getInstanceProviderInfo(wbem::InstanceProviderInfo& info)
{
    info.addInstrumentedClass(m_className);
}

void ClientInfoProvider::doSimpleEnumInstances(const wbem::ProviderEnvironmentIFCRef& env,
                                               const wbem::String& /*ns*/,
                                               const wbem::CIMClass& cimClass,
                                               wbem::CIMInstanceResultHandlerIFC& result,
                                               EPropertiesFlag /*propertiesFlag*/)
{
    const base::Logger log(m_category);
    // The label is wrapped in a String first because two plain C strings cannot be joined with +.
    BASE_LOG_DEBUG(log, base::String(m_label) + "doSimpleEnumInstances called.");
    wbem::CIMInstance inst = cimClass.newInstance();
    fill(env, inst, log);
    result.handle(inst);
    BASE_LOG_DEBUG(log, base::String(m_label) + "doSimpleEnumInstances done.");
}

}  // namespace OrvaneKovo
