// The program behind scripts/run, as a user starts it: signed in and
// syncing with every module of the install layout loaded until SIGTERM,
// then a clean exit; a module missing from its folder said in one line; a
// refused password or a password file others can read stop it with its own
// exit status, and the password never reaches its output; past the folder
// watcher's limits its local changes still reach the cloud, and the cause
// is told once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs/test_folder_test_util.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/e2e/cloud_control.h"
#include "tests/e2e/host_folder.h"
#include "tests/e2e/host_program.h"
#include "tests/kit/eventually.h"
#include "tests/kit/random_bytes.h"

namespace e2e {

namespace {

namespace fs = std::filesystem;

constexpr int kProgramWaitMs = 120000;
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
        << cloud_.https_port() << R"(,"stat":)" << cloud_.stat_port()
        << R"(,"ca_file":")" << cloud_.ca_file() << R"("})";
  }
  // The program of the install folder `bin` (the build's, by default).
  std::vector<std::string> args(
      const fs::path& secret,
      const fs::path& bin = std::getenv("ZEMBRA_BIN_DIR")) {
    return {(bin / "plexa_host").string(),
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
  // The cloud statistics service fetches its ping list at once (the
  // layout's settings name the cloud's servers; the default waits 5
  // minutes).
  std::vector<std::string> a = args(secret_file(kPassword, 0600));
  a.insert(a.end(), {"--setting", "cloudtally/deploy_stat_first=1"});
  program p(a);
  ASSERT_TRUE(p.running());
  // One readable line per change, not the engine's event calls.
  ASSERT_TRUE(p.wait_for_text("signed in as ann (")) << p.output();
  ASSERT_TRUE(p.wait_for_text("syncing " + (dir_ / "Zembra").string()))
      << p.output();
  ASSERT_TRUE(p.wait_for_text("\nup to date\n")) << p.output();
  EXPECT_TRUE(fs::is_directory(dir_ / "Zembra")) << "made when missing";
  // The client's update check at the start, against the cloud's (empty)
  // version list.
  ASSERT_TRUE(p.wait_for_text("update check: no newer version\n"))
      << p.output();
  // Every module of the layout is loaded: the host, the framework, the
  // engine and every plugin it asks for, the update service (all but the
  // client's library and the file manager's extension).
  std::vector<std::string> not_loaded;
  EXPECT_TRUE(test_kit::eventually([&] {
    p.drain();
    not_loaded = modules_not_loaded(p.pid(), dir_ / "home",
                                    {"tavsync.so", "zembra-nautilus.so"});
    return not_loaded.empty();
  })) << testing::PrintToString(not_loaded);
  EXPECT_EQ(p.output().find("cannot load"), std::string::npos) << p.output();
  // Each service made its first exchange with the cloud its settings name:
  // the update service's version list, the cloud statistics service's ping
  // list, the statistics service's track post (the sign-in's records,
  // flushed when the program stops).
  EXPECT_GE(cloud_.logged_count("GET", "/zembra-windows/updates.json"), 1u);
  EXPECT_TRUE(cloud_.wait_for_log("/ping.json"));
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.output();
  EXPECT_NE(p.output().find("stopping"), std::string::npos) << p.output();
  EXPECT_GE(cloud_.logged_count("POST", "/track"), 1u);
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

// A module missing from the install folder: the host says so once, in one
// line with its path and the loader's reason, and the sync goes on without
// its service.
TEST_F(PlexaHostProgramTest, AModuleMissingFromTheFolderIsSaidOnce) {
  const fs::path install = dir_ / "install";
  ASSERT_NO_FATAL_FAILURE(lay_out_host_folder(install, &cloud_, {"stat.so"}));
  program p(args(secret_file(kPassword, 0600), install));
  ASSERT_TRUE(p.running());
  // A line of the program's own (the host's log has it too, on standard
  // error).
  const std::string line = "\ncannot load the module stat.dll (" +
                           (dir_ / "home" / "stat.so").string() + "): ";
  ASSERT_TRUE(p.wait_for_text(line)) << p.output();
  ASSERT_TRUE(p.wait_for_text("\nup to date\n")) << p.output();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.output();
  const std::string& out = p.output();
  const size_t at = out.find(line);
  EXPECT_EQ(out.find(line, at + 1), std::string::npos) << "once:\n" << out;
  EXPECT_NE(out.find("cannot open shared object file", at), std::string::npos)
      << out;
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
  // Small files come in batches of fifty, each one GET of the storage
  // service. Every batch after the first is held half a minute, so that the
  // kill falls between them however late this test gets to look.
  const int hold =
      cloud_.add_rule(R"({"match":{"method":"GET","path":"/rest/1.0/file"},)"
                      R"("action":"delay","ms":30000,"times":0,"after":1})");
  ASSERT_NE(hold, 0) << cloud_.last_error();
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
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(kProgramWaitMs);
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
  // The downloads were held indeed (so the kill fell among them by design).
  const auto rules = nlohmann::json::parse(
      cloud_.control("GET", "/ctl/rules", {}).body, nullptr, false);
  ASSERT_FALSE(rules.is_discarded());
  int applied = 0;
  for (const auto& r : rules["rules"])
    if (r.value("id", 0) == hold)
      applied = r.value("applied", 0);
  EXPECT_GT(applied, 0) << rules.dump();

  ASSERT_TRUE(cloud_.clear_rules()) << cloud_.last_error();
  program p(args(secret));
  ASSERT_TRUE(p.running());
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(kProgramWaitMs);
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
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(kProgramWaitMs);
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
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(kProgramWaitMs);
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

// Past the folder watcher's limits (set through the engine's settings as a
// budget of two watches and a queue of one notice, standing for the
// system's limits reached), local changes still reach the cloud while the
// program runs: the folders without a watch are compared every rescan
// period, and notices lost to an overflow by comparing the whole folder.
// Each cause is told once, naming the system's limit to raise.
TEST_F(PlexaHostProgramTest, PastTheWatchLimitsLocalChangesStillReachTheCloud) {
  const fs::path folder = dir_ / "Zembra";
  for (const char* d : {"a", "b", "c"}) {
    fs::create_directories(folder / d);
    std::ofstream(folder / d / "first.txt") << d;
  }
  std::ofstream(folder / "top.txt") << "top";
  std::vector<std::string> a = args(secret_file(kPassword, 0600));
  for (const char* setting :
       {"watch_limit=2", "watch_queue_limit=1", "watch_rescan_ms=2000"}) {
    a.push_back("--setting");
    a.push_back(setting);
  }
  // The modules' log lines go to the log, as scripts/run has them.
  const fs::path log = dir_ / "engine.log";
  a.push_back("--log");
  a.push_back(log.string());
  program p(a);
  ASSERT_TRUE(p.running());
  ASSERT_TRUE(p.wait_for_text("\nup to date\n")) << p.output();

  std::map<std::string, std::string> made;
  for (const char* d : {"a", "b", "c"}) {
    for (int i = 0; i < 3; ++i) {
      const std::string path =
          std::string("/") + d + "/new" + std::to_string(i) + ".txt";
      made[path] = test_kit::random_bytes(100 + i, 300 + i);
      std::ofstream(folder / path.substr(1), std::ios::binary) << made[path];
    }
  }
  fs::rename(folder / "top.txt", folder / "renamed.txt");
  made["/renamed.txt"] = "top";
  auto cloud_holds = [&] {
    const tree_map tree = ctl_.tree();
    if (tree.count("/top.txt"))
      return false;
    for (const auto& [path, bytes] : made)
      if (!tree.count(path) || ctl_.content(path) != bytes)
        return false;
    return true;
  };
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(kProgramWaitMs);
  while (!cloud_holds() && std::chrono::steady_clock::now() < end) {
    p.drain();
    poll(nullptr, 0, 20);
  }
  ASSERT_TRUE(cloud_holds()) << p.output();
  // The last state line says up to date again.
  auto last_state = [&] {
    std::istringstream lines(p.output());
    std::string line, state;
    while (std::getline(lines, line))
      if (line == "up to date" || line.rfind("uploading", 0) == 0 ||
          line.rfind("hashing", 0) == 0 || line == "syncing" ||
          line.find("changes waiting") != std::string::npos)
        state = line;
    return state;
  };
  while (last_state() != "up to date" &&
         std::chrono::steady_clock::now() < end) {
    p.drain();
    poll(nullptr, 0, 20);
  }
  EXPECT_EQ(last_state(), "up to date") << p.output();
  auto told = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = p.output().find(text); at != std::string::npos;
         at = p.output().find(text, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(told("raise fs.inotify.max_user_watches"), 1u) << p.output();
  EXPECT_EQ(told("raise fs.inotify.max_queued_events"), 1u) << p.output();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.output();
  // No developer's line ("[date time LEVEL file:line] ...") on the
  // terminal: the watcher's went to the log.
  std::istringstream lines(p.output());
  for (std::string line; std::getline(lines, line);)
    EXPECT_NE(line.rfind("[", 0), 0u) << line;
  std::ifstream in(log);
  const std::string logged((std::istreambuf_iterator<char>(in)),
                           std::istreambuf_iterator<char>());
  EXPECT_NE(logged.find("folder watch"), std::string::npos) << logged;
  EXPECT_NE(p.output().find("plexa_host: stopping"), std::string::npos)
      << "the program's own lines keep the terminal";
}

}  // namespace

}  // namespace e2e
