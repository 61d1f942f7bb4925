// The schema of "filecache.db", its upgrades and the one-time migrations of
// the tables earlier client generations left. The operations on the tables
// are in filecache.cpp.
#include <cstdlib>
#include <string>

#include "engine/database/engine_constants.h"
#include "engine/database/filecache.h"

namespace engine {

namespace {

// Starts at 100 to keep clear of the numbers in filecache.cpp, because both sets are used on the
// same object.
enum filecache_schema_statement_site {
  kSiteRowsNamespaceMap = 100,
  kSiteRowsFileJournal,
};

constexpr char kCreateConfig[] =
    "CREATE TABLE config (  key TEXT PRIMARY KEY NOT NULL,  value BLOB)";
constexpr char kCreateBlockCache[] =
    "CREATE TABLE block_cache (  id INTEGER PRIMARY KEY AUTOINCREMENT NOT "
    "NULL,  hash TEXT NOT NULL UNIQUE)";
constexpr char kCreateBlockCacheIndex[] =
    "CREATE INDEX hash  ON block_cache (hash)";
// how is part of the primary key, so the same block may be referenced several times with different
// flags.
constexpr char kCreateBlockRef[] =
    "CREATE TABLE block_ref (  hash_id INTEGER NOT NULL,  fj_id INTEGER NOT "
    "NULL,  how INTEGER NOT NULL,  PRIMARY KEY (hash_id, fj_id, how))";
constexpr char kCreateBlockRefIndex[] =
    "CREATE INDEX hash_id  ON block_ref (hash_id)";
constexpr char kCreateFileJournal[] =
    "CREATE TABLE file_journal (  id INTEGER PRIMARY KEY NOT NULL,  "
    "server_path TEXT NOT NULL,  path_hash TEXT NOT NULL UNIQUE,  "
    "pending_details TEXT,  action_id TEXT,  local_fj_hash TEXT,  "
    "local_blocklist TEXT,  local_url INTEGER,  local_size INTEGER,  "
    "local_mtime INTEGER,  local_ctime INTEGER,  local_dir INTEGER,  "
    "local_attrs TEXT,  updated_fj_hash TEXT,  updated_blocklist TEXT,  "
    "updated_url INTEGER,  updated_size INTEGER,  updated_dir INTEGER,  "
    "updated_attrs TEXT,  local_ns INTEGER,  updated_ns INTEGER,  "
    "updated_mtime INTEGER,  local_django_id TEXT,  updated_django_id TEXT,  "
    "file_md5 TEXT,  md5_blocklist TEXT)";
constexpr char kCreateFileJournalIndex[] =
    "CREATE INDEX ph  ON file_journal (path_hash)";
constexpr char kCreateNamespaceMap[] =
    "CREATE TABLE namespace_map (  ns INTEGER PRIMARY KEY NOT NULL,  "
    "last_version INTEGER NOT NULL,  checksum INTEGER NOT NULL,  server_path "
    "TEXT NOT NULL UNIQUE,  extra BYTETEXT)";
// Must keep the same columns in the same order as namespace_map, because migrate_namespace_map
// copies the rows by position.
constexpr char kCreateNamespaceMapLdb[] =
    "CREATE TABLE namespace_map_ldb (  ns INTEGER PRIMARY KEY NOT NULL,  "
    "last_version INTEGER NOT NULL,  checksum INTEGER NOT NULL,  server_path "
    "TEXT NOT NULL UNIQUE,  extra BYTETEXT)";
constexpr char kCreateCloudInfo[] =
    "CREATE TABLE cloud_info (  id INTEGER PRIMARY KEY AUTOINCREMENT NOT "
    "NULL,  server_path TEXT,  path_hash TEXT NOT NULL  UNIQUE,  cathe_path "
    "TEXT,  up_path TEXT,  dl_path TEXT)";
// The same table as version 3's step wrote it.
constexpr char kCreateCloudInfoV3[] =
    "CREATE TABLE cloud_info (  id INTEGER PRIMARY KEY AUTOINCREMENT NOT "
    "NULL,  server_path TEXT ,  path_hash TEXT NOT NULL  UNIQUE,  cathe_path "
    "TEXT,  up_path TEXT,  dl_path TEXT)";

// Run from first to last by create_tables. Each index must come after the table it is built on.
constexpr const char* kNewSchema[] = {
    kCreateConfig,           kCreateBlockCache,    kCreateBlockCacheIndex,
    kCreateBlockRef,         kCreateBlockRefIndex, kCreateFileJournal,
    kCreateFileJournalIndex, kCreateNamespaceMap,  kCreateNamespaceMapLdb,
    kCreateCloudInfo,
};

// A root version as a number: decimal digits only, at most 18 of them (so
// it fits, whatever it is). False for anything else, the empty text
// included.
bool parse_version(const std::string& text, int64_t* out) {
  // Eighteen nines are below the signed 64-bit maximum of about 9.22 * 10^18, so the loop cannot
  // overflow.
  if (text.empty() || text.size() > 18)
    return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    // Adds one digit at a time: "20" gives 2, then 2 * 10 + 0 = 20. Leading zeros are accepted, so
    // "007" is 7.
    value = value * 10 + (c - '0');
  }
  *out = value;
  // *out has been written only on this path; a rejected text leaves the caller's value alone.
  return true;
}

}  // namespace

FileCacheSqlite::FileCacheSqlite() : EngineStoreSqlite(kCurrentVersion) {}

FileCacheSqlite::~FileCacheSqlite() = default;

bool FileCacheSqlite::table_missing() {
  for (const char* table : {"config", "block_cache", "cloud_info"}) {
    if (table_exists(table))
      return false;
    if (probe_failed())
      return true;  // set_user_version refuses: the opening fails
  }
  return true;
}

bool FileCacheSqlite::create_tables() {
  for (const char* sql : kNewSchema) {
    if (!exec(sql))
      return false;
  }
  return true;
}

// Each case goes straight to the current version in one step instead of passing through the
// versions between. namespace_map_ldb is not made here; migrate_namespace_map creates it after the
// opening.
bool FileCacheSqlite::upgrade(int32_t stored) {
  switch (stored) {
    case 1:
      legacy_upgrade_ = true;
      return run_upgrade_step({
          "ALTER TABLE file_journal ADD local_ns INTEGER",
          "ALTER TABLE file_journal ADD updated_ns INTEGER",
          "ALTER TABLE file_journal ADD updated_mtime INTEGER",
          "ALTER TABLE file_journal ADD local_django_id TEXT",
          "ALTER TABLE file_journal ADD updated_django_id TEXT",
          "ALTER TABLE file_journal ADD file_md5 TEXT",
          "ALTER TABLE file_journal ADD md5_blocklist TEXT",
          kCreateNamespaceMap,
          kCreateCloudInfo,
      });
    case 2:
      legacy_upgrade_ = true;
      return run_upgrade_step({kCreateCloudInfo});
    case 3:
      legacy_upgrade_ = true;
      return run_upgrade_step({kCreateCloudInfoV3});
    case 4:
      return run_upgrade_step({
          "ALTER TABLE file_journal ADD local_django_id TEXT",
          "ALTER TABLE file_journal ADD updated_django_id TEXT",
          "ALTER TABLE file_journal ADD file_md5 TEXT",
          "ALTER TABLE file_journal ADD md5_blocklist TEXT",
      });
    // A version above the current one is accepted with nothing changed; zero and negative versions
    // are refused.
    default:
      return stored > kCurrentVersion;
  }
}

bool FileCacheSqlite::run_upgrade_step(
    const std::vector<const char*>& statements) {
  sqlite_transaction tx(this);
  if (!tx.begin())
    return false;
  for (const char* sql : statements) {
    // exec_upgrade rather than exec, because a column or table that already exists must not stop
    // the step.
    if (!exec_upgrade(sql))
      return false;
  }
  // The stamp is written after the commit. If it fails, the file keeps its old version and the
  // next opening repeats the step, which then meets its own columns and tables and passes over
  // them.
  return tx.commit() && write_user_version(kCurrentVersion);
}

bool FileCacheSqlite::clear() {
  // The chain stops at the first failing statement, so the commit is reached only when every table
  // has been emptied.
  sqlite_transaction tx(this);
  return tx.begin() && exec("DELETE FROM config") &&
         exec("DELETE FROM block_cache") && exec("DELETE FROM block_ref") &&
         exec("DELETE FROM cloud_info") && tx.commit();
}

bool FileCacheSqlite::clear_sync_tables() {
  // All five tables must exist, since a DELETE on a missing table fails and ends the chain.
  // namespace_map_ldb may be absent from an upgraded file until migrate_namespace_map has run.
  sqlite_transaction tx(this);
  return tx.begin() && exec("DELETE FROM block_cache") &&
         exec("DELETE FROM block_ref") && exec("DELETE FROM file_journal") &&
         exec("DELETE FROM namespace_map") &&
         exec("DELETE FROM namespace_map_ldb") && tx.commit();
}

bool FileCacheSqlite::has_rows(const char* table, int site) {
  // SQL cannot bind a table name as a parameter, so it is joined into the text. Each site must
  // therefore always be used with the same table.
  std::string sql = std::string("SELECT * FROM ") + table;
  sqlite3_stmt* stmt = statement(site, sql.c_str());
  if (!stmt)
    return false;
  statement_scope scope(stmt);
  // One step is enough: a row proves the table is not empty, and both the end of the rows and an
  // error answer false.
  return step(stmt) == SQLITE_ROW;
}

bool FileCacheSqlite::clear_file_journal() {
  sqlite_transaction tx(this);
  if (!tx.begin())
    return false;
  // A missing table counts as having no rows, so the DELETE is skipped and the call still
  // succeeds.
  if (has_rows("file_journal", kSiteRowsFileJournal) &&
      !exec("DELETE FROM file_journal")) {
    return false;
  }
  return tx.commit();
}

bool FileCacheSqlite::migrate_namespace_map() {
  sqlite_transaction tx(this);
  if (!tx.begin())
    return false;
  bool target_exists = table_exists("namespace_map_ldb");
  // Runs after every opening but replaces the target only while old rows remain. Since the move
  // empties namespace_map, later runs leave the newer rows of namespace_map_ldb alone.
  if (has_rows("namespace_map", kSiteRowsNamespaceMap)) {
    // The target is made with its keys (not as a bare copy of the columns),
    // and the old rows go only once they are all in it.
    bool ok = target_exists ? exec("DELETE FROM namespace_map_ldb")
                            : exec(kCreateNamespaceMapLdb);
    ok = ok &&
         exec("INSERT INTO namespace_map_ldb SELECT * FROM namespace_map") &&
         exec("DELETE FROM namespace_map");
    return ok && tx.commit();
  }
  if (target_exists)
    return true;  // nothing to do
  return exec(kCreateNamespaceMapLdb) && tx.commit();
}

bool FileCacheSqlite::move_root_version() {
  std::string old_text;
  std::string current_text;
  // The results are not checked: a missing key leaves the text empty, and parse_version rejects
  // that.
  get_value(kOldRootVersionKey, &old_text);
  get_value(kRootVersionKey, &current_text);
  // Versions compare as numbers ("20" is newer than "3"). A current value
  // that is no number counts as none.
  int64_t old_version = 0;
  int64_t current_version = 0;
  if (!parse_version(old_text, &old_version))
    return true;
  // An old "3" against a current "20" is left behind, while "20" against "3" is carried over.
  // Equal versions are carried over too, which sets the flag that finish_journal_migration needs.
  if (parse_version(current_text, &current_version) &&
      old_version < current_version) {
    return true;
  }
  // The flag is set only once the value is stored, so a failed write also holds back the journal
  // migration.
  if (set_value(kRootVersionKey, old_text))
    root_version_moved_ = true;
  return true;
}

bool FileCacheSqlite::finish_journal_migration(
    const std::function<bool()>& migrate_journal) {
  // The flag lives in this object and not in the file, so move_root_version must have run on the
  // same object first.
  if (!root_version_moved_ || !has_rows("file_journal", kSiteRowsFileJournal))
    return true;
  // An empty function counts as a failure, so the old rows are never deleted without having been
  // copied.
  if (!migrate_journal || !migrate_journal())
    return false;
  // With an empty text here, parse_version fails in the next move_root_version, so the migration
  // is not started again on a later opening.
  if (!set_value(kOldRootVersionKey, std::string()))
    return false;
  return clear_file_journal();
}

}  // namespace engine
