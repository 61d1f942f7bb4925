// The real ZembraMoveTool from a laid-out program folder (offscreen), with a
// stand-in client as the folder's "zembra": a move from the command line to
// the recorded folder and the restart; a client that does not let go in
// time is ended, and only our own; a bad command line ends at once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>

#include <filesystem>

#include "tools/move_tool/move_tool_host.h"
#include "tools/test/tool_test_util.h"

namespace {

namespace fs = std::filesystem;
using tool_test::Child;
using tool_test::Env;
using tool_test::ReadFile;
using tool_test::WriteFile;

// Reads the saved folder straight from the database. It opens read-only, so a missing file is not
// created and gives an empty string, as does a missing table or row.
std::string StoredSyncPath(const std::string& db_path) {
  sqlite3* db = nullptr;
  std::string value;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT value FROM config WHERE key='zembra_path'",
                       -1, &s, nullptr);
    // A failed prepare leaves `s` null, which sqlite3_finalize accepts as well.
    if (s && sqlite3_step(s) == SQLITE_ROW)
      value.assign(static_cast<const char*>(sqlite3_column_blob(s, 0)),
                   sqlite3_column_bytes(s, 0));
    sqlite3_finalize(s);
  }
  // A handle can exist even when the open failed, so the close stands outside the branch.
  sqlite3_close(db);
  return value;
}

class MoveToolRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string t = temp_.path;
    program_ = t + "/program";
    fs::create_directories(program_);
    fs::copy_file(Env("ZEMBRA_BIN_DIR") + "/ZembraMoveTool",
                  program_ + "/ZembraMoveTool");
    fs::copy_file(Env("ZEMBRA_MOVE_STAND_IN"), program_ + "/zembra");
    config_ = t + "/config";
    profile_ = config_ + "/Zembra Network/Zembra/User Data/42";
    // This also makes "User Data", where the lock file is opened; TakeClientLock creates no
    // folders.
    fs::create_directories(profile_);
    record_ = t + "/record.txt";
    old_ = t + "/Sync";
    new_ = t + "/Moved";
    // `new_` is only named, not made, so a test can tell from its existence whether a move began.
    fs::create_directories(old_ + "/photos");
    WriteFile(old_ + "/a.txt", "alpha");
    WriteFile(old_ + "/photos/p.jpg", std::string(100000, 'p'));
    env_ = {{"XDG_CONFIG_HOME", config_},
            {"ZEMBRA_MOVE_RECORD", record_},
            {"QT_QPA_PLATFORM", "offscreen"}};
  }
  // Passes `env_` as it stands at the call, so a test can change it between starts.
  std::unique_ptr<Child> Start(const std::string& program,
                               const std::vector<std::string>& args) {
    return std::make_unique<Child>(program, args, temp_.path, env_,
                                   temp_.path + "/output.txt");
  }
  int RunTool(const std::string& text) {
    return Start(program_ + "/ZembraMoveTool", {text})->Wait();
  }
  // Polls, since the restarted client is a process of its own and may write its record after the
  // tool has ended.
  bool Restarted() {
    return test_kit::eventually([&] {
      return ReadFile(record_).find("--glintsync_disk_startup\n") !=
             std::string::npos;
    });
  }

  tool_test::TempFolder temp_;
  std::string program_, config_, profile_, record_, old_, new_;
  std::map<std::string, std::string> env_;
};

TEST_F(MoveToolRun, MovesRecordsAndRestartsTheClient) {
  // The spaces around '?' and the slash after the new folder are dropped: the path found in the
  // database below is `new_` itself.
  ASSERT_EQ(0, RunTool(old_ + " ? " + new_ + "/ ? 42"))
      << ReadFile(temp_.path + "/output.txt");
  EXPECT_EQ("alpha", ReadFile(new_ + "/a.txt"));
  EXPECT_EQ(std::string(100000, 'p'), ReadFile(new_ + "/photos/p.jpg"));
  EXPECT_FALSE(fs::exists(old_));
  EXPECT_EQ(new_, StoredSyncPath(profile_ + "/pref.db"));
  ASSERT_TRUE(Restarted());
  // Compares the whole record, so anything beyond the one switch line fails.
  EXPECT_EQ("--glintsync_disk_startup\n", ReadFile(record_));
}

TEST_F(MoveToolRun, ABadCommandLineEndsAtOnceAndTouchesNothing) {
  // In turn: no profile part, an empty profile, a new folder inside the old one, and an old folder
  // that does not exist.
  for (const std::string& text :
       {old_ + "?" + new_, old_ + "?" + new_ + "?", old_ + "?" + old_ +
        "/inner?42", temp_.path + "/missing?" + new_ + "?42"}) {
    // 0 is also the code of a successful move, so the checks after the loop are what show that
    // nothing was done.
    EXPECT_EQ(0, RunTool(text)) << text;
  }
  EXPECT_EQ("alpha", ReadFile(old_ + "/a.txt"));
  EXPECT_FALSE(fs::exists(new_));
  EXPECT_FALSE(fs::exists(profile_ + "/pref.db"));
  EXPECT_EQ("", ReadFile(record_));
}

TEST_F(MoveToolRun, AClientThatHoldsOnIsEndedAfterFiveSecondsAndOnlyOurs) {
  // Our client, holding its lock, and two programs that are not it: a
  // "Zembra" of the same folder and a "zembra" of another folder.
  auto client = Start(program_ + "/zembra", {});
  // The tool must not start before the client is up, or it could find the lock free and end
  // nobody.
  ASSERT_TRUE(test_kit::eventually(
      [&] { return ReadFile(record_).find("running") != std::string::npos; }));
  fs::copy_file(program_ + "/zembra", program_ + "/Zembra");
  fs::create_directories(temp_.path + "/other");
  fs::copy_file(program_ + "/zembra", temp_.path + "/other/zembra");
  // Each with a lock of its own.
  env_["XDG_CONFIG_HOME"] = temp_.path + "/elsewhere1";
  auto same_folder = Start(program_ + "/Zembra", {});
  env_["XDG_CONFIG_HOME"] = temp_.path + "/elsewhere2";
  auto other_folder = Start(temp_.path + "/other/zembra", {});
  // The tool has to work with the first client's settings folder again: that client's lock and the
  // profile are there.
  env_["XDG_CONFIG_HOME"] = config_;
  ASSERT_TRUE(test_kit::eventually([&] {
    const std::string r = ReadFile(record_);
    // One line from each of the three programs, so all of them are running before the tool looks
    // for its client.
    return std::count(r.begin(), r.end(), '\n') == 3;
  }));

  EXPECT_EQ(0, RunTool(old_ + "?" + new_ + "?42"));
  EXPECT_EQ(-1, client->Wait());  // killed
  EXPECT_FALSE(same_folder->Ended());
  EXPECT_FALSE(other_folder->Ended());
  EXPECT_EQ("alpha", ReadFile(new_ + "/a.txt"));
  EXPECT_EQ(new_, StoredSyncPath(profile_ + "/pref.db"));
  EXPECT_TRUE(Restarted());
}

TEST(MoveToolEnd, OnlyZembraOfTheFolderIsEnded) {
  tool_test::TempFolder temp;
  fs::create_directories(temp.path + "/bin");
  fs::create_directories(temp.path + "/other");
  // One match and three near misses: other letter case, a longer name, another folder.
  for (const char* copy : {"/bin/zembra", "/bin/Zembra", "/bin/zembra2",
                           "/other/zembra"})
    fs::copy_file("/bin/sleep", temp.path + copy);
  // Sleeping for 600 seconds keeps the children alive past the checks, so one that has ended was
  // killed.
  Child ours(temp.path + "/bin/zembra", {"600"}, temp.path, {});
  Child upper(temp.path + "/bin/Zembra", {"600"}, temp.path, {});
  Child longer(temp.path + "/bin/zembra2", {"600"}, temp.path, {});
  Child other(temp.path + "/other/zembra", {"600"}, temp.path, {});
  // Each has become its program (exec done) before the listing.
  ASSERT_TRUE(test_kit::eventually([&] {
    for (const Child* c : {&ours, &upper, &longer, &other}) {
      std::error_code ec;
      const fs::path exe =
          fs::read_symlink("/proc/" + std::to_string(c->pid()) + "/exe", ec);
      // Between fork and exec the link still names the test binary, whose folder is called
      // "tests"; an unreadable link is tried again too.
      if (ec || exe.parent_path().filename() == "tests")
        return false;
    }
    return true;
  }));
  // The folder is passed with its trailing slash, the form MoveToolHostImpl holds.
  EXPECT_EQ(1, move_tool::TerminateClientProcess(temp.path + "/bin/"));
  EXPECT_EQ(-1, ours.Wait());
  EXPECT_FALSE(upper.Ended());
  EXPECT_FALSE(longer.Ended());
  EXPECT_FALSE(other.Ended());
}

}  // namespace
