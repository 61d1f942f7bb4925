// EngineStoreSqlite: what the engine's four SQLite stores (history, file
// cache, USB import, signatures) add to the store base StoreSqlite.
//
// Failures. Every statement result is sorted into three kinds:
//   damaged  SQLITE_CORRUPT or SQLITE_NOTADB: the file is broken (or is no
//            database at all). It is reported through on_corrupt(), which
//            hands it to the engine's database-failure hook, and the
//            operation fails;
//   failed   any other error (disk full, read-only, I/O, constraint): the
//            operation fails, nothing is reported;
//   ok.
// An operation stops at its first damaged statement, so it reports once. An
// opening that cannot read the file's table list reports it and stops there:
// the tables are never created over a file that could not be read.
//
// Opening. Before SQLite touches the file, its folder is made the owner's
// alone (0700) and the file is created (or kept) as the owner's alone (0600);
// SQLite gives its journal the mode of the database, so no byte of the
// database is readable by other local users. A failed opening closes the
// database again, so a later open() starts afresh and no exclusive lock is
// left behind. Schema upgrades run their statements through exec_upgrade(),
// which lets exactly two failures pass: a column that already exists
// ("duplicate column name") and a table or index that already exists
// ("already exists"); any other failure fails the upgrade and the opening.
//
// Statement sites. Each call site caches its statement under a number of its
// own: the subclasses count from 0 up; the base keeps the negative ones (-1
// the user version, -2 the table probe, -3 and below the config table).
//
// Thread-safety: none; each store is used by the one thread that owns it
// (the signature store adds a lock of its own).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "common/sqlite/StoreSqlite.h"

namespace engine {

class EngineStoreSqlite : public StoreSqlite {
 public:
  explicit EngineStoreSqlite(int32_t current_version);

  // Secures the folder and the file, then opens as StoreSqlite does; closes
  // the database again when the opening fails.
  bool open() override;
  // As StoreSqlite::exec, with SQLITE_NOTADB counted as damage too. The
  // result and message of the last failure are kept for exec_upgrade().
  bool exec(const char* sql) override;
  // Refuses to create tables when the probe for them failed (the file could
  // not be read), so a broken file is never taken for a new one.
  bool set_user_version() override;

  // True when SQLite's result `rc` (primary or extended) means a damaged file.
  static bool is_damaged(int rc);

 protected:
  // The small settings table "config" (key TEXT PRIMARY KEY, value) that the
  // file cache and the USB import store keep; a store that has one makes
  // these public. Values are bound as text.
  //   set_value  inserts or replaces (no transaction of its own);
  //   get_value  leaves *value unchanged for a missing key and answers true;
  //   load_all   adds every row to `values` (equal keys replaced).
  bool set_value(const std::string& key, const std::string& value);
  bool get_value(const std::string& key, std::string* value);
  bool load_all(std::map<std::string, std::string>& values);

  // Statement helpers over statement(): each prepares (once per site), binds
  // through `bind` (may be empty), steps and resets the statement.
  using binder = std::function<void(sqlite3_stmt*)>;
  // Steps once; the primary result (SQLITE_ROW, SQLITE_DONE or an error),
  // SQLITE_ERROR when the statement cannot be prepared.
  int step_once(int site, const char* sql, const binder& bind);
  // A statement without rows: true when it ran to SQLITE_DONE.
  bool run(int site, const char* sql, const binder& bind);
  // run() in its own immediate transaction.
  bool run_atomic(int site, const char* sql, const binder& bind);
  // Hands every row to `read`; true when the rows ended normally.
  bool for_each_row(int site,
                    const char* sql,
                    const binder& bind,
                    const std::function<void(sqlite3_stmt*)>& read);

  // An upgrade step's statement: true on success and for the two tolerated
  // failures above.
  bool exec_upgrade(const char* sql);
  // Whether a table named `name` exists. A failed probe answers false and is
  // remembered until the next open() (a damaged file is reported).
  bool table_exists(const char* name);
  bool probe_failed() const { return probe_failed_; }
  // cached_statement, reporting a damaged file when the statement cannot be
  // prepared because of it.
  sqlite3_stmt* statement(int site, const char* sql);
  // sqlite3_step, reporting a damaged file; answers the primary result code.
  int step(sqlite3_stmt* stmt);

 private:
  bool probe_failed_ = false;    // since the last open()
  int last_result_ = SQLITE_OK;  // of the last failed exec()
  std::string last_message_;
};

// Binding and reading helpers shared by the stores. Text is bound as a
// transient copy of its bytes.
void bind_text(sqlite3_stmt* stmt, int index, const std::string& text);
void bind_blob(sqlite3_stmt* stmt, int index, const std::string& bytes);
// The column's bytes; empty for NULL.
std::string column_bytes(sqlite3_stmt* stmt, int column);

// Decodes hexadecimal text (either case) into bytes. False, leaving *out as
// it was, for an odd length or a character that is no hexadecimal digit; the
// empty text decodes to no bytes.
bool decode_hex_strict(const std::string& text, std::string* out);

}  // namespace engine
