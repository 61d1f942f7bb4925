/*
 * Owns one SQLite connection with its prepared statements and schema version. open() sets the
 * connection up, then either creates the tables and stamps the current version, or reads the
 * stored version and lets the derived class upgrade. Statements are prepared once per site number
 * and live until close(). Schema writes run in a sqlite_transaction, which rolls back unless
 * committed. Corruption found by exec() goes to on_corrupt(), which may call a process-wide
 * handler.
 */
#include "common/sqlite/StoreSqlite.h"

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/fs/whole_file.h"
#include "platform/text/utf.h"

namespace {

std::atomic<database_corrupt_handler> g_corrupt_handler{nullptr};

// A damaged file, or one that is no database at all.
bool is_corrupt_rc(int rc) {
  // The low byte is the primary result code; extended codes add detail above it. For example, 267
  // & 0xFF is 11, which is SQLITE_CORRUPT.
  return (rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB;
}

// Deletes `path`; a file that is not there is no error.
bool remove_file(const std::string& path) {
  if (unlink(path.c_str()) == 0 || errno == ENOENT)
    return true;
  // Whatever unlink reported, the file being gone is what counts.
  return access(path.c_str(), F_OK) != 0 && errno == ENOENT;
}

}  // namespace

void report_database_corrupt() {
  if (database_corrupt_handler h = g_corrupt_handler.load())
    h();
}

database_corrupt_handler set_database_corrupt_handler(
    database_corrupt_handler handler) {
  // Returns the previous handler, so a caller can put it back later.
  return g_corrupt_handler.exchange(handler);
}

StoreSqlite::StoreSqlite(int32_t current_version)
    : current_version_(current_version) {}

StoreSqlite::~StoreSqlite() {
  StoreSqlite::close();
}

// Does not touch an open connection, yet delete_files() uses the new path at once, so set the path
// while the store is closed.
void StoreSqlite::set_path(const std::u16string& path, bool report) {
  path_ = path;
  report_ = report;
}

bool StoreSqlite::open() {
  if (db_)
    return true;
  corrupt_found_ = false;
  std::string file = platform::utf16_to_utf8(path_);
  // SQLite would create a new database 0644; made here first, it is the
  // owner's alone, and so are the journals SQLite gives the same mode. A
  // failure shows in the open below.
  if (!file.empty() && file != ":memory:")
    platform::create_private_file(file);
  int rc = sqlite3_open_v2(file.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands out a connection even when opening fails, and it still has to be
    // closed.
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  // The exclusive lock is kept between transactions, which shuts other connections out until
  // close(). With synchronous off, SQLite does not wait for data to reach the disk.
  if (!exec("PRAGMA locking_mode = EXCLUSIVE") ||
      !exec("PRAGMA cache_size = 8000") || !exec("PRAGMA synchronous = OFF") ||
      !exec("PRAGMA temp_store = MEMORY")) {
    return false;
  }
  statements_.clear();
  if (table_missing())
    return set_user_version();
  return get_user_version();
}

bool StoreSqlite::close() {
  if (!db_)
    return true;
  // Must come before sqlite3_close, which refuses to close while prepared statements remain.
  for (auto& [site, stmt] : statements_)
    sqlite3_finalize(stmt);
  statements_.clear();
  int rc = sqlite3_close(db_);
  // The handle is kept, so close() can be tried again.
  if (rc != SQLITE_OK)
    return false;
  db_ = nullptr;
  return true;
}

bool StoreSqlite::exec(const char* sql) {
  if (!db_)
    return false;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (is_corrupt_rc(rc))
    return on_corrupt();
  return rc == SQLITE_OK;
}

// The tables and the version are committed together, so a failure halfway leaves neither behind.
bool StoreSqlite::set_user_version() {
  sqlite_transaction tx(this);
  if (!tx.begin("BEGIN IMMEDIATE") || !create_tables())
    return false;
  std::string sql = "PRAGMA user_version = " + std::to_string(current_version_);
  if (!exec(sql.c_str()))
    return false;
  return tx.commit();
}

bool StoreSqlite::get_user_version() {
  // Negative, to stay clear of site numbers that derived classes count from 0.
  enum { kSiteUserVersion = -1 };
  sqlite3_stmt* stmt =
      cached_statement(kSiteUserVersion, "PRAGMA user_version");
  if (!stmt)
    return false;
  int32_t stored;
  {
    // Reset before an upgrade writes, so no read stays pending meanwhile.
    statement_scope scope(stmt);
    if (sqlite3_step(stmt) != SQLITE_ROW)
      return false;
    stored = sqlite3_column_int(stmt, 0);
  }
  if (stored == current_version_)
    return true;
  return upgrade(stored);
}

// Opens its own transaction, and SQLite does not nest BEGIN, so it must not be called inside
// another one.
bool StoreSqlite::write_user_version(int32_t n) {
  if (n < 0)
    return false;
  sqlite_transaction tx(this);
  if (!tx.begin("BEGIN IMMEDIATE"))
    return false;
  std::string sql = "PRAGMA user_version = " + std::to_string(n);
  return exec(sql.c_str()) && tx.commit();
}

// Always answers false, so a caller can return it directly as its own failure.
bool StoreSqlite::on_corrupt() {
  corrupt_found_ = true;
  if (report_)
    report_database_corrupt();
  return false;
}

bool StoreSqlite::delete_files() {
  if (!close())
    return false;
  std::string file = platform::utf16_to_utf8(path_);
  // The journal goes first: one left behind could be rolled back into a new database of the same
  // name. If removing it fails, the database file is left in place.
  return remove_file(file + "-journal") && remove_file(file);
}

sqlite3_stmt* StoreSqlite::cached_statement(int site, const char* sql) {
  if (!db_)
    return nullptr;
  // The lookup goes by site alone; on a hit the SQL text is not compared. The cache keeps
  // ownership, so callers must not finalize the result.
  auto it = statements_.find(site);
  if (it != statements_.end())
    return it->second;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  statements_[site] = stmt;
  return stmt;
}

statement_scope::~statement_scope() {
  if (stmt_) {
    // Ends the read or write the statement had pending and keeps it prepared for its next use.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

sqlite_transaction::~sqlite_transaction() {
  if (open_)
    store_->exec("ROLLBACK");
}

bool sqlite_transaction::begin(const char* sql) {
  if (open_)
    return false;
  // A failed BEGIN leaves open_ false, so the destructor has nothing to roll back.
  open_ = store_->exec(sql);
  return open_;
}

bool sqlite_transaction::commit() {
  if (!open_)
    return false;
  if (!store_->exec("COMMIT"))
    return false;  // still open: the destructor rolls back
  open_ = false;
  return true;
}
