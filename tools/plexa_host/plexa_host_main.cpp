// plexa_host: runs the sync engine against one cloud until SIGINT or
// SIGTERM, printing one line per change of the sync's state
// (status_lines.h), or with --events the engine's events as they are raised.
//
//   plexa_host --cloud-ports FILE --home DIR --user NAME
//              --password-file FILE --folder DIR [--events]
//              [--lan] [--setting [SECTION/]KEY=VALUE]...
//              [--proxy none|system|URL [--proxy-password-file FILE]]
//              [--log FILE]
//   plexa_host --cloud-ports FILE --home DIR --lay-out
//
// The host folder (--home) is laid out in the one install layout: every
// entry of the program's own folder (the install folder) and the settings
// file that points every service at the cloud (tools::plexa_host::lay_out).
// --lay-out only lays it out and ends (the client's run folder of
// scripts/run --client).
//
// --cloud-ports is the ports file the test cloud writes in its data folder
// ({"http", "https", "stat", "ca_file"}; "stat" may be missing). The
// password is read from a file (the first line), so that it never shows in
// a process list; the file must not be readable by others. Each --setting
// sets one key of the engine's section "plexa", or of the section it names;
// --lan switches LAN transfer on once the sync started, as the client's LAN
// option does (the engine serves files only with --setting lan_serve=1 as
// well). Once the sync started the program checks for a newer client as
// the client does at its start, and says the outcome in one line. A module
// the host cannot load is said in one line as it happens.
//
// --proxy hands the engine a proxy at its start, as the client hands it the
// user's setting: none, system (the environment's http_proxy, https_proxy,
// all_proxy and no_proxy), http://[USER@]HOST:PORT or
// socks5://[USER@]HOST:PORT. The proxy's password is never taken from the
// command line: it is the first line of --proxy-password-file (readable by
// its owner only) or the value of ZEMBRA_PROXY_PASSWORD. The choice is kept
// in the host folder, so a later start without --proxy hands the same one
// over.
//
// --log FILE appends the modules' log lines (the developers' lines with
// their source file) to FILE instead of the terminal: standard error then
// carries only the program's own lines. Exit status: 0 after a clean stop,
// 1 when the engine could not be started, signed in or set to sync, 2 for
// a usage error.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/cmd/json_reader.h"
#include "platform/fs/whole_file.h"
#include "tools/plexa_host/plexa_host.h"

namespace {

namespace fs = std::filesystem;

// Where the program's own lines go: standard error, or the terminal it had
// before --log took standard error for the modules' log.
FILE* g_said = stderr;

// Standard error (every module's log lines, each module writes its own)
// appended to `file` (mode 0600); the program's own lines keep the
// terminal. False with the reason.
bool log_to(const fs::path& file, std::string* why) {
  const int fd =
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    *why = "cannot open the log " + file.string() + ": " + std::strerror(errno);
    return false;
  }
  const int terminal = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  FILE* said = terminal >= 0 ? ::fdopen(terminal, "w") : nullptr;
  if (!said || ::dup2(fd, 2) < 0) {
    *why = "cannot write the log " + file.string();
    ::close(fd);
    return false;
  }
  ::close(fd);
  std::setvbuf(said, nullptr, _IOLBF, 0);
  g_said = said;
  return true;
}

int usage(const char* why) {
  std::fprintf(g_said,
               "plexa_host: %s\n"
               "usage: plexa_host --cloud-ports FILE --home DIR --user NAME "
               "--password-file FILE --folder DIR [--events] "
               "[--lan] [--setting [SECTION/]KEY=VALUE]... "
               "[--proxy none|system|URL [--proxy-password-file FILE]] "
               "[--log FILE]\n"
               "       plexa_host --cloud-ports FILE --home DIR --lay-out\n",
               why);
  return 2;
}

bool read_ports(const fs::path& file, tools::cloud_endpoint* cloud) {
  std::string text;
  if (!platform::read_whole_file(file.string(), &text))
    return false;
  const nlohmann::json j = read_json(text);
  if (!j.is_object() || !j.contains("http") || !j["http"].is_number() ||
      !j.contains("https") || !j["https"].is_number() ||
      !j.contains("ca_file") || !j["ca_file"].is_string())
    return false;
  cloud->http_port = j["http"].get<uint16_t>();
  cloud->https_port = j["https"].get<uint16_t>();
  if (j.contains("stat") && j["stat"].is_number())
    cloud->stat_port = j["stat"].get<uint16_t>();
  cloud->ca_file = j["ca_file"].get<std::string>();
  return true;
}

// The first line of a file that only its owner may read.
bool read_secret(const fs::path& file, std::string* out, std::string* why) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    *why = "cannot read the password file " + file.string();
    return false;
  }
  if (st.st_mode & (S_IRWXG | S_IRWXO)) {
    *why = "the password file " + file.string() +
           " must be readable by its owner only (chmod 600)";
    return false;
  }
  std::ifstream in(file);
  if (!std::getline(in, *out) || out->empty()) {
    *why = "the password file " + file.string() + " is empty";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  std::vector<std::pair<std::string, std::string>> settings;
  bool raw_events = false;
  bool lan = false;
  bool lay_out_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    if (key == "--lay-out") {
      lay_out_only = true;
      continue;
    }
    if (key == "--events") {
      raw_events = true;
      continue;
    }
    if (key == "--lan") {
      lan = true;
      continue;
    }
    if (key == "--setting" && i + 1 < argc) {
      const std::string pair = argv[++i];
      const size_t eq = pair.find('=');
      if (eq == 0 || eq == std::string::npos)
        return usage(("--setting " + pair + " is not KEY=VALUE").c_str());
      settings.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
      continue;
    }
    if (key.rfind("--", 0) != 0 || i + 1 >= argc)
      return usage(("unexpected argument " + key).c_str());
    args[key.substr(2)] = argv[++i];
  }
  if (lay_out_only) {
    tools::plexa_host::options o;
    std::error_code ec;
    o.bin_dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
    if (!args.count("home") || !args.count("cloud-ports"))
      return usage("--lay-out needs --home and --cloud-ports");
    o.home = fs::absolute(args["home"]);
    if (!read_ports(args["cloud-ports"], &o.cloud))
      return usage(("cannot read the cloud's ports from " +
                    args["cloud-ports"]).c_str());
    o.plexa_settings = settings;
    std::string error;
    if (!tools::plexa_host(o).lay_out(&error)) {
      std::fprintf(g_said, "plexa_host: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  for (const char* k :
       {"cloud-ports", "home", "user", "password-file", "folder"})
    if (!args.count(k))
      return usage((std::string("--") + k + " is missing").c_str());

  // Every thread the engine starts inherits this mask, so the signals reach
  // only the wait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  if (args.count("log")) {
    std::string why;
    if (!log_to(args["log"], &why))
      return usage(why.c_str());
  }

  tools::plexa_host::options o;
  std::error_code ec;
  o.bin_dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
  o.home = fs::absolute(args["home"]);
  o.plexa_settings = settings;
  if (!read_ports(args["cloud-ports"], &o.cloud))
    return usage(
        ("cannot read the cloud's ports from " + args["cloud-ports"]).c_str());
  std::string password, error;
  if (!read_secret(args["password-file"], &password, &error))
    return usage(error.c_str());
  if (args.count("proxy")) {
    if (!tools::parse_proxy_choice(args["proxy"], &o.proxy, &error))
      return usage(error.c_str());
    const char* from_environment = std::getenv("ZEMBRA_PROXY_PASSWORD");
    std::string& proxy_password = o.proxy.proxy.password;
    if (args.count("proxy-password-file")) {
      if (!read_secret(args["proxy-password-file"], &proxy_password, &error))
        return usage(error.c_str());
    } else if (from_environment && *from_environment) {
      proxy_password = from_environment;
    }
    if (!proxy_password.empty() && o.proxy.proxy.user.empty())
      return usage("a proxy password needs the user in the proxy's URL "
                   "(http://USER@HOST:PORT)");
  } else if (args.count("proxy-password-file")) {
    return usage("--proxy-password-file needs --proxy");
  }

  tools::plexa_host host(o);
  std::mutex print_lock;
  auto print = [&](const std::string& line) {
    std::lock_guard<std::mutex> hold(print_lock);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  const auto started = std::chrono::steady_clock::now();
  tools::status_lines status(
      args["user"], [&host] { return host.transfers(); },
      [started] {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started)
                .count());
      });
  // A status event repeats while nothing changes; an event is printed only
  // when it says something new.
  std::map<std::string, std::string> last;
  if (raw_events) {
    host.events().on_line = [&](const std::string& line) {
      const std::string name = line.substr(0, line.find('('));
      {
        std::lock_guard<std::mutex> hold(print_lock);
        std::string& before = last[name];
        if (before == line)
          return;
        before = line;
      }
      print(line);
    };
  } else {
    host.events().status = &status;
    host.events().print = print;
  }
  host.on_missing_module = print;

  const fs::path folder = fs::absolute(args["folder"]);
  bool ok = host.start(&error) && host.sign_in(args["user"], password, &error);
  password.assign(password.size(), '\0');
  if (ok) {
    status.sync_started();
    ok = host.start_sync(folder, &error);
  }
  if (ok && lan)
    ok = host.start_lan_transfer(&error);
  // The client checks for a newer version at its start; so does its
  // stand-in. Without the update service the reason is said and the sync
  // goes on.
  std::string update_error;
  if (ok && !host.check_for_update(print, &update_error))
    print("update check: " + update_error);
  if (!ok) {
    std::fprintf(g_said, "plexa_host: %s\n", error.c_str());
    status.stop_asking();
    host.stop();
    return 1;
  }
  std::fprintf(g_said, "plexa_host: syncing %s; Ctrl-C stops\n",
               folder.c_str());

  int signal = 0;
  sigwait(&stop_signals, &signal);
  std::fprintf(g_said, "plexa_host: stopping\n");
  status.stop_asking();
  host.stop();
  return 0;
}
