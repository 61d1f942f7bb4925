// Starting programs by path and argument vector, and ending only our own
// processes: real child processes in private folders.
#include "platform/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/fs/whole_file.h"
#include "tests/kit/eventually.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a private folder and remembers the children it started, so that a test that
// stops early leaves neither processes nor files behind.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = fs::temp_directory_path().string() + "/proc-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards.
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    dir_ = pattern;
  }
  void TearDown() override {
    // The kill comes before the blocking wait, because the sleeping children would otherwise hold
    // up the teardown for up to a minute.
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  // A copy of the system's sleep program as `folder`/`name`.
  std::string SleepProgram(const std::string& folder, const std::string& name) {
    fs::create_directories(dir_ + "/" + folder);
    const std::string path = dir_ + "/" + folder + "/" + name;
    // It has to be a real copy: a symbolic link would show up in /proc as the system's own sleep
    // program, outside the test folder.
    fs::copy_file("/bin/sleep", path);
    ::chmod(path.c_str(), 0700);
    return path;
  }

  pid_t Start(const std::string& path,
              std::vector<std::string> argv,
              platform::spawn_options options = {}) {
    // Overrides whatever the test passed. A detached child could be collected by the layer's own
    // reaper, and the waitpid in WaitExit would then fail.
    options.detached = false;
    std::string error;
    const pid_t pid = platform::spawn_process(path, argv, options, &error);
    EXPECT_GT(pid, 0) << error;
    if (pid > 0)
      children_.push_back(pid);
    return pid;
  }

  int WaitExit(pid_t pid) {
    int status = 0;
    EXPECT_EQ(pid, ::waitpid(pid, &status, 0));
    // Once waited for, the id may be reused by the system, so it must leave the list before
    // TearDown sends its kills.
    children_.erase(std::find(children_.begin(), children_.end(), pid));
    return status;
  }

  std::string dir_;
  std::vector<pid_t> children_;
};

TEST_F(ProcessTest, StartsByArgumentVectorWithItsEnvironmentAndDescriptors) {
  const std::string out = dir_ + "/out";
  const int kept = ::open(out.c_str(), O_WRONLY | O_CREAT, 0600);
  // Because this descriptor would survive exec, its absence from the child's listing shows that
  // spawn_process closed it.
  const int not_kept = ::open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_GE(kept, 0);
  ::setenv("PROCESS_TEST_DROPPED", "x", 1);
  ::setenv("PROCESS_TEST_KEPT", "y", 1);
  platform::spawn_options options;
  options.unset_env = {"PROCESS_TEST_DROPPED"};
  options.keep_fds = {kept};
  options.working_dir = dir_;
  // One argument with a space and a quote stays one argument: no shell
  // reads the vector.
  const pid_t pid =
      Start("/bin/sh",
            {"/bin/sh", "-c",
             "{ printf '%s|' \"$0\" \"${PROCESS_TEST_DROPPED-unset}\" "
             "\"$PROCESS_TEST_KEPT\" \"$(pwd)\"; ls /proc/self/fd | "
             "tr '\\n' ' '; } >&3",
             "a b'c"},
            options);
  // The output file is complete only after the shell has exited, so the wait must precede the
  // read.
  EXPECT_EQ(0, WaitExit(pid));
  ::close(kept);
  ::close(not_kept);
  ::unsetenv("PROCESS_TEST_DROPPED");
  ::unsetenv("PROCESS_TEST_KEPT");
  std::string text;
  ASSERT_TRUE(platform::read_whole_file(out, &text));
  // Standard descriptors, the kept one as 3, and the listing's own.
  EXPECT_EQ("a b'c|unset|y|" + dir_ + "|0 1 2 3 4 ", text);
}

TEST_F(ProcessTest, RefusesARelativeProgram) {
  std::string error;
  EXPECT_EQ(-1, platform::spawn_process("sleep", {"sleep", "1"}, {}, &error));
  EXPECT_NE(std::string::npos, error.find("absolute"));
}

TEST_F(ProcessTest, EndsOurCopyInItsFolderAndSparesTheSameNameElsewhere) {
  const std::string ours = SleepProgram("bin", "renewer");
  const std::string other = SleepProgram("elsewhere", "renewer");
  const pid_t ours_pid = Start(ours, {ours, "60"});
  const pid_t other_pid = Start(other, {other, "60"});
  std::vector<platform::own_process> found;
  // Exactly one match also proves that the copy of the same name in the other folder is left out;
  // the upper-case name exercises the case folding.
  ASSERT_TRUE(test_kit::eventually([&] {
    found = platform::list_own_processes(dir_ + "/bin", "RENEWER");
    return found.size() == 1;
  }));
  EXPECT_EQ(ours_pid, found[0].pid);
  // The temporary folder may itself be reached through a link, whereas the reported path is
  // resolved, so the expectation is made canonical.
  EXPECT_EQ(fs::canonical(ours).string(), found[0].executable);
  // The file name decides, not the content: the program is a copy of sleep but is not called that.
  EXPECT_TRUE(platform::list_own_processes(dir_ + "/bin", "sleep").empty());

  EXPECT_TRUE(platform::end_process(found[0]));
  const int status = WaitExit(ours_pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // Gone now: ending it again finds nothing.
  EXPECT_FALSE(platform::end_process(found[0]));
  // Signal 0 delivers nothing and only tests that the process can be signalled, so the other copy
  // is still there.
  EXPECT_EQ(0, ::kill(other_pid, 0));
}

TEST_F(ProcessTest, NeverEndsAProcessThatRunsAnotherProgramUnderTheId) {
  const std::string path = SleepProgram("bin", "backupagent");
  const pid_t pid = Start(path, {path, "60"});
  // Pairs a live id with a path it does not run, which is what a caller would hold after the id
  // had been reused.
  platform::own_process stale{pid, dir_ + "/bin/someone-else"};
  EXPECT_FALSE(platform::end_process(stale));
  EXPECT_EQ(0, ::kill(pid, 0));
}

}  // namespace
