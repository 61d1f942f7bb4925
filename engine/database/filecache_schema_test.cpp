// The file cache's schema, its upgrades from every older version, and the
// migrations run after opening, on real files built as older clients left
// them.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/database/filecache.h"
#include "engine/database/store_test_util.h"

namespace engine {

namespace {

using store_test::raw_db;
using table_columns = std::map<std::string, std::vector<std::string>>;

// SQLite keeps the text of a CREATE statement in sqlite_master, and the tests compare that text
// with these strings. The doubled spaces and the order of columns therefore matter: reformatting a
// string here breaks a test even if the table it describes is the same.
const char kConfig[] =
    "CREATE TABLE config (  key TEXT PRIMARY KEY NOT NULL,  value BLOB)";
const char kBlockCache[] =
    "CREATE TABLE block_cache (  id INTEGER PRIMARY KEY AUTOINCREMENT NOT "
    "NULL,  hash TEXT NOT NULL UNIQUE)";
const char kBlockCacheIndex[] = "CREATE INDEX hash  ON block_cache (hash)";
const char kBlockRef[] =
    "CREATE TABLE block_ref (  hash_id INTEGER NOT NULL,  fj_id INTEGER NOT "
    "NULL,  how INTEGER NOT NULL,  PRIMARY KEY (hash_id, fj_id, how))";
const char kBlockRefIndex[] = "CREATE INDEX hash_id  ON block_ref (hash_id)";
// Ends after updated_attrs with no closing bracket, so it is not valid SQL alone. build_old_file
// appends a tail, which is either ")" or more columns and then ")".
const char kJournalHead[] =
    "CREATE TABLE file_journal (  id INTEGER PRIMARY KEY NOT NULL,  "
    "server_path TEXT NOT NULL,  path_hash TEXT NOT NULL UNIQUE,  "
    "pending_details TEXT,  action_id TEXT,  local_fj_hash TEXT,  "
    "local_blocklist TEXT,  local_url INTEGER,  local_size INTEGER,  "
    "local_mtime INTEGER,  local_ctime INTEGER,  local_dir INTEGER,  "
    "local_attrs TEXT,  updated_fj_hash TEXT,  updated_blocklist TEXT,  "
    "updated_url INTEGER,  updated_size INTEGER,  updated_dir INTEGER,  "
    "updated_attrs TEXT";
// The same 19 columns as kJournalHead plus the seven that older files may lack, from local_ns to
// md5_blocklist. These come last because ALTER TABLE ADD COLUMN appends, so an upgraded file ends
// up with the same column order as a new one.
const char kJournal[] =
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
const char kJournalIndex[] = "CREATE INDEX ph  ON file_journal (path_hash)";
const char kNamespaceMap[] =
    "CREATE TABLE namespace_map (  ns INTEGER PRIMARY KEY NOT NULL,  "
    "last_version INTEGER NOT NULL,  checksum INTEGER NOT NULL,  server_path "
    "TEXT NOT NULL UNIQUE,  extra BYTETEXT)";
// Differs from kNamespaceMap in the table name alone, so rows can move from one table to the other
// column for column.
const char kNamespaceMapLdb[] =
    "CREATE TABLE namespace_map_ldb (  ns INTEGER PRIMARY KEY NOT NULL,  "
    "last_version INTEGER NOT NULL,  checksum INTEGER NOT NULL,  server_path "
    "TEXT NOT NULL UNIQUE,  extra BYTETEXT)";
const char kCloudInfo[] =
    "CREATE TABLE cloud_info (  id INTEGER PRIMARY KEY AUTOINCREMENT NOT "
    "NULL,  server_path TEXT,  path_hash TEXT NOT NULL  UNIQUE,  cathe_path "
    "TEXT,  up_path TEXT,  dl_path TEXT)";
// The one difference from kCloudInfo is the space before the comma in "server_path TEXT ,". The
// columns are equal, but the stored text shows which CREATE statement made the table, and the
// upgrade test relies on that for version 3.
const char kCloudInfoV3[] =
    "CREATE TABLE cloud_info (  id INTEGER PRIMARY KEY AUTOINCREMENT NOT "
    "NULL,  server_path TEXT ,  path_hash TEXT NOT NULL  UNIQUE,  cathe_path "
    "TEXT,  up_path TEXT,  dl_path TEXT)";

class FileCacheSchemaTest : public store_test::StoreTest {
 protected:
  std::string path() const { return file("filecache.db"); }

  // Uses EXPECT_TRUE because ASSERT_TRUE cannot be used in a function that returns a value. A
  // failed open still hands back a store, so a caller that depends on it has to check is_open()
  // itself.
  std::unique_ptr<FileCacheSqlite> open_store() {
    auto store = std::make_unique<FileCacheSqlite>();
    store->set_path(wide(path()), true);
    EXPECT_TRUE(store->open());
    return store;
  }

  // A file as a client of `version` left it, with one journal row and one
  // setting. `journal_tail` ends the journal's CREATE statement after its
  // first 19 columns.
  void build_old_file(int version,
                      const std::string& journal_tail,
                      bool namespace_map,
                      const char* cloud_info) {
    raw_db db(path());
    for (const char* sql :
         {kConfig, kBlockCache, kBlockCacheIndex, kBlockRef, kBlockRefIndex})
      db.exec(sql);
    // The tail closes the statement: ")" gives the 19-column journal, while ",  local_ns INTEGER)"
    // gives 20 columns.
    db.exec(std::string(kJournalHead) + journal_tail);
    db.exec(kJournalIndex);
    if (namespace_map)
      db.exec(kNamespaceMap);
    // Null means that the file has no cloud_info table, which leaves it to the upgrade to create
    // one.
    if (cloud_info)
      db.exec(cloud_info);
    db.exec(
        "INSERT INTO file_journal (server_path, path_hash) VALUES ('/a', "
        "'00ff')");
    db.exec("INSERT INTO config VALUES ('kept', 'yes')");
    // Without this the file would keep SQLite's default user_version of 0, and the store would see
    // a different version from the one the case is about.
    db.set_user_version(version);
  }

  // Maps each table to its columns. The map sorts by table name, so the order in which tables were
  // created has no effect on a comparison, but the order of columns within a table does.
  // sqlite_sequence is left out because SQLite makes it by itself for AUTOINCREMENT tables.
  table_columns columns_of(const std::string& file_path) {
    raw_db db(file_path);
    table_columns out;
    for (auto& row : db.query(
             "SELECT name FROM sqlite_master WHERE type='table' AND name != "
             "'sqlite_sequence'"))
      out[row[0]] = db.columns(row[0]);
    return out;
  }
};

// The second open must find a finished file: the same ten statements, none added or run twice, and
// still no legacy upgrade.
TEST_F(FileCacheSchemaTest, ANewFileGetsTheTenStatementsAtVersionFive) {
  auto store = open_store();
  EXPECT_FALSE(store->legacy_upgrade());
  store->close();
  const std::vector<std::string> expected = {
      kConfig,          kBlockCache, kBlockCacheIndex, kBlockRef,
      kBlockRefIndex,   kJournal,    kJournalIndex,    kNamespaceMap,
      kNamespaceMapLdb, kCloudInfo};
  {
    raw_db db(path());
    EXPECT_EQ(db.schema(), expected);
    EXPECT_EQ(db.user_version(), 5);
  }
  ASSERT_TRUE(store->open());
  EXPECT_FALSE(store->legacy_upgrade());
  store->close();
  raw_db db(path());
  EXPECT_EQ(db.schema(), expected);
}

// Builds a file for each older version, opens it, and compares the result with a file made new by
// the same code. Comparing with a fresh file rather than a fixed list means that a column added to
// new files but forgotten in the upgrade shows up here.
TEST_F(FileCacheSchemaTest, EveryOlderVersionIsBroughtToFive) {
  {
    FileCacheSqlite fresh;
    fresh.set_path(wide(file("fresh.db")), true);
    ASSERT_TRUE(fresh.open());
  }
  const table_columns current = columns_of(file("fresh.db"));
  // Completes kJournalHead to the 26 columns of kJournal.
  const std::string full_tail =
      ",  local_ns INTEGER,  updated_ns INTEGER,  updated_mtime INTEGER,  "
      "local_django_id TEXT,  updated_django_id TEXT,  file_md5 TEXT,  "
      "md5_blocklist TEXT)";
  struct {
    int version;
    std::string journal_tail;
    bool namespace_map;
    const char* cloud_info;
    // Expected legacy_upgrade() after opening: true for stored versions 1 to 3, false for 4.
    bool legacy;
    // The exact CREATE text expected afterwards. Files from versions 1 and 2 end with kCloudInfo,
    // the version 3 file with kCloudInfoV3, and the version 4 file keeps the table it was built
    // with.
    const char* cloud_info_after;
  } cases[] = {
      {1, ")", false, nullptr, true, kCloudInfo},
      // Its journal already has local_ns: the step goes on past it.
      {1, ",  local_ns INTEGER)", false, nullptr, true, kCloudInfo},
      {2, full_tail, true, nullptr, true, kCloudInfo},
      {3, full_tail, true, nullptr, true, kCloudInfoV3},
      {4, ",  local_ns INTEGER,  updated_ns INTEGER,  updated_mtime INTEGER)",
       true, kCloudInfo, false, kCloudInfo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    SCOPED_TRACE(c.journal_tail);
    std::filesystem::remove(path());
    build_old_file(c.version, c.journal_tail, c.namespace_map, c.cloud_info);
    {
      auto store = open_store();
      ASSERT_TRUE(store->is_open());
      EXPECT_EQ(store->legacy_upgrade(), c.legacy);
      // No built file has namespace_map_ldb, but the fresh file does. The columns are therefore
      // compared only after this call, which creates the table if it is absent.
      ASSERT_TRUE(store->migrate_namespace_map());
    }
    EXPECT_EQ(columns_of(path()), current);
    raw_db db(path());
    EXPECT_EQ(db.user_version(), 5);
    EXPECT_EQ(db.scalar("SELECT sql FROM sqlite_master WHERE name = "
                        "'cloud_info'"),
              c.cloud_info_after);
    // The row and the setting written by build_old_file must survive, which rules out an upgrade
    // that drops and rebuilds the tables.
    EXPECT_EQ(db.scalar("SELECT path_hash FROM file_journal"), "00ff");
    EXPECT_EQ(db.scalar("SELECT value FROM config WHERE key = 'kept'"), "yes");
  }
  EXPECT_EQ(reports(), 0);
}

// The accepted range has no upper end: 5, 6 and 40 open, while 0 and -1 fail. A new SQLite file
// also has user_version 0, but here the file already holds tables, and then 0 is refused.
TEST_F(FileCacheSchemaTest, TooOldVersionsFailNewerOnesOpenUnchanged) {
  struct {
    int stored;
    bool opens;
  } cases[] = {{0, false}, {-1, false}, {5, true}, {6, true}, {40, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    std::filesystem::remove(path());
    {
      raw_db db(path());
      for (const char* sql : {kConfig, kBlockCache, kCloudInfo})
        db.exec(sql);
      db.set_user_version(c.stored);
    }
    FileCacheSqlite store;
    store.set_path(wide(path()), true);
    EXPECT_EQ(store.open(), c.opens);
    EXPECT_EQ(store.is_open(), c.opens);
    store.close();
    raw_db db(path());
    EXPECT_EQ(db.user_version(), c.stored);
    // The file was built without file_journal, and it must still be missing after either outcome.
    // A refused file is not partly upgraded, and an accepted one is not repaired or completed.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM sqlite_master WHERE name = "
                        "'file_journal'"),
              "0");
  }
  EXPECT_EQ(reports(), 0);
}

// A store whose connection runs into a real SQLite failure while upgrading.
class FailingUpgrade : public FileCacheSqlite {
 public:
  explicit FailingUpgrade(const char* pragma) : pragma_(pragma) {}
  bool upgrade(int32_t stored) override {
    EXPECT_TRUE(exec(pragma_));
    return FileCacheSqlite::upgrade(stored);
  }

 private:
  // Not owned; the test passes string literals, which outlive the store.
  const char* pragma_;
};

// An upgrade may go on past a column that is already there, as the second version 1 case of
// EveryOlderVersionIsBroughtToFive shows. These three errors are of other kinds and must make
// open() fail, leaving the stored version as it was.
TEST_F(FileCacheSchemaTest, OnlyExistingColumnsAndTablesAreTolerated) {
  const std::string full_tail =
      ",  local_ns INTEGER,  updated_ns INTEGER,  updated_mtime INTEGER,  "
      "local_django_id TEXT,  updated_django_id TEXT,  file_md5 TEXT,  "
      "md5_blocklist TEXT)";
  struct {
    const char* name;
    const char* pragma;  // null: a version-1 file without file_journal
  } cases[] = {
      // The file cannot grow: creating cloud_info needs new pages.
      {"disk full", "PRAGMA max_page_count = 1"},
      {"read-only", "PRAGMA query_only = 1"},
      {"missing table", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path());
    if (c.pragma) {
      build_old_file(2, full_tail, true, nullptr);
    } else {
      raw_db db(path());
      db.exec(kConfig);
      db.exec(kBlockCache);
      db.set_user_version(1);
    }
    FailingUpgrade store(c.pragma ? c.pragma : "PRAGMA cache_size = 8000");
    store.set_path(wide(path()), true);
    EXPECT_FALSE(store.open());
    EXPECT_FALSE(store.is_open());
    store.close();
    raw_db db(path());
    EXPECT_EQ(db.user_version(), c.pragma ? 2 : 1);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM sqlite_master WHERE name = "
                        "'cloud_info'"),
              "0");
  }
  // Failures that are not damage are not reported.
  EXPECT_EQ(reports(), 0);
}

// Covers each mix of a filled, empty or absent old table with a filled, empty or absent new one.
TEST_F(FileCacheSchemaTest, OldNamespaceRowsMoveToTheNewTable) {
  struct {
    const char* name;
    int old_rows;         // -1: no table namespace_map
    int target_rows;      // -1: no table namespace_map_ldb
    int expected_target;  // rows after
  } cases[] = {
      {"three rows, no target", 3, -1, 3},
      {"rows replace the target's", 2, 1, 2},
      {"nothing to move, no target", 0, -1, 0},
      {"nothing to move", 0, 2, 2},
      {"no old table, no target", -1, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path());
    // Creates a complete version 5 file with empty tables and closes it again; the case then drops
    // or fills the two tables.
    open_store().reset();
    {
      raw_db db(path());
      if (c.old_rows < 0)
        db.exec("DROP TABLE namespace_map");
      // With -1 or 0 the loop body does not run, so one number covers both "no table" and "no
      // rows".
      for (int i = 1; i <= c.old_rows; ++i)
        db.exec("INSERT INTO namespace_map VALUES (" + std::to_string(i) +
                ", 10, 20, '/old" + std::to_string(i) + "', 'x')");
      if (c.target_rows < 0)
        db.exec("DROP TABLE namespace_map_ldb");
      // Target rows use ns 101 and up, old rows ns 1 and up, so they cannot collide. With 2 old
      // rows and 1 target row, a merge would give 3; the expected 2 shows that the target is
      // emptied first. With 0 old rows the 2 target rows stay.
      for (int i = 1; i <= c.target_rows; ++i)
        db.exec("INSERT INTO namespace_map_ldb VALUES (" +
                std::to_string(100 + i) + ", 1, 2, '/new" + std::to_string(i) +
                "', NULL)");
    }
    {
      auto store = open_store();
      EXPECT_TRUE(store->migrate_namespace_map());
    }
    raw_db db(path());
    // The new table has its keys, whatever the way it was made.
    EXPECT_EQ(db.scalar("SELECT sql FROM sqlite_master WHERE name = "
                        "'namespace_map_ldb'"),
              kNamespaceMapLdb);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM namespace_map_ldb"),
              std::to_string(c.expected_target));
    // The old table is emptied but still exists, or this count would fail. Reading '/old1' under
    // ns 1 shows that the old rows themselves arrived, not just the right number.
    if (c.old_rows > 0) {
      EXPECT_EQ(db.scalar("SELECT count(*) FROM namespace_map"), "0");
      EXPECT_EQ(db.scalar("SELECT server_path FROM namespace_map_ldb WHERE "
                          "ns = 1"),
                "/old1");
    }
  }
}

// The trigger is stored in the file, so it also acts on the store's connection and refuses each
// insert into the new table. The move must then answer false with the old row still in place, so
// the old rows may not be deleted for good before the copy has succeeded.
TEST_F(FileCacheSchemaTest, ANamespaceMoveThatFailsKeepsTheOldRows) {
  open_store().reset();
  {
    raw_db db(path());
    db.exec("INSERT INTO namespace_map VALUES (1, 10, 20, '/old', 'x')");
    db.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON namespace_map_ldb BEGIN "
        "SELECT RAISE(ABORT, 'refused'); END");
  }
  {
    auto store = open_store();
    EXPECT_FALSE(store->migrate_namespace_map());
  }
  raw_db db(path());
  EXPECT_EQ(db.scalar("SELECT server_path FROM namespace_map"), "/old");
}

// move_root_version copies root_version to root_version_ldb if the old value is a number and the
// new one is absent, not a number, or not larger. Equal values count as moved. The call answers
// true in every case here; whether anything was carried over is told by root_version_moved()
// alone.
TEST_F(FileCacheSchemaTest, TheRootVersionIsCarriedOverByNumber) {
  const char* absent = nullptr;
  struct {
    const char* old_version;
    const char* current;
    const char* expected;
    bool moved;
  } cases[] = {
      {"5", absent, "5", true},
      {"20", "3", "20", true},  // 20 is newer than 3
      {"3", "20", "20", false},
      {"7", "7", "7", true},
      {"", "4", "4", false},
      {absent, absent, absent, false},
      {"abc", absent, absent, false},
      {"9", "junk", "9", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.old_version ? c.old_version : "-") + " over " +
                 (c.current ? c.current : "-"));
    std::filesystem::remove(path());
    open_store().reset();
    {
      raw_db db(path());
      if (c.old_version)
        db.query("INSERT INTO config VALUES ('root_version', ?)",
                 {c.old_version});
      if (c.current)
        db.query("INSERT INTO config VALUES ('root_version_ldb', ?)",
                 {c.current});
    }
    auto store = open_store();
    EXPECT_TRUE(store->move_root_version());
    EXPECT_EQ(store->root_version_moved(), c.moved);
    std::string value = "<none>";
    EXPECT_TRUE(store->get_value("root_version_ldb", &value));
    EXPECT_EQ(value, c.expected ? c.expected : "<none>");
  }
}

// finish_journal_migration calls the given function only if the root version was carried over and
// the journal has rows. If that function succeeds, the journal is emptied and root_version becomes
// an empty text; if it fails, both stay as they were.
TEST_F(FileCacheSchemaTest, FinishingTheJournalMigrationEmptiesTheOldJournal) {
  auto fill = [&](bool journal_row) {
    std::filesystem::remove(path());
    open_store().reset();
    raw_db db(path());
    db.exec("INSERT INTO config VALUES ('root_version', '12')");
    if (journal_row)
      db.exec(
          "INSERT INTO file_journal (server_path, path_hash) VALUES ('/a', "
          "'k')");
  };
  struct {
    const char* name;
    bool moved;
    bool journal_row;
    // What the callback returns, as opposed to `answer`, which is what finish_journal_migration
    // returns. They differ in meaning when the callback is not called: the answer is then true
    // because there was nothing to do.
    bool migration_result;
    bool answer;
    int migration_calls;
    const char* root_version_after;
    const char* journal_rows_after;
  } cases[] = {
      {"not carried over", false, true, true, true, 0, "12", "1"},
      {"no rows", true, false, true, true, 0, "12", "0"},
      {"migration fails", true, true, false, false, 1, "12", "1"},
      {"migration succeeds", true, true, true, true, 1, "", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fill(c.journal_row);
    auto store = open_store();
    // The file holds root_version 12 and no root_version_ldb, so this call sets the moved flag.
    // Without it the flag is false on a newly opened store.
    if (c.moved) {
      ASSERT_TRUE(store->move_root_version());
    }
    ASSERT_EQ(store->root_version_moved(), c.moved);
    int calls = 0;
    EXPECT_EQ(store->finish_journal_migration([&] {
      ++calls;
      return c.migration_result;
    }),
              c.answer);
    EXPECT_EQ(calls, c.migration_calls);
    store->close();
    raw_db db(path());
    EXPECT_EQ(db.scalar("SELECT value FROM config WHERE key='root_version'"),
              c.root_version_after);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM file_journal"),
              c.journal_rows_after);
  }
}

TEST_F(FileCacheSchemaTest, ClearingKeepsWhatEachKindOfClearingKeeps) {
  const char* tables[] = {"config",       "block_cache",   "block_ref",
                          "file_journal", "namespace_map", "namespace_map_ldb",
                          "cloud_info"};
  // Gives each table exactly one row, so that each count in rows() is a single digit and the
  // result has one character per table.
  auto fill = [&] {
    std::filesystem::remove(path());
    open_store().reset();
    raw_db db(path());
    db.exec("INSERT INTO config VALUES ('k', 'v')");
    db.exec("INSERT INTO block_cache (hash) VALUES ('h')");
    db.exec("INSERT INTO block_ref VALUES (1, 0, 0)");
    db.exec(
        "INSERT INTO file_journal (server_path, path_hash) VALUES ('/a', "
        "'k')");
    db.exec("INSERT INTO namespace_map VALUES (1, 1, 1, '/a', NULL)");
    db.exec("INSERT INTO namespace_map_ldb VALUES (1, 1, 1, '/a', NULL)");
    db.exec("INSERT INTO cloud_info (path_hash) VALUES ('k')");
  };
  // Joins the counts in the order of `tables`. For example "1000001" means that config and
  // cloud_info kept their row and the five tables between them are empty. Changing the order of
  // `tables` means rewriting each expected string.
  auto rows = [&] {
    raw_db db(path());
    std::string out;
    for (const char* t : tables)
      out += db.scalar(std::string("SELECT count(*) FROM ") + t);
    return out;
  };
  struct {
    const char* name;
    std::function<bool(FileCacheSqlite&)> clear;
    const char* rows_after;  // in the order of `tables`
  } cases[] = {
      {"clear", [](FileCacheSqlite& s) { return s.clear(); }, "0001110"},
      {"sync tables", [](FileCacheSqlite& s) { return s.clear_sync_tables(); },
       "1000001"},
      {"old journal", [](FileCacheSqlite& s) { return s.clear_file_journal(); },
       "1110111"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fill();
    // Checked before clearing, since a row that was not inserted would otherwise look like one
    // that was cleared.
    ASSERT_EQ(rows(), "1111111");
    {
      auto store = open_store();
      EXPECT_TRUE(c.clear(*store));
    }
    EXPECT_EQ(rows(), c.rows_after);
  }
}

}  // namespace

}  // namespace engine
