// Selective sync end to end: a cloud folder the account keeps off this
// computer never reaches the sync folder, while everything beside it does,
// and the cloud keeps the folder (its absence here is no deletion). The
// exclusion is set before the first sync the way an earlier client
// generation left it: in the engine's preference file "pref.db", which the
// engine takes over into the account's file cache when it opens it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/text/utf.h"
#include "tests/e2e/plexa_fixture.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

using PlexaSelSyncTest = e2e::plexa_fixture;

std::string read_selsync_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exec(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok =
      sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// The value of `key` in the config table of `file`; "<none>" when missing.
std::string config_value(const fs::path& file, const std::string& key) {
  sqlite3* db = nullptr;
  std::string out = "<none>";
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT value FROM config WHERE key = ?", -1,
                           &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(st) == SQLITE_ROW) {
        out.assign(static_cast<const char*>(sqlite3_column_blob(st, 0)),
                   sqlite3_column_bytes(st, 0));
      }
      sqlite3_finalize(st);
    }
  }
  sqlite3_close(db);
  return out;
}

TEST_F(PlexaSelSyncTest, AnExcludedCloudFolderNeverReachesTheSyncFolder) {
  const std::string kept = random_bytes(3000, 1);
  const std::string top = random_bytes(2000, 2);
  const std::string hidden = random_bytes(4000, 3);
  ASSERT_TRUE(cloud_ctl_.put_file("/keep/a.bin", kept));
  ASSERT_TRUE(cloud_ctl_.put_file("/top.bin", top));
  ASSERT_TRUE(cloud_ctl_.put_file("/excluded/b.bin", hidden));
  ASSERT_TRUE(cloud_ctl_.put_file("/excluded/sub/c.bin", hidden));
  // A sibling whose name only begins like the excluded one is synced.
  ASSERT_TRUE(cloud_ctl_.put_file("/excluded2/d.bin", kept));

  const fs::path pref = config_dir() / "pref.db";
  fs::create_directories(config_dir());
  ASSERT_TRUE(exec(pref,
                   "CREATE TABLE config (  key TEXT PRIMARY KEY NOT NULL,  "
                   "value BLOB);"
                   "INSERT INTO config VALUES "
                   "('selective_sync_ignore_list', '/excluded|');"
                   "PRAGMA user_version = 4;"));

  ASSERT_NO_FATAL_FAILURE(start_engine());
  const size_t mark = events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_FALSE(wait_for("OnIsSelSync(1)", mark).empty()) << event_dump();

  EXPECT_TRUE(test_kit::eventually(
      [&] {
        return read_selsync_file(root() / "keep" / "a.bin") == kept &&
               read_selsync_file(root() / "top.bin") == top &&
               read_selsync_file(root() / "excluded2" / "d.bin") == kept;
      },
      kWaitMs))
      << event_dump() << "\n"
      << request_dump();
  // Once the rest is here, the engine reports the folder up to date.
  ASSERT_FALSE(wait_for("OnSyncStatusChanged(0, 0, ", mark).empty())
      << event_dump();

  EXPECT_FALSE(fs::exists(root() / "excluded")) << event_dump();
  // Kept off this computer is not deleted: the cloud still holds it.
  EXPECT_EQ(cloud_ctl_.content("/excluded/b.bin"), hidden);
  EXPECT_EQ(cloud_ctl_.content("/excluded/sub/c.bin"), hidden);
  // The client's question through IPlexa2 answers from the same list.
  const std::u16string excluded =
      platform::utf8_to_utf16((root() / "excluded" / "sub").string());
  EXPECT_EQ(engine()->IsSelSyncIgnored(excluded.c_str(), 1), S_OK);
  const std::u16string synced =
      platform::utf8_to_utf16((root() / "keep").string());
  EXPECT_EQ(engine()->IsSelSyncIgnored(synced.c_str(), 1), E_FAIL);

  ASSERT_NO_FATAL_FAILURE(stop_engine());
  // The list moved into the account's file cache; "pref.db" keeps the key,
  // emptied.
  EXPECT_EQ(
      config_value(config_dir() / "filecache.db", "selective_sync_ignore_list"),
      "/excluded|");
  EXPECT_EQ(config_value(pref, "selective_sync_ignore_list"), "");
}

}  // namespace

}  // namespace engine
