// SQLite as a store of the engine comparison (compare_store.h), in two
// layouts:
//
//   SqliteRowidStore    SQLite's own layout for rows with an integer key:
//                       `id INTEGER PRIMARY KEY`, so the table's b-tree is
//                       keyed by the id and a lookup or a range on id reads
//                       the rows themselves. The database is memory-mapped
//                       (mmap_size 1 GiB, more than the file ever grows).
//   SqliteIdIndexStore  a rowid table with a separate index on id, as a
//                       table whose key is not the rowid has; read through
//                       SQLite's page cache, not mapped.
//
// Both run in WAL mode with synchronous=FULL: a commit appends its pages to
// the write-ahead log and syncs it once, and is durable when it returns, as
// this engine's commit is. Among SQLite's settings with that durability it
// is the fastest: the rollback journals (DELETE, TRUNCATE, PERSIST) with
// synchronous=FULL sync the journal and then the database, two or more
// syncs a commit, and measured 1.5 to 5x slower on every write workload but
// the bulk insert (15 to 25% faster there); synchronous=NORMAL in WAL mode
// leaves the last commits to the next checkpoint, so a power loss can take
// them. The page
// cache is raised to 64 MiB so that the whole database fits in memory like
// this engine's mapped file, and the locking mode is the normal one, so
// that other processes may open the database as they may this engine's.
// case_sensitive_like makes LIKE compare bytes as this engine's LIKE does.
// Statements are prepared once; reads run in autocommit (one implicit read
// transaction per statement).
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "bench/compare_store.h"

namespace compare {

// The two layouts: a name, the settings and the schema.
struct SqliteRowidLayout {
  static constexpr char const* kName = "SQLite";
  static constexpr char const* kSetup =
      "PRAGMA mmap_size=1073741824;"
      "CREATE TABLE IF NOT EXISTS patient(id INTEGER PRIMARY KEY, name TEXT NOT NULL,"
      "                                   remark TEXT NOT NULL);";
};

struct SqliteIdIndexLayout {
  static constexpr char const* kName = "SQLite_id_index";
  static constexpr char const* kSetup =
      "CREATE TABLE IF NOT EXISTS patient(id INTEGER NOT NULL, name TEXT NOT NULL,"
      "                                   remark TEXT NOT NULL);"
      "CREATE INDEX IF NOT EXISTS patient_id ON patient(id);";
};

template <class Layout>
class SqliteStoreOf {
 public:
  static constexpr char const* kName = Layout::kName;
  static constexpr char const* kFileSuffix = ".sqlite";

  explicit SqliteStoreOf(std::string const& path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
      fail("open");
    exec(
        "PRAGMA journal_mode=WAL;"
        "PRAGMA synchronous=FULL;"
        "PRAGMA cache_size=-65536;"
        "PRAGMA case_sensitive_like=ON;");
    exec(Layout::kSetup);
    insertRowStmt = prepare("INSERT INTO patient(id, name, remark) VALUES(?1, ?2, ?3)");
    lookupStmt = prepare("SELECT name FROM patient WHERE id = ?1");
    idRangeStmt = prepare("SELECT name FROM patient WHERE id BETWEEN ?1 AND ?2");
    likeNameStmt = prepare("SELECT name FROM patient WHERE name LIKE ?1");
    likeRemarkStmt = prepare("SELECT name FROM patient WHERE remark LIKE ?1");
    pageStmt = prepare("SELECT name FROM patient ORDER BY name LIMIT ?2 OFFSET ?1");
    growStmt = prepare("UPDATE patient SET remark = remark || ?3 WHERE id BETWEEN ?1 AND ?2");
    removeStmt = prepare("DELETE FROM patient WHERE id BETWEEN ?1 AND ?2");
    beginStmt = prepare("BEGIN");
    commitStmt = prepare("COMMIT");
  }
  ~SqliteStoreOf() {
    for (sqlite3_stmt* s : {insertRowStmt, lookupStmt, idRangeStmt, likeNameStmt, likeRemarkStmt,
                            pageStmt, growStmt, removeStmt, beginStmt, commitStmt})
      sqlite3_finalize(s);
    sqlite3_close(db);  // the last connection checkpoints and removes the WAL file
  }
  SqliteStoreOf(SqliteStoreOf const&) = delete;
  SqliteStoreOf& operator=(SqliteStoreOf const&) = delete;

  void insertAll(std::vector<PatientRow> const& rows) {
    run(beginStmt);
    for (PatientRow const& row : rows) insertRow(row);
    run(commitStmt);
  }

  void insertCommitted(PatientRow const& row) { insertRow(row); }  // autocommit

  size_t lookup(int32_t id) {
    sqlite3_bind_int(lookupStmt, 1, id);
    size_t length = 0;
    if (step(lookupStmt)) length = size_t(sqlite3_column_bytes(lookupStmt, 0));
    sqlite3_reset(lookupStmt);
    return length;
  }

  size_t readIdRange(int32_t first, int32_t last) {
    sqlite3_bind_int(idRangeStmt, 1, first);
    sqlite3_bind_int(idRangeStmt, 2, last);
    return readAll(idRangeStmt);
  }

  size_t readNamePrefix(char const* prefix) {
    bindText(likeNameStmt, 1, std::string(prefix) + "%");
    return readAll(likeNameStmt);
  }

  size_t readRemarkContaining(char const* text) {
    bindText(likeRemarkStmt, 1, "%" + std::string(text) + "%");
    return readAll(likeRemarkStmt);
  }

  size_t readPageByName(size_t offset, size_t count) {
    sqlite3_bind_int64(pageStmt, 1, sqlite3_int64(offset));
    sqlite3_bind_int64(pageStmt, 2, sqlite3_int64(count));
    return readAll(pageStmt);
  }

  size_t growRemarks(int32_t first, int32_t last, char const* text) {
    sqlite3_bind_int(growStmt, 1, first);
    sqlite3_bind_int(growStmt, 2, last);
    bindText(growStmt, 3, text);
    return writeRange(growStmt);
  }

  size_t removeIdRange(int32_t first, int32_t last) {
    sqlite3_bind_int(removeStmt, 1, first);
    sqlite3_bind_int(removeStmt, 2, last);
    return writeRange(removeStmt);
  }

 private:
  [[noreturn]] void fail(char const* what) { storeFailure(kName, what, sqlite3_errmsg(db)); }

  void exec(char const* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
  }

  sqlite3_stmt* prepare(char const* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
      fail(sql);
    return stmt;
  }

  // The statement's next row: true when there is one, false when done.
  bool step(sqlite3_stmt* stmt) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) fail(sqlite3_sql(stmt));
    return false;
  }

  // Runs a statement that returns no rows.
  void run(sqlite3_stmt* stmt) {
    step(stmt);
    sqlite3_reset(stmt);
  }

  void bindText(sqlite3_stmt* stmt, int column, std::string const& text) {
    sqlite3_bind_text(stmt, column, text.data(), int(text.size()), SQLITE_TRANSIENT);
  }

  void insertRow(PatientRow const& row) {
    sqlite3_bind_int(insertRowStmt, 1, row.id);
    bindText(insertRowStmt, 2, row.name);
    bindText(insertRowStmt, 3, row.remark);
    run(insertRowStmt);
  }

  // Reads every row a query returns (its first column is the name).
  size_t readAll(sqlite3_stmt* stmt) {
    size_t n = 0;
    while (step(stmt)) {
      touched += size_t(sqlite3_column_bytes(stmt, 0));
      n++;
    }
    sqlite3_reset(stmt);
    return n;
  }

  // Runs an UPDATE or DELETE in its own (autocommit) transaction.
  size_t writeRange(sqlite3_stmt* stmt) {
    run(stmt);
    return size_t(sqlite3_changes(db));
  }

  sqlite3* db = nullptr;
  sqlite3_stmt* insertRowStmt;
  sqlite3_stmt* lookupStmt;
  sqlite3_stmt* idRangeStmt;
  sqlite3_stmt* likeNameStmt;
  sqlite3_stmt* likeRemarkStmt;
  sqlite3_stmt* pageStmt;
  sqlite3_stmt* growStmt;
  sqlite3_stmt* removeStmt;
  sqlite3_stmt* beginStmt;
  sqlite3_stmt* commitStmt;
  size_t touched = 0;  // keeps the reads from being optimised away
};

using SqliteRowidStore = SqliteStoreOf<SqliteRowidLayout>;
using SqliteIdIndexStore = SqliteStoreOf<SqliteIdIndexLayout>;

}  // namespace compare
