#include "OrvaneAddRemovePrograms.h"

#include <chrono>
#include <exception>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/Logger.h"
#include "client-common/KovoConfig.h"
#include "detail/InventoryCommon.h"
#include "tovikcommon/StuckPaths.h"
#include "wbem/CIMClass.h"
#include "wbem/CIMException.h"
#include "wbem/ProviderInfo.h"
#include "wbem/ResultHandlerIFC.h"

namespace OrvaneKovo
{
namespace
{
const char* const PREFIX = "AddRemovePrograms: ";

// Passes every instance on, gives each one an object path of its own and
// remembers whether the handler threw, so that the caller's own failure is
// told apart from a failing source.
//
// A package database gives each of its packages a path of its own
// (InventoryCommon's elementIDs); the same name and version from two sources
// (RPM and DPKG, or a script that repeats a package) would still share one.
// Such a later instance gets "#2", "#3"... after its SoftwareElementID.
class Forwarder : public wbem::CIMInstanceResultHandlerIFC
{
public:
    Forwarder(wbem::CIMInstanceResultHandlerIFC& out, const wbem::CIMClass& cimClass,
              const base::Logger& logger)
        : m_out(out), m_logger(logger)
    {
        for (const wbem::CIMProperty& key : cimClass.getKeys())
        {
            m_keys.push_back(key.getName());
        }
    }
    bool handlerFailed = false;

protected:
    void doHandle(const wbem::CIMInstance& instance) override
    {
        std::string path = pathOf(instance);
        if (m_paths.count(path) != 0)
        {
            wbem::CIMInstance unique = instance;
            const wbem::CIMValue id = instance.getPropertyValue("SoftwareElementID");
            const base::String base = id ? id.toString() : base::String();
            for (unsigned n = 2; m_paths.count(path) != 0; ++n)
            {
                unique.setProperty("SoftwareElementID",
                                   wbem::CIMValue(base + "#" + base::String(std::to_string(n))));
                path = pathOf(unique);
            }
            BASE_LOG_DEBUG(m_logger,
                           base::String(PREFIX) +
                               "A second instance of one object path: " + unique.toString());
            m_paths.insert(path);
            forward(unique);
            return;
        }
        m_paths.insert(path);
        forward(instance);
    }

private:
    void forward(const wbem::CIMInstance& instance)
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

    // The key values, each as text after a byte that no value holds.
    std::string pathOf(const wbem::CIMInstance& instance) const
    {
        std::string path;
        for (const wbem::CIMName& key : m_keys)
        {
            const wbem::CIMValue v = instance.getPropertyValue(key);
            if (v)
            {
                path += '\x1f';
                path += v.toString().view();
            }
            else
            {
                path += '\x1e';
            }
        }
        return path;
    }

    wbem::CIMInstanceResultHandlerIFC& m_out;
    const base::Logger& m_logger;
    std::vector<wbem::CIMName> m_keys;
    std::unordered_set<std::string> m_paths;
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
    collect(cimClass, result,
            [&](Inventory& source, wbem::CIMInstanceResultHandlerIFC& out)
            { source.doSimpleEnumInstances(env, ns, cimClass, out, propertiesFlag); });
}

void OrvaneAddRemovePrograms::enumInstances(
    const wbem::ProviderEnvironmentIFCRef& env, const base::String& ns, const base::String&,
    wbem::CIMInstanceResultHandlerIFC& result, wbem::WBEMFlags::ELocalOnlyFlag,
    wbem::WBEMFlags::EDeepFlag, wbem::WBEMFlags::EIncludeQualifiersFlag,
    wbem::WBEMFlags::EIncludeClassOriginFlag, const base::StringArray* propertyList,
    const wbem::CIMClass&, const wbem::CIMClass& cimClass)
{
    collect(cimClass, result,
            [&](Inventory& source, wbem::CIMInstanceResultHandlerIFC& out)
            { source.enumerate(env, ns, cimClass, out, propertyList); });
}

void OrvaneAddRemovePrograms::collect(
    const wbem::CIMClass& cimClass, wbem::CIMInstanceResultHandlerIFC& result,
    const std::function<void(Inventory&, wbem::CIMInstanceResultHandlerIFC&)>& ask)
{
    const base::Logger logger = installed::logger("");
    BASE_LOG_DEBUG(logger, base::String(PREFIX) + "Searching for installed programs");
    // The bound of one read of a file system (the package database's, the
    // scripts' folder's), as configured now.
    TOVIKNS2::StuckPaths::setBound(std::chrono::seconds(getConfigNumber(
        TOVIKNS2::FILE_SYSTEM_BOUND_KEY, TOVIKNS2::FILE_SYSTEM_BOUND_SECONDS, 1, 3600)));
    Inventory* const sources[] = {&m_rpm, &m_dpkg, &m_scripts};
    Forwarder forward(result, cimClass, logger);
    base::String failures;
    for (Inventory* source : sources)
    {
        try
        {
            ask(*source, forward);
        }
        catch (const std::exception& e)
        {
            if (forward.handlerFailed)
            {
                throw;
            }
            // The other sources still run; the caller learns at the end that
            // the list is incomplete, rather than taking it for the whole.
            BASE_LOG_ERROR(logger, base::String(PREFIX) +
                                       "A source of installed programs failed: " + e.what());
            failures += failures.empty() ? "" : "; ";
            failures += e.what();
        }
    }
    if (!failures.empty())
    {
        WBEM_THROWCIMMSG(
            wbem::CIMException::FAILED,
            base::String(PREFIX) + "The installed programs are incomplete: " + failures);
    }
    BASE_LOG_DEBUG(logger, base::String(PREFIX) + "Done searching for installed programs");
}
}  // namespace OrvaneKovo
