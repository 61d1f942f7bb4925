// Recording the new sync folder in real "pref.db" files: update and insert,
// other keys and the stored version kept, a new file at version 1, the
// trailing '/', non-ASCII text, and the profile folder under the user's
// data folder.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <map>

#include "platform/text/utf.h"
#include "tools/move_tool/sync_database.h"
#include "tools/test/tool_test_util.h"

namespace {

namespace fs = std::filesystem;

// A database file read and written with SQLite itself.
class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    // A missing file is created by the open, so a test can also start from a database the store
    // has never touched. EXPECT is used because the ASSERT form returns from the function, which a
    // constructor does not allow.
    EXPECT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db_));
  }
  ~RawDb() { sqlite3_close(db_); }
  void Exec(const std::string& sql) {
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db_, sql.c_str(), nullptr, nullptr,
                                      nullptr))
        << sql;
  }
  // Gives -1 when no row comes back, so a failed query cannot pass for 0, the user_version SQLite
  // reports when none was set.
  int Version() {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &s, nullptr);
    int v = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
    sqlite3_finalize(s);
    return v;
  }
  // Each value carries its SQLite type: the text 42 reads as "42 (text)", and the same bytes
  // stored as a blob would fail the comparison. Without a config table the prepare leaves the
  // statement null, the step yields no row and the map stays empty.
  std::map<std::string, std::string> Rows() {
    std::map<std::string, std::string> rows;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, "SELECT key, value, typeof(value) FROM config",
                       -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
      rows[reinterpret_cast<const char*>(sqlite3_column_text(s, 0))] =
          std::string(reinterpret_cast<const char*>(sqlite3_column_blob(s, 1)),
                      sqlite3_column_bytes(s, 1)) +
          " (" + reinterpret_cast<const char*>(sqlite3_column_text(s, 2)) + ")";
    }
    sqlite3_finalize(s);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

class SyncPathRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_ = temp_.path + "/profile";
    fs::create_directories(profile_);
    db_path_ = profile_ + "/pref.db";
  }
  // Works on a local SyncDatabase, not the process's instance, so no open state passes from one
  // test to the next. A failed ASSERT_TRUE leaves only this helper; the calling test still runs
  // its own checks.
  void Write(const std::u16string& folder) {
    move_tool::SyncDatabase db;
    ASSERT_TRUE(db.Open(profile_));
    ASSERT_TRUE(db.Open(profile_));  // open already
    db.SetSyncPath(folder);
    EXPECT_TRUE(db.Close());
  }
  // An engine's database at its version 4.
  void MakeEngineDb() {
    RawDb raw(db_path_);
    raw.Exec("CREATE TABLE config (  key TEXT PRIMARY KEY NOT NULL,  value BLOB)");
    raw.Exec("INSERT INTO config VALUES ('zembra_path', '/old/Sync')");
    raw.Exec("INSERT INTO config VALUES ('uid', '42')");
    // 4 differs from the store's own version 1, so a version overwritten on opening would show in
    // the test.
    raw.Exec("PRAGMA user_version = 4");
  }

  tool_test::TempFolder temp_;
  std::string profile_, db_path_;
};

TEST_F(SyncPathRecord, ReplacesTheRecordAndKeepsTheRestAndTheVersion) {
  MakeEngineDb();
  Write(u"/home/ann/New Sync");
  RawDb raw(db_path_);
  // Comparing the whole map also catches a lost "uid" or a stray extra key, not just a wrong path.
  EXPECT_EQ((std::map<std::string, std::string>{
                {"uid", "42 (text)"},
                {"zembra_path", "/home/ann/New Sync (text)"}}),
            raw.Rows());
  EXPECT_EQ(4, raw.Version());
}

TEST_F(SyncPathRecord, ANewFileHoldsTheOneKeyAtVersionOne) {
  Write(u"/home/ann/Sync/");  // stored without the trailing '/'
  RawDb raw(db_path_);
  EXPECT_EQ((std::map<std::string, std::string>{
                {"zembra_path", "/home/ann/Sync (text)"}}),
            raw.Rows());
  EXPECT_EQ(1, raw.Version());
}

TEST_F(SyncPathRecord, NonAsciiTextRoundTrips) {
  const std::u16string folder = u"/home/ann/同步 ✓ Ördner";
  Write(folder);
  RawDb raw(db_path_);
  const std::string stored = raw.Rows()["zembra_path"];
  // Cuts off the 7 characters of " (text)" that Rows() appends: a blank, two brackets and four
  // letters.
  EXPECT_EQ(folder,
            platform::utf8_to_utf16(stored.substr(0, stored.size() - 7)));
}

TEST_F(SyncPathRecord, AVersionOfZeroOrAMissingFolderWritesNothing) {
  {
    // No user_version is set here, so it stays 0, which the store refuses. The block closes this
    // connection before the store opens the same file.
    RawDb raw(db_path_);
    raw.Exec("CREATE TABLE config (  key TEXT PRIMARY KEY NOT NULL,  value BLOB)");
  }
  move_tool::SyncDatabase db;
  EXPECT_FALSE(db.Open(profile_));
  db.SetSyncPath(u"/x");  // no store: nothing
  EXPECT_TRUE(RawDb(db_path_).Rows().empty());
  // The failed Open above left the object closed, so this call really tries the new folder instead
  // of returning early. SQLite creates a missing file but not the folder around it.
  EXPECT_FALSE(db.Open(temp_.path + "/no such profile"));
  EXPECT_FALSE(fs::exists(temp_.path + "/no such profile"));
}

TEST_F(SyncPathRecord, TheWindowsStepFindsTheProfileUnderTheUserData) {
  const std::string config = temp_.path + "/config";
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied before the setenv below, which may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const std::string profile = config + "/Zembra Network/Zembra/User Data/42";
  // SaveSyncPath uses the process-wide instance. The failed Open leaves it closed, so the second
  // call, made once the folder exists, opens afresh and writes.
  move_tool::SaveSyncPath("42", u"/srv/Sync");  // no profile folder yet
  EXPECT_FALSE(fs::exists(profile));
  fs::create_directories(profile);
  move_tool::SaveSyncPath("42", u"/srv/Sync");
  ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  EXPECT_EQ("/srv/Sync (text)", RawDb(profile + "/pref.db").Rows()["zembra_path"]);
}

}  // namespace
