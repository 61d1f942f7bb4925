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
#include <string>
#include <vector>

#include "platform/fs/test_folder_test_util.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/e2e/cloud_control.h"

extern char** environ;

namespace e2e {

namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 120000;
constexpr char kPassword[] = "pw-program-1";

// The program as a child with its standard output and error read back.
class program {
 public:
  explicit program(const std::vector<std::string>& args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
      return;
    posix_spawn_file_actions_t acts;
    posix_spawn_file_actions_init(&acts);
    posix_spawn_file_actions_adddup2(&acts, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&acts, out[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &acts, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&acts);
    ::close(out[1]);
    fd_ = out[0];
  }
  ~program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0)
      ::close(fd_);
  }
  bool running() const { return pid_ > 0; }

  // Reads until `text` has appeared in the output or the bound; true when
  // it did.
  bool wait_for_text(const std::string& text) {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (output_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_some(static_cast<int>(left.count())))
        return false;
    }
    return true;
  }
  // Waits for the exit (bounded), reading what is left; the exit status,
  // or -1 when it did not end by itself.
  int wait_exit() {
    while (read_some(kWaitMs)) {
    }
    int status = 0;
    for (int i = 0; i < kWaitMs / 10; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      poll(nullptr, 0, 10);
    }
    return -1;
  }
  void signal(int sig) { kill(pid_, sig); }
  const std::string& output() const { return output_; }

 private:
  // False at the end of the output or when nothing came within `ms`.
  bool read_some(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0)
      return false;
    char buf[4096];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0)
      return false;
    output_.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string output_;
};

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

}  // namespace

}  // namespace e2e
