/*
 * Stores string pairs in one SQLite table and brings older files forward. The base class's open()
 * drives the schema work: it asks table_missing(), then either has create_tables() build the table
 * or passes a differing stored version to upgrade(). Reading and writing go through cached
 * statements, each reset by a statement_scope at the end of the call. A damaged database is
 * reported through on_corrupt().
 */
#include "common/sqlite/ConfigSqlite.h"

#include <sqlite3.h>

#include "common/crypto/dpapi.h"

namespace {

// Keys of the base's statement cache. Each number must stay with one SQL text, and -1 is taken by
// the base's version query.
enum statement_site {
  kSiteTableMissing,
  kSiteSetValue,
  kSiteLoadAll,
};

bool is_corrupt(int rc) {
  return (rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the string need not outlive the call. An empty
// string is bound as empty text, not as NULL.
void bind_bytes(sqlite3_stmt* stmt, int index, const std::string& bytes) {
  sqlite3_bind_text(stmt, index, bytes.data(), static_cast<int>(bytes.size()),
                    SQLITE_TRANSIENT);
}

std::string column_bytes(sqlite3_stmt* stmt, int column) {
  const void* data = sqlite3_column_blob(stmt, column);
  int size = sqlite3_column_bytes(stmt, column);
  // SQLite gives a null pointer for a zero-length blob as well as for NULL, so both read back as
  // an empty string.
  if (!data || size <= 0)
    return {};
  return std::string(static_cast<const char*>(data), size);
}

}  // namespace

ConfigSqlite::ConfigSqlite() : StoreSqlite(kCurrentVersion) {}

bool ConfigSqlite::table_missing() {
  sqlite3_stmt* stmt = cached_statement(
      kSiteTableMissing,
      "SELECT name FROM sqlite_master WHERE type='table' AND name=?");
  // A failed prepare counts as missing. If the table does exist, CREATE TABLE then fails and so
  // does the open.
  if (!stmt)
    return true;
  statement_scope scope(stmt);
  sqlite3_bind_text(stmt, 1, "config", -1, SQLITE_STATIC);
  return sqlite3_step(stmt) != SQLITE_ROW;
}

bool ConfigSqlite::create_tables() {
  return exec(
      "CREATE TABLE config (  key TEXT PRIMARY KEY NOT NULL,  value BLOB)");
}

bool ConfigSqlite::clear() {
  return exec("DELETE FROM config");
}

// Each call takes one case, so a version 1 file ends at 3 and reaches 4 at the next open. Versions
// below 1 are refused; versions above 3 are accepted unchanged.
bool ConfigSqlite::upgrade(int32_t stored) {
  if (stored < 1)
    return false;
  switch (stored) {
    case 1:
      if (!migrate_from_v1())
        return false;
      pending_ = true;
      return finish_pending_version();
    case 2:
      return write_user_version(3);
    case 3:
      // The version is stamped first, so the reset does not run when the stamp fails, and it runs
      // once per file rather than at each open.
      if (!write_user_version(4))
        return false;
      if (upsec_reset_)
        upsec_reset_();
      return true;
    default:
      return true;
  }
}

// A separate transaction from the stamp of version 2. If it fails, the file stays at 2 and the
// next open takes that case.
bool ConfigSqlite::finish_pending_version() {
  if (!write_user_version(3))
    return false;
  pending_ = false;
  return true;
}

bool ConfigSqlite::migrate_from_v1() {
  std::map<std::string, std::string> values;
  if (!load_all(values))
    return false;
  for (const char* key : {"ua", "upsec"}) {
    std::string sealed;
    auto it = values.find(key);
    // A value that cannot be sealed is replaced by an empty one rather than carried on in clear
    // text.
    if (it == values.end() || !dpapi_protect(it->second, sealed))
      sealed.clear();
    values[key] = sealed;
  }
  // The version moves on only once every value is written: a value left in
  // clear text must not be taken for a sealed one later.
  for (const auto& [key, value] : values) {
    if (!set_value(key, value))
      return false;
  }
  return write_user_version(2);
}

bool ConfigSqlite::set_value(const std::string& key, const std::string& value) {
  if (key.empty())
    return false;
  sqlite3_stmt* stmt =
      cached_statement(kSiteSetValue,
                       "INSERT INTO config (key, value) VALUES (?, ?) "
                       "ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  if (!stmt)
    return false;
  statement_scope scope(stmt);
  bind_bytes(stmt, 1, key);
  bind_bytes(stmt, 2, value);
  int rc = sqlite3_step(stmt);
  if (is_corrupt(rc))
    return on_corrupt();
  // Insert and update both change exactly one row.
  return rc == SQLITE_DONE && sqlite3_changes(db()) == 1;
}

// Adds to the map without clearing it; after a failure, the rows read so far remain in it.
bool ConfigSqlite::load_all(std::map<std::string, std::string>& values) {
  sqlite3_stmt* stmt = cached_statement(kSiteLoadAll, "SELECT * FROM config");
  if (!stmt)
    return false;
  statement_scope scope(stmt);
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const unsigned char* key = sqlite3_column_text(stmt, 0);
    // Asked after the text call, so that the size is that of the UTF-8 form.
    int key_size = sqlite3_column_bytes(stmt, 0);
    std::string k =
        key ? std::string(reinterpret_cast<const char*>(key), key_size)
            : std::string();
    values[k] = column_bytes(stmt, 1);
  }
  if (rc == SQLITE_DONE)
    return true;
  if (is_corrupt(rc))
    return on_corrupt();
  return false;
}
