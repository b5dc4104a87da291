#include "cimom/detail/Repository.h"

#include <algorithm>
#include <optional>
#include <set>

#include "cimom/NameSpaceName.h"
#include "cimom/detail/ObjectCodec.h"
#include "wbem/CIMException.h"

namespace wbem::cimom_detail
{

namespace
{

using E = CIMException;

String lower(const String& s)
{
    String t(s);
    t.toLowerCase();
    return t;
}

[[noreturn]] void storageFailure(const std::exception& e)
{
    WBEM_THROWCIMMSG(E::FAILED, String("repository: ") + e.what());
}

// Runs f, turning storage and decoding errors into CIMException(FAILED).
template <class F>
auto guarded(F&& f) -> decltype(f())
{
    try
    {
        return f();
    }
    catch (const SqliteException& e)
    {
        storageFailure(e);
    }
    catch (const CodecException& e)
    {
        storageFailure(e);
    }
}

bool hasQualifier(const CIMQualifierArray& qs, const CIMName& name)
{
    return !findQualifier(qs, name).isNull();
}

// Qualifiers given locally plus the propagating ones of the parent element.
CIMQualifierArray mergeQualifiers(const CIMQualifierArray& local, const CIMQualifierArray& parent)
{
    CIMQualifierArray out;
    for (const auto& q : local)
    {
        if (!q.getPropagated())
        {
            out.push_back(q);
        }
    }
    for (const auto& q : parent)
    {
        // Abstract is restricted by definition, whatever flavors it carries.
        if (q.propagates() && q.getName() != CIMName("Abstract") && !hasQualifier(out, q.getName()))
        {
            CIMQualifier inherited(q);
            inherited.setPropagated(true);
            out.push_back(inherited);
        }
    }
    return out;
}

bool sameShape(const CIMDataType& declared, const CIMDataType& actual)
{
    return declared.getType() == actual.getType() && declared.isArray() == actual.isArray();
}

bool isEmbeddedString(const CIMProperty& cp)
{
    return cp.getDataType().getType() == CIMDataType::STRING &&
           (cp.hasTrueQualifier("EmbeddedObject") || !cp.getQualifier("EmbeddedInstance").isNull());
}

// A property declared an object (a class or an instance) holding an
// instance: it keeps its declared type.
bool holdsObject(const CIMProperty& cp, const CIMValue& v)
{
    return cp.getDataType().getType() == CIMDataType::EMBEDDEDCLASS &&
           v.getType() == CIMDataType::EMBEDDEDINSTANCE &&
           cp.getDataType().isArray() == v.isArray();
}

// The value cast to the declared type; throws TYPE_MISMATCH.
CIMValue typed(const CIMProperty& cp, const CIMValue& v)
{
    if (v.isNull() || sameShape(cp.getDataType(), v.getCIMDataType()))
    {
        return v;
    }
    const auto vt = v.getType();
    if (isEmbeddedString(cp) &&
        (vt == CIMDataType::EMBEDDEDINSTANCE || vt == CIMDataType::EMBEDDEDCLASS))
    {
        return v;
    }
    if (holdsObject(cp, v))
    {
        return v;
    }
    try
    {
        return v.castTo(cp.getDataType());
    }
    catch (const std::exception& e)
    {
        WBEM_THROWCIMMSG(E::TYPE_MISMATCH, String("property ") + cp.getName().toString() + " is " +
                                               cp.getDataType().toString() +
                                               (cp.getDataType().isArray() ? "[]" : "") + ": " +
                                               e.what());
    }
}

// Part of the canonical key: length-prefixed so values cannot run together.
void appendKeyText(std::string& out, const String& text)
{
    out += std::to_string(text.length());
    out += ':';
    out += text.toStdString();
}

CIMQualifierArray ownQualifiers(const CIMQualifierArray& qs)
{
    CIMQualifierArray out;
    for (const auto& q : qs)
    {
        if (!q.getPropagated())
        {
            out.push_back(q);
        }
    }
    return out;
}

// The part of a resolved class its own declaration gives: what is stored.
// Resolving it against its superclass gives the resolved class again.
CIMClass declaredPart(const CIMClass& resolved)
{
    CIMClass out(resolved);
    out.setQualifiers(ownQualifiers(resolved.getQualifiers()));
    CIMPropertyArray props;
    for (auto p : resolved.getAllProperties())
    {
        if (!p.getPropagated())
        {
            p.setQualifiers(ownQualifiers(p.getQualifiers()));
            props.push_back(std::move(p));
        }
    }
    out.setProperties(props);
    CIMMethodArray methods;
    for (auto m : resolved.getAllMethods())
    {
        if (!m.getPropagated())
        {
            m.setQualifiers(ownQualifiers(m.getQualifiers()));
            methods.push_back(std::move(m));
        }
    }
    out.setMethods(methods);
    return out;
}

}  // namespace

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

Repository::~Repository() = default;

Repository::Lock Repository::acquire()
{
    Lock lock(m_mutex);
    const std::thread::id me = std::this_thread::get_id();
    m_batchEnded.wait(lock,
                      [&] { return m_batchOwner == std::thread::id() || m_batchOwner == me; });
    return lock;
}

Repository::Batch::Batch(Repository& repo) : m_repo(repo)
{
    Lock lock = m_repo.acquire();
    if (m_repo.m_batchOwner != std::thread::id())
    {
        WBEM_THROWCIMMSG(E::FAILED, "a repository transaction is already open on this thread");
    }
    guarded([&]
            { m_repo.m_batchTx = std::make_unique<SqliteDatabase::Transaction>(*m_repo.m_db); });
    m_repo.m_batchOwner = std::this_thread::get_id();
}

Repository::Batch::~Batch()
{
    if (m_done)
    {
        return;
    }
    Lock lock(m_repo.m_mutex);
    end(false);
}

void Repository::Batch::commit()
{
    Lock lock(m_repo.m_mutex);
    end(true);
}

void Repository::Batch::end(bool commit)
{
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
        finish(std::move(tx), committed);
        throw;
    }
    finish(std::move(tx), committed);
}

void Repository::Batch::finish(std::unique_ptr<SqliteDatabase::Transaction> tx, bool committed)
{
    tx.reset();  // rolls back unless committed
    if (!committed)
    {
        // The class cache followed every change of the batch: read it anew.
        m_repo.m_cache.clear();
    }
    m_repo.m_batchOwner = std::thread::id();
    m_repo.m_batchEnded.notify_all();
}

String Repository::normalizeNameSpace(const String& ns) { return wbem::normalizeNameSpace(ns); }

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
    return m_cache.emplace(lower(ns), std::move(c)).first->second;
}

void Repository::rebuildChildren(NsCache& c)
{
    c.children.clear();
    for (const auto& [key, cls] : c.classes)
    {
        c.children[lower(cls.getSuperClass())].push_back(key);
    }
}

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
    const CIMName self(cls.getName());
    CIMClass out(self);
    if (parent)
    {
        out.setSuperClass(CIMName(parent.getName()));
    }
    out.setQualifiers(mergeQualifiers(cls.getQualifiers(),
                                      parent ? parent.getQualifiers() : CIMQualifierArray()));

    CIMPropertyArray props;
    if (parent)
    {
        for (auto p : parent.getAllProperties())
        {
            if (p.getPropagated())
            {
                // Inherited by the parent too: its qualifiers were sorted out
                // a level up and are the same here.
                props.push_back(p);
                continue;
            }
            p.setPropagated(true);
            CIMQualifierArray qs;
            for (auto q : p.getQualifiers())
            {
                if (q.propagates())
                {
                    q.setPropagated(true);
                    qs.push_back(q);
                }
            }
            p.setQualifiers(qs);
            props.push_back(p);
        }
    }
    for (const auto& lp : cls.getAllProperties())
    {
        if (lp.getPropagated())
        {
            continue;  // an inherited copy: the superclass is the source
        }
        CIMProperty p(lp);
        p.setPropagated(false);
        auto pos = std::find_if(props.begin(), props.end(),
                                [&](const CIMProperty& x) { return x.getName() == p.getName(); });
        if (pos != props.end())
        {
            p.setQualifiers(mergeQualifiers(p.getQualifiers(), pos->getQualifiers()));
            p.setOriginClass(self);
            *pos = p;
        }
        else
        {
            p.setOriginClass(self);
            props.push_back(p);
        }
    }
    out.setProperties(props);

    CIMMethodArray methods;
    if (parent)
    {
        for (auto m : parent.getAllMethods())
        {
            m.setPropagated(true);
            methods.push_back(m);
        }
    }
    for (const auto& lm : cls.getAllMethods())
    {
        if (lm.getPropagated())
        {
            continue;
        }
        CIMMethod m(lm);
        m.setOriginClass(self);
        auto pos = std::find_if(methods.begin(), methods.end(),
                                [&](const CIMMethod& x) { return x.getName() == m.getName(); });
        if (pos != methods.end())
        {
            m.setQualifiers(mergeQualifiers(m.getQualifiers(), pos->getQualifiers()));
            *pos = m;
        }
        else
        {
            methods.push_back(m);
        }
    }
    out.setMethods(methods);
    return out;
}

bool Repository::nameSpaceExists(const String& ns)
{
    Lock lock = acquire();
    return guarded([&] { return nsLocked(ns) != nullptr; });
}

void Repository::createNameSpace(const String& ns)
{
    Lock lock = acquire();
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
            NsCache& c = existing ? *existing : fresh;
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
            NsCache& target =
                existing ? *existing : m_cache.emplace(lower(name), std::move(fresh)).first->second;
            const String key = lower(resolved.getName());
            target.classes[key] = resolved;
            std::vector<String>& siblings = target.children[lower(resolved.getSuperClass())];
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
            NsCache next = c;
            next.classes[key] = resolveLocked(next, cls);
            rebuildChildren(next);
            below.clear();
            subtreeLocked(next, key, below);  // parents before children
            for (const auto& sub : below)
            {
                next.classes[sub] = resolveLocked(next, next.classes[sub]);
            }
            // Subclasses store only their own declaration: their rows stay.
            SqliteDatabase::Transaction tx(*m_db);
            const CIMClass& r = next.classes[key];
            m_store->updateClass(
                next.id, ClassRow{r.getName().toStdString(), r.getSuperClass().toStdString(),
                                  encodeClass(declaredPart(r))});
            tx.commit();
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
            classOrThrowLocked(c, name, E::NOT_FOUND);
            std::vector<String> doomed{key};
            subtreeLocked(c, key, doomed);
            SqliteDatabase::Transaction tx(*m_db);
            for (const auto& k : doomed)
            {
                const std::string n = c.classes[k].getName().toStdString();
                m_store->deleteInstancesOfClass(c.id, n);
                m_store->deleteClass(c.id, n);
            }
            tx.commit();
            for (const auto& k : doomed)
            {
                c.classes.erase(k);
            }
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
                if (k.empty())
                {
                    return false;
                }
            }
            return false;
        });
}

std::string Repository::canonicalKey(const CIMClass& cls, const CIMObjectPath& path,
                                     const String& ns)
{
    CIMPropertyArray keys = cls.getKeys();
    std::sort(keys.begin(), keys.end(),
              [](const CIMProperty& a, const CIMProperty& b) { return a.getName() < b.getName(); });
    std::string out = lower(cls.getName()).toStdString();
    for (const auto& k : keys)
    {
        CIMValue v = path.getKeyValue(k.getName());
        if (v.isNull())
        {
            WBEM_THROWCIMMSG(E::NOT_FOUND, String("key ") + k.getName().toString() +
                                               " missing in " + path.toString());
        }
        try
        {
            v = typed(k, v);
        }
        catch (const CIMException&)
        {
            WBEM_THROWCIMMSG(E::NOT_FOUND, String("key ") + k.getName().toString() +
                                               " of the wrong type in " + path.toString());
        }
        if (v.getType() == CIMDataType::REFERENCE && !v.isArray())
        {
            // A reference names the same object with or without this host
            // and namespace.
            CIMObjectPath ref;
            v.get(ref);
            ref.setHost(String());
            if (lower(normalizeNameSpace(ref.getNameSpace())) == lower(normalizeNameSpace(ns)))
            {
                ref.setNameSpace(String());
            }
            v = CIMValue(ref);
        }
        out += out.size() == lower(cls.getName()).length() ? '.' : ',';
        out += lower(k.getName().toString()).toStdString();
        out += '=';
        appendKeyText(out, v.toString());
    }
    return out;
}

CIMInstance Repository::coerce(const CIMClass& cls, const CIMInstance& inst)
{
    CIMInstance out{CIMName(cls.getName())};
    out.setQualifiers(inst.getQualifiers());
    for (const auto& p : inst.getProperties())
    {
        CIMProperty cp = cls.getProperty(p.getName());
        if (cp.isNull())
        {
            WBEM_THROWCIMMSG(E::NO_SUCH_PROPERTY, String("class ") + cls.getName() +
                                                      " has no property " + p.getName().toString());
        }
        CIMValue v = typed(cp, p.getValue());
        CIMProperty np(cp);
        np.setPropagated(false);
        if (!v.isNull() && !sameShape(cp.getDataType(), v.getCIMDataType()) && !holdsObject(cp, v))
        {
            np.setDataType(v.getCIMDataType());  // an embedded object in a string slot
        }
        np.setValue(v);
        out.setProperty(np);
    }
    for (const auto& k : cls.getKeys())
    {
        if (!out.propertyHasValue(k.getName()))
        {
            WBEM_THROWCIMMSG(E::INVALID_PARAMETER, String("key property ") +
                                                       k.getName().toString() + " of " +
                                                       cls.getName() + " has no value");
        }
    }
    return out;
}

CIMObjectPath Repository::createInstance(const String& ns, const CIMInstance& inst,
                                         CIMInstance* stored)
{
    if (inst.isNull())
    {
        WBEM_THROWCIMMSG(E::INVALID_PARAMETER, "null instance");
    }
    Lock lock = acquire();
    return guarded(
        [&]
        {
            NsCache& c = nsOrThrowLocked(ns);
            const CIMClass& cls = classOrThrowLocked(c, inst.getClassName(), E::INVALID_CLASS);
            if (cls.hasTrueQualifier("Abstract"))
            {
                WBEM_THROWCIMMSG(E::INVALID_CLASS,
                                 String("class ") + cls.getName() + " is abstract");
            }
            CIMInstance typedInst = coerce(cls, inst);
            CIMObjectPath path(normalizeNameSpace(ns), typedInst);
            std::string key = canonicalKey(cls, path, ns);
            SqliteDatabase::Transaction tx(*m_db);
            if (m_store->getInstance(c.id, key))
            {
                WBEM_THROWCIMMSG(E::ALREADY_EXISTS, path.toString() + " exists");
            }
            m_store->insertInstance(c.id, cls.getName().toStdString(), key,
                                    encodeInstance(typedInst), encodeName(path));
            tx.commit();
            if (stored)
            {
                *stored = typedInst;
            }
            return path;
        });
}

CIMInstance Repository::getInstance(const String& ns, const CIMObjectPath& path)
{
    Lock lock = acquire();
    return guarded(
        [&]
        {
            NsCache& c = nsOrThrowLocked(ns);
            const CIMClass& cls = classOrThrowLocked(c, path.getClassName(), E::INVALID_CLASS);
            auto data = m_store->getInstance(c.id, canonicalKey(cls, path, ns));
            if (!data)
            {
                WBEM_THROWCIMMSG(E::NOT_FOUND, String("no instance ") + path.toString());
            }
            return decodeInstance(*data);
        });
}

CIMInstance Repository::modifyInstance(const String& ns, const CIMInstance& inst,
                                       const StringArray* propertyList, CIMInstance* stored)
{
    if (inst.isNull())
    {
        WBEM_THROWCIMMSG(E::INVALID_PARAMETER, "null instance");
    }
    Lock lock = acquire();
    return guarded(
        [&]
        {
            NsCache& c = nsOrThrowLocked(ns);
            const CIMClass& cls = classOrThrowLocked(c, inst.getClassName(), E::INVALID_CLASS);
            // The modified instance names the stored one by its key values.
            CIMObjectPath path{CIMName(cls.getName()), normalizeNameSpace(ns)};
            for (const auto& k : cls.getKeys())
            {
                path.setKeyValue(k.getName(), inst.getPropertyValue(k.getName()));
            }
            std::string key = canonicalKey(cls, path, ns);
            SqliteDatabase::Transaction tx(*m_db);
            auto data = m_store->getInstance(c.id, key);
            if (!data)
            {
                WBEM_THROWCIMMSG(E::NOT_FOUND, String("no instance ") + path.toString());
            }
            CIMInstance previous = decodeInstance(*data);
            CIMInstance next(CIMNULL);
            if (!propertyList)
            {
                next = coerce(cls, inst);
            }
            else
            {
                next = previous;
                for (const auto& name : *propertyList)
                {
                    CIMProperty cp = cls.getProperty(CIMName(name));
                    if (cp.isNull())
                    {
                        WBEM_THROWCIMMSG(E::INVALID_PARAMETER, String("class ") + cls.getName() +
                                                                   " has no property " + name);
                    }
                    if (cp.isKey())
                    {
                        continue;  // keys name the instance; they do not change
                    }
                    CIMProperty given = inst.getProperty(CIMName(name));
                    if (given.isNull())
                    {
                        next.removeProperty(CIMName(name));
                        if (!cp.getValue().isNull())
                        {
                            CIMProperty np(cp);
                            np.setPropagated(false);
                            next.setProperty(np);
                        }
                        continue;
                    }
                    CIMInstance one{CIMName(cls.getName())};
                    one.setProperty(given);
                    for (const auto& k : cls.getKeys())
                    {
                        one.setProperty(previous.getProperty(k.getName()));
                    }
                    next.setProperty(coerce(cls, one).getProperty(CIMName(name)));
                }
            }
            m_store->updateInstance(c.id, key, encodeInstance(next),
                                    encodeName(CIMObjectPath(String(), next)));
            tx.commit();
            if (stored)
            {
                *stored = next;
            }
            return previous;
        });
}

CIMInstance Repository::deleteInstance(const String& ns, const CIMObjectPath& path)
{
    Lock lock = acquire();
    return guarded(
        [&]
        {
            NsCache& c = nsOrThrowLocked(ns);
            const CIMClass& cls = classOrThrowLocked(c, path.getClassName(), E::INVALID_CLASS);
            std::string key = canonicalKey(cls, path, ns);
            SqliteDatabase::Transaction tx(*m_db);
            auto data = m_store->getInstance(c.id, key);
            if (!data)
            {
                WBEM_THROWCIMMSG(E::NOT_FOUND, String("no instance ") + path.toString());
            }
            CIMInstance previous = decodeInstance(*data);
            m_store->deleteInstance(c.id, key);
            tx.commit();
            return previous;
        });
}

void Repository::walkInstances(const String& ns, const String& name, bool deep,
                               const std::function<bool(const CIMClass&)>& elsewhere,
                               const std::function<void(StoredInstance&&)>& each)
{
    walkRows(
        ns, name, deep, elsewhere,
        [&](std::int64_t nsId, const std::string& cls, const std::string& after, std::int64_t limit)
        { return m_store->instancesAfter(nsId, cls, after, limit); },
        [&](std::string&& key, const std::string& data)
        {
            CIMInstance inst = guarded([&] { return decodeInstance(data); });
            each(StoredInstance{std::move(key), std::move(inst)});
        });
}

void Repository::walkInstanceNames(const String& ns, const String& name, bool deep,
                                   const std::function<bool(const CIMClass&)>& elsewhere,
                                   const std::function<void(CIMObjectPath&&)>& each)
{
    const String n = normalizeNameSpace(ns);
    walkRows(
        ns, name, deep, elsewhere,
        [&](std::int64_t nsId, const std::string& cls, const std::string& after, std::int64_t limit)
        {
            std::vector<std::pair<std::string, std::string>> rows;
            rows.reserve(static_cast<std::size_t>(limit));
            for (auto& row : m_store->instanceNamesAfter(nsId, cls, after, limit))
            {
                if (!row.name)
                {
                    // No name stored (a record that did not decode
                    // when the file was upgraded): read the record.
                    auto data = m_store->getInstance(nsId, row.path);
                    row.name = encodeName(decodeInstanceName(data.value_or(""), n));
                }
                rows.emplace_back(std::move(row.path), std::move(*row.name));
            }
            return rows;
        },
        [&](std::string&&, const std::string& text)
        { each(guarded([&] { return decodeName(text, n); })); });
}

void Repository::walkRows(const String& ns, const String& name, bool deep,
                          const std::function<bool(const CIMClass&)>& elsewhere, const Fetch& fetch,
                          const std::function<void(std::string&&, const std::string&)>& each)
{
    constexpr std::int64_t kBatch = 256;
    std::vector<CIMClass> classes;
    std::int64_t nsId = 0;
    {
        Lock lock = acquire();
        guarded(
            [&]
            {
                NsCache& c = nsOrThrowLocked(ns);
                nsId = c.id;
                const String key = lower(name);
                classes.push_back(classOrThrowLocked(c, name, E::INVALID_CLASS));
                if (deep)
                {
                    std::vector<String> keys;
                    subtreeLocked(c, key, keys);
                    for (const auto& k : keys)
                    {
                        classes.push_back(c.classes[k]);
                    }
                }
            });
    }
    for (const auto& cls : classes)
    {
        if (elsewhere && elsewhere(cls))
        {
            continue;
        }
        const std::string clsName = cls.getName().toStdString();
        std::string after;
        for (;;)
        {
            std::vector<std::pair<std::string, std::string>> rows;
            {
                Lock lock = acquire();
                guarded([&] { rows = fetch(nsId, clsName, after, kBatch); });
            }
            const bool last = rows.size() < static_cast<std::size_t>(kBatch);
            if (!last)
            {
                after = rows.back().first;
            }
            for (auto& row : rows)
            {
                each(std::move(row.first), row.second);
                std::string().swap(row.second);  // the batch's text goes as it is decoded
            }
            if (last)
            {
                break;
            }
        }
    }
}

CIMInstanceArray Repository::enumInstances(const String& ns, const String& name, bool deep)
{
    CIMInstanceArray out;
    walkInstances(ns, name, deep, nullptr,
                  [&](StoredInstance&& s) { out.push_back(std::move(s.instance)); });
    return out;
}

CIMObjectPathArray Repository::enumInstanceNames(const String& ns, const String& name, bool deep)
{
    CIMObjectPathArray out;
    walkInstanceNames(ns, name, deep, nullptr,
                      [&](CIMObjectPath&& p) { out.push_back(std::move(p)); });
    return out;
}

}  // namespace wbem::cimom_detail
