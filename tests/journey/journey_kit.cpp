/*
 * Runs the real client on a private X desktop and works it through real pointer and key events.
 * desktop::start brings up the X server, the bus, the recorder, the window manager and the tray
 * host in that order, because the later ones need the display number or bus address learnt from
 * the earlier. client_run starts the cloud and launches the client in that environment; control
 * reports where its widgets are, and those rectangles go back to desktop as clicks. Processes are
 * held as child objects, whose output files also serve as signs of readiness. desktop::start and
 * client_run::prepare come before client_run::start, then sign_in. Both objects must get the same
 * folder, since the control socket is looked for under its "run".
 */
#include "tests/journey/journey_kit.h"

#include "platform/ipc/user_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace journey {

namespace fs = std::filesystem;

namespace {

// A file that does not exist yet reads as an empty string, so the polling loops below can start
// reading before the child has written anything.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// ZEMBRA_BIN_DIR must be set for client_run::prepare, which takes plexa_host from this folder.
std::string bin_dir() {
  const char* d = std::getenv("ZEMBRA_BIN_DIR");
  return d ? d : "";
}

// The folder of this test program: the kit's own programs lie beside it.
std::string own_dir() {
  char buf[4096];
  // readlink writes no terminating zero, so one byte of the buffer is held back for the one set
  // below.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0)
    return ".";
  buf[n] = 0;
  return fs::path(buf).parent_path().string();
}

// This folder of the sources: the stand-in browser and the suppressions.
std::string source_dir() {
  // ZEMBRA_SOURCE_DIR is the root of the sources; the browser script and the leak suppressions are
  // both found through it.
  const char* d = std::getenv("ZEMBRA_SOURCE_DIR");
  return d ? std::string(d) + "/tests/journey" : std::string();
}

}  // namespace

bool wait_until(const std::function<bool()>& condition, int ms) {
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The condition is tested before the clock, so even ms = 0 tests it once, and it is tested again
  // after the last sleep. A condition that itself runs a program can carry the wait past ms, as
  // the clock is not read while it runs.
  for (;;) {
    if (condition())
      return true;
    if (std::chrono::steady_clock::now() >= end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// ---- child

child::child(const std::vector<std::string>& argv,
             const std::map<std::string, std::string>& env,
             const fs::path& output) {
  posix_spawn_file_actions_t acts;
  posix_spawn_file_actions_init(&acts);
  const std::string out = output.empty() ? "/dev/null" : output.string();
  // Appending keeps what an earlier process wrote to the same file, so the client's log survives a
  // restart. Standard error is then duplicated from this descriptor, so both streams share one
  // file in the order they were written.
  posix_spawn_file_actions_addopen(&acts, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&acts, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&acts, STDIN_FILENO, "/dev/null", O_RDONLY,
                                   0);
  // Its own process group, so that a signal meant for the test's group does
  // not reach it, and a signal to it reaches only it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  // These pointers refer into the caller's argv, which outlives the spawn call.
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The strings are all built before a pointer to them is taken: a push_back can move the strings,
  // which would leave earlier pointers dangling.
  std::vector<std::string> vars;
  for (const auto& [k, v] : env)
    vars.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& v : vars)
    envp.push_back(v.data());
  envp.push_back(nullptr);
  // posix_spawn searches no PATH, so argv[0] has to be a path to the program. On failure pid_ and
  // status_ are both -1, so running() is false and wait() gives -1 at once.
  if (posix_spawn(&pid_, args[0], &acts, &attr, args.data(), envp.data()) != 0)
    pid_ = -1;
  posix_spawn_file_actions_destroy(&acts);
  posix_spawnattr_destroy(&attr);
}

// Stopping also reaps the process, so a test that returns early leaves neither a running child nor
// a zombie.
child::~child() {
  if (pid_ > 0)
    stop(5000);
}

// Ownership of the process moves with the pid. The source is set to -1 so that its destructor does
// not stop the process the new object now holds.
child::child(child&& other) noexcept : pid_(other.pid_), status_(other.status_) {
  other.pid_ = -1;
}

// The process held so far is stopped before the new one is taken over. In an assignment such as
// zembra_ = child(...) the right side has already been spawned by then, so both processes can be
// alive for a moment.
child& child::operator=(child&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0)
      stop(5000);
    pid_ = other.pid_;
    status_ = other.status_;
    other.pid_ = -1;
  }
  return *this;
}

// Polls without blocking, and on the child's end reaps it and stores its status. That makes it
// more than a query: wait() relies on this side effect for its result.
bool child::running() {
  if (pid_ <= 0)
    return false;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    // An exit with 3 is stored as 3; an end by SIGTERM (15) is stored as 128 + 15 = 143.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // After reaping, the system may give the number to another process, so it is dropped here and
    // signal() can no longer reach a stranger.
    pid_ = -1;
    return false;
  }
  return true;
}

// The check matters because kill with -1 would address every process the user may signal.
void child::signal(int sig) {
  if (pid_ > 0)
    ::kill(pid_, sig);
}

// A child that has already ended gives its stored status again, so repeated calls agree and
// wait(0) can fetch the status after running() returned false.
int child::wait(int ms) {
  if (pid_ <= 0)
    return status_;
  if (!wait_until([&] { return !running(); }, ms)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // After a time-out the result is -1 and not 137 (128 + SIGKILL), so a child killed here can be
    // told from one killed by somebody else.
    pid_ = -1;
    status_ = -1;
    return -1;
  }
  return status_;
}

// A child that handles SIGTERM and exits normally gives its own exit status; one that dies from it
// gives 143.
int child::stop(int ms) {
  if (pid_ <= 0)
    return status_;
  ::kill(pid_, SIGTERM);
  return wait(ms);
}

// The output goes through a temporary file and not a pipe, so a program that prints a lot cannot
// block on a full pipe while this function waits for its end. The file holds standard output and
// standard error together.
int run(const std::vector<std::string>& argv,
        const std::map<std::string, std::string>& env,
        std::string* output,
        int ms) {
  char name[] = "/tmp/journey_run_XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0)
    return -1;
  ::close(fd);
  child c(argv, env, name);
  // The file is read only after the child has ended or been killed, so its text is final.
  const int status = c.wait(ms);
  if (output)
    *output = read_file(name);
  ::unlink(name);
  return status;
}

// A missing number counts as 0, which makes the rectangle empty() when w or h is absent. The item
// has to be a JSON object, as value() throws on other types.
rect rect_of(const nlohmann::json& item) {
  rect r;
  r.x = item.value("x", 0);
  r.y = item.value("y", 0);
  r.w = item.value("w", 0);
  r.h = item.value("h", 0);
  return r;
}

// ---- desktop

desktop::desktop(const fs::path& folder, options o)
    : folder_(folder), options_(o) {}

// Clients go before the servers they are connected to: the recorder before the bus, the tray and
// the window manager before the X server. The members' own destructors then find nothing left to
// stop.
desktop::~desktop() {
  recorder_.stop();
  bus_daemon_.stop();
  tray_.stop();
  wm_.stop();
  xvfb_.stop();
}

// Built afresh from the present display_ and bus_ on each call, so a copy taken before start() has
// finished lacks the values found later.
std::map<std::string, std::string> desktop::env() const {
  std::map<std::string, std::string> e{
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
      {"HOME", (folder_ / "home").string()},
      {"DISPLAY", display_},
      {"DBUS_SESSION_BUS_ADDRESS", bus_},
      {"XDG_RUNTIME_DIR", (folder_ / "run").string()},
      // The client speaks the desktop's language: Chinese, its default.
      {"LANG", "zh_CN.UTF-8"},
      {"BROWSER", source_dir() + "/stand_in_browser.sh"},
      {"JOURNEY_BROWSER_RECORD", (folder_ / "browsed.txt").string()},
  };
  // A child gets nothing of the test's own environment, so the sanitizer settings have to be
  // carried over by name.
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* v = std::getenv(keep))
      e[keep] = v;
  return e;
}

// Needs a fresh folder: output is appended, and the display number and the bus address are taken
// from the first fitting line, which could otherwise be one from an earlier desktop.
bool desktop::start() {
  fs::create_directories(folder_ / "home");
  fs::create_directories(folder_ / "run");
  ::chmod((folder_ / "run").c_str(), 0700);
  std::map<std::string, std::string> base = env();
  // The X server: its display number on its standard output.
  // Its messages share the file: a display taken by another server is said
  // there ("_XSERVTransSocketUNIXCreateListener: ...") before the server
  // moves on to the next, so the number is the line of digits alone.
  const fs::path number = folder_ / "display.txt";
  xvfb_ = child({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                 "1280x800x24", "-nolisten", "tcp"},
                base, number);
  // Reads the whole file again on each call and gives an empty string until the number is there.
  const auto display_number = [&] {
    std::istringstream lines(read_file(number));
    std::string line;
    // A line that ends at the end of the file has no newline yet and may be half written: "1"
    // could still become "12". The eof check leaves it for the next poll.
    while (std::getline(lines, line))
      if (!lines.eof() && !line.empty() &&
          line.find_first_not_of("0123456789") == std::string::npos)
        return line;
    return std::string();
  };
  // Every step of the desktop waits on its own sign (a line a program
  // writes when it is ready, a property of the root window, a mapped
  // window), bounded by the kit's generous wait: a loaded machine starts
  // these programs slowly, and a step failing there is no fault of theirs.
  if (!wait_until([&] { return !display_number().empty() || !xvfb_.running(); }) ||
      display_number().empty()) {
    error_ = "Xvfb did not start (" +
             (xvfb_.running() ? std::string("still running")
                              : "ended with " + std::to_string(xvfb_.wait(0))) +
             "): " + read_file(number);
    return false;
  }
  display_ = ":" + display_number();
  // The private session bus: its address on standard output.
  const fs::path address = folder_ / "bus.txt";
  // Rebuilt because DISPLAY was still empty in the first copy.
  base = env();
  bus_daemon_ = child({"/usr/bin/dbus-daemon", "--session", "--nofork",
                       "--nopidfile", "--print-address=1"},
                      base, address);
  // The newline shows that the address is complete; without this check a half-written one could be
  // taken.
  if (!wait_until([&] { return read_file(address).find('\n') != std::string::npos; })) {
    error_ = "dbus-daemon did not start: " + read_file(address);
    return false;
  }
  std::string a = read_file(address);
  bus_ = a.substr(0, a.find('\n'));
  // From here on the programs started with base can reach both the display and the bus.
  base = env();
  const fs::path ready = folder_ / "recorder.out";
  // Two files are in play: its standard output, where "ready" is awaited, and the file named as
  // its argument, which bus_calls() reads. Waiting for "ready" keeps the client from calling the
  // bus before the recorder is there.
  recorder_ = child({own_dir() + "/journey_bus_recorder",
                     (folder_ / "bus_calls.jsonl").string()},
                    base, ready);
  if (!wait_until([&] { return read_file(ready).find("ready") != std::string::npos; })) {
    error_ = "the bus recorder did not start: " + read_file(ready);
    return false;
  }
  const fs::path wm_log = folder_ / "openbox.log";
  wm_ = child({"/usr/bin/openbox", "--sm-disable"}, base, wm_log);
  // The window manager is up once it owns the root's supporting window.
  std::string supporting;
  int query = -1;
  // The loop also ends when openbox dies, so a crash is reported at once and not after the full
  // wait. That is why running() is asked again afterwards: it tells success from that early end.
  if (!wait_until([&] {
        // run() leaves the string untouched when it cannot create its file, so the last round's
        // text is cleared first.
        supporting.clear();
        query = journey::run(
            {"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, base,
            &supporting, 30000);
        return (query == 0 &&
                supporting.find("window id") != std::string::npos) ||
               !wm_.running();
      }) || !wm_.running()) {
    error_ = "openbox did not start (" +
             (wm_.running() ? std::string("still running")
                            : "ended with " + std::to_string(wm_.wait(0))) +
             "; xprop: " + std::to_string(query) + " " + supporting +
             "); its log: " + read_file(wm_log);
    return false;
  }
  if (options_.tray_host && !start_tray_host()) {
    error_ = "trayer did not start (" +
             (tray_.running() ? std::string("still running")
                              : "ended with " + std::to_string(tray_.wait(0))) +
             "); its log: " + read_file(folder_ / "trayer.log");
    return false;
  }
  return true;
}

// Can be called again after stop_tray_host(), as tray_ simply takes over a new process.
bool desktop::start_tray_host() {
  tray_ = child({"/usr/bin/trayer", "--edge", "top", "--align", "right",
                 "--widthtype", "request", "--height", "32", "--SetDockType",
                 "true", "--transparent", "false", "--expand", "true"},
                env(), folder_ / "trayer.log");
  // The host is there once its panel is mapped. Openbox, just after it owns
  // the screen, can drop the panel's map request (about one start in ten on
  // a busy machine), and trayer never asks again: the panel stays unmapped
  // for good. A panel seen unmapped for two seconds is asked to map once
  // more; by then trayer has set it up, and a second map of a mapped window
  // changes nothing.
  auto unmapped_since = std::chrono::steady_clock::time_point::max();
  return wait_until([&] {
    if (!tray_.running())
      return false;
    std::string out;
    // This search sees mapped windows only, so a hit means that the panel is on the screen.
    if (journey::run({"/usr/bin/xdotool", "search", "--onlyvisible", "--class",
                      "trayer"},
                     env(), &out, 30000) == 0 &&
        !out.empty())
      return true;
    std::string panels;
    // Without --onlyvisible this finds unmapped panels too; --all demands that class and name both
    // match.
    journey::run({"/usr/bin/xdotool", "search", "--all", "--class", "trayer",
                  "--name", "^panel$"},
                 env(), &panels, 30000);
    if (panels.empty())
      return false;
    const auto now = std::chrono::steady_clock::now();
    if (unmapped_since == std::chrono::steady_clock::time_point::max())
      unmapped_since = now;
    // Seen unmapped first at 10.0 s, the panel is asked to map at the first poll from 12.0 s on.
    if (now - unmapped_since >= std::chrono::seconds(2)) {
      std::istringstream ids(panels);
      for (std::string id; ids >> id;)
        journey::run({"/usr/bin/xdotool", "windowmap", id}, env(), nullptr,
                     30000);
      // The count starts again from this moment, so a panel that stays unmapped is asked again
      // after two more seconds.
      unmapped_since = now;
    }
    return false;
  });
}

void desktop::stop_tray_host() { tray_.stop(); }

std::vector<nlohmann::json> desktop::bus_calls() const {
  std::vector<nlohmann::json> calls;
  std::istringstream in(read_file(folder_ / "bus_calls.jsonl"));
  for (std::string line; std::getline(in, line);) {
    // With exceptions off, a line that does not parse comes back as discarded and is skipped. This
    // covers a last line the recorder is still writing; a later call picks it up whole.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded())
      calls.push_back(std::move(j));
  }
  return calls;
}

// A record without "member" counts as having an empty one, so it does not match a real name.
std::vector<nlohmann::json> desktop::bus_calls(const std::string& member) const {
  std::vector<nlohmann::json> out;
  for (auto& c : bus_calls())
    if (c.value("member", "") == member)
      out.push_back(c);
  return out;
}

std::vector<std::string> desktop::browsed() const {
  std::vector<std::string> out;
  std::istringstream in(read_file(folder_ / "browsed.txt"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty())
      out.push_back(line);
  return out;
}

// True only for exit status 0; a time-out gives -1 and so counts as failure.
bool desktop::xdotool(const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> argv{"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, env(), out, 30000) == 0;
}

bool desktop::click(int x, int y, int button) {
  // The pointer moves there first and the widget sees it enter, as under a
  // user's hand; then the press and the release.
  if (!xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}))
    return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return xdotool({"click", std::to_string(button)});
}

// Both clicks come from one xdotool command, so the 80 ms between them does not depend on how fast
// a second process starts and they stay close enough to count as a double click.
bool desktop::double_click(int x, int y) {
  if (!xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}))
    return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
}

bool desktop::key(const std::string& keys) { return xdotool({"key", keys}); }

bool desktop::type(const std::string& text) {
  return xdotool({"type", "--delay", "20", text});
}

// xdotool reads the text from the file itself, so it does not stand on a command line, where the
// process list would show it. sign_in() types the password this way.
bool desktop::type_file(const fs::path& file) {
  return xdotool({"type", "--delay", "20", "--file", file.string()});
}

// ---- control

nlohmann::json control::ask(const nlohmann::json& request, int ms) {
  // The client's socket lies in the private folder of the runtime folder
  // the desktop gave it.
  ::setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
  // Each request has a connection of its own, closed after one answer, so a late answer cannot be
  // mistaken for the reply to the next request.
  const int fd = platform::connect_user_socket("zembra-test", name_);
  if (fd < 0)
    return nullptr;
  const std::string line = request.dump();
  // MSG_NOSIGNAL turns a client that has gone away into an error return; otherwise SIGPIPE would
  // end the test program. A partial send counts as failure too.
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(line.size())) {
    ::close(fd);
    return nullptr;
  }
  // One message: the whole answer.
  std::string answer;
  pollfd p{fd, POLLIN, 0};
  // poll also reports a closed connection as ready. recv then gives 0, the answer stays empty and
  // the result is null.
  if (::poll(&p, 1, ms) == 1) {
    // A single recv takes the answer, so it has to fit into 4 << 20 = 4194304 bytes.
    std::vector<char> buf(4 << 20);
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n > 0)
      answer.assign(buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  // The newline marks the end of an answer, so one that was cut short is treated as no answer.
  if (answer.find('\n') == std::string::npos)
    return nullptr;
  auto j = nlohmann::json::parse(answer.substr(0, answer.find('\n')), nullptr,
                                 false);
  // Text that does not parse becomes null as well, which leaves callers one failure value to
  // check.
  return j.is_discarded() ? nlohmann::json() : j;
}

// The limit is shorter than ask()'s default so that client_run::start, which polls this, gets back
// soon to checking whether the process still lives.
bool control::reachable() {
  return !ask({{"cmd", "windows"}}, 5000).is_null();
}

// No answer and no windows both give an empty array, so callers can loop over the result unchecked
// but cannot tell the two apart.
nlohmann::json control::windows() {
  auto a = ask({{"cmd", "windows"}});
  return a.is_object() ? a.value("windows", nlohmann::json::array())
                       : nlohmann::json::array();
}

std::optional<nlohmann::json> control::wait_window(const std::string& title,
                                                   const std::string& cls,
                                                   int ms) {
  std::optional<nlohmann::json> found;
  wait_until([&] {
    for (const auto& w : windows()) {
      // Either match is enough here, unlike in wait_widget, where class narrows the text. An empty
      // argument is left out, or it would match windows that have no title or class.
      if ((!title.empty() && w.value("title", "") == title) ||
          (!cls.empty() && w.value("class", "") == cls)) {
        found = w;
        return true;
      }
    }
    return false;
  }, ms);
  return found;
}

bool control::wait_no_window(const std::string& title, int ms) {
  return wait_until([&] {
    for (const auto& w : windows())
      if (w.value("title", "") == title)
        return false;
    return true;
  }, ms);
}

nlohmann::json control::widgets(uint64_t id) {
  auto a = ask({{"cmd", "widgets"}, {"window", id}});
  return a.is_object() ? a.value("widgets", nlohmann::json::array())
                       : nlohmann::json::array();
}

// The text may match the widget's shown text or its name; a class, when given, must match as well,
// under any of three keys.
std::optional<rect> control::wait_widget(uint64_t id,
                                         const std::string& text,
                                         const std::string& cls,
                                         int ms) {
  std::optional<rect> found;
  wait_until([&] {
    for (const auto& w : widgets(id)) {
      if (w.value("text", "") != text && w.value("name", "") != text)
        continue;
      if (!cls.empty() && w.value("class", "") != cls &&
          w.value("kit_class", "") != cls && w.value("type", "") != cls)
        continue;
      found = rect_of(w);
      // A match without a size may not be laid out yet, and a click on its centre would miss, so
      // it is polled again. The first match decides the round; later ones are not looked at.
      return !found->empty();
    }
    return false;
  }, ms);
  return found;
}

nlohmann::json control::tray() {
  auto a = ask({{"cmd", "tray"}});
  return a.is_object() ? a : nlohmann::json::object();
}

nlohmann::json control::menu() {
  auto a = ask({{"cmd", "menu"}});
  return a.is_object() ? a.value("entries", nlohmann::json::array())
                       : nlohmann::json::array();
}

std::optional<rect> control::wait_menu_entry(const std::string& text, int ms) {
  std::optional<rect> found;
  wait_until([&] {
    for (const auto& e : menu()) {
      // A recent file's label ends in a blank.
      std::string shown = e.value("text", "");
      // A label "a.txt " is compared as "a.txt". The text asked for is not trimmed, so it must be
      // given without trailing blanks.
      while (!shown.empty() && shown.back() == ' ')
        shown.pop_back();
      if (shown == text) {
        found = rect_of(e);
        return !found->empty();
      }
    }
    return false;
  }, ms);
  return found;
}

// ---- client_run

client_run::client_run(desktop* d, const fs::path& folder)
    : desktop_(d),
      folder_(folder),
      home_(folder / "home"),
      run_dir_(folder / "client"),
      secret_(folder / "account.secret"),
      sync_(folder / "home" / "Zembra"),
      log_(folder / "client.log"),
      control_(folder / "run", "journey") {}

// Gives the client 30 seconds to shut down, where child's own destructor would allow 5. The cloud
// member is still alive at this point, so the client can finish its work against it.
client_run::~client_run() {
  if (zembra_.running())
    zembra_.stop(30000);
}

// The order is fixed: the account needs a running cloud, the ports file describes that cloud, and
// plexa_host reads the ports file to lay out the run folder.
bool client_run::prepare() {
  if (!cloud_.start()) {
    error_ = "the cloud did not start: " + cloud_.last_error();
    return false;
  }
  std::random_device rd;
  std::string password;
  // The alphabet has 24 letters (no l or o) and 8 digits (no 0 or 1), 32 in all, so % 32 reaches
  // each one. The divisor has to change with the alphabet.
  for (int i = 0; i < 20; ++i)
    password += "abcdefghijkmnpqrstuvwxyz23456789"[rd() % 32];
  {
    // No newline is written after the password, as xdotool would type it as Return and send the
    // form early. The temporary stream closes at the end of this statement, so the file is
    // complete before it is used.
    std::ofstream(secret_) << password;
  }
  ::chmod(secret_.c_str(), 0600);
  if (tree_.seed_account(user_, password) == 0) {
    error_ = "the cloud refused the account";
    return false;
  }
  const fs::path ports = folder_ / "ports.json";
  if (!tree_.write_ports_file(ports)) {
    error_ = "no ports file";
    return false;
  }
  std::string out;
  // With --lay-out the program is run to its end; the launcher that start() runs is then taken
  // from run_dir_.
  if (run({bin_dir() + "/plexa_host", "--cloud-ports", ports.string(), "--home",
           run_dir_.string(), "--lay-out"},
          desktop_->env(), &out, 60000) != 0) {
    error_ = "the run folder was not laid out: " + out;
    return false;
  }
  fs::create_directories(sync_);
  return true;
}

bool client_run::start(const std::vector<std::string>& args) {
  std::map<std::string, std::string> env = desktop_->env();
  // Has to be the same name the constructor gave control_; with another one reachable() would
  // never find the socket.
  env["ZEMBRA_TEST_CONTROL"] = "journey";
  // Qt's D-Bus link keeps a buffer for the process's life.
  env["LSAN_OPTIONS"] = "suppressions=" + source_dir() + "/../e2e/xcb_lsan.supp";
  std::vector<std::string> argv{(run_dir_ / "zembra").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  zembra_ = child(argv, env, log_);
  if (!zembra_.running()) {
    error_ = "the launcher did not start";
    return false;
  }
  // Ends early when the client dies, so the final running() tells an answering client from one
  // that ended.
  if (!wait_until([&] { return control_.reachable() || !zembra_.running(); })) {
    error_ = "the client's control did not answer";
    return false;
  }
  return zembra_.running();
}

std::string client_run::log() const { return read_file(log_); }

// Searches the log from the first start on, so after a restart an old line satisfies it at once.
// Comparing log_count() before and after shows a new one.
bool client_run::wait_log(const std::string& text, int ms) const {
  return wait_until([&] { return log().find(text) != std::string::npos; }, ms);
}

// Matches do not overlap: "aa" stands twice in "aaaa". The text must not be empty, since the
// search moves on by its length.
size_t client_run::log_count(const std::string& text) const {
  const std::string l = log();
  size_t n = 0;
  for (size_t at = l.find(text); at != std::string::npos;
       at = l.find(text, at + text.size()))
    ++n;
  return n;
}

// Fetches the tree anew on each call, so it can be polled; the path has to equal the tree's key
// exactly.
bool client_run::in_cloud(const std::string& path) {
  const e2e::tree_map t = tree_.tree();
  return t.count(path) > 0;
}

namespace {

// The visible line edits of a window, top first.
std::vector<rect> line_edits(control& ctl, uint64_t window) {
  // The y coordinate is kept beside each rectangle as the sort key, because the order of the
  // client's list need not be the order on the screen.
  std::vector<std::pair<int, rect>> found;
  for (const auto& w : ctl.widgets(window)) {
    if (w.value("class", "") == "QLineEdit" ||
        w.value("type", "").find("EditTextfield") != std::string::npos)
      found.push_back({w.value("y", 0), rect_of(w)});
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<rect> out;
  for (auto& f : found)
    out.push_back(f.second);
  return out;
}

}  // namespace

bool client_run::sign_in() {
  // Has to equal the window's title exactly, so it is bound to the Chinese language that
  // desktop::env() sets.
  const auto login = control_.wait_window("登录");
  if (!login) {
    error_ = "no sign-in window";
    return false;
  }
  const uint64_t id = login->value("id", uint64_t{0});
  std::vector<rect> edits;
  // The assignment inside the condition keeps the last list, which the check and the clicks below
  // then use.
  wait_until([&] { return (edits = line_edits(control_, id)).size() >= 2; });
  if (edits.size() < 2) {
    error_ = "no account and password boxes: " + control_.widgets(id).dump();
    return false;
  }
  // The upper box takes the account and the next one the password. The chain stops at the first
  // step that fails, so nothing is typed into a box that was not clicked.
  if (!desktop_->click(edits[0]) || !desktop_->type(user_) ||
      !desktop_->click(edits[1]) || !desktop_->type_file(secret_) ||
      !desktop_->key("Return")) {
    error_ = "xdotool failed";
    return false;
  }
  // The client's own log line is the sign that the sign-in went through; sent keys alone prove
  // nothing.
  if (!wait_log("panel 2 shown")) {
    error_ = "the choose-folder panel did not show";
    return false;
  }
  return true;
}

}  // namespace journey
