// The program's status lines from the engine's events, as the engine
// raises them in a sign-in and a first sync (without a locale pack, as
// scripts/run runs it).
#include "tools/plexa_host/status_lines.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tools {
namespace {

using lines = std::vector<std::string>;

class StatusLines : public ::testing::Test {
 protected:
  status_lines status_{"ann", [this] { return listed_; },
                       [this] { return now_; }};
  // Runs the events and collects what they print.
  lines run(const std::vector<std::function<lines()>>& events) {
    lines out;
    for (const auto& e : events)
      for (const std::string& line : e())
        out.push_back(line);
    return out;
  }
  std::function<lines()> sync(int32_t signed_out, int32_t state) {
    return [=, this] { return status_.sync_status(signed_out, state); };
  }
  std::function<lines()> object(const std::string& json) {
    return [=, this] { return status_.status_object(json); };
  }
  std::function<lines()> login(int32_t state) {
    return [=, this] { return status_.login_status(state); };
  }
  std::function<lines()> later(uint64_t ms) {
    return [=, this] {
      now_ += ms;
      return lines{};
    };
  }

  std::vector<transfer_line> listed_;
  uint64_t now_ = 1000;
};

constexpr char kNothing[] = R"({"sync_status":"","sync_status_panel":""})";

TEST_F(StatusLines, ASignInAndAFirstSync) {
  listed_ = {{7, "/home/ann/Zembra/f1.bin", 300000, 100000},
             {11, "/home/ann/Zembra/f2.bin", 600000, 0},
             {8, "/home/ann/Zembra/a.txt", 3, 3},
             {0, "/home/ann/Zembra/down.txt", 5000, 2500}};
  status_.disk_status(1048576, 10737418240);
  EXPECT_EQ(
      run({
          login(4),
          // Signed out before the sign-in completes: nothing said.
          sync(1, 1),
          object(kNothing),
          login(0),
          [this] {
            status_.sync_started();
            return lines{};
          },
          sync(0, 1),
          object(R"({"sync_file_count":3,"sync_get_down_list":"",)"
                 R"("sync_indexing_file":{"count":1,"head":"","tail":""},)"
                 R"("sync_status":"3","sync_time_remaining":{"head":"",)"
                 R"("tail":"","time":"1","time_int64":1},)"
                 R"("sync_uploading":{"count":3,"head":"","tail":""}})"),
          // The same again: nothing new.
          sync(0, 1),
          object(R"({"sync_file_count":3,"sync_get_down_list":"",)"
                 R"("sync_indexing_file":{"count":1,"head":"","tail":""},)"
                 R"("sync_time_remaining":{"time_int64":1},)"
                 R"("sync_uploading":{"count":3,"head":"","tail":""}})"),
          object(R"({"sync_uploading":{"count":3,"speed":"550.3 KB/s"},)"
                 R"("sync_downloading":{"count":1},)"
                 R"("sync_time_remaining":{"time_int64":65}})"),
          // Figures alone move on at most every 5 s.
          object(R"({"sync_uploading":{"count":3,"speed":"600.0 KB/s"},)"
                 R"("sync_downloading":{"count":1},)"
                 R"("sync_time_remaining":{"time_int64":64}})"),
          later(4999),
          object(R"({"sync_uploading":{"count":3,"speed":"650.0 KB/s"},)"
                 R"("sync_downloading":{"count":1},)"
                 R"("sync_time_remaining":{"time_int64":63}})"),
          later(1),
          object(R"({"sync_uploading":{"count":3,"speed":"700.0 KB/s"},)"
                 R"("sync_downloading":{"count":1},)"
                 R"("sync_time_remaining":{"time_int64":61}})"),
          sync(0, 0),
          object(kNothing),
          sync(0, 3),
          sync(1, 1),
          object(kNothing),
      }),
      (lines{
          "signing in as ann",
          "signed in as ann (1.0 MB of 10.0 GB used)",
          // No speed yet: the engine's guess of the time is left out.
          "listing the cloud; hashing 1 file; uploading 3 files (97.7 of "
          "878.9 KB)",
          // Nor while the transfers are only getting under way.
          "uploading 3 files (97.7 of 878.9 KB, 550.3 KB/s); downloading 1 "
          "file (2.4 of 4.9 KB)",
          "uploading 3 files (97.7 of 878.9 KB, 700.0 KB/s); downloading 1 "
          "file (2.4 of 4.9 KB, about 1 min 1 s left)",
          "up to date",
          "paused",
          "signed out or offline",
      }));
}

TEST_F(StatusLines, StatesWithoutTransfers) {
  struct row {
    const char* what;
    bool started;
    int32_t state;
    std::string json;
    std::string line;  // empty: none
  } rows[] = {
      {"scanning", true, 1, kNothing, "scanning the folder"},
      {"before the sync starts", false, 1, kNothing, ""},
      {"blocked", true, 2, kNothing,
       "cannot sync: the cloud space or the disk is full"},
      {"blocked by the disk", true, 2, R"({"sync_blocked":"disk"})",
       "cannot sync: the disk is full"},
      {"blocked by the cloud space", true, 2,
       R"({"sync_blocked":"cloud_space"})",
       "cannot sync: the cloud space is full"},
      // The engine's first guess of the time is not said (see
      // TheTimeLeftIsSaidOnceItsEstimateHasStood).
      {"changes waiting", true, 1,
       R"({"sync_change_count":{"count":4},"sync_time_remaining":)"
       R"({"time_int64":7}})",
       "4 changes waiting"},
      {"one change waiting", true, 1, R"({"sync_change_count":{"count":1}})",
       "1 change waiting"},
      {"the cloud does not answer", true, 1,
       R"({"sync_unreachable":{"retry_in":4},)"
       R"("sync_uploading":{"count":1,"speed":"1.0 MB/s"}})",
       "cannot reach the cloud, trying again in 4 s"},
      {"the cloud is tried now", true, 1,
       R"({"sync_unreachable":{"retry_in":0}})",
       "cannot reach the cloud, trying again now"},
      {"some cannot sync", true, 2, R"({"sync_cannot_sync":{"count":2}})",
       "2 files cannot be synced"},
      {"not an object", true, 1, "[1]", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    status_lines s("ann", nullptr, nullptr);
    s.login_status(0);
    if (r.started)
      s.sync_started();
    EXPECT_TRUE(s.sync_status(0, r.state).empty());
    const lines got = s.status_object(r.json);
    EXPECT_EQ(got, r.line.empty() ? lines{} : lines{r.line});
  }
}

TEST_F(StatusLines, EachFileThatCannotSyncIsToldOnceWithItsReason) {
  status_.login_status(0);
  listed_ = {{12, "/s/locked.bin", 10, 0},
             {5, "/s/taken.txt", 10, 0},
             {7, "/s/fine.bin", 10, 5}};
  const std::string blocked = R"({"sync_cannot_sync":{"count":2}})";
  status_.sync_status(0, 2);
  EXPECT_EQ(status_.status_object(blocked),
            (lines{"2 files cannot be synced",
                   "cannot upload /s/locked.bin: it cannot be read, or the "
                   "cloud space is full",
                   "cannot download /s/taken.txt: a local file of that name "
                   "is in the way"}));
  EXPECT_TRUE(status_.status_object(blocked).empty()) << "told once";
  EXPECT_EQ(
      status_.invalid_file("/s/a:b"),
      lines{"cannot sync /s/a:b: the name cannot be used in this folder"});
  EXPECT_TRUE(status_.invalid_file("/s/a:b").empty());
  // The disk-full tip names no file: each file comes as an item not synced.
  EXPECT_TRUE(status_.notice(7, 0, "").empty());
  EXPECT_TRUE(status_.notice(2, 0, "/s/downloaded").empty());
  // The folder watcher's trouble names the system's limit to raise.
  for (const auto& [kind, limit] :
       std::vector<std::pair<int32_t, std::string>>{
           {60, "fs.inotify.max_user_watches"},
           {61, "fs.inotify.max_queued_events"},
           {63, "fs.inotify.max_user_instances"}}) {
    const lines said = status_.notice(kind, 0, "");
    ASSERT_EQ(said.size(), 1u) << kind;
    EXPECT_NE(said[0].find(limit), std::string::npos) << said[0];
  }
  EXPECT_EQ(status_.notice(62, 0, ""),
            lines{"a folder's watch was lost, it is compared again"});
}

// Each cause of an item not synced in its own words; the engine tells an
// item once while its cause lasts, so a cause that comes back is told again.
TEST_F(StatusLines, EachCauseOfAnItemNotSyncedHasItsOwnWords) {
  const struct {
    int32_t cause;
    const char* line;
  } rows[] = {
      {1, "cannot read file /s/f: permission denied"},
      {2, "cannot read folder /s/f: permission denied"},
      {3, "cannot sync /s/f: the name is not valid UTF-8"},
      {4, "cannot sync /s/f: it is a symbolic link"},
      {5, "cannot sync /s/f: it is neither a regular file nor a folder"},
      {6, "cannot download /s/f: the disk is full"},
      {7, "cannot read folder /s/f: it cannot be listed"},
      {99, "cannot sync /s/f"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.cause);
    EXPECT_EQ(status_.notice(52, r.cause, "/s/f"), lines{r.line});
    EXPECT_EQ(status_.notice(52, r.cause, "/s/f"), lines{r.line});
  }
}

// Uploads the cloud holds the content of already (a moved folder's files)
// send no byte: they are said to be committed, not uploaded.
TEST_F(StatusLines, FilesWithNothingToSendAreCommitted) {
  status_.login_status(0);
  status_.sync_started();
  status_.sync_status(0, 1);
  listed_ = {{8, "/s/a", 100, 100}, {8, "/s/b", 100, 0}, {13, "/s/c", 5, 5}};
  EXPECT_EQ(status_.status_object(R"({"sync_uploading":{"count":2002}})"),
            lines{"committing 2002 files"});
  listed_.push_back({7, "/s/d", 100, 40});
  EXPECT_EQ(status_.status_object(R"({"sync_uploading":{"count":2002}})"),
            lines{"uploading 2002 files (145 of 305 bytes in the first 4)"});
  // Whether the cloud holds a file's content is only asked (10): its bytes
  // may still have to go.
  listed_ = {{10, "/s/e", 100, 0}};
  EXPECT_EQ(status_.status_object(R"({"sync_uploading":{"count":1}})"),
            lines{"uploading 1 file (0 of 100 bytes)"});
}

// Offline because the cloud gave no answer: said as such, not as a
// sign-out.
TEST_F(StatusLines, OfflineForWantOfAnAnswerIsSaidSo) {
  status_.login_status(0);
  status_.sync_started();
  status_.sync_status(0, 1);
  EXPECT_EQ(status_.status_object(R"({"sync_unreachable":{"retry_in":8}})"),
            lines{"cannot reach the cloud, trying again in 8 s"});
  EXPECT_TRUE(status_.sync_status(1, 1).empty()) << "nothing new to say";
  EXPECT_EQ(status_.status_object(R"({"sync_status":""})"),
            lines{"signed out or offline"});
}

TEST_F(StatusLines, SignInRefusedAndSignedOut) {
  EXPECT_EQ(run({login(4), login(7)}),
            (lines{"signing in as ann", "sign-in refused (status 7)"}));
  EXPECT_EQ(run({login(0), login(4), login(2)}),
            (lines{"signed in as ann", "signed out (status 2)"}));
}

// A byte sent again counts once, so the figures never pass the total; a
// transfer whose bytes are all there (waiting for the cloud's answer) has
// no speed and no time left.
TEST_F(StatusLines, FiguresStayWithinTheTotal) {
  status_.login_status(0);
  status_.sync_started();
  status_.sync_status(0, 1);
  listed_ = {{7, "/s/big.iso", 314572800, 314677658}};
  EXPECT_EQ(status_.status_object(
                R"({"sync_uploading":{"count":1,"speed":"2.1 MB/s"}})"),
            lines{"uploading 1 file (300.0 of 300.0 MB)"});
  listed_ = {{7, "/s/small.bin", 102400, 102400}};
  EXPECT_EQ(status_.status_object(
                R"({"sync_uploading":{"count":1,"speed":"< 1 KB/s"},)"
                R"("sync_time_remaining":{"time_int64":100}})"),
            lines{"uploading 1 file (100.0 of 100.0 KB)"});
}

// The engine's time left is its guess from the first rates: said only once
// it has stood kEstimateAfterMs (a hashing whose first minute looks slow
// says nothing of it at once).
TEST_F(StatusLines, TheTimeLeftIsSaidOnceItsEstimateHasStood) {
  status_.login_status(0);
  status_.sync_started();
  EXPECT_EQ(
      run({sync(0, 1),
           object(R"({"sync_indexing_file":{"count":1},)"
                  R"("sync_time_remaining":{"time_int64":102}})"),
           later(status_lines::kEstimateAfterMs - 1),
           object(R"({"sync_indexing_file":{"count":1},)"
                  R"("sync_time_remaining":{"time_int64":40}})"),
           later(1),
           object(R"({"sync_indexing_file":{"count":1},)"
                  R"("sync_time_remaining":{"time_int64":25}})"),
           // Gone and back: it stands again from then.
           object(R"({"sync_indexing_file":{"count":1}})"),
           later(10000),
           object(R"({"sync_indexing_file":{"count":1},)"
                  R"("sync_time_remaining":{"time_int64":9}})")}),
      (lines{"hashing 1 file", "hashing 1 file; about 25 s left",
             "hashing 1 file"}));
}

// "scanning the folder" is the first scan's: later, a syncing state with
// nothing to say (the engine looking at a file it placed itself) says
// nothing.
TEST_F(StatusLines, ScanningIsSaidForTheFirstScanOnly) {
  status_.login_status(0);
  status_.sync_started();
  EXPECT_EQ(run({sync(0, 1), object(kNothing), sync(0, 0), object(kNothing),
                 sync(0, 1), object(kNothing), sync(0, 0), object(kNothing)}),
            (lines{"scanning the folder", "up to date"}));
}

// A folder the engine could not read is not in the cloud: the state says
// so instead of "up to date", and beside what the sync does.
TEST_F(StatusLines, AFolderThatCannotBeReadIsNotUpToDate) {
  status_.login_status(0);
  status_.sync_started();
  EXPECT_EQ(run({[this] { return status_.notice(52, 2, "/s/locked"); },
                 sync(0, 0), object(kNothing),
                 [this] { return status_.notice(52, 7, "/s/gone"); },
                 sync(0, 1),
                 object(R"({"sync_change_count":{"count":1}})"),
                 sync(0, 0), object(kNothing)}),
            (lines{"cannot read folder /s/locked: permission denied",
                   "1 folder cannot be synced",
                   "cannot read folder /s/gone: it cannot be listed",
                   "1 change waiting; 2 folders cannot be synced",
                   "2 folders cannot be synced"}));
}

// A download without room says the file, the disk's free space and what it
// needs (the margin kept free included).
TEST_F(StatusLines, ADownloadWithoutRoomSaysItsFigures) {
  EXPECT_EQ(status_.notice(52, 6, "/s/big.bin", "20971520 25165824 29360128"),
            lines{"not enough room for /s/big.bin (20.0 MB; 24.0 MB free, "
                  "28.0 MB needed)"});
  EXPECT_EQ(status_.notice(52, 6, "/s/big.bin", "20971520 - 29360128"),
            lines{"not enough room for /s/big.bin (20.0 MB)"});
  // Without figures, or figures that do not read: the plain words.
  for (const char* message : {"", "20971520 25165824", "a b c", "1 2 3 4"})
    EXPECT_EQ(status_.notice(52, 6, "/s/big.bin", message),
              lines{"cannot download /s/big.bin: the disk is full"})
        << message;
}

TEST_F(StatusLines, SizesAndTimes) {
  EXPECT_EQ(status_lines::size_text(512), "512 bytes");
  EXPECT_EQ(status_lines::size_text(1536), "1.5 KB");
  EXPECT_EQ(status_lines::size_text(10737418240), "10.0 GB");
  EXPECT_EQ(status_lines::time_text(0), "0 s");
  EXPECT_EQ(status_lines::time_text(65), "1 min 5 s");
  EXPECT_EQ(status_lines::time_text(7260), "2 h 1 min");
}

}  // namespace
}  // namespace tools
