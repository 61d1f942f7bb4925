// host_program: a program (plexa_host, as scripts/run starts it) run as a
// child with its standard output and error read back, signalled (SIGTERM,
// SIGKILL) and waited for with bounds.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace e2e {

// The bound of every wait on the program.
inline constexpr int kProgramWaitMs = 120000;

class host_program {
 public:
  explicit host_program(const std::vector<std::string>& args) {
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
  ~host_program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0)
      ::close(fd_);
  }
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Reads until `text` has appeared in the output or the bound; true when
  // it did.
  bool wait_for_text(const std::string& text) {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kProgramWaitMs);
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
    while (read_some(kProgramWaitMs)) {
    }
    int status = 0;
    for (int i = 0; i < kProgramWaitMs / 10; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      poll(nullptr, 0, 10);
    }
    return -1;
  }
  void signal(int sig) { kill(pid_, sig); }
  // Reads whatever output is there without waiting, so that the program
  // never blocks on a full pipe while the test looks elsewhere.
  void drain() {
    while (read_some(0)) {
    }
  }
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

}  // namespace e2e
