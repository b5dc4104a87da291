// ProviderRegistry.h - the loaded providers and which classes each serves.
//
// Provides: ProviderRegistry, which loads every plug-in of the provider
// folder (dlopen; getOWVersion; createProvider<name>), initializes each
// provider, asks each of its interfaces for the classes it serves, and
// answers the routing questions of the engine.
//
// Loading rules: the folder, and each plug-in, only when root alone may
// change it, as a configuration file (wbem/ConfigFile.h openChecked: owner
// root, no write for others, ACLs included, through every folder and link
// the name leads through; a refused folder loads nothing, a refused plug-in
// is logged and skipped); only regular files named lib<name>.so (or
// lib<name>.so.*) in the folder itself, each named in the log (info) before
// it is loaded, from the very descriptor that was checked (the folder
// or the file replaced meanwhile changes nothing); a
// file that is not a whole shared object (notASharedObject) is logged
// (error, naming the file and what is wrong) and skipped before the dynamic
// loader sees it; a library that does not open, lacks getOWVersion or its
// factory, whose factory throws or returns null, or whose provider throws
// while registering is logged (error) and skipped; the others load. Routing:
// a class registered without namespaces is served in every namespace; the
// first provider registered for a class wins, a second one is logged and
// ignored for that class.
//
// Thread-safety: every member may be called from any thread; m_mutex (shared)
// guards the tables. Lookups return references to the provider so a caller
// keeps it alive without holding the lock while it calls the provider.
// Shutdown: shutdown() calls shuttingDown on every provider (exceptions
// logged) and releases them; the libraries stay mapped until the registry
// itself goes (a caller may still hold a provider, or what it made, when
// the stop left its call running).
#pragma once

#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "cimom/Export.h"
#include "wbem/CppIndicationExportProviderIFC.h"
#include "wbem/CppIndicationProviderIFC.h"
#include "wbem/CppInstanceProviderIFC.h"
#include "wbem/CppMethodProviderIFC.h"
#include "wbem/CppPolledProviderIFC.h"
#include "wbem/CppProviderBaseIFC.h"

namespace wbem::cimom_detail
{

struct ProviderRef
{
    String name;                 // plug-in name, e.g. "cimomtest_provider"
    CppProviderBaseIFCRef base;  // keeps the provider alive
};

struct InstanceRoute : ProviderRef
{
    CppInstanceProviderIFC* ifc = nullptr;
};

struct MethodRoute : ProviderRef
{
    CppMethodProviderIFC* ifc = nullptr;
};

struct IndicationRoute : ProviderRef
{
    CppIndicationProviderIFC* ifc = nullptr;
    String indicationClass;  // e.g. "CIM_InstCreation"
    StringArray namespaces;  // empty = all
    StringArray classes;     // classes the indications are about
};

struct ExportRoute : ProviderRef
{
    CppIndicationExportProviderIFC* ifc = nullptr;
    StringArray handlerClasses;
};

struct PolledRoute : ProviderRef
{
    CppPolledProviderIFC* ifc = nullptr;
};

class CIMOM_API ProviderRegistry
{
public:
    ProviderRegistry();
    ~ProviderRegistry();
    ProviderRegistry(const ProviderRegistry&) = delete;
    ProviderRegistry& operator=(const ProviderRegistry&) = delete;

    // Loads the plug-ins of dir (see above); returns the names loaded. A
    // missing folder is logged and loads nothing.
    StringArray loadDirectory(const std::string& dir, const ProviderEnvironmentIFCRef& env);

    // Why the file at PATH is not a whole shared object of this machine's
    // word size and byte order (empty, no ELF header, not a shared object,
    // its program or section headers or the segments and sections they name
    // reaching past the end of the file); "" when it is one.
    static std::string notASharedObject(const std::string& path);
    // The same of the open file FD; its dynamic section must end, and the
    // string, symbol and hash tables, relocations and constructor tables it
    // names must lie in the file's segments ("" when all do).
    static std::string notASharedObject(int fd);

    // true when some method provider serves className in ns.
    [[nodiscard]] bool hasMethodProvider(const String& ns, const String& className) const;

    // Registers a provider object directly (tests, built-in providers).
    // Throws CIMException(FAILED) when it throws while registering.
    void add(const String& name, const CppProviderBaseIFCRef& provider,
             const ProviderEnvironmentIFCRef& env);

    // The instance provider of className in ns; none when no provider
    // serves it. Throws CIMException(FAILED) naming the plug-in when none
    // does and the plug-in named after the class (lower case) was skipped.
    std::optional<InstanceRoute> instanceProvider(const String& ns, const String& className) const;
    // Why no plug-in serves className when the plug-in named after it (lower
    // case) was skipped at the start: "its plug-in <name> was skipped when
    // the object manager started (<why>)"; "" when it was not.
    [[nodiscard]] String skippedPluginOf(const String& className) const;
    // The plug-ins loadDirectory skipped and why, in loading order.
    [[nodiscard]] std::vector<std::pair<String, String>> skipped() const;
    std::optional<MethodRoute> methodProvider(const String& ns, const String& className,
                                              const String& methodName) const;
    std::vector<IndicationRoute> indicationProviders() const;
    std::vector<ExportRoute> exportProviders() const;
    std::vector<PolledRoute> polledProviders() const;
    // true when some instance provider serves className in some namespace.
    [[nodiscard]] bool hasInstanceProviders() const;

    void shutdown(const ProviderEnvironmentIFCRef& env);

    // Tests: HOOK runs with a plug-in's path once its file was checked,
    // before it is loaded (empty: none). Not for concurrent loads.
    static void setAfterCheckForTests(std::function<void(const std::string&)> hook);

private:
    struct Library
    {
        void* handle = nullptr;
        int fd = -1;  // the checked descriptor it was loaded through
    };
    static void unload(const Library& lib);
    // skippedPluginOf, with m_mutex held.
    String skippedLocked(const String& className) const;
    static std::function<void(const std::string&)> s_afterCheck;

    struct ClassReg
    {
        String className;
        StringArray namespaces;
        StringArray methods;
    };
    struct Entry
    {
        String name;
        CppProviderBaseIFCRef base;
        std::vector<ClassReg> instanceClasses;
        std::vector<ClassReg> methodClasses;
        std::vector<IndicationRoute> indications;
        StringArray handlerClasses;
    };

    Entry describe(const String& name, const CppProviderBaseIFCRef& provider,
                   const ProviderEnvironmentIFCRef& env);

    struct Skipped
    {
        String name;  // plug-in name
        String why;
    };

    mutable std::shared_mutex m_mutex;  // guards m_entries, m_libraries, m_skipped
    std::vector<Entry> m_entries;
    std::vector<Library> m_libraries;  // closed when the registry goes
    std::vector<Skipped> m_skipped;
};

}  // namespace wbem::cimom_detail
