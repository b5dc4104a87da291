// RepositoryStore.h - the SQL tables of the repository.
//
// Provides: RepositoryStore, the row-level access to namespaces, qualifier
// types, classes and instances. Objects are kept as opaque text produced by
// the repository's serialiser; names compare without case (ASCII), instance
// paths byte for byte (the caller passes canonical paths).
//
// Schema (PRAGMA user_version = 3; version 1 and 2 files are upgraded in place):
//   namespaces(id, name UNIQUE NOCASE)
//   qualifier_types(ns_id, name NOCASE, data)            key (ns_id, name)
//   classes(ns_id, name NOCASE, superclass NOCASE, data) key (ns_id, name)
//   instances(ns_id, class NOCASE, path, data, name)     key (ns_id, path),
//                                                        index (ns_id, class, path, name)
// An instance row's name is the keys-only form of its name (ObjectCodec's
// encodeName), so that names are listed from the index without the records.
// Every SQL text is constant; names, paths and data are bound parameters.
//
// Thread-safety: none; the Repository serialises use and owns transactions.
// Errors: SqliteException from every call; ensureSchema() also throws it when the
// file carries a newer schema version than this program knows. An upgrade is
// one transaction: it is done whole or not at all.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cimom/detail/SqliteDatabase.h"

namespace wbem::cimom_detail
{

struct ClassRow
{
    std::string name;
    std::string superclass;
    std::string data;
};

// The keys-only form of an instance's name (none for a row whose record did
// not decode when the file was upgraded) and its path, given only where it
// is needed: for a row without a name and for the last row of a full batch.
struct NameRow
{
    std::string path;
    std::optional<std::string> name;
};

class CIMOM_API RepositoryStore
{
public:
    static constexpr int kSchemaVersion = 3;

    explicit RepositoryStore(SqliteDatabase& db) : m_db(db) {}

    // The keys-only name form of a stored instance record, none when the
    // record does not decode.
    using NameOfRecord = std::function<std::optional<std::string>(const std::string& data)>;
    // Creates or upgrades the tables; nameOf fills the names of instance
    // rows written before names were stored.
    void ensureSchema(const NameOfRecord& nameOf);

    std::optional<std::int64_t> namespaceId(const std::string& name);
    std::int64_t createNamespace(const std::string& name);
    void deleteNamespace(std::int64_t id);
    std::vector<std::string> namespaces();

    std::optional<std::string> qualifierType(std::int64_t ns, const std::string& name);
    void putQualifierType(std::int64_t ns, const std::string& name, const std::string& data);
    bool deleteQualifierType(std::int64_t ns, const std::string& name);
    std::vector<std::string> qualifierTypes(std::int64_t ns);

    std::optional<ClassRow> getClass(std::int64_t ns, const std::string& name);
    void insertClass(std::int64_t ns, const ClassRow& row);
    void updateClass(std::int64_t ns, const ClassRow& row);
    bool deleteClass(std::int64_t ns, const std::string& name);
    std::vector<ClassRow> classes(std::int64_t ns);
    std::vector<std::string> subclassNames(std::int64_t ns, const std::string& name);
    bool classHasInstances(std::int64_t ns, const std::string& name);

    std::optional<std::string> getInstance(std::int64_t ns, const std::string& path);
    void insertInstance(std::int64_t ns, const std::string& cls, const std::string& path,
                        const std::string& data, const std::string& name);
    void updateInstance(std::int64_t ns, const std::string& path, const std::string& data,
                        const std::string& name);
    bool deleteInstance(std::int64_t ns, const std::string& path);
    void deleteInstancesOfClass(std::int64_t ns, const std::string& cls);
    // instances of exactly this class (no subclasses), in path order.
    std::vector<std::pair<std::string, std::string>> instances(std::int64_t ns,
                                                               const std::string& cls);
    // at most limit of them whose path sorts after `after`, in path order.
    std::vector<std::pair<std::string, std::string>> instancesAfter(std::int64_t ns,
                                                                    const std::string& cls,
                                                                    const std::string& after,
                                                                    std::int64_t limit);
    // The same rows' names only, read from the index (see NameRow).
    std::vector<NameRow> instanceNamesAfter(std::int64_t ns, const std::string& cls,
                                            const std::string& after, std::int64_t limit);

private:
    void fillNames(const NameOfRecord& nameOf);

    SqliteDatabase& m_db;
};

}  // namespace wbem::cimom_detail
