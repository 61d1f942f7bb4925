/*
 * Tests the SQLite store base through ConfigSqlite, whose table config maps keys to values,
 * against real database files in a temporary folder. The fixture builds old databases and reads
 * results back through the plain SQLite API, so what a store wrote is judged independently of the
 * store. A store has to be closed, by its scope ending or by close(), before its file is read
 * back, because it holds the file under an exclusive lock. Corruption reports arrive through one
 * process-wide handler, which the fixture replaces with a counter and puts back afterwards.
 */
#include "common/sqlite/ConfigSqlite.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "common/crypto/dpapi.h"
#include "platform/text/utf.h"

namespace {

namespace fs = std::filesystem;
using rows = std::map<std::string, std::string>;

// The handler is a plain function pointer and can carry no state, so the count is a global that
// SetUp() returns to 0.
int g_corrupt_reports = 0;
void count_corrupt_report() {
  ++g_corrupt_reports;
}

// A temporary folder per test, holding the databases and the user's key.
class StoreSqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl =
        (fs::temp_directory_path() / "storesqlite.XXXXXX").string();
    // mkdtemp() replaces the X's in the string's own buffer, so from here on tmpl is the name of
    // the folder it made.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // Copied, because the pointer from getenv() need not survive the setenv() below. An unset
    // variable is put back as an empty one, which the XDG convention treats the same way.
    old_config_ = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    g_corrupt_reports = 0;
    previous_ = set_database_corrupt_handler(count_corrupt_report);
  }
  void TearDown() override {
    set_database_corrupt_handler(previous_);
    setenv("XDG_CONFIG_HOME", old_config_.c_str(), 1);
    // The stores are locals of the test bodies, so their files are closed by the time the folder
    // goes.
    fs::remove_all(dir_);
  }

  std::string file(const char* name) const { return (dir_ / name).string(); }
  static std::u16string wide(const std::string& s) {
    return platform::utf8_to_utf16(s);
  }

  // A database as an older build left it: table config, `values`, `version`.
  static void make_db(const std::string& path,
                      int version,
                      const rows& values) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE config (  key TEXT PRIMARY KEY NOT "
                           "NULL,  value BLOB)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (const auto& [k, v] : values) {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, "INSERT INTO config VALUES (?, ?)", -1, &st,
                         nullptr);
      sqlite3_bind_text(st, 1, k.data(), static_cast<int>(k.size()),
                        SQLITE_TRANSIENT);
      // The explicit size keeps bytes behind a NUL: the value "s\0c" is stored as 3 bytes, not 1.
      sqlite3_bind_text(st, 2, v.data(), static_cast<int>(v.size()),
                        SQLITE_TRANSIENT);
      EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
      sqlite3_finalize(st);
    }
    std::string pragma = "PRAGMA user_version = " + std::to_string(version);
    ASSERT_EQ(sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The store under test can take its exclusive lock only once this connection is gone.
    sqlite3_close(db);
  }

  // The version and rows of a closed database file, read independently.
  static int read_db(const std::string& path, rows* values, std::string* sql) {
    sqlite3* db = nullptr;
    // Opening read-only never creates a file, so a database the store failed to write fails here
    // instead of turning up new and empty.
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr);
    // -1 marks a failed read; 0 would be ambiguous, being what SQLite reports for a database that
    // was never stamped.
    int version =
        sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    if (values) {
      values->clear();
      sqlite3_prepare_v2(db, "SELECT key, value FROM config", -1, &st, nullptr);
      while (sqlite3_step(st) == SQLITE_ROW) {
        (*values)[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] =
            std::string(static_cast<const char*>(sqlite3_column_blob(st, 1)),
                        sqlite3_column_bytes(st, 1));
      }
      sqlite3_finalize(st);
    }
    if (sql) {
      // sqlite_master keeps the text of the CREATE statement, so even the spacing counts when it
      // is compared.
      sqlite3_prepare_v2(db,
                         "SELECT sql FROM sqlite_master WHERE name='config'",
                         -1, &st, nullptr);
      *sql = sqlite3_step(st) == SQLITE_ROW
                 ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0))
                 : "";
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return version;
  }

  static std::string unseal(const std::string& sealed) {
    std::string plain;
    EXPECT_TRUE(dpapi_unprotect(sealed, plain));
    return plain;
  }

  fs::path dir_;
  std::string old_config_;
  database_corrupt_handler previous_ = nullptr;
};

// The new file and whatever SQLite keeps beside it are the owner's alone,
// whatever the umask.
TEST_F(StoreSqliteTest, NewFileIsCreatedAtTheCurrentVersion) {
  std::string path = file("pref.db");
  {
    ConfigSqlite store;
    store.set_path(wide(path), true);
    // Under this mask a file created with mode 0666 ends up as 0644, readable by everyone, so the
    // owner-only permissions expected below have to come from the store.
    const mode_t old_mask = umask(0022);
    ASSERT_TRUE(store.open());
    EXPECT_TRUE(store.open());  // already open
    EXPECT_TRUE(store.set_value("k", "v"));
    umask(old_mask);
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir_)) {
      // Matching the prefix takes in side files such as pref.db-journal. Whether one exists at
      // this moment is up to SQLite, hence the loose count after the loop.
      if (e.path().filename().string().rfind("pref.db", 0) != 0)
        continue;
      ++files;
      EXPECT_EQ(e.status().permissions(),
                fs::perms::owner_read | fs::perms::owner_write)
          << e.path();
    }
    EXPECT_GE(files, 1);
    EXPECT_TRUE(store.close());
    EXPECT_TRUE(store.close());
  }
  rows values;
  std::string sql;
  // A new file is stamped 4 at once; it does not pass through the upgrade steps.
  EXPECT_EQ(read_db(path, &values, &sql), 4);
  EXPECT_EQ(
      sql,
      "CREATE TABLE config (  key TEXT PRIMARY KEY NOT NULL,  value BLOB)");
  EXPECT_EQ(values, (rows{{"k", "v"}}));

  // A folder that does not exist cannot hold the file.
  ConfigSqlite missing;
  missing.set_path(wide(file("no/such/folder/pref.db")), true);
  EXPECT_FALSE(missing.open());
  // SQLite usually hands out a handle even when opening fails; the store must not keep it, or it
  // would count as open.
  EXPECT_FALSE(missing.is_open());
}

// Each open moves an old file one step on; a table of start states.
TEST_F(StoreSqliteTest, UpgradesOneStepPerOpen) {
  struct Case {
    const char* name;
    int version;
    rows before;
    bool opens;
    int after;
    int resets;  // "upsec" resets asked of the owner
  } cases[] = {
      {"v2", 2, {{"ua", "plain"}}, true, 3, 0},
      {"v3", 3, {{"ua", "x"}}, true, 4, 1},
      {"v4", 4, {{"a", "b"}}, true, 4, 0},
      {"newer", 7, {{"a", "b"}}, true, 7, 0},
      {"v0", 0, {{"a", "b"}}, false, 0, 0},
  };
  // Version 2 stops at 3 although 4 is current, and the step from 3 to 4 asks for one reset.
  // Version 7, from a newer build, opens and keeps its number. Version 0 with the table already
  // present is neither new nor upgradable, so open() fails.
  for (const auto& c : cases) {
    std::string path = file(c.name);
    make_db(path, c.version, c.before);
    int resets = 0;
    {
      ConfigSqlite store;
      // The upgrade runs inside open(), so the callback must be in place before it.
      store.set_upsec_reset([&] { ++resets; });
      store.set_path(wide(path), true);
      EXPECT_EQ(store.open(), c.opens) << c.name;
      EXPECT_TRUE(store.is_open()) << c.name;  // left open even on failure
    }
    rows after;
    EXPECT_EQ(read_db(path, &after, nullptr), c.after) << c.name;
    EXPECT_EQ(after, c.before) << c.name;  // the reset is the owner's to do
    EXPECT_EQ(resets, c.resets) << c.name;
  }
}

TEST_F(StoreSqliteTest, VersionOneValuesAreSealedForTheUser) {
  std::string path = file("v1.db");
  // The key o shows that values other than ua and upsec are left alone. The NUL inside upsec would
  // cut the value to "s" if it were handled as a C string on the way.
  make_db(path, 1,
          {{"ua", "agent/1.0"}, {"upsec", std::string("s\0c", 3)}, {"o", "x"}});
  {
    ConfigSqlite store;
    store.set_path(wide(path), true);
    ASSERT_TRUE(store.open());
  }
  rows after;
  // The step from version 1 lands on 3 and skips 2.
  EXPECT_EQ(read_db(path, &after, nullptr), 3);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after["o"], "x");
  // The round trip below would not notice plain text left inside the sealed value, so it is looked
  // for separately.
  EXPECT_EQ(after["ua"].find("agent"), std::string::npos);
  EXPECT_EQ(unseal(after["ua"]), "agent/1.0");
  EXPECT_EQ(unseal(after["upsec"]), std::string("s\0c", 3));

  // Absent keys are added empty; the next open reaches version 4.
  std::string bare = file("v1bare.db");
  make_db(bare, 1, {{"o", "x"}});
  for (int expected : {3, 4}) {
    ConfigSqlite store;
    store.set_path(wide(bare), true);
    ASSERT_TRUE(store.open());
    // Closed by hand because read_db() opens the file while this object still exists.
    store.close();
    EXPECT_EQ(read_db(bare, &after, nullptr), expected);
  }
  EXPECT_EQ(after, (rows{{"o", "x"}, {"ua", ""}, {"upsec", ""}}));
}

TEST_F(StoreSqliteTest, ValuesAndStatementResults) {
  ConfigSqlite store;
  EXPECT_FALSE(store.set_value("k", "v"));  // not open
  EXPECT_FALSE(store.exec("SELECT 1"));
  store.set_path(wide(file("kv.db")), true);
  ASSERT_TRUE(store.open());
  // A NUL, a byte that is not valid UTF-8, and SQL that would drop the table if values were pasted
  // into the statement. The key k'-- tries the same on the key's side.
  const std::string binary =
      std::string("\0\x01\xff", 3) + "'); DROP TABLE config; --";
  // An empty key is refused, while an empty value, as for the key e below, is stored.
  EXPECT_FALSE(store.set_value("", "v"));
  EXPECT_TRUE(store.set_value("k", "first"));
  // The key column is the primary key, so this write has to replace the row instead of failing as
  // a duplicate.
  EXPECT_TRUE(store.set_value("k", "second"));
  EXPECT_TRUE(store.set_value("k'--", binary));
  EXPECT_TRUE(store.set_value("e", ""));
  rows values;
  ASSERT_TRUE(store.load_all(values));
  EXPECT_EQ(values, (rows{{"k", "second"}, {"k'--", binary}, {"e", ""}}));

  // Every failure of a statement is a failure.
  EXPECT_TRUE(store.exec("CREATE TABLE t (a)"));
  EXPECT_FALSE(store.exec("CREATE TABLE t (a)"));
  EXPECT_FALSE(store.exec("SELEKT nonsense"));
  EXPECT_FALSE(store.write_user_version(-1));
  // Ordinary SQL errors and a refused version are failures but not damage, so the handler has not
  // run.
  EXPECT_EQ(g_corrupt_reports, 0);

  // A value written into a begun transaction goes with its rollback.
  {
    sqlite_transaction tx(&store);
    ASSERT_TRUE(tx.begin());
    EXPECT_TRUE(store.set_value("gone", "x"));
  }
  {
    sqlite_transaction tx(&store);
    // SQLite refuses BEGIN inside an open transaction, so success here also shows that the
    // previous block was rolled back.
    ASSERT_TRUE(tx.begin());
    EXPECT_TRUE(store.set_value("kept", "y"));
    EXPECT_TRUE(tx.commit());
    // The first commit ended the transaction, leaving nothing for a second one.
    EXPECT_FALSE(tx.commit());
  }
  ASSERT_TRUE(store.load_all(values));
  EXPECT_EQ(values.count("gone"), 0u);
  EXPECT_EQ(values["kept"], "y");
  EXPECT_TRUE(store.clear());
  // A fresh map, so that its emptiness can only come from the table.
  rows cleared;
  ASSERT_TRUE(store.load_all(cleared));
  EXPECT_TRUE(cleared.empty());
}

// Fills a database, then overwrites every page but the first, so the schema
// still reads and the table's own pages are garbage.
void corrupt_pages(const std::string& path) {
  auto size = fs::file_size(path);
  ASSERT_GT(size, 4096u * 3);
  // Opening with in and out together keeps the contents; out alone would truncate the file and
  // lose the first page.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  // With pages of 4096 bytes, this offset is the start of the second page.
  f.seekp(4096);
  // Covers exactly the rest, so the file keeps its length and only its contents are wrong.
  std::string junk(size - 4096, '\xA5');
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

TEST_F(StoreSqliteTest, CorruptDatabaseIsReportedOncePerFailure) {
  std::string path = file("corrupt.db");
  {
    ConfigSqlite store;
    store.set_path(wide(path), true);
    ASSERT_TRUE(store.open());
    // The values alone take 400 * 100 = 40000 bytes, well beyond the 12288 that corrupt_pages()
    // asks for.
    for (int i = 0; i < 400; ++i)
      ASSERT_TRUE(
          store.set_value("key" + std::to_string(i), std::string(100, 'v')));
  }
  // The store above is closed by now, so no cached page can hide the damage or be written over it.
  corrupt_pages(path);
  for (bool report : {true, false}) {
    g_corrupt_reports = 0;
    ConfigSqlite store;
    store.set_path(wide(path), report);
    ASSERT_TRUE(store.open());  // the schema page is intact
    rows values;
    EXPECT_FALSE(store.load_all(values));
    // A read, a write of one key and a plain statement each report their own failure, so the count
    // climbs 1, 2, 3; without the flag they fail just the same but stay silent.
    EXPECT_EQ(g_corrupt_reports, report ? 1 : 0);
    EXPECT_FALSE(store.set_value("key7", "new"));
    EXPECT_EQ(g_corrupt_reports, report ? 2 : 0);
    EXPECT_FALSE(store.exec("DELETE FROM config"));
    EXPECT_EQ(g_corrupt_reports, report ? 3 : 0);
    EXPECT_TRUE(store.is_open());  // the store stays open
  }
  // With no receiver named, a report goes nowhere.
  set_database_corrupt_handler(nullptr);
  // There is nothing to check but that the call returns.
  report_database_corrupt();
}

TEST_F(StoreSqliteTest, DeleteFilesRemovesJournalAndDatabase) {
  std::string path = file("del.db");
  ConfigSqlite store;
  store.set_path(wide(path), true);
  ASSERT_TRUE(store.open());
  ASSERT_TRUE(fs::exists(path));
  // Called on an open store: delete_files() closes it first.
  EXPECT_TRUE(store.delete_files());  // no journal there
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(store.is_open());
  EXPECT_TRUE(store.delete_files());  // nothing left is no error

  // Neither file is a real database; deletion goes by path alone, the journal being the database's
  // name with -journal added.
  std::ofstream(path) << "x";
  std::ofstream(path + "-journal") << "j";
  EXPECT_TRUE(store.delete_files());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path + "-journal"));
}

}  // namespace
