// EngineHandle.h - the CIMOMHandleIFC and the provider environment the
// engine hands to its providers.
//
// Provides: EngineHandle, which forwards every operation to the engine
// without owning it (providers that keep their environment do not keep the
// engine alive; a call after shutdown, once detach() ran, fails with
// CIMException FAILED), and which, as the repository handle, limits instance
// routing to the repository for the rest of the call; Environment, the
// ProviderEnvironmentIFC that carries the two handles, the logger and the
// engine's configuration items. Made once by CIMOMEngine::Impl
// (EngineImpl.h); providers see them only through their environment.
// Thread-safety: every member may be called from any thread; the engine
// pointer is atomic, and the repository-only mark is the calling thread's
// (CallContext.h).
#pragma once

#include <atomic>
#include <functional>

#include "base/Logger.h"
#include "cimom/CIMOMEngine.h"
#include "cimom/detail/CallContext.h"
#include "wbem/ProviderEnvironmentIFC.h"

namespace wbem::cimom_detail
{

// The handle providers receive: forwards to the engine without owning it, so
// providers keeping their environment do not keep the engine alive, and
// calls after shutdown fail cleanly.
class EngineHandle : public CIMOMHandleIFC
{
public:
    EngineHandle(CIMOMEngine* e, bool repositoryOnly)
        : m_engine(e), m_repositoryOnly(repositoryOnly)
    {
    }
    void detach() { m_engine.store(nullptr); }

    CIMClass getClass(const String& ns, const String& cn, WBEMFlags::ELocalOnlyFlag lo,
                      WBEMFlags::EIncludeQualifiersFlag iq, WBEMFlags::EIncludeClassOriginFlag ico,
                      const StringArray* pl) override
    {
        return e()->getClass(ns, cn, lo, iq, ico, pl);
    }
    void enumClass(const String& ns, const String& cn, CIMClassResultHandlerIFC& r,
                   WBEMFlags::EDeepFlag d, WBEMFlags::ELocalOnlyFlag lo,
                   WBEMFlags::EIncludeQualifiersFlag iq,
                   WBEMFlags::EIncludeClassOriginFlag ico) override
    {
        e()->enumClass(ns, cn, r, d, lo, iq, ico);
    }
    void enumClassNames(const String& ns, const String& cn, StringResultHandlerIFC& r,
                        WBEMFlags::EDeepFlag d) override
    {
        e()->enumClassNames(ns, cn, r, d);
    }
    void createClass(const String& ns, const CIMClass& c) override { e()->createClass(ns, c); }
    void modifyClass(const String& ns, const CIMClass& c) override { e()->modifyClass(ns, c); }
    void deleteClass(const String& ns, const String& c) override { e()->deleteClass(ns, c); }
    void enumInstances(const String& ns, const String& cn, CIMInstanceResultHandlerIFC& r,
                       WBEMFlags::EDeepFlag d, WBEMFlags::ELocalOnlyFlag lo,
                       WBEMFlags::EIncludeQualifiersFlag iq, WBEMFlags::EIncludeClassOriginFlag ico,
                       const StringArray* pl) override
    {
        e()->enumInstances(ns, cn, r, d, lo, iq, ico, pl);
    }
    void enumInstanceNames(const String& ns, const String& cn,
                           CIMObjectPathResultHandlerIFC& r) override
    {
        e()->enumInstanceNames(ns, cn, r);
    }
    CIMInstance getInstance(const String& ns, const CIMObjectPath& p, WBEMFlags::ELocalOnlyFlag lo,
                            WBEMFlags::EIncludeQualifiersFlag iq,
                            WBEMFlags::EIncludeClassOriginFlag ico, const StringArray* pl) override
    {
        return e()->getInstance(ns, p, lo, iq, ico, pl);
    }
    CIMObjectPath createInstance(const String& ns, const CIMInstance& i) override
    {
        return e()->createInstance(ns, i);
    }
    void modifyInstance(const String& ns, const CIMInstance& i,
                        WBEMFlags::EIncludeQualifiersFlag iq, const StringArray* pl) override
    {
        e()->modifyInstance(ns, i, iq, pl);
    }
    void deleteInstance(const String& ns, const CIMObjectPath& p) override
    {
        e()->deleteInstance(ns, p);
    }
    void execQuery(const String& ns, CIMInstanceResultHandlerIFC& r, const String& q,
                   const String& l) override
    {
        e()->execQuery(ns, r, q, l);
    }
    CIMValue invokeMethod(const String& ns, const CIMObjectPath& p, const String& m,
                          const CIMParamValueArray& in, CIMParamValueArray& out) override
    {
        return e()->invokeMethod(ns, p, m, in, out);
    }
    void exportIndication(const CIMInstance& i, const String& ns) override
    {
        e()->exportIndication(i, ns);
    }
    CIMQualifierType getQualifierType(const String& ns, const String& n) override
    {
        return e()->getQualifierType(ns, n);
    }
    void setQualifierType(const String& ns, const CIMQualifierType& q) override
    {
        e()->setQualifierType(ns, q);
    }
    void deleteQualifierType(const String& ns, const String& n) override
    {
        e()->deleteQualifierType(ns, n);
    }
    void enumQualifierTypes(const String& ns, CIMQualifierTypeResultHandlerIFC& r) override
    {
        e()->enumQualifierTypes(ns, r);
    }

private:
    // The engine, with instance routing limited to the repository for the
    // rest of the call when this is the repository handle.
    struct Scope
    {
        Scope(CIMOMEngine* e, bool repositoryOnly) : engine(e), saved(t_repositoryOnly)
        {
            t_repositoryOnly = saved || repositoryOnly;
        }
        ~Scope() { t_repositoryOnly = saved; }
        CIMOMEngine* operator->() const { return engine; }
        CIMOMEngine* engine;
        bool saved;
    };
    Scope e() const { return Scope(live(), m_repositoryOnly); }
    CIMOMEngine* live() const
    {
        CIMOMEngine* p = m_engine.load();
        if (!p)
        {
            WBEM_THROWCIMMSG(CIMException::FAILED, "the object manager has shut down");
        }
        return p;
    }
    std::atomic<CIMOMEngine*> m_engine;
    bool m_repositoryOnly;
};

class Environment : public ProviderEnvironmentIFC
{
public:
    Environment(CIMOMHandleIFCRef handle, CIMOMHandleIFCRef repository,
                std::function<String(const String&, const String&)> config)
        : m_handle(std::move(handle)),
          m_repository(std::move(repository)),
          m_config(std::move(config))
    {
    }
    CIMOMHandleIFCRef getCIMOMHandle() const override { return m_handle; }
    CIMOMHandleIFCRef getRepositoryCIMOMHandle() const override { return m_repository; }
    base::Logger getLogger(const String& componentName) const override
    {
        return base::Logger(componentName);
    }
    String getConfigItem(const String& name, const String& defaultValue) const override
    {
        return m_config ? m_config(name, defaultValue) : defaultValue;
    }

private:
    CIMOMHandleIFCRef m_handle;
    CIMOMHandleIFCRef m_repository;
    std::function<String(const String&, const String&)> m_config;
};

}  // namespace wbem::cimom_detail
