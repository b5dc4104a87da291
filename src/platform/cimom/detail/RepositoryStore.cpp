/*
 * Keeps namespaces, qualifier types, classes and instances in SQLite tables, with their contents
 * as text that the callers encode and decode. ensureSchema has to run first, since it creates or
 * upgrades the tables that the other methods use. Rows belong to a namespace through its numeric
 * id, which namespaceId or createNamespace supplies. Each method binds its parameters to a
 * statement obtained from m_db and copies the results out before it returns. Apart from the schema
 * upgrade no transaction is opened here, so callers that combine several calls must open their
 * own.
 */
#include "cimom/detail/RepositoryStore.h"

#include <sqlite3.h>

#include <algorithm>

namespace wbem::cimom_detail
{

void RepositoryStore::ensureSchema(const NameOfRecord& nameOf)
{
    auto& st = m_db.statement("PRAGMA user_version");
    // SQLite reports 0 for a file whose version was never set, so a new file takes the same path
    // as an old one.
    int version = st.step() ? static_cast<int>(st.columnInt(0)) : 0;
    st.reset();
    if (version == kSchemaVersion)
    {
        return;
    }
    // From version 1: classes may be stored as declared (older rows are
    // resolved copies, read the same). From version 2: each instance row
    // carries the keys-only form of its name, filled here for older rows,
    // and the index by class and path covers it, so that names are listed
    // from the index alone.
    if (version > kSchemaVersion)
    {
        BASE_THROW_ERR(SqliteException,
                       "repository schema version " + std::to_string(version) +
                           " is newer than the supported version " + std::to_string(kSchemaVersion),
                       SQLITE_MISMATCH);
    }
    // The table changes, the filled names and the new version number are committed together. An
    // interrupted upgrade leaves the old version in place and starts again at the next call.
    SqliteDatabase::Transaction tx(m_db);
    // Names compare without regard to ASCII case through NOCASE. The path column has no such
    // collation and is compared byte by byte.
    m_db.exec(
        "CREATE TABLE IF NOT EXISTS namespaces("
        " id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE);"
        "CREATE TABLE IF NOT EXISTS qualifier_types("
        " ns_id INTEGER NOT NULL REFERENCES namespaces(id) ON DELETE CASCADE,"
        " name TEXT NOT NULL COLLATE NOCASE, data TEXT NOT NULL,"
        " PRIMARY KEY(ns_id, name));"
        "CREATE TABLE IF NOT EXISTS classes("
        " ns_id INTEGER NOT NULL REFERENCES namespaces(id) ON DELETE CASCADE,"
        " name TEXT NOT NULL COLLATE NOCASE, superclass TEXT NOT NULL COLLATE NOCASE,"
        " data TEXT NOT NULL, PRIMARY KEY(ns_id, name));"
        "CREATE INDEX IF NOT EXISTS classes_by_super ON classes(ns_id, superclass);"
        "CREATE TABLE IF NOT EXISTS instances("
        " ns_id INTEGER NOT NULL REFERENCES namespaces(id) ON DELETE CASCADE,"
        " class TEXT NOT NULL COLLATE NOCASE, path TEXT NOT NULL, data TEXT NOT NULL,"
        " name TEXT, PRIMARY KEY(ns_id, path));");
    auto& columns =
        m_db.statement("SELECT 1 FROM pragma_table_info('instances') WHERE name = 'name'");
    const bool hasName = columns.step();
    columns.reset();
    // CREATE TABLE IF NOT EXISTS leaves an existing instances table as it is, so a table from
    // before the name column has to be extended here, before fillNames reads that column.
    if (!hasName)
    {
        m_db.exec("ALTER TABLE instances ADD COLUMN name TEXT");
    }
    fillNames(nameOf);
    // The index is built after the names are filled, which spares an index update for each filled
    // row. The version written here must equal kSchemaVersion: if the constant alone were raised,
    // this upgrade would run at every call.
    m_db.exec(
        "DROP INDEX IF EXISTS instances_by_class;"
        "DROP INDEX IF EXISTS instances_by_class_path;"
        "CREATE INDEX IF NOT EXISTS instances_by_class_name ON instances(ns_id, class, path, name);"
        "PRAGMA user_version = 3;");
    tx.commit();
}

// Fills the missing names in batches of 256, so that the records are not all in memory at once.
// With 300 rows to fill, it reads 256, then 44, and stops at the short batch.
void RepositoryStore::fillNames(const NameOfRecord& nameOf)
{
    constexpr std::int64_t kBatch = 256;
    std::int64_t after = 0;
    for (;;)
    {
        // The batch is read completely before the first UPDATE, so the table is not changed under
        // a running SELECT.
        std::vector<std::pair<std::int64_t, std::string>> rows;
        auto& st = m_db.statement(
            "SELECT rowid, data FROM instances WHERE name IS NULL AND rowid > ?1"
            " ORDER BY rowid LIMIT ?2");
        st.bind(1, after);
        st.bind(2, kBatch);
        while (st.step())
        {
            rows.emplace_back(st.columnInt(0), st.columnText(1));
        }
        for (const auto& [rowid, data] : rows)
        {
            // A record that does not decode keeps no name; listing its
            // name reads the record and reports it damaged, as before.
            const std::optional<std::string> name = nameOf(data);
            if (!name)
            {
                continue;
            }
            auto& up = m_db.statement("UPDATE instances SET name = ?2 WHERE rowid = ?1");
            up.bind(1, rowid);
            up.bind(2, *name);
            up.stepDone();
        }
        if (rows.size() < static_cast<std::size_t>(kBatch))
        {
            return;
        }
        // Moving past the last rowid is what ends the loop: records that do not decode still have
        // a null name and would otherwise be selected again and again.
        after = rows.back().first;
    }
}

std::optional<std::int64_t> RepositoryStore::namespaceId(const std::string& name)
{
    auto& st = m_db.statement("SELECT id FROM namespaces WHERE name = ?1");
    st.bind(1, name);
    std::optional<std::int64_t> id;
    if (st.step())
    {
        id = st.columnInt(0);
    }
    // One step leaves the SELECT open on its row; the reset ends it so that it does not keep a
    // read lock. The other single-row lookups do the same.
    st.reset();
    return id;
}

// A name that differs from an existing one just in ASCII case violates the UNIQUE constraint.
std::int64_t RepositoryStore::createNamespace(const std::string& name)
{
    auto& st = m_db.statement("INSERT INTO namespaces(name) VALUES(?1)");
    st.bind(1, name);
    st.stepDone();
    // The id column is an INTEGER PRIMARY KEY and therefore an alias of the rowid, so the last
    // rowid is the new namespace's id.
    return m_db.lastInsertRowId();
}

// The namespace's qualifier types, classes and instances are removed through ON DELETE CASCADE,
// which SQLite carries out only on connections with foreign keys enabled.
void RepositoryStore::deleteNamespace(std::int64_t id)
{
    auto& st = m_db.statement("DELETE FROM namespaces WHERE id = ?1");
    st.bind(1, id);
    st.stepDone();
}

std::vector<std::string> RepositoryStore::namespaces()
{
    auto& st = m_db.statement("SELECT name FROM namespaces ORDER BY name");
    std::vector<std::string> out;
    while (st.step())
    {
        out.push_back(st.columnText(0));
    }
    return out;
}

std::optional<std::string> RepositoryStore::qualifierType(std::int64_t ns, const std::string& name)
{
    auto& st = m_db.statement("SELECT data FROM qualifier_types WHERE ns_id = ?1 AND name = ?2");
    st.bind(1, ns);
    st.bind(2, name);
    std::optional<std::string> out;
    if (st.step())
    {
        out = st.columnText(0);
    }
    st.reset();
    return out;
}

// Inserts or replaces. On a conflict only data changes, so the row keeps the spelling of the name
// it was first stored with.
void RepositoryStore::putQualifierType(std::int64_t ns, const std::string& name,
                                       const std::string& data)
{
    auto& st = m_db.statement(
        "INSERT INTO qualifier_types(ns_id, name, data) VALUES(?1, ?2, ?3)"
        " ON CONFLICT(ns_id, name) DO UPDATE SET data = excluded.data");
    st.bind(1, ns);
    st.bind(2, name);
    st.bind(3, data);
    st.stepDone();
}

bool RepositoryStore::deleteQualifierType(std::int64_t ns, const std::string& name)
{
    auto& st = m_db.statement("DELETE FROM qualifier_types WHERE ns_id = ?1 AND name = ?2");
    st.bind(1, ns);
    st.bind(2, name);
    st.stepDone();
    // The count belongs to the DELETE just run, so it must be read before another statement
    // changes rows. False means that nothing matched.
    return m_db.changes() > 0;
}

std::vector<std::string> RepositoryStore::qualifierTypes(std::int64_t ns)
{
    auto& st = m_db.statement("SELECT data FROM qualifier_types WHERE ns_id = ?1 ORDER BY name");
    st.bind(1, ns);
    std::vector<std::string> out;
    while (st.step())
    {
        out.push_back(st.columnText(0));
    }
    return out;
}

// The returned name has the stored spelling, which may differ in case from the one asked for.
std::optional<ClassRow> RepositoryStore::getClass(std::int64_t ns, const std::string& name)
{
    auto& st =
        m_db.statement("SELECT name, superclass, data FROM classes WHERE ns_id = ?1 AND name = ?2");
    st.bind(1, ns);
    st.bind(2, name);
    std::optional<ClassRow> out;
    if (st.step())
    {
        out = ClassRow{st.columnText(0), st.columnText(1), st.columnText(2)};
    }
    st.reset();
    return out;
}

void RepositoryStore::insertClass(std::int64_t ns, const ClassRow& row)
{
    auto& st =
        m_db.statement("INSERT INTO classes(ns_id, name, superclass, data) VALUES(?1, ?2, ?3, ?4)");
    st.bind(1, ns);
    st.bind(2, row.name);
    st.bind(3, row.superclass);
    st.bind(4, row.data);
    st.stepDone();
}

// The name selects the row and is not rewritten. If no row matches, nothing is changed and no row
// is added.
void RepositoryStore::updateClass(std::int64_t ns, const ClassRow& row)
{
    auto& st = m_db.statement(
        "UPDATE classes SET superclass = ?3, data = ?4 WHERE ns_id = ?1 AND name = ?2");
    st.bind(1, ns);
    st.bind(2, row.name);
    st.bind(3, row.superclass);
    st.bind(4, row.data);
    st.stepDone();
}

// Removes the class row alone. Instances and subclasses refer to a class by plain text, without a
// foreign key, so they stay unless the caller deals with them.
bool RepositoryStore::deleteClass(std::int64_t ns, const std::string& name)
{
    auto& st = m_db.statement("DELETE FROM classes WHERE ns_id = ?1 AND name = ?2");
    st.bind(1, ns);
    st.bind(2, name);
    st.stepDone();
    return m_db.changes() > 0;
}

std::vector<ClassRow> RepositoryStore::classes(std::int64_t ns)
{
    auto& st =
        m_db.statement("SELECT name, superclass, data FROM classes WHERE ns_id = ?1 ORDER BY name");
    st.bind(1, ns);
    std::vector<ClassRow> out;
    while (st.step())
    {
        out.push_back(ClassRow{st.columnText(0), st.columnText(1), st.columnText(2)});
    }
    return out;
}

// Finds direct subclasses only; deeper levels take further calls.
std::vector<std::string> RepositoryStore::subclassNames(std::int64_t ns, const std::string& name)
{
    auto& st = m_db.statement(
        "SELECT name FROM classes WHERE ns_id = ?1 AND superclass = ?2 ORDER BY name");
    st.bind(1, ns);
    st.bind(2, name);
    std::vector<std::string> out;
    while (st.step())
    {
        out.push_back(st.columnText(0));
    }
    return out;
}

// Looks at rows stored under exactly this class, not under its subclasses, and stops at the first
// match.
bool RepositoryStore::classHasInstances(std::int64_t ns, const std::string& name)
{
    auto& st = m_db.statement("SELECT 1 FROM instances WHERE ns_id = ?1 AND class = ?2 LIMIT 1");
    st.bind(1, ns);
    st.bind(2, name);
    bool any = st.step();
    st.reset();
    return any;
}

// The path must be the exact canonical key, since this column does not ignore case.
std::optional<std::string> RepositoryStore::getInstance(std::int64_t ns, const std::string& path)
{
    auto& st = m_db.statement("SELECT data FROM instances WHERE ns_id = ?1 AND path = ?2");
    st.bind(1, ns);
    st.bind(2, path);
    std::optional<std::string> out;
    if (st.step())
    {
        out = st.columnText(0);
    }
    st.reset();
    return out;
}

void RepositoryStore::insertInstance(std::int64_t ns, const std::string& cls,
                                     const std::string& path, const std::string& data,
                                     const std::string& name)
{
    auto& st = m_db.statement(
        "INSERT INTO instances(ns_id, class, path, data, name) VALUES(?1, ?2, ?3, ?4, ?5)");
    st.bind(1, ns);
    st.bind(2, cls);
    st.bind(3, path);
    st.bind(4, data);
    st.bind(5, name);
    st.stepDone();
}

// The class and path of the row stay as they are. Data and name must be passed together, because
// names are listed from their own column without reading the data.
void RepositoryStore::updateInstance(std::int64_t ns, const std::string& path,
                                     const std::string& data, const std::string& name)
{
    auto& st =
        m_db.statement("UPDATE instances SET data = ?3, name = ?4 WHERE ns_id = ?1 AND path = ?2");
    st.bind(1, ns);
    st.bind(2, path);
    st.bind(3, data);
    st.bind(4, name);
    st.stepDone();
}

bool RepositoryStore::deleteInstance(std::int64_t ns, const std::string& path)
{
    auto& st = m_db.statement("DELETE FROM instances WHERE ns_id = ?1 AND path = ?2");
    st.bind(1, ns);
    st.bind(2, path);
    st.stepDone();
    return m_db.changes() > 0;
}

void RepositoryStore::deleteInstancesOfClass(std::int64_t ns, const std::string& cls)
{
    auto& st = m_db.statement("DELETE FROM instances WHERE ns_id = ?1 AND class = ?2");
    st.bind(1, ns);
    st.bind(2, cls);
    st.stepDone();
}

std::vector<std::pair<std::string, std::string>> RepositoryStore::instances(std::int64_t ns,
                                                                            const std::string& cls)
{
    auto& st = m_db.statement(
        "SELECT path, data FROM instances WHERE ns_id = ?1 AND class = ?2 ORDER BY path");
    st.bind(1, ns);
    st.bind(2, cls);
    std::vector<std::pair<std::string, std::string>> out;
    while (st.step())
    {
        out.emplace_back(st.columnText(0), st.columnText(1));
    }
    return out;
}

// Returns up to limit rows whose path sorts after the given one. Continuing from a path instead of
// an offset means that rows inserted or deleted between calls do not shift the next batch.
std::vector<std::pair<std::string, std::string>> RepositoryStore::instancesAfter(
    std::int64_t ns, const std::string& cls, const std::string& after, std::int64_t limit)
{
    auto& st = m_db.statement(
        "SELECT path, data FROM instances WHERE ns_id = ?1 AND class = ?2 AND path > ?3"
        " ORDER BY path LIMIT ?4");
    st.bind(1, ns);
    st.bind(2, cls);
    st.bind(3, after);
    st.bind(4, limit);
    std::vector<std::pair<std::string, std::string>> out;
    while (st.step())
    {
        out.emplace_back(st.columnText(0), st.columnText(1));
    }
    return out;
}

// Returns names in path order, but fills in path only where it is needed: in a row without a name,
// whose record must be read, and in the row that completes the batch. With a limit of 256 that is
// the 256th row; a shorter batch has no successor and needs no starting point.
std::vector<NameRow> RepositoryStore::instanceNamesAfter(std::int64_t ns, const std::string& cls,
                                                         const std::string& after,
                                                         std::int64_t limit)
{
    auto& st = m_db.statement(
        "SELECT path, name FROM instances WHERE ns_id = ?1 AND class = ?2 AND path > ?3"
        " ORDER BY path LIMIT ?4");
    st.bind(1, ns);
    st.bind(2, cls);
    st.bind(3, after);
    st.bind(4, limit);
    std::vector<NameRow> out;
    // The clamp keeps a negative limit from turning into a huge size and a very large one from
    // reserving memory in advance.
    out.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 0, 1024)));
    while (st.step())
    {
        NameRow row;
        if (st.columnIsNull(1))
        {
            row.path = st.columnText(0);
        }
        else
        {
            row.name = st.columnText(1);
            if (static_cast<std::int64_t>(out.size()) + 1 == limit)
            {
                row.path = st.columnText(0);  // where the next batch starts
            }
        }
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace wbem::cimom_detail
