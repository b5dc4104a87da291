#include "cimom/detail/SqliteDatabase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace wbem::cimom_detail
{

BASE_DEFINE_EXCEPTION(Sqlite);

namespace
{

std::atomic<int> g_failCountdown{0};
std::atomic<bool> g_failPersistent{false};
std::atomic<bool> g_failFired{false};

[[noreturn]] void fail(sqlite3* db, int rc, const char* what)
{
    std::string msg = what;
    msg += ": ";
    msg += db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    BASE_THROW_ERR(SqliteException, msg, rc);
}

// injectedFault - true when the armed countdown says this step must fail.
bool injectedFault()
{
    if (g_failPersistent.load() && g_failFired.load())
    {
        return true;
    }
    int n = g_failCountdown.load();
    if (n <= 0)
    {
        return false;
    }
    // fetch_sub returns the value before the subtraction: armed with 3, the calls see 3, 2 and 1,
    // and the third one fails. The count then rests at 0, which the test above treats as disarmed.
    if (g_failCountdown.fetch_sub(1) == 1)
    {
        g_failFired = true;
        return true;
    }
    return false;
}

}  // namespace

SqliteStatement::~SqliteStatement() { sqlite3_finalize(m_st); }

void SqliteStatement::bind(int idx, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's buffer may go away
    // before step().
    int rc =
        sqlite3_bind_text(m_st, idx, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
    {
        fail(m_db, rc, "bind");
    }
}

void SqliteStatement::bind(int idx, std::int64_t value)
{
    int rc = sqlite3_bind_int64(m_st, idx, value);
    if (rc != SQLITE_OK)
    {
        fail(m_db, rc, "bind");
    }
}

void SqliteStatement::bindNull(int idx)
{
    int rc = sqlite3_bind_null(m_st, idx);
    if (rc != SQLITE_OK)
    {
        fail(m_db, rc, "bind");
    }
}

bool SqliteStatement::step()
{
    if (injectedFault())
    {
        sqlite3_reset(m_st);
        BASE_THROW_ERR(SqliteException, "step: injected I/O error", SQLITE_IOERR);
    }
    int rc = sqlite3_step(m_st);
    if (rc == SQLITE_ROW)
    {
        return true;
    }
    if (rc == SQLITE_DONE)
    {
        return false;
    }
    std::string msg = std::string("step: ") + sqlite3_errmsg(m_db);
    sqlite3_reset(m_st);
    BASE_THROW_ERR(SqliteException, msg, rc);
}

void SqliteStatement::stepDone()
{
    while (step())
    {
    }
}

std::string SqliteStatement::columnText(int col) const
{
    // The text is fetched before its length, so that the byte count is that of the UTF-8 form. SQL
    // NULL comes back as an empty string; ask columnIsNull() first where the difference matters.
    const unsigned char* p = sqlite3_column_text(m_st, col);
    int n = sqlite3_column_bytes(m_st, col);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n))
             : std::string();
}

std::int64_t SqliteStatement::columnInt(int col) const { return sqlite3_column_int64(m_st, col); }

bool SqliteStatement::columnIsNull(int col) const
{
    return sqlite3_column_type(m_st, col) == SQLITE_NULL;
}

void SqliteStatement::reset()
{
    // sqlite3_reset keeps the bindings; clearing them makes a parameter the next user leaves
    // unbound NULL instead of the last caller's value.
    sqlite3_reset(m_st);
    sqlite3_clear_bindings(m_st);
}

namespace
{
// The repository and its journals are the daemon user's alone (policy
// values may be credentials): a new file is made 0600 before SQLite opens
// it (its journals take the file's mode), an existing one is tightened.
void restrictFileModes(const std::string& path)
{
    if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
    {
        static_cast<void>(::fchmod(fd, 0600));
        ::close(fd);
    }
    for (const char* suffix : {"-wal", "-shm", "-journal"})
    {
        static_cast<void>(::chmod((path + suffix).c_str(), 0600));
    }
}
}  // namespace

SqliteDatabase::SqliteDatabase(const std::string& path, bool fullSync)
{
    restrictFileModes(path);
    int rc =
        sqlite3_open_v2(path.c_str(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK)
    {
        std::string msg =
            "open " + path + ": " + (m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc));
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        BASE_THROW_ERR(SqliteException, msg, rc);
    }
    try
    {
        sqlite3_busy_timeout(m_db, 10000);
        // From here on result codes may be extended ones, such as SQLITE_IOERR_READ; the low byte
        // holds the primary code.
        sqlite3_extended_result_codes(m_db, 1);
        if (path != ":memory:")
        {
            exec("PRAGMA journal_mode=WAL");
        }
        exec(fullSync ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
        exec("PRAGMA foreign_keys=ON");
        // A page cache of up to 16 MiB (the default is 2 MiB): an
        // enumeration of a few thousand stored instances would otherwise
        // read and parse its pages again from the file on every request.
        exec("PRAGMA cache_size=-16384");
    }
    catch (...)
    {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw;
    }
}

SqliteDatabase::~SqliteDatabase()
{
    m_cache.clear();
    sqlite3_close_v2(m_db);
}

void SqliteDatabase::exec(const char* sql)
{
    char* err = nullptr;
    int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK)
    {
        std::string msg = std::string("exec: ") + (err ? err : sqlite3_errstr(rc));
        sqlite3_free(err);
        BASE_THROW_ERR(SqliteException, msg, rc);
    }
}

SqliteStatement& SqliteDatabase::statement(const char* sql)
{
    auto it = m_cache.find(std::string_view(sql));
    if (it == m_cache.end())
    {
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
        if (rc != SQLITE_OK)
        {
            fail(m_db, rc, "prepare");
        }
        it = m_cache.emplace(sql, std::make_unique<SqliteStatement>(m_db, st)).first;
    }
    // The same text yields the same object, so fetching it again inside its own step() loop resets
    // the outer cursor: nested loops need different SQL texts.
    it->second->reset();
    return *it->second;
}

std::int64_t SqliteDatabase::lastInsertRowId() const { return sqlite3_last_insert_rowid(m_db); }

int SqliteDatabase::changes() const { return sqlite3_changes(m_db); }

SqliteDatabase::Transaction::Transaction(SqliteDatabase& db)
    : m_db(db), m_nested(sqlite3_get_autocommit(db.m_db) == 0)
{
    // BEGIN IMMEDIATE takes the write lock now, so waiting for another writer happens here and not
    // at the first write. Nested savepoints may share one name, as SQLite resolves it to the
    // innermost.
    m_db.exec(m_nested ? "SAVEPOINT nested" : "BEGIN IMMEDIATE");
}

SqliteDatabase::Transaction::~Transaction()
{
    if (m_done)
    {
        return;
    }
    // ROLLBACK TO leaves the savepoint on the stack, so RELEASE follows to remove it. Errors are
    // ignored in both branches, since a destructor must not throw.
    if (m_nested)
    {
        // Undoes this savepoint's changes only; the outer transaction goes on.
        sqlite3_exec(m_db.m_db, "ROLLBACK TO nested; RELEASE nested", nullptr, nullptr, nullptr);
    }
    else
    {
        // Rolling back a transaction SQLite already aborted is harmless.
        sqlite3_exec(m_db.m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void SqliteDatabase::Transaction::commit()
{
    if (injectedFault())
    {
        BASE_THROW_ERR(SqliteException, "commit: injected I/O error", SQLITE_IOERR);
    }
    m_db.exec(m_nested ? "RELEASE nested" : "COMMIT");
    // Reached only when the SQL succeeded: after a failed COMMIT, m_done stays false and the
    // destructor rolls back.
    m_done = true;
}

bool SqliteDatabase::inTransaction() const { return sqlite3_get_autocommit(m_db) == 0; }

void SqliteDatabase::TEST_failStepAfter(int n, bool persistent)
{
    g_failFired = false;
    g_failPersistent = persistent;
    // Set last, so that the new count does not run against flags left by the previous arming.
    g_failCountdown = n;
}

void SqliteDatabase::TEST_clearFaults()
{
    g_failCountdown = 0;
    g_failPersistent = false;
    g_failFired = false;
}

bool SqliteDatabase::TEST_faultFired() { return g_failFired.load(); }

}  // namespace wbem::cimom_detail
