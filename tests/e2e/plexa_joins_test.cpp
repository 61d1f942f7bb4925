// Seams of the running engine, each shown through the host against the test
// cloud: the file-name filter's ignored extensions, the operation history
// (written by finished transfers, read and cleared through IPlexa2), the
// account's active-site and verification commands, the account name a
// password sign-in stores, the public link of a synced file, the unlink's
// forgetting of the stored refresh token, the overlay states the file-manager
// extensions ask for over the engine's local socket, the sharing icon of
// a folder whose share marker the start-up scan finds, and the operation
// item of a cloud deletion directly under the sync folder.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/com_utility/setter.h"
#include "common/utils/base64.h"
#include "engine/database/history.h"
#include "engine/shell_pipe/FileIcon.h"
#include "engine/shell_pipe/shell_pipe_protocol.h"
#include "platform/ipc/user_socket.h"
#include "platform/text/utf.h"
#include "tests/cloud_server/json_text.h"
#include "tests/e2e/sync_fixture.h"
#include "tests/kit/eventually.h"

namespace e2e {

namespace {

namespace fs = std::filesystem;

// The sync frames' command numbers of the account's commands.
constexpr uint8_t kActiveSiteCommand = 18;
constexpr uint8_t kMergeCommand = 19;

// The overlay state bit of a file the journal knows.
constexpr uint32_t kFileBit = 0x02;
// The state the socket answers for a name the engine never syncs.
constexpr uint32_t kIgnoredNameState = 0x1C;

class PlexaJoinsTest : public sync_fixture {
 protected:
  // The engine's local socket goes in a runtime folder of this test's own,
  // so that tests running at once never share it.
  void SetUp() override {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    old_runtime_ = old ? old : "";
    had_runtime_ = old != nullptr;
    // Beside the test's folder, which the fixture empties again.
    runtime_ =
        fs::path(std::getenv("HOME")) /
        (std::string(
             ::testing::UnitTest::GetInstance()->current_test_info()->name()) +
         ".run");
    fs::remove_all(runtime_);
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    sync_fixture::SetUp();
  }
  void TearDown() override {
    sync_fixture::TearDown();
    if (had_runtime_)
      ::setenv("XDG_RUNTIME_DIR", old_runtime_.c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
  }

  // The sync frames the cloud received, by command number.
  size_t sync_commands(uint8_t number) {
    const nlohmann::json j =
        read_json_text(cloud_.control("GET", "/ctl/log?since=0").body);
    size_t n = 0;
    if (!j.is_object() || !j.contains("entries"))
      return n;
    for (const auto& e : j["entries"]) {
      const std::string target = e.value("target", std::string());
      if (target.rfind("/?protocoltype=0&type=1", 0) != 0 ||
          e.value("status", 0) != 200)
        continue;
      const std::string body =
          base64_decode(e.value("body_b64", std::string()));
      size_t at = 0;
      if (body.empty() || static_cast<uint8_t>(body[0]) != 0x76) {
        const size_t part = body.find("name=\"upload\"");
        at = part == std::string::npos ? body.size()
                                       : body.find("\r\n\r\n", part);
        at = at == std::string::npos ? body.size() : at + 4;
      }
      n += at + 1 < body.size() && static_cast<uint8_t>(body[at + 1]) == number;
    }
    return n;
  }

  // The history rows through GetOperatrionHistory, as (local path, type);
  // false when the engine did not answer.
  bool read_history(std::vector<std::pair<std::string, int>>* rows) {
    std::vector<engine::tagOPERATRION_HISTORY> items(64);
    engine::tagOPERATRION_HISTORY_SET set;
    set.capacity = static_cast<uint32_t>(items.size());
    set.items = items.data();
    const size_t mark = host_->events().count();
    // The set's layout is the interface's (interfaces/plexa.h).
    if (host_->engine()->GetOperatrionHistory(
            reinterpret_cast<::tagOPERATRION_HISTORY_SET*>(&set)) != S_OK)
      return false;
    if (host_->events()
            .wait_for("OnGetOperatrionHistory", mark, kWaitMs)
            .empty())
      return false;
    rows->clear();
    for (uint32_t i = 0; i < set.count && i < items.size(); ++i) {
      const engine::tagOPERATRION_HISTORY& r = items[i];
      size_t n = 0;
      while (n < 300 && r.path[n] != 0)
        ++n;
      rows->emplace_back(platform::utf16_to_utf8(std::u16string(r.path, n)),
                         r.op_type);
    }
    return true;
  }

  // The overlay state the engine's socket answers for `local`; -1 when it
  // did not answer.
  int64_t ask_path_state(const fs::path& local) {
    const int fd = platform::connect_user_socket(
        engine::FileIcon::kSocketFolder, engine::FileIcon::GetPipeName());
    if (fd < 0)
      return -1;
    const std::vector<uint8_t> request =
        engine::encode_path_request(engine::shell_request_path_state,
                                    platform::utf8_to_utf16(local.string()));
    int64_t state = -1;
    uint8_t reply[64];
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      const ssize_t got = ::recv(fd, reply, sizeof reply, 0);
      if (got == 5 && reply[0] == 0) {
        uint32_t v = 0;
        std::memcpy(&v, reply + 1, 4);
        state = v;
      }
    }
    ::close(fd);
    return state;
  }

 private:
  fs::path runtime_;
  std::string old_runtime_;
  bool had_runtime_ = false;
};

TEST_F(PlexaJoinsTest, TemporaryAndJunkFilesAreNeverUploaded) {
  write_local("/keep.txt", random_bytes(700));
  write_local("/draft.tmp", random_bytes(300));
  write_local("/.DS_Store", random_bytes(200));
  write_local("/docs/notes.TEMP", random_bytes(100));
  write_local("/docs/kept.bin", random_bytes(900));
  const size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());

  ASSERT_TRUE(wait_until(
      [&] {
        const tree_map tree = cloud_tree();
        return tree.count("/keep.txt") && tree.count("/docs/kept.bin");
      },
      "the ordinary files in the cloud"));
  // Every file of the folder was found by the one start-up scan; once the
  // engine is idle, whatever it meant to upload is in the cloud.
  ASSERT_TRUE(wait_idle(mark)) << request_dump();
  const tree_map tree = cloud_tree();
  EXPECT_EQ(tree.count("/draft.tmp"), 0u);
  EXPECT_EQ(tree.count("/.DS_Store"), 0u);
  EXPECT_EQ(tree.count("/docs/notes.TEMP"), 0u);
  EXPECT_TRUE(tree.count("/docs"));
  // They stay in the folder, untouched.
  EXPECT_TRUE(read_local("/draft.tmp").has_value());
  EXPECT_TRUE(read_local("/.DS_Store").has_value());
}

// A share marker the start-up scan finds in a synced folder (put there
// while the engine was not running) takes the folder in as a shared one:
// the client is told to rebuild the folder's sharing icon, once the
// marker's namespace is recorded by the scan's journal operations. The
// test cloud lists no namespace 77, so the first namespace listing that
// comes after the scan drops it again with its marker: whether the marker
// is still there at the end depends on which of the two came first, and
// is not looked at.
TEST_F(PlexaJoinsTest, ShareMarkerFoundByTheScanRebuildsTheSharingIcon) {
  write_local("/team/plan.txt", random_bytes(400));
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(
      wait_until([&] { return cloud_tree().count("/team/plan.txt") > 0; },
                 "the folder in the cloud"));
  ASSERT_TRUE(wait_idle(0)) << request_dump();
  ASSERT_NO_FATAL_FAILURE(stop_engine());
  write_local("/team/.zembra", "77");

  ASSERT_NO_FATAL_FAILURE(start_engine());
  const size_t mark = host_->events().count();
  ASSERT_NO_FATAL_FAILURE(start_sync());
  const std::string line =
      host_->events().wait_for("OnRebuildSharingIcon(", mark, kWaitMs);
  ASSERT_FALSE(line.empty()) << event_dump();
  EXPECT_NE(line.find((root() / "team").string()), std::string::npos) << line;
}

// A database of the older client generation still holds its SQLite journal
// table: the start-up scan moves its rows into the journal and the client
// hears the move's progress (0 first, 100 last); the old table and its
// root version are emptied, and the folder stays in step with the cloud.
TEST_F(PlexaJoinsTest, AnOldJournalTableMovesInWithItsProgressTold) {
  write_local("/kept.txt", random_bytes(300));
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until([&] { return cloud_tree().count("/kept.txt") > 0; },
                         "the file in the cloud"));
  ASSERT_TRUE(wait_idle(0)) << request_dump();
  const fs::path config = host_->config_dir();
  ASSERT_NO_FATAL_FAILURE(stop_engine());
  fs::path store;
  for (const auto& e : fs::recursive_directory_iterator(config))
    if (e.path().filename() == "filecache.db")
      store = e.path();
  ASSERT_FALSE(store.empty()) << "no filecache.db under " << config;
  auto sql = [&](const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error),
              SQLITE_OK)
        << (error ? error : "") << "\n" << statement;
    sqlite3_free(error);
    sqlite3_close(db);
  };
  auto count = [&](const std::string& query) {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    int64_t n = -1;
    if (sqlite3_open(store.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  };
  // Rows as the older generation left them, and its root version (at the
  // journal's own, so that it counts as carried over).
  ASSERT_NO_FATAL_FAILURE(sql(
      "INSERT INTO file_journal (server_path, path_hash) VALUES "
      "('/old-one.txt', 'h1'), ('/old-two.txt', 'h2');"
      "INSERT OR REPLACE INTO config VALUES ('root_version', "
      "(SELECT value FROM config WHERE key = 'root_version_ldb'));"));
  ASSERT_EQ(count("SELECT count(*) FROM file_journal"), 2);

  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_NO_FATAL_FAILURE(start_sync());
  const std::string done =
      host_->events().wait_for("OnConvertToleveldb(100)", 0, kWaitMs);
  ASSERT_FALSE(done.empty()) << event_dump();
  const std::vector<std::string> lines = host_->events().lines();
  std::vector<std::string> progress;
  for (const std::string& line : lines)
    if (line.rfind("OnConvertToleveldb(", 0) == 0)
      progress.push_back(line);
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), "OnConvertToleveldb(0)");
  EXPECT_EQ(progress.back(), "OnConvertToleveldb(100)");
  ASSERT_TRUE(wait_idle(0)) << event_dump();
  EXPECT_TRUE(cloud_tree().count("/kept.txt"));
  EXPECT_TRUE(read_local("/kept.txt").has_value());
  // The engine holds its store alone while it runs.
  ASSERT_NO_FATAL_FAILURE(stop_engine());
  EXPECT_EQ(count("SELECT count(*) FROM file_journal"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM config WHERE key = 'root_version' "
                  "AND length(value) > 0"),
            0);
}

// Another client deletes a file directly under the sync folder: the
// journal's removal of its record reaches the client as an operation item
// of a deleted subtree (code 9); a deletion further down does not.
TEST_F(PlexaJoinsTest, CloudDeletionUnderTheSyncFolderIsAnOperationItem) {
  write_local("/old.txt", random_bytes(300));
  write_local("/deep/inner.txt", random_bytes(200));
  write_local("/deep/kept.txt", random_bytes(100));
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until(
      [&] {
        const tree_map tree = cloud_tree();
        return tree.count("/old.txt") && tree.count("/deep/inner.txt") &&
               tree.count("/deep/kept.txt");
      },
      "the files in the cloud"));
  ASSERT_TRUE(wait_idle(0)) << request_dump();

  size_t mark = host_->events().count();
  ASSERT_TRUE(delete_cloud("/deep/inner.txt"));
  ASSERT_NO_FATAL_FAILURE(push_cloud_change());
  ASSERT_TRUE(wait_until([&] { return !read_local("/deep/inner.txt"); },
                         "the deeper file gone from the folder"));
  ASSERT_TRUE(wait_idle(mark)) << event_dump();
  const std::vector<std::string> lines = host_->events().lines();
  for (size_t i = mark; i < lines.size(); ++i)
    EXPECT_NE(lines[i], "OnOperationItems(ptr, 9)") << event_dump();

  mark = host_->events().count();
  ASSERT_TRUE(delete_cloud("/old.txt"));
  ASSERT_NO_FATAL_FAILURE(push_cloud_change());
  ASSERT_TRUE(wait_until([&] { return !read_local("/old.txt"); },
                         "the file gone from the folder"));
  EXPECT_FALSE(
      host_->events().wait_for("OnOperationItems(ptr, 9)", mark, kWaitMs).empty())
      << event_dump();
  EXPECT_TRUE(read_local("/deep/kept.txt").has_value());
}

TEST_F(PlexaJoinsTest,
       FinishedTransfersFillTheOperationHistoryAndClearEmptiesIt) {
  ASSERT_TRUE(put_cloud_file("/from-cloud.txt", random_bytes(1500)));
  write_local("/to-cloud.txt", random_bytes(2500));
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until(
      [&] {
        return read_local("/from-cloud.txt").has_value() &&
               cloud_tree().count("/to-cloud.txt");
      },
      "both files synced"));

  const std::string down = (root() / "from-cloud.txt").string();
  const std::string up = (root() / "to-cloud.txt").string();
  std::vector<std::pair<std::string, int>> rows;
  // The history is written on its own thread after the transfer ends.
  const bool both = test_kit::eventually(
      [&] {
        if (!read_history(&rows))
          return false;
        bool has_down = false, has_up = false;
        for (const auto& [path, type] : rows) {
          has_down |= path == down && type == 4;
          has_up |= path == up && type == 2;
        }
        return has_down && has_up;
      },
      kWaitMs);
  ASSERT_TRUE(both) << testing::PrintToString(rows) << "\n" << event_dump();

  ASSERT_EQ(host_->engine()->ClearOperationHistory(), S_OK);
  // Both requests run on the history thread in posting order.
  ASSERT_TRUE(read_history(&rows));
  EXPECT_TRUE(rows.empty()) << testing::PrintToString(rows);

  // A null set is refused at once.
  EXPECT_EQ(host_->engine()->GetOperatrionHistory(nullptr), S_FALSE);
}

TEST_F(PlexaJoinsTest, ActiveSiteAndVerificationReachTheCloud) {
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_idle(0)) << request_dump();

  // The active site: command 18 with the engine's session, answered with
  // the account; the engine stays signed in.
  ASSERT_EQ(host_->engine()->SendAccountActiveHID(7), S_OK);
  ASSERT_TRUE(wait_until([&] { return sync_commands(kActiveSiteCommand) >= 1; },
                         "the active-site command"));

  // The verification: a password grant of the account service, then the
  // merge adjustment (command 19) with the new token and the session, and
  // the client hears the result for this account.
  static constexpr char kResolution[] = "1920*1080";
  static constexpr char kMac[] = "00-11-22-33-44-55";
  static constexpr char kVersion[] = "1.0.0";
  static constexpr char kOs[] = "Linux";
  const Msg_System_Base_Info device{
      sizeof kResolution - 1, kResolution, sizeof kMac - 1, kMac,
      sizeof kVersion - 1,    kVersion,    sizeof kOs - 1,  kOs};
  const size_t mark = host_->events().count();
  const uint64_t user = static_cast<uint64_t>(cloud_ctl_.user_id());
  ASSERT_EQ(host_->engine()->AdjustMergeAccount(u"e2e", u"e2e-pw-1", u"",
                                                &device, user, 1),
            S_OK);
  const std::string result =
      host_->events().wait_for("OnAdjustAccountResult(", mark, kWaitMs);
  ASSERT_FALSE(result.empty()) << event_dump() << request_dump();
  EXPECT_EQ(result, "OnAdjustAccountResult(0, " + std::to_string(user) + ", 1)")
      << request_dump();
  EXPECT_GE(sync_commands(kMergeCommand), 1u) << request_dump();

  // A wrong password is reported through the same event, not as success.
  const size_t mark2 = host_->events().count();
  ASSERT_EQ(host_->engine()->AdjustMergeAccount(u"e2e", u"wrong", u"", &device,
                                                user, 1),
            S_OK);
  const std::string refused =
      host_->events().wait_for("OnAdjustAccountResult(", mark2, kWaitMs);
  ASSERT_FALSE(refused.empty()) << event_dump();
  EXPECT_NE(refused.rfind("OnAdjustAccountResult(0, ", 0), 0u) << refused;
}

// A password sign-in stores the account's name with the session: the web
// pages' session answers it beside the refresh token.
TEST_F(PlexaJoinsTest, PasswordSignInStoresTheAccountName) {
  std::string ua, upsec;
  CStringSetter ua_out(ua), upsec_out(upsec);
  ASSERT_EQ(host_->engine()->GetWebSessionInfo(&ua_out, &upsec_out), S_OK);
  EXPECT_EQ(ua, "e2e");
  EXPECT_FALSE(upsec.empty());
}

TEST_F(PlexaJoinsTest, UnlinkForgetsTheStoredRefreshToken) {
  std::string ua, upsec;
  CStringSetter ua_out(ua), upsec_out(upsec);
  ASSERT_EQ(host_->engine()->GetWebSessionInfo(&ua_out, &upsec_out), S_OK);
  EXPECT_FALSE(upsec.empty());

  ASSERT_EQ(host_->engine()->UnlinkEx(), S_OK);
  upsec = "unchanged";
  EXPECT_EQ(host_->engine()->GetWebSessionInfo(&ua_out, &upsec_out), S_FALSE);
  EXPECT_TRUE(upsec.empty());
}

TEST_F(PlexaJoinsTest, OverlaySocketAnswersThePathStateOfAnUploadedFile) {
  write_local("/photo.bin", random_bytes(1200));
  write_local("/scratch.tmp", random_bytes(10));
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until([&] { return cloud_tree().count("/photo.bin") > 0; },
                         "the file in the cloud"));

  // The dispatcher's states reach the socket's tree: an uploaded file shows
  // the file bit, a path the engine never met does not.
  int64_t state = -1;
  const bool shown = test_kit::eventually(
      [&] {
        state = ask_path_state(root() / "photo.bin");
        return state >= 0 && (state & kFileBit);
      },
      kWaitMs);
  EXPECT_TRUE(shown) << "last state " << state;
  const int64_t unknown = ask_path_state(root() / "never-there.bin");
  ASSERT_GE(unknown, 0);
  EXPECT_FALSE(unknown & kFileBit) << unknown;
  // A name the engine never syncs answers so.
  EXPECT_EQ(ask_path_state(root() / "scratch.tmp"), kIgnoredNameState);
}

// The public link of a synced file: made through the link service of the
// test cloud, answered with its address and key, and closed again by its key.
TEST_F(PlexaJoinsTest, PublicLinkOfASyncedFileIsMadeAndClosed) {
  write_local("/shared.bin", random_bytes(1500));
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until([&] { return cloud_tree().count("/shared.bin") > 0; },
                         "the file in the cloud"));
  // The journal holds the stored file once its state shows.
  ASSERT_TRUE(test_kit::eventually(
      [&] {
        const int64_t state = ask_path_state(root() / "shared.bin");
        return state >= 0 && (state & kFileBit);
      },
      kWaitMs));

  const std::u16string file =
      platform::utf8_to_utf16((root() / "shared.bin").string());
  size_t mark = host_->events().count();
  ASSERT_EQ(host_->engine()->CreateShareSingleFileExternal(7, 1, file.c_str()),
            S_OK);
  const std::string made = host_->events().wait_for(
      "OnCreateShareSingleFileExternalResult(", mark, kWaitMs);
  ASSERT_EQ(made.rfind("OnCreateShareSingleFileExternalResult(1, 0, http://",
                       0),
            0u)
      << made << "\n"
      << event_dump();
  // (1, 0, address, key, status, message)
  const size_t key_at = made.find(", ", made.find("http://")) + 2;
  const std::string key = made.substr(key_at, made.find(", ", key_at) - key_at);
  ASSERT_FALSE(key.empty()) << made;

  mark = host_->events().count();
  const std::u16string key16 = platform::utf8_to_utf16(key);
  ASSERT_EQ(host_->engine()->CloseShareSingleFileExternal(4, 1, key16.c_str()),
            S_OK);
  EXPECT_EQ(host_->events().wait_for("OnCloseShareSingleFileExternalResult(",
                                     mark, kWaitMs),
            "OnCloseShareSingleFileExternalResult(0, 4)")
      << event_dump();
  // Closed once: a second close of the same key is refused by the service.
  mark = host_->events().count();
  ASSERT_EQ(host_->engine()->CloseShareSingleFileExternal(5, 1, key16.c_str()),
            S_OK);
  const std::string again = host_->events().wait_for(
      "OnCloseShareSingleFileExternalResult(", mark, kWaitMs);
  EXPECT_FALSE(again.empty()) << event_dump();
  EXPECT_NE(again, "OnCloseShareSingleFileExternalResult(0, 5)");

  // A file the journal does not know is answered at once.
  mark = host_->events().count();
  const std::u16string missing =
      platform::utf8_to_utf16((root() / "not-there.bin").string());
  ASSERT_EQ(
      host_->engine()->CreateShareSingleFileExternal(8, 1, missing.c_str()),
      S_OK);
  const std::string refused = host_->events().wait_for(
      "OnCreateShareSingleFileExternalResult(", mark, kWaitMs);
  EXPECT_EQ(refused.rfind("OnCreateShareSingleFileExternalResult(1, -1, ", 0),
            0u)
      << refused << "\n"
      << event_dump();
}

}  // namespace

}  // namespace e2e
