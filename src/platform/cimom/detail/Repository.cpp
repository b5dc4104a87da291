// Repository.cpp - the repository's file, its batches, and the operations
// on namespaces, qualifier types and classes.
#include "cimom/detail/Repository.h"

#include <algorithm>
#include <optional>

#include "cimom/NameSpaceName.h"
#include "cimom/detail/ClassResolution.h"
#include "cimom/detail/ObjectCodec.h"
#include "cimom/detail/RepositoryGuard.h"
#include "wbem/CIMException.h"

namespace wbem::cimom_detail
{

using E = CIMException;

// Opens the database before building the store, because m_store works on *m_db, and brings the
// schema up to date before any member can be called. If a step throws, no repository object comes
// into being.
Repository::Repository(const std::string& path, bool fullSync)
{
    guarded(
        [&]
        {
            m_db = std::make_unique<SqliteDatabase>(path, fullSync);
            m_store = std::make_unique<RepositoryStore>(*m_db);
            m_store->ensureSchema(
                [](const std::string& data) -> std::optional<std::string>
                {
                    // Turns one instance's encoded data into its encoded name. Data that does not
                    // decode gives nullopt instead of letting the CodecException out, so one
                    // unreadable row is reported to ensureSchema as having no name; other
                    // exceptions pass on.
                    try
                    {
                        return encodeName(decodeInstanceName(data, String()));
                    }
                    catch (const CodecException&)
                    {
                        return std::nullopt;
                    }
                });
        });
}

// Members go in reverse order of declaration, so m_store goes before the m_db it was built on. A
// Batch refers to its repository and must end before the repository is destroyed.
Repository::~Repository() = default;

// Entry point of the public operations. A default thread::id in m_batchOwner means that no batch
// is open. The mutex is not recursive, so code that already holds the returned lock must use the
// ...Locked helpers and not call a public member.
Repository::Lock Repository::acquire()
{
    Lock lock(m_mutex);
    const std::thread::id me = std::this_thread::get_id();
    // Waiting releases m_mutex, which lets the batch's own thread go on working and finally end
    // the batch. The condition is tested again after each wake-up, since another thread may have
    // opened a new batch first.
    m_batchEnded.wait(lock,
                      [&] { return m_batchOwner == std::thread::id() || m_batchOwner == me; });
    return lock;
}

// The mutex is held only while the batch is being opened. Afterwards m_batchOwner keeps the other
// threads waiting in acquire(), while calls of this thread pass through.
Repository::Batch::Batch(Repository& repo) : m_repo(repo)
{
    Lock lock = m_repo.acquire();
    // acquire() returns only when there is no owner or this thread is the owner, so an owner found
    // here means a second batch on the same thread.
    if (m_repo.m_batchOwner != std::thread::id())
    {
        WBEM_THROWCIMMSG(E::FAILED, "a repository transaction is already open on this thread");
    }
    guarded([&]
            { m_repo.m_batchTx = std::make_unique<SqliteDatabase::Transaction>(*m_repo.m_db); });
    // Set only once the transaction has begun: if beginning throws, no destructor runs to clear
    // the owner, and other threads would wait without end.
    m_repo.m_batchOwner = std::this_thread::get_id();
}

Repository::Batch::~Batch()
{
    if (m_done)
    {
        return;
    }
    // Locks the mutex directly instead of through acquire(), which on a thread other than the
    // owner would wait for the very end that this call brings about.
    Lock lock(m_repo.m_mutex);
    end(false);
}

// To be called once per batch, since end() takes the transaction out of the repository. A failed
// commit also ends the batch: the changes are undone and the exception passes on.
void Repository::Batch::commit()
{
    Lock lock(m_repo.m_mutex);
    end(true);
}

void Repository::Batch::end(bool commit)
{
    // Set before anything can throw, so that the destructor does not end the batch a second time
    // after a failed commit.
    m_done = true;
    std::unique_ptr<SqliteDatabase::Transaction> tx = std::move(m_repo.m_batchTx);
    bool committed = false;
    try
    {
        if (commit)
        {
            guarded([&] { tx->commit(); });
            committed = true;
        }
    }
    catch (...)
    {
        // A failed commit must pass through finish() as well; otherwise m_batchOwner would stay
        // set and block every other thread.
        finish(std::move(tx), committed);
        throw;
    }
    finish(std::move(tx), committed);
}

void Repository::Batch::finish(std::unique_ptr<SqliteDatabase::Transaction> tx, bool committed)
{
    // Rolling back comes before the owner is cleared, so no other thread can work on the
    // connection while the batch's transaction is still open.
    tx.reset();  // rolls back unless committed
    if (!committed)
    {
        // The class cache followed every change of the batch: read it anew.
        m_repo.m_cache.clear();
    }
    m_repo.m_batchOwner = std::thread::id();
    // Wakes all waiters, not just one: acquire() signals nobody when its lock is released, so a
    // thread left asleep here might never be woken.
    m_repo.m_batchEnded.notify_all();
}

// The wbem:: prefix is needed: without it the name would find this member, which would call itself
// endlessly.
String Repository::normalizeNameSpace(const String& ns) { return wbem::normalizeNameSpace(ns); }

bool Repository::nameSpaceExists(const String& ns)
{
    Lock lock = acquire();
    return guarded([&] { return nsLocked(ns) != nullptr; });
}

void Repository::createNameSpace(const String& ns)
{
    Lock lock = acquire();
    // Check and creation run under one lock, so two threads creating the same namespace cannot
    // both pass the check.
    guarded(
        [&]
        {
            if (nsLocked(ns))
            {
                WBEM_THROWCIMMSG(E::ALREADY_EXISTS, String("namespace \"") + ns + "\" exists");
            }
            nsOrCreateLocked(ns);
        });
}

void Repository::deleteNameSpace(const String& ns)
{
    Lock lock = acquire();
    guarded(
        [&]
        {
            NsCache& c = nsOrThrowLocked(ns);
            SqliteDatabase::Transaction tx(*m_db);
            m_store->deleteNamespace(c.id);
            tx.commit();
            // Erased only after the commit, so a failure leaves the cache matching the file. The
            // key is the normalized name in lower case: "/Root/Test/" is erased as "root/test".
            // The reference c is dead from here on.
            m_cache.erase(lower(normalizeNameSpace(ns)));
        });
}

StringArray Repository::enumNameSpaces()
{
    Lock lock = acquire();
    return guarded(
        [&]
        {
            StringArray out;
            // Asks the store and not m_cache, which is emptied when a batch is undone and so may
            // lack namespaces that the file has.
            for (const auto& n : m_store->namespaces())
            {
                out.push_back(String(n));
            }
            return out;
        });
}

CIMQualifierType Repository::getQualifierType(const String& ns, const String& name)
{
    Lock lock = acquire();
    return guarded(
        [&]
        {
            NsCache& c = nsOrThrowLocked(ns);
            // Qualifier types are not kept in NsCache, which supplies only the namespace id here;
            // each call reads and decodes the stored form.
            auto data = m_store->qualifierType(c.id, name.toStdString());
            if (!data)
            {
                WBEM_THROWCIMMSG(E::NOT_FOUND, String("no qualifier type \"") + name + "\"");
            }
            return decodeQualifierType(*data);
        });
}

void Repository::setQualifierType(const String& ns, const CIMQualifierType& qt)
{
    if (qt.isNull())
    {
        WBEM_THROWCIMMSG(E::INVALID_PARAMETER, "qualifier type without a name");
    }
    Lock lock = acquire();
    guarded(
        [&]
        {
            NsCache* existing = nsLocked(ns);
            const String name = normalizeNameSpace(ns);
            if (!existing && name.empty())
            {
                WBEM_THROWCIMMSG(E::INVALID_NAMESPACE, "empty namespace name");
            }
            SqliteDatabase::Transaction tx(*m_db);
            // A new namespace stays in this local until the commit. If storing the qualifier type
            // throws, the transaction takes the namespace row back and the cache never learns an
            // id that the file lacks.
            NsCache fresh;
            if (!existing)
            {
                fresh.id = m_store->createNamespace(name.toStdString());
            }
            m_store->putQualifierType(existing ? existing->id : fresh.id,
                                      qt.getName().toString().toStdString(),
                                      encodeQualifierType(qt));
            tx.commit();
            if (!existing)
            {
                m_cache.emplace(lower(name), std::move(fresh));
            }
        });
}

void Repository::deleteQualifierType(const String& ns, const String& name)
{
    Lock lock = acquire();
    guarded(
        [&]
        {
            NsCache& c = nsOrThrowLocked(ns);
            SqliteDatabase::Transaction tx(*m_db);
            // Throwing here leaves tx uncommitted, and its destruction rolls it back.
            if (!m_store->deleteQualifierType(c.id, name.toStdString()))
            {
                WBEM_THROWCIMMSG(E::NOT_FOUND, String("no qualifier type \"") + name + "\"");
            }
            tx.commit();
        });
}

CIMQualifierTypeArray Repository::enumQualifierTypes(const String& ns)
{
    Lock lock = acquire();
    return guarded(
        [&]
        {
            NsCache& c = nsOrThrowLocked(ns);
            CIMQualifierTypeArray out;
            for (const auto& d : m_store->qualifierTypes(c.id))
            {
                out.push_back(decodeQualifierType(d));
            }
            return out;
        });
}

CIMClass Repository::getClass(const String& ns, const String& name)
{
    Lock lock = acquire();
    // The lambda's deduced return type drops the reference, so the caller does not receive a
    // reference into the cache that a later change could invalidate.
    return guarded([&] { return classOrThrowLocked(nsOrThrowLocked(ns), name, E::NOT_FOUND); });
}

CIMClass Repository::findClass(const String& ns, const String& name)
{
    Lock lock = acquire();
    return guarded(
        [&]
        {
            NsCache* c = nsLocked(ns);
            if (!c)
            {
                return CIMClass(CIMNULL);
            }
            // Uses find, because operator[] would add a null class under the unknown name.
            auto it = c->classes.find(lower(name));
            return it == c->classes.end() ? CIMClass(CIMNULL) : it->second;
        });
}

void Repository::createClass(const String& ns, const CIMClass& cls)
{
    if (cls.isNull() || cls.getName().empty())
    {
        WBEM_THROWCIMMSG(E::INVALID_PARAMETER, "class without a name");
    }
    Lock lock = acquire();
    guarded(
        [&]
        {
            NsCache* existing = nsLocked(ns);
            if (existing && existing->classes.count(lower(cls.getName())))
            {
                WBEM_THROWCIMMSG(E::ALREADY_EXISTS,
                                 String("class \"") + cls.getName() + "\" exists");
            }
            const String name = normalizeNameSpace(ns);
            if (!existing && name.empty())
            {
                WBEM_THROWCIMMSG(E::INVALID_NAMESPACE, "empty namespace name");
            }
            NsCache fresh;
            // For a missing namespace c is the empty local entry, so resolving works the same in
            // both cases. Being a reference, it also sees the id that createNamespace puts into
            // fresh further down.
            NsCache& c = existing ? *existing : fresh;
            // Resolved before the transaction begins, so a class that cannot be resolved ends the
            // call with nothing written, not even the new namespace.
            CIMClass resolved = resolveLocked(c, cls);
            // A new namespace and its first class are one change.
            SqliteDatabase::Transaction tx(*m_db);
            if (!existing)
            {
                fresh.id = m_store->createNamespace(name.toStdString());
            }
            m_store->insertClass(c.id, ClassRow{resolved.getName().toStdString(),
                                                resolved.getSuperClass().toStdString(),
                                                encodeClass(declaredPart(resolved))});
            tx.commit();
            // The emplace moves fresh away, so c must not be used after this point when the
            // namespace is new; target is the entry in the cache.
            NsCache& target =
                existing ? *existing : m_cache.emplace(lower(name), std::move(fresh)).first->second;
            const String key = lower(resolved.getName());
            target.classes[key] = resolved;
            std::vector<String>& siblings = target.children[lower(resolved.getSuperClass())];
            // Keeps the siblings in name order, which enumClasses hands out as it stands. With "a"
            // and "c" present, lower_bound for "b" points at "c" and "b" goes in before it.
            siblings.insert(std::lower_bound(siblings.begin(), siblings.end(), key), key);
        });
}

void Repository::modifyClass(const String& ns, const CIMClass& cls)
{
    if (cls.isNull())
    {
        WBEM_THROWCIMMSG(E::INVALID_PARAMETER, "null class");
    }
    Lock lock = acquire();
    guarded(
        [&]
        {
            NsCache& c = nsOrThrowLocked(ns);
            const String key = lower(cls.getName());
            if (!c.classes.count(key))
            {
                WBEM_THROWCIMMSG(E::NOT_FOUND, String("no class \"") + cls.getName() + "\"");
            }
            std::vector<String> below;
            // Collects the classes below key by the old hierarchy, for the loop check. If B
            // derives from A and A is now to derive from B, below holds "b", the new superclass is
            // found in it, and the change is refused.
            subtreeLocked(c, key, below);
            if (!cls.getSuperClass().empty())
            {
                const String super = lower(cls.getSuperClass());
                if (super == key || std::find(below.begin(), below.end(), super) != below.end())
                {
                    WBEM_THROWCIMMSG(E::INVALID_SUPERCLASS, String("class ") + cls.getName() +
                                                                " cannot derive from itself");
                }
            }
            // All work is done on a copy. A subclass that no longer resolves or a failed write
            // throws before c is replaced, so the cache keeps the old state.
            NsCache next = c;
            next.classes[key] = resolveLocked(next, cls);
            // The superclass may have changed, and the walk below must follow the new hierarchy.
            rebuildChildren(next);
            below.clear();
            subtreeLocked(next, key, below);  // parents before children
            for (const auto& sub : below)
            {
                // Each subclass is resolved against its superclass's entry in next, which the
                // parents-first order has already brought up to date.
                next.classes[sub] = resolveLocked(next, next.classes[sub]);
            }
            // Subclasses store only their own declaration: their rows stay.
            SqliteDatabase::Transaction tx(*m_db);
            const CIMClass& r = next.classes[key];
            m_store->updateClass(
                next.id, ClassRow{r.getName().toStdString(), r.getSuperClass().toStdString(),
                                  encodeClass(declaredPart(r))});
            tx.commit();
            // Takes effect only after the commit.
            c = std::move(next);
        });
}

void Repository::deleteClass(const String& ns, const String& name)
{
    Lock lock = acquire();
    guarded(
        [&]
        {
            NsCache& c = nsOrThrowLocked(ns);
            const String key = lower(name);
            // Called only for its exception when the class is unknown.
            classOrThrowLocked(c, name, E::NOT_FOUND);
            // Starts with the class itself, since subtreeLocked adds only the classes below it.
            std::vector<String> doomed{key};
            subtreeLocked(c, key, doomed);
            SqliteDatabase::Transaction tx(*m_db);
            for (const auto& k : doomed)
            {
                // The store is given the name as the class spells it, not the lower-case cache
                // key. The cache entries must therefore outlive this loop.
                const std::string n = c.classes[k].getName().toStdString();
                m_store->deleteInstancesOfClass(c.id, n);
                m_store->deleteClass(c.id, n);
            }
            tx.commit();
            for (const auto& k : doomed)
            {
                c.classes.erase(k);
            }
            // Drops the erased names from the child lists. A name left there would make
            // enumClasses add a null class through operator[].
            rebuildChildren(c);
        });
}

CIMClassArray Repository::enumClasses(const String& ns, const String& name, bool deep)
{
    Lock lock = acquire();
    return guarded(
        [&]
        {
            NsCache& c = nsOrThrowLocked(ns);
            // An empty name stands for the roots and has no class to look up.
            if (!name.empty())
            {
                classOrThrowLocked(c, name, E::INVALID_CLASS);
            }
            std::vector<String> keys;
            if (deep)
            {
                subtreeLocked(c, lower(name), keys);
            }
            else
            {
                // A class without subclasses may have no entry here; the result is then empty, and
                // find avoids adding one.
                auto it = c.children.find(lower(name));
                if (it != c.children.end())
                {
                    keys = it->second;
                }
            }
            CIMClassArray out;
            for (const auto& k : keys)
            {
                out.push_back(c.classes[k]);
            }
            return out;
        });
}

StringArray Repository::classAndSubclassNames(const String& ns, const String& name)
{
    Lock lock = acquire();
    return guarded(
        [&]
        {
            NsCache& c = nsOrThrowLocked(ns);
            classOrThrowLocked(c, name, E::INVALID_CLASS);
            std::vector<String> keys{lower(name)};
            subtreeLocked(c, lower(name), keys);
            StringArray out;
            for (const auto& k : keys)
            {
                // The keys are lower case, so the spelled name is taken from each class.
                out.push_back(c.classes[k].getName());
            }
            return out;
        });
}

bool Repository::isA(const String& ns, const String& cls, const String& base)
{
    Lock lock = acquire();
    return guarded(
        [&]
        {
            NsCache* c = nsLocked(ns);
            if (!c)
            {
                return false;
            }
            const String target = lower(base);
            String k = lower(cls);
            // Climbs one superclass per round: for B derived from A and base "a", k is "b", then
            // "a", which matches. The bound ends the walk even if superclasses form a loop; a base
            // is found up to 255 levels above cls.
            for (int depth = 0; depth < 256; ++depth)
            {
                if (k == target)
                {
                    return true;
                }
                auto it = c->classes.find(k);
                if (it == c->classes.end())
                {
                    return false;
                }
                k = lower(it->second.getSuperClass());
                // A class without a superclass is a root, so base is not among the ancestors.
                if (k.empty())
                {
                    return false;
                }
            }
            return false;
        });
}

}  // namespace wbem::cimom_detail
