// The program behind scripts/run, as a user starts it: signed in and
// syncing until SIGTERM, then a clean exit; a refused password or a
// password file others can read stop it with its own exit status, and the
// password never reaches its output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/fs/test_folder_test_util.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/e2e/cloud_control.h"
#include "tests/e2e/host_program.h"
#include "tests/kit/random_bytes.h"

namespace e2e {

namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 120000;
constexpr char kPassword[] = "pw-program-1";

using program = host_program;

class PlexaHostProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
    ASSERT_NE(ctl_.seed_account("ann", kPassword), 0);
    dir_ = fresh_test_folder();
    std::ofstream(dir_ / "ports.json")
        << R"({"http":)" << cloud_.http_port() << R"(,"https":)"
        << cloud_.https_port() << R"(,"ca_file":")" << cloud_.ca_file()
        << R"("})";
  }
  std::vector<std::string> args(const fs::path& secret) {
    return {(fs::path(std::getenv("ZEMBRA_BIN_DIR")) / "plexa_host").string(),
            "--cloud-ports",
            (dir_ / "ports.json").string(),
            "--home",
            (dir_ / "home").string(),
            "--user",
            "ann",
            "--password-file",
            secret.string(),
            "--folder",
            (dir_ / "Zembra").string()};
  }
  fs::path secret_file(const std::string& password, mode_t mode) {
    const fs::path p = dir_ / ("secret-" + std::to_string(mode));
    std::ofstream(p) << password << "\n";
    chmod(p.c_str(), mode);
    return p;
  }

  cloud_testing::test_cloud cloud_;
  cloud_control ctl_{&cloud_};
  fs::path dir_;
};

TEST_F(PlexaHostProgramTest, SyncsUntilSignalledAndStopsCleanly) {
  program p(args(secret_file(kPassword, 0600)));
  ASSERT_TRUE(p.running());
  // One readable line per change, not the engine's event calls.
  ASSERT_TRUE(p.wait_for_text("signed in as ann (")) << p.output();
  ASSERT_TRUE(p.wait_for_text("syncing " + (dir_ / "Zembra").string()))
      << p.output();
  ASSERT_TRUE(p.wait_for_text("\nup to date\n")) << p.output();
  EXPECT_TRUE(fs::is_directory(dir_ / "Zembra")) << "made when missing";
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.output();
  EXPECT_NE(p.output().find("stopping"), std::string::npos) << p.output();
  EXPECT_EQ(p.output().find(kPassword), std::string::npos);
  for (const char* event : {"OnLoginStatusChanged(", "OnSyncStatusChanged("})
    EXPECT_EQ(p.output().find(event), std::string::npos) << p.output();
  EXPECT_EQ(p.output().find("signed out or offline"), std::string::npos)
      << "not while signing in:\n"
      << p.output();

  // What the host and the engine keep is the owner's alone: the settings
  // file that names the services, the SQLite and the leveldb stores.
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "home" / "i18n_config.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const fs::path config = dir_ / "home" / "config";
  size_t stores = 0;
  for (const auto& e : fs::recursive_directory_iterator(config)) {
    if (!e.is_regular_file())
      continue;
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u) << e.path();
    ++stores;
  }
  EXPECT_GE(stores, 10u) << "the stores and the journal's files";
}

TEST_F(PlexaHostProgramTest, EventsSwitchPrintsTheEnginesEvents) {
  std::vector<std::string> a = args(secret_file(kPassword, 0600));
  a.push_back("--events");
  program p(a);
  ASSERT_TRUE(p.running());
  ASSERT_TRUE(p.wait_for_text("OnLoginStatusChanged(0, ")) << p.output();
  ASSERT_TRUE(p.wait_for_text("syncing ")) << p.output();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.output();
  EXPECT_EQ(p.output().find("signed in as"), std::string::npos);
}

TEST_F(PlexaHostProgramTest, RefusalsEndTheProgramWithTheirStatus) {
  struct {
    const char* password;
    mode_t mode;
    int exit_status;
    const char* says;
  } cases[] = {
      {"not-the-password", 0600, 1, "sign-in refused"},
      {kPassword, 0644, 2, "readable by its owner only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    program p(args(secret_file(c.password, c.mode)));
    ASSERT_TRUE(p.running());
    EXPECT_EQ(p.wait_exit(), c.exit_status) << p.output();
    EXPECT_NE(p.output().find(c.says), std::string::npos) << p.output();
    EXPECT_EQ(p.output().find(c.password), std::string::npos);
  }
}

// The program killed (SIGKILL) while batches of small files arrive, then
// started again: every file it wrote before the kill, with no record of it
// yet, is taken as the cloud's version, never renamed aside as a conflict
// copy and uploaded again.
TEST_F(PlexaHostProgramTest, AKillDuringBatchDownloadsLeavesNoConflictCopies) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 200; ++i) {
    const std::string path =
        "/d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".bin";
    files[path] = std::string(200 + i, static_cast<char>('a' + i % 26)) +
                  std::to_string(i);
    ASSERT_TRUE(ctl_.put_file(path, files[path])) << path;
  }
  // Every batch after the first is held a while, so that the kill falls
  // between them.
  ASSERT_NE(
      cloud_.add_rule(R"({"match":{"method":"POST","path":"/rest/2.2/file"},)"
                      R"("action":"delay","ms":700,"times":0,"after":1})"),
      0)
      << cloud_.last_error();
  const fs::path folder = dir_ / "Zembra";
  auto local_files = [&] {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().filename() == ".zembra.cache") {
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file(ec))
        continue;
      std::ifstream in(it->path(), std::ios::binary);
      out["/" + fs::relative(it->path(), folder).generic_string()] =
          std::string((std::istreambuf_iterator<char>(in)), {});
    }
    return out;
  };
  const fs::path secret = secret_file(kPassword, 0600);
  size_t at_kill = 0;
  {
    program p(args(secret));
    ASSERT_TRUE(p.running());
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (local_files().size() < 10 &&
           std::chrono::steady_clock::now() < end) {
      p.drain();
      poll(nullptr, 0, 2);
    }
    p.signal(SIGKILL);
    at_kill = local_files().size();
  }
  ASSERT_GE(at_kill, 10u);
  ASSERT_LT(at_kill, files.size()) << "the kill came after the last batch";

  ASSERT_TRUE(cloud_.clear_rules()) << cloud_.last_error();
  program p(args(secret));
  ASSERT_TRUE(p.running());
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (local_files().size() < files.size() &&
         std::chrono::steady_clock::now() < end) {
    p.drain();
    poll(nullptr, 0, 20);
  }
  ASSERT_TRUE(p.wait_for_text("\nup to date\n")) << p.output();
  EXPECT_EQ(local_files(), files) << "the cloud's files, and no copies";
  size_t cloud_files = 0;
  for (const auto& [path, item] : ctl_.tree())
    cloud_files += !item.is_dir;
  EXPECT_EQ(cloud_files, files.size()) << "nothing uploaded back";
}

// The program killed (SIGKILL) while a large file arrives through the
// download manager: nothing partial is at the target, the next start
// finishes the file, and the download's side files never reach the cloud,
// while a user's own ".cfg" file does.
TEST_F(PlexaHostProgramTest, AKillDuringALargeDownloadLeavesNothingPartial) {
  const std::string large = test_kit::random_bytes(16 * 1024 * 1024, 71);
  ASSERT_TRUE(ctl_.put_file("/big/large.bin", large));
  // Slow enough that the kill falls inside the download.
  ASSERT_NE(cloud_.add_rule(R"({"match":{"path":"/rest/1.0/file"},)"
                            R"("action":"throttle","bytes_per_s":1000000,)"
                            R"("times":0})"),
            0)
      << cloud_.last_error();
  const fs::path folder = dir_ / "Zembra";
  fs::create_directories(folder);
  std::ofstream(folder / "notes.cfg") << "a user's settings\n";
  const fs::path target = folder / "big" / "large.bin";
  // The download's partial file in the block cache, named by content id.
  const fs::path partial = folder / ".zembra.cache" / "l" /
                           (ctl_.tree()["/big/large.bin"].gcid + ".qd");
  const fs::path secret = secret_file(kPassword, 0600);
  {
    program p(args(secret));
    ASSERT_TRUE(p.running());
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!fs::exists(partial) && std::chrono::steady_clock::now() < end) {
      p.drain();
      poll(nullptr, 0, 5);
    }
    ASSERT_TRUE(fs::exists(partial)) << p.output();
    p.signal(SIGKILL);
  }
  EXPECT_FALSE(fs::exists(target)) << "nothing partial at the target";

  ASSERT_TRUE(cloud_.clear_rules()) << cloud_.last_error();
  program p(args(secret));
  ASSERT_TRUE(p.running());
  auto read = [](const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (read(target) != large && std::chrono::steady_clock::now() < end) {
    p.drain();
    poll(nullptr, 0, 20);
  }
  ASSERT_TRUE(read(target) == large) << p.output();
  ASSERT_TRUE(p.wait_for_text("\nup to date\n")) << p.output();
  std::set<std::string> cloud_files;
  for (const auto& [path, item] : ctl_.tree()) {
    if (!item.is_dir)
      cloud_files.insert(path);
  }
  EXPECT_EQ(cloud_files,
            (std::set<std::string>{"/big/large.bin", "/notes.cfg"}));
  std::set<std::string> local;
  for (const auto& e : fs::directory_iterator(folder / "big"))
    local.insert(e.path().filename().string());
  EXPECT_EQ(local, std::set<std::string>{"large.bin"}) << "no side file stays";
}

}  // namespace

}  // namespace e2e
