// Repository.h - the CIM repository on SQLite.
//
// Provides: Repository, which keeps namespaces, qualifier types, classes and
// instances of the object manager in one SQLite file (WAL, one transaction
// per change) and answers the repository half of every CIM operation.
//
//   Repository repo("/var/lib/cimom/repository.db");
//   repo.createClass("root/test", cls);                // namespace on demand
//   CIMObjectPath p = repo.createInstance("root/test", inst, nullptr);
//   CIMInstance back = repo.getInstance("root/test", p);
//
// Classes are served resolved: inherited properties, methods and the
// propagating qualifiers of the superclass are merged in, marked propagated,
// each element carrying its origin class. Changing a class re-resolves its
// subclasses. The file keeps each class as declared (its own elements only)
// and the resolved classes are built again when a namespace is first read;
// rows written resolved by earlier versions read the same. Instances are stored typed by their
// class: each given property takes the class's spelling, type, qualifiers and origin, its value
// cast to the declared type; the property set is exactly the one given (plus nothing) and every key
// property must carry a value. Instances are keyed by a canonical path (class and key names without
// case, key values cast to the declared key types), so a path with a differently typed key finds
// the same instance.
//
// Namespaces: names ignore case and surrounding '/'; createClass and
// setQualifierType create a missing namespace (that is how the installer
// creates them); every other operation on a missing one throws
// INVALID_NAMESPACE.
//
// Errors: CIMException with the DMTF codes listed per call; a storage failure
// is CIMException(FAILED) and leaves the repository as it was (every change
// is one transaction, the in-memory class cache changes only after commit).
// Batch: while a Repository::Batch lives, every change made on its thread is
// part of one transaction (each call still fails alone, as a savepoint);
// commit() stores them all, destruction without commit() undoes them all.
// Calls from other threads wait until the batch ends.
// Thread-safety: all members may be called from any thread; one mutex (m_mutex)
// serialises access to the connection and the class cache. No callback runs
// while it is held.
//
// Sources: Repository.cpp (the file, batches, namespaces, qualifier types and
// classes), RepositoryClassCache.cpp (each namespace's classes, resolved
// through ClassResolution.h), RepositoryInstances.cpp (instances typed by
// their class, their keys, the walks).
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "cimom/Export.h"
#include "cimom/detail/RepositoryStore.h"
#include "cimom/detail/SqliteDatabase.h"
#include "wbem/CIMClass.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMQualifierType.h"

namespace wbem::cimom_detail
{

class CIMOM_API Repository
{
public:
    // Opens or creates the repository file (":memory:" for a private one).
    // Throws CIMException(FAILED) when it cannot be opened or has a newer
    // schema version.
    explicit Repository(const std::string& path, bool fullSync = true);
    ~Repository();
    Repository(const Repository&) = delete;
    Repository& operator=(const Repository&) = delete;

    // One transaction for every change the constructing thread makes until
    // commit() or destruction. The constructor throws CIMException(FAILED)
    // when a batch is already open on this thread or the transaction cannot
    // begin; commit() throws CIMException(FAILED) when the commit fails, and
    // then nothing of the batch is stored.
    class CIMOM_API Batch
    {
    public:
        explicit Batch(Repository& repo);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        void commit();

    private:
        void end(bool commit);  // REQUIRES: m_repo.m_mutex held
        void finish(std::unique_ptr<SqliteDatabase::Transaction> tx, bool committed);
        Repository& m_repo;
        bool m_done = false;
    };

    // "kovo/policy" from "/kovo/policy/" or "kovo\policy" (wbem::normalizeNameSpace).
    static String normalizeNameSpace(const String& ns);

    [[nodiscard]] bool nameSpaceExists(const String& ns);
    // Throws ALREADY_EXISTS.
    void createNameSpace(const String& ns);
    // Removes the namespace and everything in it. Throws INVALID_NAMESPACE.
    void deleteNameSpace(const String& ns);
    StringArray enumNameSpaces();

    // Throws INVALID_NAMESPACE, NOT_FOUND.
    CIMQualifierType getQualifierType(const String& ns, const String& name);
    void setQualifierType(const String& ns, const CIMQualifierType& qt);
    void deleteQualifierType(const String& ns, const String& name);
    CIMQualifierTypeArray enumQualifierTypes(const String& ns);

    // The resolved class. Throws INVALID_NAMESPACE, NOT_FOUND.
    CIMClass getClass(const String& ns, const String& name);
    // The resolved class, or a null class when the namespace or class is
    // missing. Never throws CIMException except FAILED.
    CIMClass findClass(const String& ns, const String& name);
    // Throws ALREADY_EXISTS, INVALID_SUPERCLASS, INVALID_PARAMETER (no name).
    void createClass(const String& ns, const CIMClass& cls);
    // Throws NOT_FOUND, INVALID_SUPERCLASS.
    void modifyClass(const String& ns, const CIMClass& cls);
    // Removes the class, its subclasses and all their instances. NOT_FOUND.
    void deleteClass(const String& ns, const String& name);
    // Subclasses of name ("" = roots), deep or direct only, resolved, in
    // name order. Throws INVALID_NAMESPACE, INVALID_CLASS.
    CIMClassArray enumClasses(const String& ns, const String& name, bool deep);
    // name and every class below it (names as spelled by the classes).
    StringArray classAndSubclassNames(const String& ns, const String& name);
    // true when cls is base or derives from it (case ignored); false for
    // unknown classes or namespace.
    [[nodiscard]] bool isA(const String& ns, const String& cls, const String& base);

    // Stores a new instance typed by its class; returns its path (with ns).
    // stored (if given) receives the instance as stored. Throws
    // INVALID_NAMESPACE, INVALID_CLASS, NO_SUCH_PROPERTY, TYPE_MISMATCH,
    // INVALID_PARAMETER (a key without value), ALREADY_EXISTS.
    CIMObjectPath createInstance(const String& ns, const CIMInstance& inst, CIMInstance* stored);
    // The stored instance. Throws INVALID_NAMESPACE, INVALID_CLASS, NOT_FOUND.
    CIMInstance getInstance(const String& ns, const CIMObjectPath& path);
    // Changes a stored instance (see CIMOMHandleIFC::modifyInstance); returns
    // the previous instance, stored receives the new one. Throws as
    // createInstance and NOT_FOUND; INVALID_PARAMETER for a property list
    // naming a property the class lacks.
    CIMInstance modifyInstance(const String& ns, const CIMInstance& inst,
                               const StringArray* propertyList, CIMInstance* stored);
    // Removes an instance; returns it. Throws INVALID_NAMESPACE,
    // INVALID_CLASS, NOT_FOUND.
    CIMInstance deleteInstance(const String& ns, const CIMObjectPath& path);
    // An instance as stored, with the canonical key it is stored under.
    struct StoredInstance
    {
        std::string key;
        CIMInstance instance;
    };
    // Walks the class name and (deep) every class below it, in enumClasses
    // order after name itself. For each class, elsewhere(cls) is asked first:
    // when it returns true it has served the class (a provider owns it);
    // else the class's stored instances go to each, in path order. Stored
    // instances are read a batch at a time; the lock is not held while
    // elsewhere or each runs, so both may call the repository. Throws
    // INVALID_NAMESPACE, INVALID_CLASS, FAILED; what the callbacks throw
    // ends the walk and passes on.
    void walkInstances(const String& ns, const String& name, bool deep,
                       const std::function<bool(const CIMClass&)>& elsewhere,
                       const std::function<void(StoredInstance&&)>& each);
    // The same walk handing each stored instance's name (in ns, keys only)
    // to each: names are read from the keys-only form stored beside each
    // instance, not from the instances.
    void walkInstanceNames(const String& ns, const String& name, bool deep,
                           const std::function<bool(const CIMClass&)>& elsewhere,
                           const std::function<void(CIMObjectPath&&)>& each);
    // The stored instances of the class (deep: and of every subclass), in
    // class then path order. Throws INVALID_NAMESPACE, INVALID_CLASS.
    CIMInstanceArray enumInstances(const String& ns, const String& name, bool deep);
    CIMObjectPathArray enumInstanceNames(const String& ns, const String& name, bool deep);

    // The canonical storage key of the instance named by class and keys in
    // ns (a reference key into ns itself is taken without host and
    // namespace). Throws NOT_FOUND when a key is missing or does not convert.
    static std::string canonicalKey(const CIMClass& cls, const CIMObjectPath& path,
                                    const String& ns);

private:
    struct NsCache
    {
        std::int64_t id = 0;
        std::map<String, CIMClass> classes;              // by lower-case name
        std::map<String, std::vector<String>> children;  // lower-case names
    };

    NsCache* nsLocked(const String& ns);  // null when missing
    NsCache& nsOrThrowLocked(const String& ns);
    NsCache& nsOrCreateLocked(const String& ns);
    void rebuildChildren(NsCache& c);
    CIMClass resolveLocked(NsCache& c, const CIMClass& cls);
    // Resolves the stored class key (superclasses first) into c.classes.
    void resolveStoredLocked(NsCache& c, const std::map<String, CIMClass>& declared,
                             const String& key, int depth);
    void subtreeLocked(NsCache& c, const String& lower, std::vector<String>& out);
    const CIMClass& classOrThrowLocked(NsCache& c, const String& name, int code);
    CIMInstance coerce(const CIMClass& cls, const CIMInstance& inst);

    // At most limit rows (key, text) of the class in ns whose key sorts
    // after `after`, in key order; called with m_mutex held. A key may be
    // left empty where the walk does not need it, except on the last row
    // of a full batch (the next batch starts after it).
    using Fetch = std::function<std::vector<std::pair<std::string, std::string>>(
        std::int64_t ns, const std::string& cls, const std::string& after, std::int64_t limit)>;
    // The walk of walkInstances over the rows fetch gives (key, text).
    void walkRows(const String& ns, const String& name, bool deep,
                  const std::function<bool(const CIMClass&)>& elsewhere, const Fetch& fetch,
                  const std::function<void(std::string&&, const std::string&)>& each);

    using Lock = std::unique_lock<std::mutex>;
    // Locks m_mutex once no batch of another thread is open.
    Lock acquire();

    std::mutex m_mutex;  // guards m_db, m_store, m_cache, m_batchOwner, m_batchTx
    std::condition_variable m_batchEnded;
    std::thread::id m_batchOwner;  // the thread of the open batch, if any
    std::unique_ptr<SqliteDatabase::Transaction> m_batchTx;
    std::unique_ptr<SqliteDatabase> m_db;
    std::unique_ptr<RepositoryStore> m_store;
    std::map<String, NsCache> m_cache;  // by lower-case namespace name
};

}  // namespace wbem::cimom_detail
