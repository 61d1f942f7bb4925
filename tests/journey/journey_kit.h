// The journey kit: the real client from start to quit, as a user meets it.
//
// desktop: an X server of the test's own (Xvfb) with a window manager
//   (openbox), a tray host (trayer, optional, and it may be stopped and
//   started again), a private session bus (dbus-daemon) on which
//   journey_bus_recorder plays the notification service and the file
//   manager and records each call, and a stand-in browser (the desktop's
//   opener, xdg-open, starts $BROWSER with the address, and the stand-in
//   appends it to a file).
// client_run: the test cloud with one account, the client's run folder laid
//   out in the install layout by plexa_host (every service pointed at the
//   cloud), and the launcher `zembra` of that folder started on the desktop
//   with a home of its own; signalled, waited for with its exit status.
// control: the client's test-only control socket (named by the variable
//   ZEMBRA_TEST_CONTROL, which only the tests set; owner-only, in the
//   private folder "zembra-test" of the runtime folder): where its windows,
//   widgets, the tray icon and an open menu are on the screen, and what the
//   tray shows. It only looks; every click and key goes through the X server
//   (xdotool) to the real widget.
//
// Every wait is bounded (kWaitMs, generous: a loaded machine runs the
// sanitizer build of the client slowly).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/e2e/cloud_control.h"

namespace journey {

inline constexpr int kWaitMs = 120000;

// Polls `condition` every 50 ms until it holds or `ms` pass.
bool wait_until(const std::function<bool()>& condition, int ms = kWaitMs);

// A child process with its own environment, its output appended to a file.
class child {
 public:
  child() = default;
  // `env` replaces the whole environment; `output` takes standard output
  // and error (empty: /dev/null).
  child(const std::vector<std::string>& argv,
        const std::map<std::string, std::string>& env,
        const std::filesystem::path& output);
  ~child();
  child(child&& other) noexcept;
  child& operator=(child&& other) noexcept;

  bool running();
  pid_t pid() const { return pid_; }
  void signal(int sig);
  // Waits for the end; the exit status, 128 + the signal for a killed
  // child, -1 when it did not end within `ms` (it is then killed).
  int wait(int ms = kWaitMs);
  // SIGTERM, then SIGKILL after `ms`; the same result as wait.
  int stop(int ms = 10000);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// Runs a program to its end with `env`; its exit status (-1 on a time-out).
int run(const std::vector<std::string>& argv,
        const std::map<std::string, std::string>& env,
        std::string* output = nullptr,
        int ms = 30000);

struct rect {
  int x = 0, y = 0, w = 0, h = 0;
  int cx() const { return x + w / 2; }
  int cy() const { return y + h / 2; }
  bool empty() const { return w <= 0 || h <= 0; }
};

class desktop {
 public:
  struct options {
    bool tray_host = true;
  };
  explicit desktop(const std::filesystem::path& folder, options o);
  desktop(const std::filesystem::path& folder)
      : desktop(folder, options{}) {}
  ~desktop();
  // False (with the reason in error()) when a part did not come up.
  bool start();
  const std::string& error() const { return error_; }

  const std::string& display() const { return display_; }
  const std::string& bus_address() const { return bus_; }
  // The variables a program on this desktop needs.
  std::map<std::string, std::string> env() const;

  bool start_tray_host();
  void stop_tray_host();
  bool tray_host_running() { return tray_.running(); }

  // The bus calls recorded so far, one JSON object each.
  std::vector<nlohmann::json> bus_calls() const;
  // The calls of `member` (e.g. "ShowItems", "Notify").
  std::vector<nlohmann::json> bus_calls(const std::string& member) const;
  // The addresses the stand-in browser was started with.
  std::vector<std::string> browsed() const;

  // Input through the X server, as a user gives it.
  bool click(int x, int y, int button = 1);
  bool click(const rect& r, int button = 1) { return click(r.cx(), r.cy(), button); }
  bool double_click(int x, int y);
  bool key(const std::string& keys);  // xdotool key names: "Return", "ctrl+a"
  bool type(const std::string& text);
  bool type_file(const std::filesystem::path& file);
  bool xdotool(const std::vector<std::string>& args, std::string* out = nullptr);

 private:
  std::filesystem::path folder_;
  options options_;
  std::string error_;
  std::string display_;
  std::string bus_;
  child xvfb_, wm_, tray_, bus_daemon_, recorder_;
};

// The client's test control: one JSON request a line, one JSON answer a line.
class control {
 public:
  // The socket `name` in the private folder "zembra-test" of the runtime
  // folder `runtime_dir` (platform/ipc/user_socket.h).
  control(std::filesystem::path runtime_dir, std::string name)
      : runtime_dir_(std::move(runtime_dir)), name_(std::move(name)) {}
  // The answer, or null when the client did not answer.
  nlohmann::json ask(const nlohmann::json& request, int ms = 30000);
  bool reachable();

  // The visible top-level windows: title, class, x, y, w, h, id (X window),
  // transient_for (the X window of its owner, 0 when none), modal.
  nlohmann::json windows();
  // The first visible window whose title matches `title` (exact) or whose
  // class is `cls`; waits for it.
  std::optional<nlohmann::json> wait_window(const std::string& title,
                                            const std::string& cls = {},
                                            int ms = kWaitMs);
  bool wait_no_window(const std::string& title, int ms = kWaitMs);
  // The visible widgets of window `id`: class, type, kit_class, name, text,
  // x, y, w, h (screen coordinates), enabled; a history row's "link", a tab
  // strip's "tabs" (client/app/test_control.h).
  nlohmann::json widgets(uint64_t id);
  // The first visible widget of window `id` with that text or name (and
  // class, C++ type or kit class when given), waited for.
  std::optional<rect> wait_widget(uint64_t id,
                                  const std::string& text,
                                  const std::string& cls = {},
                                  int ms = kWaitMs);
  // The tray: visible, x, y, w, h, tooltip, icon (image id).
  nlohmann::json tray();
  // The open menu's entries (text, x, y, w, h, enabled, submenu), or an
  // empty list.
  nlohmann::json menu();
  // The entry `text` of an open menu (trailing blanks of a label ignored).
  std::optional<rect> wait_menu_entry(const std::string& text, int ms = kWaitMs);

 private:
  std::filesystem::path runtime_dir_;
  std::string name_;
};

rect rect_of(const nlohmann::json& item);

// The client of an install layout against the test cloud.
class client_run {
 public:
  client_run(desktop* d, const std::filesystem::path& folder);
  ~client_run();
  // The cloud up with the account; the run folder laid out.
  bool prepare();
  const std::string& error() const { return error_; }

  // Starts the launcher with `args`; the log (standard error) goes to
  // client.log of the folder.
  bool start(const std::vector<std::string>& args = {});
  bool running() { return zembra_.running(); }
  pid_t pid() const { return zembra_.pid(); }
  void signal(int sig) { zembra_.signal(sig); }
  int wait_exit(int ms = kWaitMs) { return zembra_.wait(ms); }
  // The client's log since its first start.
  std::string log() const;
  bool wait_log(const std::string& text, int ms = kWaitMs) const;
  // How often `text` stands in the log.
  size_t log_count(const std::string& text) const;

  control& ctl() { return control_; }
  cloud_testing::test_cloud& cloud() { return cloud_; }
  e2e::cloud_control& cloud_tree() { return tree_; }
  const std::string& user() const { return user_; }
  const std::filesystem::path& password_file() const { return secret_; }
  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& sync_folder() const { return sync_; }
  bool in_cloud(const std::string& path);

  // The sign-in window filled and sent as a user does: the account, the
  // password (typed from its file), Enter.
  bool sign_in();

 private:
  desktop* desktop_;
  std::filesystem::path folder_;
  std::filesystem::path home_, run_dir_, secret_, sync_, log_;
  std::string user_ = "journey";
  std::string error_;
  cloud_testing::test_cloud cloud_;
  e2e::cloud_control tree_{&cloud_};
  control control_;
  child zembra_;
};

}  // namespace journey
