#include "cimom/detail/ProviderRegistry.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "base/AsciiText.h"
#include "base/Logger.h"
#include "cimom/NameSpaceName.h"
#include "wbem/CIMException.h"
#include "wbem/ProviderInfo.h"

namespace wbem::cimom_detail
{

namespace
{

const base::Logger& logger()
{
    static const base::Logger l("cimom.providers");
    return l;
}

bool servesNamespace(const StringArray& namespaces, const String& ns)
{
    if (namespaces.empty())
    {
        return true;
    }
    const String want = normalizeNameSpace(ns);
    return std::any_of(namespaces.begin(), namespaces.end(),
                       [&](const String& n)
                       { return normalizeNameSpace(n).equalsIgnoreCase(want); });
}

bool listedIgnoreCase(const StringArray& names, const String& name)
{
    return std::any_of(names.begin(), names.end(),
                       [&](const String& n) { return n.equalsIgnoreCase(name); });
}

// "libfoo_bar.so" or "libfoo_bar.so.1" -> "foo_bar"; "" when not a plug-in name.
std::string pluginName(const std::string& file)
{
    if (file.rfind("lib", 0) != 0)
    {
        return {};
    }
    size_t so = file.find(".so");
    if (so == std::string::npos || so <= 3)
    {
        return {};
    }
    if (so + 3 != file.size() && file[so + 3] != '.')
    {
        return {};
    }
    return file.substr(3, so - 3);
}

}  // namespace

ProviderRegistry::ProviderRegistry() = default;

ProviderRegistry::~ProviderRegistry()
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_entries.clear();
    for (void* h : m_libraries)
    {
        dlclose(h);
    }
    m_libraries.clear();
}

ProviderRegistry::Entry ProviderRegistry::describe(const String& name,
                                                   const CppProviderBaseIFCRef& provider,
                                                   const ProviderEnvironmentIFCRef& env)
{
    Entry e;
    e.name = name;
    e.base = provider;
    provider->initialize(env);
    if (CppInstanceProviderIFC* ip = provider->getInstanceProvider())
    {
        InstanceProviderInfo info;
        info.setProviderName(name);
        ip->getInstanceProviderInfoWithEnv(env, info);
        for (const auto& c : info.getClassInfo())
        {
            e.instanceClasses.push_back({c.className, c.namespaces, {}});
        }
    }
    if (CppMethodProviderIFC* mp = provider->getMethodProvider())
    {
        MethodProviderInfo info;
        info.setProviderName(name);
        mp->getMethodProviderInfoWithEnv(env, info);
        for (const auto& c : info.getClassInfo())
        {
            e.methodClasses.push_back({c.className, c.namespaces, c.methods});
        }
    }
    if (CppIndicationProviderIFC* ind = provider->getIndicationProvider())
    {
        IndicationProviderInfo info;
        info.setProviderName(name);
        ind->getIndicationProviderInfoWithEnv(env, info);
        for (const auto& c : info.getClassInfo())
        {
            IndicationRoute r;
            r.name = name;
            r.base = provider;
            r.ifc = ind;
            r.indicationClass = c.className;
            r.namespaces = c.namespaces;
            r.classes = c.classes;
            e.indications.push_back(r);
        }
    }
    if (CppIndicationExportProviderIFC* ex = provider->getIndicationExportProvider())
    {
        e.handlerClasses = ex->getHandlerClassNames();
    }
    return e;
}

void ProviderRegistry::add(const String& name, const CppProviderBaseIFCRef& provider,
                           const ProviderEnvironmentIFCRef& env)
{
    if (!provider)
    {
        WBEM_THROWCIMMSG(CIMException::FAILED, String("provider ") + name + " is null");
    }
    Entry e;
    try
    {
        e = describe(name, provider, env);
    }
    catch (...)
    {
        WBEM_THROWCIMMSG(CIMException::FAILED,
                         String("provider ") + name +
                             " failed to register: " + base::describe(std::current_exception()));
    }
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    for (const auto& c : e.instanceClasses)
    {
        for (const auto& other : m_entries)
        {
            for (const auto& oc : other.instanceClasses)
            {
                if (oc.className.equalsIgnoreCase(c.className))
                {
                    BASE_LOG_ERROR(logger(), String("class ") + c.className + " of provider " +
                                                 name + " is already served by " + other.name);
                }
            }
        }
    }
    m_entries.push_back(std::move(e));
    BASE_LOG_INFO(logger(), String("provider ") + name + " registered");
}

StringArray ProviderRegistry::loadDirectory(const std::string& dir,
                                            const ProviderEnvironmentIFCRef& env)
{
    StringArray loaded;
    DIR* d = opendir(dir.c_str());
    if (!d)
    {
        BASE_LOG_ERROR(logger(), String("cannot read the provider folder ") + String(dir));
        return loaded;
    }
    std::vector<std::string> files;
    while (dirent* ent = readdir(d))
    {
        files.emplace_back(ent->d_name);
    }
    closedir(d);
    std::sort(files.begin(), files.end());
    for (const auto& file : files)
    {
        const std::string name = pluginName(file);
        if (name.empty())
        {
            continue;
        }
        std::string path = dir;
        path.append("/").append(file);
        struct stat st
        {
        };
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        {
            continue;
        }
        void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h)
        {
            const char* err = dlerror();
            BASE_LOG_ERROR(logger(), String("skipping plug-in ") + String(path) + ": " +
                                         String(err ? err : "dlopen failed"));
            continue;
        }
        using VersionFn = const char* (*)();
        using FactoryFn = CppProviderBaseIFC* (*)();
        auto version = reinterpret_cast<VersionFn>(dlsym(h, "getOWVersion"));
        const std::string factoryName = "createProvider" + name;
        auto factory = reinterpret_cast<FactoryFn>(dlsym(h, factoryName.c_str()));
        if (!version || !factory)
        {
            BASE_LOG_ERROR(logger(), String("skipping plug-in ") + String(path) + ": no " +
                                         String(version ? factoryName : "getOWVersion"));
            dlclose(h);
            continue;
        }
        CppProviderBaseIFCRef provider;
        try
        {
            const char* v = version();
            BASE_LOG_DEBUG(logger(), String("plug-in ") + String(name) + " reports version " +
                                         String(v ? v : "(null)"));
            provider = CppProviderBaseIFCRef(factory());
            if (!provider)
            {
                BASE_LOG_ERROR(logger(), String("skipping plug-in ") + String(path) + ": " +
                                             String(factoryName) + " returned null");
                dlclose(h);
                continue;
            }
            add(String(name), provider, env);
        }
        catch (...)
        {
            BASE_LOG_ERROR(logger(), String("skipping plug-in ") + String(path) + ": " +
                                         base::describe(std::current_exception()));
            provider = CppProviderBaseIFCRef();
            // The library stays loaded: objects it made may still be around.
            std::unique_lock<std::shared_mutex> lock(m_mutex);
            m_libraries.push_back(h);
            continue;
        }
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        m_libraries.push_back(h);
        loaded.push_back(String(name));
    }
    return loaded;
}

std::optional<InstanceRoute> ProviderRegistry::instanceProvider(const String& ns,
                                                                const String& className) const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    for (const auto& e : m_entries)
    {
        for (const auto& c : e.instanceClasses)
        {
            if (c.className.equalsIgnoreCase(className) && servesNamespace(c.namespaces, ns))
            {
                InstanceRoute r;
                r.name = e.name;
                r.base = e.base;
                r.ifc = e.base->getInstanceProvider();
                return r;
            }
        }
    }
    return std::nullopt;
}

std::optional<MethodRoute> ProviderRegistry::methodProvider(const String& ns,
                                                            const String& className,
                                                            const String& methodName) const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    for (const auto& e : m_entries)
    {
        for (const auto& c : e.methodClasses)
        {
            if (c.className.equalsIgnoreCase(className) && servesNamespace(c.namespaces, ns) &&
                (c.methods.empty() || listedIgnoreCase(c.methods, methodName)))
            {
                MethodRoute r;
                r.name = e.name;
                r.base = e.base;
                r.ifc = e.base->getMethodProvider();
                return r;
            }
        }
    }
    return std::nullopt;
}

std::vector<IndicationRoute> ProviderRegistry::indicationProviders() const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    std::vector<IndicationRoute> out;
    for (const auto& e : m_entries)
    {
        out.insert(out.end(), e.indications.begin(), e.indications.end());
    }
    return out;
}

std::vector<ExportRoute> ProviderRegistry::exportProviders() const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    std::vector<ExportRoute> out;
    for (const auto& e : m_entries)
    {
        if (!e.handlerClasses.empty())
        {
            ExportRoute r;
            r.name = e.name;
            r.base = e.base;
            r.ifc = e.base->getIndicationExportProvider();
            r.handlerClasses = e.handlerClasses;
            out.push_back(r);
        }
    }
    return out;
}

std::vector<PolledRoute> ProviderRegistry::polledProviders() const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    std::vector<PolledRoute> out;
    for (const auto& e : m_entries)
    {
        if (CppPolledProviderIFC* p = e.base->getPolledProvider())
        {
            PolledRoute r;
            r.name = e.name;
            r.base = e.base;
            r.ifc = p;
            out.push_back(r);
        }
    }
    return out;
}

bool ProviderRegistry::hasInstanceProviders() const
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [](const Entry& e) { return !e.instanceClasses.empty(); });
}

void ProviderRegistry::shutdown(const ProviderEnvironmentIFCRef& env)
{
    std::vector<Entry> entries;
    std::vector<void*> libraries;
    {
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        entries.swap(m_entries);
        libraries.swap(m_libraries);
    }
    for (auto& e : entries)
    {
        try
        {
            if (CppPolledProviderIFC* p = e.base->getPolledProvider())
            {
                p->doShutdown();
            }
            if (CppIndicationExportProviderIFC* x = e.base->getIndicationExportProvider())
            {
                x->doShutdown();
            }
            e.base->shuttingDown(env);
        }
        catch (...)
        {
            BASE_LOG_ERROR(logger(), String("provider ") + e.name + " failed to shut down: " +
                                         base::describe(std::current_exception()));
        }
    }
    entries.clear();  // releases the providers before their code is unloaded
    for (void* h : libraries)
    {
        dlclose(h);
    }
}

}  // namespace wbem::cimom_detail
