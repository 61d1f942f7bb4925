/*
 * Launches the server as a child process, learns its ports from a line of JSON on its standard
 * output and drives it over HTTP. Both start calls go through launch(), which sets pid_ and the
 * ports; stop() and kill() end the child through wait_for_exit() and clear pid_ and the control
 * port. The helpers for rules, content and the log are requests sent by control(), so they need a
 * launched server; without one they see status 0.
 */
#include "tests/cloud_server/testing/test_cloud.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/cloud_server/json_text.h"

namespace cloud_testing {
namespace {

using json = nlohmann::json;
using steady = std::chrono::steady_clock;

constexpr int kStartTimeoutMs = 30000;
constexpr int kStopTimeoutMs = 30000;

// Rounded up, so that a wait of this many milliseconds reaches the deadline.
int cloud_ms_left(steady::time_point deadline) {
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now())
          .count();
  // A negative time-out would make poll() wait without end, so a deadline already past gives 0.
  // With 0.3 ms left the result is 1.
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

test_cloud::test_cloud(std::string program) : program_(std::move(program)) {
  if (program_.empty()) {
    const char* bin = std::getenv("ZEMBRA_BIN_DIR");
    program_ = bin && *bin ? std::string(bin) + "/cloud_server"
                           : std::string(CLOUD_SERVER_BUILT_PROGRAM);
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/test_cloud.XXXXXX";
  // mkdtemp() fills in the X's in place. When it fails, data_dir_ stays empty and launch() refuses
  // to run.
  if (mkdtemp(pattern.data()))
    data_dir_ = pattern;
}

test_cloud::~test_cloud() {
  // The server goes first, so that it is not still writing into the folder while that is removed.
  stop();
  if (!data_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(data_dir_, ec);
  }
}

bool test_cloud::start() {
  return launch(0, 0, 0, 0);
}

bool test_cloud::start_on_same_ports() {
  // Set by a launch that got the port report, and left alone by stop() and kill(), which clear the
  // control port itself.
  if (last_ports_[2] == 0) {
    error_ = "no ports to start on again";
    return false;
  }
  // The ports came from the kernel's ephemeral range, so while the server
  // was down another process's connection may have been given one of them
  // (seen with many tests at once); such a holder is usually short-lived, so
  // the start is tried again for a while before it counts as failed.
  const auto deadline =
      steady::now() + std::chrono::milliseconds(kStartTimeoutMs);
  for (;;) {
    if (launch(last_ports_[0], last_ports_[1], last_ports_[2], last_ports_[3]))
      return true;
    // Looked at only between attempts: at least one is made, and one under way is not cut short.
    if (cloud_ms_left(deadline) == 0)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

bool test_cloud::launch(uint16_t http,
                        uint16_t https,
                        uint16_t control_port,
                        uint16_t stat_port) {
  error_.clear();
  if (pid_ > 0) {
    error_ = "already running";
    return false;
  }
  if (data_dir_.empty()) {
    error_ = "no data folder";
    return false;
  }
  int out[2];
  // Close-on-exec keeps both pipe ends out of the server; the copy dup2() makes on standard output
  // lacks the flag and stays open.
  if (pipe2(out, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return false;
  }
  // Built before the fork, because the child may not allocate memory; argv points into these
  // strings.
  std::string data_arg = data_dir_;
  std::string http_arg = std::to_string(http);
  std::string https_arg = std::to_string(https);
  std::string control_arg = std::to_string(control_port);
  std::string stat_arg = std::to_string(stat_port);
  char* argv[] = {program_.data(),    const_cast<char*>("--data"),
                  data_arg.data(),    const_cast<char*>("--http-port"),
                  http_arg.data(),    const_cast<char*>("--https-port"),
                  https_arg.data(),   const_cast<char*>("--control-port"),
                  control_arg.data(), const_cast<char*>("--stat-port"),
                  stat_arg.data(),    nullptr};
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec. The server ends
    // with the test even when the test dies without stopping it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent ended before prctl() took effect, no signal would ever come; the changed
    // parent id shows that case.
    if (getppid() != parent)
      _exit(127);
    dup2(out[1], STDOUT_FILENO);
    execv(argv[0], argv);
    _exit(127);
  }
  ::close(out[1]);
  if (pid < 0) {
    ::close(out[0]);
    error_ = "fork failed";
    return false;
  }
  pid_ = pid;

  // The server prints its ports once every listener is open.
  std::string line;
  auto deadline = steady::now() + std::chrono::milliseconds(kStartTimeoutMs);
  while (line.find('\n') == std::string::npos) {
    pollfd p{out[0], POLLIN, 0};
    int rc = ::poll(&p, 1, cloud_ms_left(deadline));
    if (rc < 0 && errno == EINTR)
      continue;
    if (rc <= 0)
      break;
    char buf[1024];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    // 0 means that the child's end of the pipe is closed, as after a failed exec. It is seen at
    // once only because the parent closed its own write end above.
    if (n <= 0)
      break;
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  // Without a newline, find() gives npos and substr() keeps all that came, so a report cut short
  // meets the same check.
  json ports = read_json_text(line.substr(0, line.find('\n')));
  if (ports.is_discarded() || !ports.is_object() ||
      !ports.contains("control")) {
    // Before error_ is set, since stop() may write its own message there.
    stop();
    error_ = "cloud_server (" + program_ + ") did not report its ports";
    return false;
  }
  http_port_ = ports.value("http", uint16_t{0});
  https_port_ = ports.value("https", uint16_t{0});
  control_port_ = ports.value("control", uint16_t{0});
  stat_port_ = ports.value("stat", uint16_t{0});
  ca_file_ = ports.value("ca_file", std::string());
  last_ports_[0] = http_port_;
  last_ports_[1] = https_port_;
  last_ports_[2] = control_port_;
  last_ports_[3] = stat_port_;

  // And answers on the control listener.
  for (;;) {
    // Uses what is left of the same deadline: if the ports took 12 s to arrive, 18 s remain. A
    // refused connection leaves the status at 0 and is tried again.
    http_reply r = control("GET", "/ctl/state");
    if (r.status == 200)
      return true;
    if (cloud_ms_left(deadline) == 0)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop();
  error_ = "cloud_server does not answer on its control port";
  return false;
}

// True means that the child was reaped and `status` is filled in. After false the caller still has
// to reap it.
bool test_cloud::wait_for_exit(int timeout_ms, int& status) {
  // A pidfd turns the child's end into an event poll() can wait for.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, timeout_ms);
    } while (rc < 0 && errno == EINTR);
    ::close(pidfd);
    if (rc <= 0)
      return false;
    // poll() only tells that the child ended; waitpid() collects its status and frees the process
    // entry.
    return waitpid(pid_, &status, 0) == pid_;
  }
  // Without a pidfd, as on kernels that lack the call, the child is asked after every 5 ms.
  auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_)
      return true;
    if (r < 0 || cloud_ms_left(deadline) == 0)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool test_cloud::stop() {
  if (pid_ <= 0)
    return false;
  int status = 0;
  ::kill(pid_, SIGTERM);
  bool ended = wait_for_exit(kStopTimeoutMs, status);
  if (!ended) {
    ::kill(pid_, SIGKILL);
    // Needs no time limit, as SIGKILL cannot be caught or ignored.
    waitpid(pid_, &status, 0);
    error_ = "cloud_server did not stop in time";
  }
  // Lets start() run again and turns a second stop(), such as the destructor's, into a no-op that
  // returns false.
  pid_ = -1;
  http_port_ = https_port_ = control_port_ = 0;
  if (ended && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    // This is the raw wait status: exit code 3 reads as 768, an end by SIGTERM as 15.
    error_ = "cloud_server ended with status " + std::to_string(status);
    return false;
  }
  return ended;
}

bool test_cloud::kill() {
  if (pid_ <= 0)
    return false;
  int status = 0;
  ::kill(pid_, SIGKILL);
  const bool ended = wait_for_exit(kStopTimeoutMs, status);
  if (!ended)
    waitpid(pid_, &status, 0);
  pid_ = -1;
  http_port_ = https_port_ = control_port_ = 0;
  // A server that had already exited by itself keeps that exit status until it is waited for, so
  // the result is then false.
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

http_reply test_cloud::control(const std::string& method,
                               const std::string& target,
                               const std::string& body,
                               int timeout_ms) {
  http_reply r;
  if (control_port_ != 0)
    http_exchange(control_port_, method, target, r, body, {}, timeout_ms);
  return r;
}

bool test_cloud::reset() {
  return control("POST", "/ctl/reset").status == 200;
}

int test_cloud::add_rule(const std::string& rule_json) {
  http_reply r = control("POST", "/ctl/rules", rule_json);
  json j = read_json_text(r.body);
  // contains() is false for anything but an object, so j["id"] below is reached only when the key
  // exists.
  if (r.status != 200 || j.is_discarded() || !j.contains("id")) {
    error_ = "rule refused (" + std::to_string(r.status) + "): " + r.body;
    return 0;
  }
  return j["id"].get<int>();
}

bool test_cloud::clear_rules() {
  return control("DELETE", "/ctl/rules").status == 200;
}

bool test_cloud::put_content(const std::string& relative,
                             const std::string& bytes) {
  std::string escaped;
  // Percent-encodes the name for the query: "dl/a b.bin" becomes "dl/a%20b.bin", the space (0x20)
  // giving digits 2 and 0. The unsigned type matters for bytes from 0x80 up: a negative value
  // would be invalid for isalnum() and as an index.
  for (unsigned char c : relative) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-') {
      escaped.push_back(static_cast<char>(c));
    } else {
      static const char digits[] = "0123456789ABCDEF";
      escaped += '%';
      escaped += digits[c >> 4];
      escaped += digits[c & 15];
    }
  }
  return control("POST", "/ctl/content?file=" + escaped, bytes).status == 200;
}

bool test_cloud::wait_for_log(const std::string& target, int timeout_ms) {
  auto deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    json j = read_json_text(control("GET", "/ctl/log").body);
    if (!j.is_discarded() && j.contains("entries")) {
      for (const auto& e : j["entries"]) {
        // The whole target must match, query included. Entries logged before the call count too,
        // and the log is read at least once even with a time-out of 0.
        if (e.value("target", std::string()) == target)
          return true;
      }
    }
    if (cloud_ms_left(deadline) == 0)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

size_t test_cloud::logged_count(const std::string& method,
                                const std::string& prefix) {
  const json j = read_json_text(control("GET", "/ctl/log?since=0").body);
  size_t n = 0;
  // An unreadable log also counts as 0, so a result of 0 alone does not prove that no request
  // came.
  if (j.is_discarded() || !j.contains("entries"))
    return n;
  for (const auto& e : j["entries"]) {
    if (e.value("method", std::string()) == method &&
        e.value("target", std::string()).rfind(prefix, 0) == 0)
      ++n;
  }
  return n;
}

}  // namespace cloud_testing
