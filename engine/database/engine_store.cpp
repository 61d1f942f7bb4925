/*
 * Prepared statements all pass through statement() and step(), so a damaged file is noticed at
 * preparing and at stepping alike; the row and config helpers are built on those two. exec()
 * bypasses them, checks for damage itself and leaves behind the result and message that
 * exec_upgrade() judges. table_exists() sets a flag that set_user_version() obeys and that the
 * next real opening clears.
 */
#include "engine/database/engine_store.h"

#include <string_view>

#include "common/utils/hex_convert.h"
#include "platform/fs/folders.h"
#include "platform/fs/whole_file.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

// The base keeps -1 (user version).
enum base_site {
  kSiteTableProbe = -2,
  kSiteConfigSelect = -3,
  kSiteConfigInsert = -4,
  kSiteConfigUpdate = -5,
  kSiteConfigGet = -6,
  kSiteConfigAll = -7,
};

// The database's folder becomes the owner's alone; a missing file is created
// empty (an empty file is an empty database) with mode 0600, an existing one
// loses every right of group and others. Failures are left to the opening,
// which fails when the file cannot be reached.
void secure_location(const std::string& file) {
  if (file.empty())
    return;
  size_t slash = file.rfind('/');
  // "/data/a.db" gives the folder "/data". A file directly under "/" has its slash at position 0,
  // and the rights of the root folder are left alone.
  if (slash != std::string::npos && slash > 0) {
    std::string folder = file.substr(0, slash);
    if (platform::is_directory(folder))
      platform::restrict_to_owner(folder);
  }
  // The existence test protects data: writing the empty content over an existing database would
  // wipe it.
  if (platform::path_exists(file))
    platform::restrict_to_owner(file);
  else
    platform::write_file_atomic(file, std::string_view(), 0600);
}

}  // namespace

EngineStoreSqlite::EngineStoreSqlite(int32_t current_version)
    : StoreSqlite(current_version) {}

bool EngineStoreSqlite::is_damaged(int rc) {
  // Extended codes keep the primary code in their low 8 bits: SQLITE_CORRUPT_VTAB is 267, and 267
  // & 0xFF is 11, SQLITE_CORRUPT.
  int primary = rc & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool EngineStoreSqlite::open() {
  // An open store returns before the probe flag is cleared, so a failed probe is forgotten only by
  // closing and opening again.
  if (is_open())
    return true;
  probe_failed_ = false;
  secure_location(platform::utf16_to_utf8(path()));
  if (StoreSqlite::open())
    return true;
  close();
  return false;
}

bool EngineStoreSqlite::exec(const char* sql) {
  if (!db())
    return false;
  char* message = nullptr;
  int rc = sqlite3_exec(db(), sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) {
    sqlite3_free(message);
    return true;
  }
  last_result_ = rc;
  // The text is copied before SQLite's buffer is freed. A success does not reset these two fields,
  // so they describe the last failure, not the last call.
  last_message_ = message ? message : sqlite3_errmsg(db());
  sqlite3_free(message);
  if (is_damaged(rc))
    return on_corrupt();
  return false;
}

bool EngineStoreSqlite::set_user_version() {
  // table_exists() answers false for a missing table and for a failed probe alike; this flag tells
  // the two apart.
  if (probe_failed_)
    return false;
  return StoreSqlite::set_user_version();
}

bool EngineStoreSqlite::exec_upgrade(const char* sql) {
  if (exec(sql))
    return true;
  if ((last_result_ & 0xFF) != SQLITE_ERROR)
    return false;
  // SQLite reports both tolerated cases as plain SQLITE_ERROR, so only the text identifies them:
  // "duplicate column name: size" by its start, "table config already exists" by its end.
  std::string_view message(last_message_);
  return message.starts_with("duplicate column name") ||
         message.ends_with("already exists");
}

bool EngineStoreSqlite::table_exists(const char* name) {
  sqlite3_stmt* stmt =
      statement(kSiteTableProbe,
                "SELECT name FROM sqlite_master WHERE type='table' AND name=?");
  if (!stmt) {
    probe_failed_ = true;
    return false;
  }
  statement_scope scope(stmt);
  // Bound without a copy, which is enough because the caller's name outlives the single step
  // below.
  sqlite3_bind_text(stmt, 1, name, -1, SQLITE_STATIC);
  int rc = step(stmt);
  if (rc == SQLITE_ROW)
    return true;
  if (rc != SQLITE_DONE)
    probe_failed_ = true;
  return false;
}

sqlite3_stmt* EngineStoreSqlite::statement(int site, const char* sql) {
  sqlite3_stmt* stmt = cached_statement(site, sql);
  // The connection's error code describes its latest call, so it has to be read before anything
  // else uses the connection.
  if (!stmt && db() && is_damaged(sqlite3_errcode(db())))
    on_corrupt();
  return stmt;
}

int EngineStoreSqlite::step(sqlite3_stmt* stmt) {
  // Reduced to the primary code so that callers can compare directly with SQLITE_ROW and
  // SQLITE_DONE.
  int rc = sqlite3_step(stmt) & 0xFF;
  if (is_damaged(rc))
    on_corrupt();
  return rc;
}

int EngineStoreSqlite::step_once(int site,
                                 const char* sql,
                                 const binder& bind) {
  sqlite3_stmt* stmt = statement(site, sql);
  if (!stmt)
    return SQLITE_ERROR;
  // The scope ends the statement on return, so a caller gets only the result code; reading columns
  // needs for_each_row().
  statement_scope scope(stmt);
  if (bind)
    bind(stmt);
  return step(stmt);
}

bool EngineStoreSqlite::run(int site, const char* sql, const binder& bind) {
  return step_once(site, sql, bind) == SQLITE_DONE;
}

bool EngineStoreSqlite::run_atomic(int site,
                                   const char* sql,
                                   const binder& bind) {
  sqlite_transaction tx(this);
  // Each part runs only if the one before succeeded, so a failed statement never reaches the
  // commit.
  return tx.begin() && run(site, sql, bind) && tx.commit();
}

bool EngineStoreSqlite::for_each_row(
    int site,
    const char* sql,
    const binder& bind,
    const std::function<void(sqlite3_stmt*)>& read) {
  sqlite3_stmt* stmt = statement(site, sql);
  if (!stmt)
    return false;
  statement_scope scope(stmt);
  if (bind)
    bind(stmt);
  int rc;
  // Rows are handed over as they arrive. When a later step fails the answer is false, but `read`
  // has already seen the earlier rows.
  while ((rc = step(stmt)) == SQLITE_ROW)
    read(stmt);
  return rc == SQLITE_DONE;
}

bool EngineStoreSqlite::set_value(const std::string& key,
                                  const std::string& value) {
  // Looks for the key first: SQLITE_DONE means no such row, so insert; SQLITE_ROW means update.
  // Any other result is an error and nothing is written.
  int rc = step_once(kSiteConfigSelect, "SELECT value FROM config WHERE key=?",
                     [&](sqlite3_stmt* s) { bind_text(s, 1, key); });
  if (rc == SQLITE_DONE) {
    return run(kSiteConfigInsert,
               "INSERT INTO config (key, value) VALUES (?, ?)",
               [&](sqlite3_stmt* s) {
                 bind_text(s, 1, key);
                 bind_text(s, 2, value);
               });
  }
  if (rc == SQLITE_ROW) {
    return run(kSiteConfigUpdate, "UPDATE config SET value=? WHERE key=?",
               [&](sqlite3_stmt* s) {
                 // The placeholders follow the SQL text, so here the value is 1 and the key 2, the
                 // reverse of the insert.
                 bind_text(s, 1, value);
                 bind_text(s, 2, key);
               });
  }
  return false;
}

bool EngineStoreSqlite::get_value(const std::string& key, std::string* value) {
  // Column 1 is the value only while the table keeps the order key, value, because the query
  // selects every column. A stored NULL comes back as an empty string.
  return for_each_row(
      kSiteConfigGet, "SELECT * FROM config WHERE key =?",
      [&](sqlite3_stmt* s) { bind_text(s, 1, key); },
      [&](sqlite3_stmt* s) { *value = column_bytes(s, 1); });
}

bool EngineStoreSqlite::load_all(std::map<std::string, std::string>& values) {
  return for_each_row(kSiteConfigAll, "SELECT * FROM config", nullptr,
                      [&](sqlite3_stmt* s) {
                        values[column_bytes(s, 0)] = column_bytes(s, 1);
                      });
}

void bind_text(sqlite3_stmt* stmt, int index, const std::string& text) {
  // The length is passed explicitly, so text with a zero byte inside is bound whole.
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                    SQLITE_TRANSIENT);
}

void bind_blob(sqlite3_stmt* stmt, int index, const std::string& bytes) {
  sqlite3_bind_blob(stmt, index, bytes.data(), static_cast<int>(bytes.size()),
                    SQLITE_TRANSIENT);
}

std::string column_bytes(sqlite3_stmt* stmt, int column) {
  // The blob is fetched before its size, the order SQLite asks for, as fetching may convert the
  // value. A zero-length blob also yields a null pointer.
  const void* data = sqlite3_column_blob(stmt, column);
  int size = sqlite3_column_bytes(stmt, column);
  if (!data || size <= 0)
    return {};
  return std::string(static_cast<const char*>(data), size);
}

bool decode_hex_strict(const std::string& text, std::string* out) {
  if (text.size() % 2 != 0)
    return false;
  // Decoded into a local string so that a bad digit halfway leaves *out untouched. For example
  // "4F" gives 4 * 16 + 15 = 79, one byte.
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    if (!is_hex_digit(text[i]) || !is_hex_digit(text[i + 1]))
      return false;
    bytes.push_back(static_cast<char>(hex_digit_value(text[i]) * 16 +
                                      hex_digit_value(text[i + 1])));
  }
  *out = std::move(bytes);
  return true;
}

}  // namespace engine
