// RepositoryClassCache.cpp - the repository's cache of each namespace: its
// id and its classes, resolved, with their subclasses.
#include "cimom/detail/ClassResolution.h"
#include "cimom/detail/ObjectCodec.h"
#include "cimom/detail/Repository.h"
#include "cimom/detail/RepositoryGuard.h"
#include "wbem/CIMException.h"

namespace wbem::cimom_detail
{

using E = CIMException;

// Loads a namespace on first use and answers from m_cache afterwards; an empty or unknown name
// gives nullptr. The entry is added only once every class is decoded and resolved, so a failure on
// the way leaves no half-filled entry.
Repository::NsCache* Repository::nsLocked(const String& nsIn)
{
    String ns = normalizeNameSpace(nsIn);
    if (ns.empty())
    {
        return nullptr;
    }
    String key = lower(ns);
    auto it = m_cache.find(key);
    if (it != m_cache.end())
    {
        return &it->second;
    }
    auto id = m_store->namespaceId(ns.toStdString());
    if (!id)
    {
        return nullptr;
    }
    NsCache c;
    c.id = *id;
    std::map<String, CIMClass> declared;
    for (auto& row : m_store->classes(c.id))
    {
        declared.emplace(lower(String(std::move(row.name))), decodeClass(row.data));
    }
    // The rows arrive sorted by name, not by inheritance, so each class pulls in its superclass
    // first.
    for (const auto& entry : declared)
    {
        resolveStoredLocked(c, declared, entry.first, 0);
    }
    rebuildChildren(c);
    return &m_cache.emplace(key, std::move(c)).first->second;
}

void Repository::resolveStoredLocked(NsCache& c, const std::map<String, CIMClass>& declared,
                                     const String& key, int depth)
{
    if (c.classes.count(key))
    {
        return;
    }
    const CIMClass& cls = declared.at(key);
    const String super = lower(cls.getSuperClass());
    // The depth limit ends the recursion when superclasses form a loop. At depth 256 the
    // superclass is not yet in c.classes, so resolveLocked throws and the class is kept as stored.
    if (!super.empty() && declared.count(super) && depth < 256)
    {
        resolveStoredLocked(c, declared, super, depth + 1);
    }
    try
    {
        c.classes[key] = resolveLocked(c, cls);
    }
    catch (const CIMException&)
    {
        c.classes[key] = cls;  // a damaged hierarchy: served as stored
    }
}

Repository::NsCache& Repository::nsOrThrowLocked(const String& ns)
{
    NsCache* c = nsLocked(ns);
    if (!c)
    {
        WBEM_THROWCIMMSG(E::INVALID_NAMESPACE, String("no namespace \"") + ns + "\"");
    }
    return *c;
}

Repository::NsCache& Repository::nsOrCreateLocked(const String& nsIn)
{
    if (NsCache* c = nsLocked(nsIn))
    {
        return *c;
    }
    String ns = normalizeNameSpace(nsIn);
    if (ns.empty())
    {
        WBEM_THROWCIMMSG(E::INVALID_NAMESPACE, "empty namespace name");
    }
    SqliteDatabase::Transaction tx(*m_db);
    NsCache c;
    c.id = m_store->createNamespace(ns.toStdString());
    tx.commit();
    // The entry is added after the commit, so the cache does not hold an id whose insert failed. A
    // new namespace has no classes, so the id alone is a complete entry.
    return m_cache.emplace(lower(ns), std::move(c)).first->second;
}

void Repository::rebuildChildren(NsCache& c)
{
    // This index is derived wholly from c.classes and must be rebuilt when a class is added,
    // removed or given another superclass. Root classes are filed under the empty key.
    c.children.clear();
    for (const auto& [key, cls] : c.classes)
    {
        c.children[lower(cls.getSuperClass())].push_back(key);
    }
}

// Appends the descendants of key depth first, without key itself. If a has the children b and c,
// and b has the child d, out receives b, d, c.
void Repository::subtreeLocked(NsCache& c, const String& key, std::vector<String>& out)
{
    auto it = c.children.find(key);
    if (it == c.children.end())
    {
        return;
    }
    for (const auto& child : it->second)
    {
        out.push_back(child);
        subtreeLocked(c, child, out);
    }
}

const CIMClass& Repository::classOrThrowLocked(NsCache& c, const String& name, int code)
{
    auto it = c.classes.find(lower(name));
    if (it == c.classes.end())
    {
        WBEM_THROWCIMMSG(static_cast<E::ErrNoType>(code), String("no class \"") + name + "\"");
    }
    return it->second;
}

// The class as stored: the local part of cls merged with its superclass.
CIMClass Repository::resolveLocked(NsCache& c, const CIMClass& cls)
{
    // A root class is resolved against this null parent. Otherwise the parent comes from c.classes
    // already resolved, so one merge brings in the whole chain above it.
    CIMClass parent(CIMNULL);
    if (!cls.getSuperClass().empty())
    {
        auto it = c.classes.find(lower(cls.getSuperClass()));
        if (it == c.classes.end())
        {
            WBEM_THROWCIMMSG(
                E::INVALID_SUPERCLASS,
                String("no superclass \"") + cls.getSuperClass() + "\" of " + cls.getName());
        }
        parent = it->second;
    }
    return resolveClass(cls, parent);
}

}  // namespace wbem::cimom_detail
