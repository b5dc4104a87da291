// SqliteDatabase.h - a small RAII layer over one SQLite connection.
//
// Provides: SqliteDatabase (open, constant-SQL exec, cached prepared
// statements, IMMEDIATE transactions) and SqliteStatement (bound parameters
// only: values never become part of SQL text).
//
//   SqliteDatabase db("/tmp/repo.db");
//   SqliteDatabase::Transaction tx(db);
//   auto& st = db.statement("INSERT INTO t(a) VALUES(?1)");
//   st.bind(1, "x"); st.stepDone();
//   tx.commit();
//
// Thread-safety: none. The owner (the repository) serialises every use of one
// connection with its own mutex.
// Errors: every failing SQLite call throws SqliteException carrying the
// SQLite result code (getErrorCode()) and message. A Transaction that is
// destroyed without commit() rolls back, so a throwing operation leaves the
// database as it was.
// Nesting: a Transaction begun while another one is open on the connection
// is a savepoint inside it: its commit() keeps its changes for the outer
// transaction to commit, its rollback undoes only its own changes.
// Fault injection: TEST_failStepAfter(n, persistent) makes the n-th following
// statement step (counting from 1) fail with SQLITE_IOERR, once or for every
// step after it; TEST_clearFaults() disarms it. Used by tests only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/Exception.h"
#include "cimom/Export.h"

struct sqlite3;
struct sqlite3_stmt;

namespace wbem::cimom_detail
{

// SqliteException: getErrorCode() is the SQLite result code.
BASE_DECLARE_EXCEPTION(Sqlite);

class CIMOM_API SqliteStatement
{
public:
    SqliteStatement(sqlite3* db, sqlite3_stmt* st) : m_db(db), m_st(st) {}
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // bind - parameter indices start at 1. Throws SqliteException on a bad index.
    void bind(int idx, std::string_view text);
    void bind(int idx, std::int64_t value);
    void bindNull(int idx);

    // step - advances; true while a row is available, false when done.
    // Throws SqliteException on failure (and resets the statement).
    [[nodiscard]] bool step();
    // stepDone - steps a statement that returns no rows.
    void stepDone();

    std::string columnText(int col) const;
    std::int64_t columnInt(int col) const;
    bool columnIsNull(int col) const;

    // reset - clears bindings and the cursor; called before each reuse.
    void reset();

private:
    sqlite3* m_db;
    sqlite3_stmt* m_st;
};

class CIMOM_API SqliteDatabase
{
public:
    // Opens (creating when missing) the database file; ":memory:" gives a
    // private in-memory database. Turns on WAL journaling for files,
    // synchronous=FULL (fullSync) or NORMAL, foreign keys and a busy time-out.
    // Throws SqliteException when the file cannot be opened or is not a database.
    explicit SqliteDatabase(const std::string& path, bool fullSync = true);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // exec - runs constant SQL (schema, pragmas). Never pass outside input.
    void exec(const char* sql);

    // statement - a prepared statement cached by its text, already reset.
    SqliteStatement& statement(const char* sql);

    std::int64_t lastInsertRowId() const;
    // true while a transaction is open on the connection.
    [[nodiscard]] bool inTransaction() const;
    int changes() const;

    class Transaction
    {
    public:
        explicit Transaction(SqliteDatabase& db);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit();

    private:
        SqliteDatabase& m_db;
        bool m_nested = false;  // a savepoint inside an open transaction
        bool m_done = false;
    };

    static void TEST_failStepAfter(int n, bool persistent);
    static void TEST_clearFaults();
    // true when an injected fault fired since the last TEST_failStepAfter.
    static bool TEST_faultFired();

private:
    sqlite3* m_db = nullptr;
    std::map<std::string, std::unique_ptr<SqliteStatement>, std::less<>> m_cache;
};

}  // namespace wbem::cimom_detail
