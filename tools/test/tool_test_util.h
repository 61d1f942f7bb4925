// Test ground of the helper programs' tests: a private temporary folder and
// a program run as a child process with extra environment, waited for with a
// bound (never a sleep).
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/kit/eventually.h"

namespace tool_test {

namespace fs = std::filesystem;

// A fresh folder under $HOME (the test program's private home), removed
// with everything in it when it goes.
class TempFolder {
 public:
  TempFolder() {
    const char* base = std::getenv("HOME");
    std::string pattern = std::string(base ? base : "/tmp") + "/t-XXXXXX";
    path = ::mkdtemp(pattern.data()) ? pattern : std::string();
    EXPECT_FALSE(path.empty());
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path.empty())
      fs::remove_all(path, ec);
  }
  std::string path;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A child process: `program` with `args`, in `cwd`, with `env` added to (or
// replacing in) the test's environment; standard output and error go to
// `output` when given.
class Child {
 public:
  Child(const std::string& program,
        const std::vector<std::string>& args,
        const std::string& cwd,
        const std::map<std::string, std::string>& env,
        const std::string& output = std::string()) {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
        ::_exit(120);
      for (const auto& [name, value] : env)
        ::setenv(name.c_str(), value.c_str(), 1);
      if (!output.empty()) {
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
          ::dup2(fd, 1);
          ::dup2(fd, 2);
          ::close(fd);
        }
      }
      std::vector<char*> argv;
      std::string name = program;
      argv.push_back(name.data());
      std::vector<std::string> copy = args;
      for (std::string& a : copy)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    EXPECT_GT(pid_, 0);
  }
  ~Child() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // The exit code, -1 when it did not end normally within the bound.
  int Wait(uint32_t limit_ms = test_kit::kWaitMs) {
    int status = 0;
    ended_ = test_kit::eventually(
        [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit_ms);
    return ended_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // True when the process has ended (collecting it).
  bool Ended() {
    int status = 0;
    if (!ended_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return ended_;
  }
  int exit_code() const { return exit_code_; }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int exit_code_ = -1;
};

inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace tool_test
