// The test cloud's stores on SQLite: opening the database file for its owner
// alone, running plain SQL, and a prepared statement that finalises itself.
// Binding and reading never fail outward: a statement that could not be
// prepared steps to SQLITE_ERROR.
//
// Thread-safety: one statement belongs to the thread that holds the store's
// lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include <sqlite3.h>

#include "platform/fs/whole_file.h"

namespace cloud {

// How long a connection waits for another's write to cloud.db. Several
// stores share the file, each with a connection of its own; on a loaded
// machine (the sanitizer build beside a parallel suite) a write can wait for
// seconds, and a store that gave up would fail the request it serves.
inline constexpr int kBusyTimeoutMs = 60000;

// Runs `sql`; false with SQLite's message in `error` (when given).
inline bool exec_sql(sqlite3* db, const char* sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    if (error)
      *error = message ? message : "database error";
    sqlite3_free(message);
    return false;
  }
  return true;
}

// Opens (or creates) the database file in `*db` for use from any thread.
// The file is made first so that it is the owner's alone (SQLite would
// create it 0644); its WAL and shared-memory files take the same mode.
inline bool open_private_database(const std::string& path,
                                  sqlite3** db,
                                  std::string* error) {
  platform::create_private_file(path);
  if (sqlite3_open_v2(
          path.c_str(), db,
          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
          nullptr) != SQLITE_OK) {
    if (error)
      *error = *db ? sqlite3_errmsg(*db) : "cannot open database";
    sqlite3_close(*db);
    *db = nullptr;
    return false;
  }
  sqlite3_busy_timeout(*db, kBusyTimeoutMs);
  return true;
}

// Prepared statements of one connection kept for the next use, by the
// address of their SQL text (a literal, the same each time): a store that
// runs a few statements per item of a large request prepares each once.
// Cleared before its connection closes.
//
// Thread-safety: the store's lock, as the connection.
class statement_cache {
 public:
  statement_cache() = default;
  ~statement_cache() { clear(); }
  statement_cache(const statement_cache&) = delete;
  statement_cache& operator=(const statement_cache&) = delete;

  // A kept statement of `sql`, or a new one (null when it cannot be
  // prepared). One in use is not handed out again: a statement run inside
  // another of the same text gets one of its own.
  sqlite3_stmt* take(sqlite3* db, const char* sql) {
    auto it = kept_.find(sql);
    if (it != kept_.end()) {
      sqlite3_stmt* s = it->second;
      kept_.erase(it);
      return s;
    }
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s,
                           nullptr) != SQLITE_OK) {
      sqlite3_finalize(s);
      return nullptr;
    }
    return s;
  }
  // Ends its run, forgets its values and keeps it.
  void give_back(const char* sql, sqlite3_stmt* s) {
    if (!s)
      return;
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    sqlite3_stmt_status(s, SQLITE_STMTSTATUS_VM_STEP, 1);
    kept_.emplace(sql, s);
  }
  void clear() {
    for (auto& [sql, s] : kept_)
      sqlite3_finalize(s);
    kept_.clear();
  }

 private:
  std::unordered_multimap<const char*, sqlite3_stmt*> kept_;
};

class statement {
 public:
  statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
      stmt_ = nullptr;
  }
  // One of `cache`'s statements, given back when this ends.
  statement(statement_cache& cache, sqlite3* db, const char* sql)
      : cache_(&cache), sql_(sql), stmt_(cache.take(db, sql)) {}
  ~statement() {
    if (cache_)
      cache_->give_back(sql_, stmt_);
    else
      sqlite3_finalize(stmt_);
  }
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  statement& bind(int i, std::string_view text) {
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  statement& bind_blob(int i, const std::string& bytes) {
    sqlite3_bind_blob(stmt_, i, bytes.data(), static_cast<int>(bytes.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  statement& bind(int i, int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  // Ends the read the statement holds open after a row. A store that reads
  // and then writes under one lock resets its reads first: a read
  // transaction that has to become a write one while another connection
  // writes fails at once with SQLITE_BUSY, without waiting the busy time.
  void reset() {
    if (stmt_)
      sqlite3_reset(stmt_);
  }
  // The virtual machine steps the statement has run: the work of its reads,
  // counted the same on any machine.
  uint64_t steps() const {
    return stmt_ ? static_cast<uint64_t>(
                       sqlite3_stmt_status(stmt_, SQLITE_STMTSTATUS_VM_STEP, 0))
                 : 0;
  }
  int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::string text(int col) const {
    const void* p = sqlite3_column_blob(stmt_, col);
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n))
             : std::string();
  }

 private:
  statement_cache* cache_ = nullptr;
  const char* sql_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace cloud
