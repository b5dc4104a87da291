// RepositoryInstances.cpp - the repository's instances: values typed by
// their class, the canonical key, the instance operations and the walks.
#include <algorithm>

#include "cimom/detail/ObjectCodec.h"
#include "cimom/detail/Repository.h"
#include "cimom/detail/RepositoryGuard.h"
#include "wbem/CIMException.h"

namespace wbem::cimom_detail
{

using E = CIMException;

namespace
{

// Compares the base type and the array flag and nothing else.
bool sameShape(const CIMDataType& declared, const CIMDataType& actual)
{
    return declared.getType() == actual.getType() && declared.isArray() == actual.isArray();
}

// EmbeddedObject is a boolean qualifier and must be true, while EmbeddedInstance carries a class
// name, so its presence is enough.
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
    // Null fits any declared type, so it passes here; whether a key may be null is checked by the
    // callers.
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

}  // namespace

// Builds the text that identifies an instance in its namespace. For class Foo with the keys B = 7
// and A = "ab" the result is "foo.a=2:ab,b=1:7". The class and key names are in lower case because
// the path column is compared exactly. A class without keys yields its name alone and so has room
// for one instance. Stored rows are found by this text, so a change of format would orphan them.
std::string Repository::canonicalKey(const CIMClass& cls, const CIMObjectPath& path,
                                     const String& ns)
{
    CIMPropertyArray keys = cls.getKeys();
    // Sorting makes the result independent of the order in which the class declares its keys.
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
            // Casting first lets equal values given in different types, such as the string "7" for
            // an integer key, produce the same text.
            v = typed(k, v);
        }
        catch (const CIMException&)
        {
            // A value that cannot be cast cannot name a stored instance, so the mismatch is
            // reported as NOT_FOUND.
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
            // A reference into another namespace keeps that namespace but still loses its host.
            if (lower(normalizeNameSpace(ref.getNameSpace())) == lower(normalizeNameSpace(ns)))
            {
                ref.setNameSpace(String());
            }
            v = CIMValue(ref);
        }
        // While out is as long as the class name, no key has been added and the separator is a
        // dot; after that it is a comma.
        out += out.size() == lower(cls.getName()).length() ? '.' : ',';
        out += lower(k.getName().toString()).toStdString();
        out += '=';
        appendKeyText(out, v.toString());
    }
    return out;
}

// Rebuilds the instance from the class's own property definitions, taking just the values and the
// instance qualifiers from inst. A property that inst leaves out stays out; no default is filled
// in. An unknown property, a value that cannot be cast or a key without a value throws.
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
        // The copy brings the declared type and qualifiers with it. The propagated flag is cleared
        // because the value now belongs to this instance.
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

// Stores a new instance and returns its path. The lock covers everything from the class lookup to
// the commit, so the class cannot change between the type check and the insert.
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
            // The key is computed from the coerced instance, so it uses the cast values, and
            // coerce has already made sure that each key has one.
            CIMInstance typedInst = coerce(cls, inst);
            CIMObjectPath path(normalizeNameSpace(ns), typedInst);
            std::string key = canonicalKey(cls, path, ns);
            // The existence check and the insert share one transaction. The check gives the caller
            // ALREADY_EXISTS instead of a general storage failure from the primary key.
            SqliteDatabase::Transaction tx(*m_db);
            if (m_store->getInstance(c.id, key))
            {
                WBEM_THROWCIMMSG(E::ALREADY_EXISTS, path.toString() + " exists");
            }
            m_store->insertInstance(c.id, cls.getName().toStdString(), key,
                                    encodeInstance(typedInst), encodeName(path));
            tx.commit();
            // The out parameter is written after the commit, so it stays untouched when the call
            // fails.
            if (stored)
            {
                *stored = typedInst;
            }
            return path;
        });
}

// The canonical key begins with the class name, so the path must name the instance's own class; a
// path that names a superclass finds nothing. The record is returned as it was stored, without a
// merge with the present class.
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

// Replaces the whole instance when propertyList is null, otherwise changes just the listed
// properties. The return value is the instance before the change, and stored receives the one
// after it. An empty list is not the same as null: it keeps the previous values.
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
            // The row is located by the keys of inst, so an instance cannot be renamed here; other
            // key values address another row or end in NOT_FOUND.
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
                // Nothing is carried over from previous in this case: properties missing from inst
                // are gone afterwards.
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
                    // A listed property that inst does not carry is reset: it takes the class's
                    // default value, or disappears if the class has none.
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
                    // coerce refuses an instance without key values, so the single property
                    // travels in a temporary instance that borrows the keys of previous. Only the
                    // coerced property is taken from the result.
                    CIMInstance one{CIMName(cls.getName())};
                    one.setProperty(given);
                    for (const auto& k : cls.getKeys())
                    {
                        one.setProperty(previous.getProperty(k.getName()));
                    }
                    next.setProperty(coerce(cls, one).getProperty(CIMName(name)));
                }
            }
            // The name is rewritten together with the data because a full replacement may spell a
            // reference key differently, for instance with a host, and still match the same row.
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

// Removes one instance and returns what it held, so the record is read and decoded before the row
// goes.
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
            // The guard covers the decoding alone. An exception thrown by the callback therefore
            // reaches the caller unchanged and is not reported as a repository failure.
            CIMInstance inst = guarded([&] { return decodeInstance(data); });
            each(StoredInstance{std::move(key), std::move(inst)});
        });
}

// Lists object paths from the stored names without decoding whole instances. The fetch step adapts
// the rows to the pairs that walkRows expects.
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
                // For a row with a stored name, path is usually empty; the store fills it in for
                // the last row of a full batch, where walkRows needs it to continue.
                rows.emplace_back(std::move(row.path), std::move(*row.name));
            }
            return rows;
        },
        [&](std::string&&, const std::string& text)
        { each(guarded([&] { return decodeName(text, n); })); });
}

// Walks the rows of a class, and of its subclasses if deep is set, in batches of 256. The lock is
// taken for the class lookup and again for each fetch, but is not held while elsewhere or each
// runs, so a slow consumer does not block other callers. In return the walk is no snapshot:
// instances added or deleted between two batches may or may not appear.
void Repository::walkRows(const String& ns, const String& name, bool deep,
                          const std::function<bool(const CIMClass&)>& elsewhere, const Fetch& fetch,
                          const std::function<void(std::string&&, const std::string&)>& each)
{
    constexpr std::int64_t kBatch = 256;
    // These are copies because the cache may change as soon as the lock is released.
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
                        // The keys in children are built from c.classes, so this lookup finds an
                        // existing entry.
                        classes.push_back(c.classes[k]);
                    }
                }
            });
    }
    for (const auto& cls : classes)
    {
        // When elsewhere returns true, the stored rows of this class are skipped. Its subclasses
        // are still asked about one by one.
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
            // A short batch is the last one. With 600 rows the fetches return 256, 256 and 88;
            // with 512 a third fetch returns nothing and ends the loop.
            const bool last = rows.size() < static_cast<std::size_t>(kBatch);
            if (!last)
            {
                // The key must be copied before the loop below moves it out of the row.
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

// Collects the whole walk in memory; walkInstances handles the same rows one at a time.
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
