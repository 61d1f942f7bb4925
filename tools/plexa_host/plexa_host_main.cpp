// plexa_host: runs the sync engine against one cloud until SIGINT or
// SIGTERM, printing the engine's status lines as they change.
//
//   plexa_host --cloud-ports FILE --home DIR --user NAME
//              --password-file FILE --folder DIR
//
// --cloud-ports is the ports file the test cloud writes in its data folder
// ({"http", "https", "ca_file"}). The password is read from a file (the
// first line), so that it never shows in a process list; the file must not
// be readable by others. The modules are taken from the program's own
// folder. Exit status: 0 after a clean stop, 1 when the engine could not
// be started, signed in or set to sync, 2 for a usage error.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/plexa_host/plexa_host.h"

namespace {

namespace fs = std::filesystem;

int usage(const char* why) {
  std::fprintf(stderr,
               "plexa_host: %s\n"
               "usage: plexa_host --cloud-ports FILE --home DIR --user NAME "
               "--password-file FILE --folder DIR\n",
               why);
  return 2;
}

bool read_ports(const fs::path& file, tools::cloud_endpoint* cloud) {
  std::ifstream in(file);
  const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (!j.is_object() || !j.contains("http") || !j["http"].is_number() ||
      !j.contains("https") || !j["https"].is_number() ||
      !j.contains("ca_file") || !j["ca_file"].is_string())
    return false;
  cloud->http_port = j["http"].get<uint16_t>();
  cloud->https_port = j["https"].get<uint16_t>();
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

// The sync state of a sync status line in words ("OnSyncStatusChanged(
// <signed out>, <state>, ..."), for a reader of the lines.
const char* meaning(const std::string& line) {
  static const char kPrefix[] = "OnSyncStatusChanged(";
  if (line.rfind(kPrefix, 0) != 0)
    return "";
  const size_t at = line.find(", ", sizeof kPrefix - 1);
  if (at == std::string::npos || at + 2 >= line.size())
    return "";
  if (line[sizeof kPrefix - 1] != '0')
    return "  [signed out or offline]";
  switch (line[at + 2]) {
    case '0':
      return "  [up to date]";
    case '1':
      return "  [syncing]";
    case '2':
      return "  [some files cannot sync, or no space]";
    case '3':
      return "  [paused]";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    if (key.rfind("--", 0) != 0 || i + 1 >= argc)
      return usage(("unexpected argument " + key).c_str());
    args[key.substr(2)] = argv[++i];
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

  tools::plexa_host::options o;
  std::error_code ec;
  o.bin_dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
  o.home = fs::absolute(args["home"]);
  if (!read_ports(args["cloud-ports"], &o.cloud))
    return usage(
        ("cannot read the cloud's ports from " + args["cloud-ports"]).c_str());
  std::string password, error;
  if (!read_secret(args["password-file"], &password, &error))
    return usage(error.c_str());

  tools::plexa_host host(o);
  // A status event repeats while nothing changes; a line is printed only
  // when its event says something new.
  std::mutex print_lock;
  std::map<std::string, std::string> last;
  host.events().on_line = [&](const std::string& line) {
    const std::string name = line.substr(0, line.find('('));
    std::lock_guard<std::mutex> hold(print_lock);
    std::string& before = last[name];
    if (before == line)
      return;
    before = line;
    std::printf("%s%s\n", line.c_str(), meaning(line));
    std::fflush(stdout);
  };

  const fs::path folder = fs::absolute(args["folder"]);
  bool ok = host.start(&error) && host.sign_in(args["user"], password, &error);
  password.assign(password.size(), '\0');
  if (ok)
    ok = host.start_sync(folder, &error);
  if (!ok) {
    std::fprintf(stderr, "plexa_host: %s\n", error.c_str());
    host.stop();
    return 1;
  }
  std::fprintf(stderr, "plexa_host: syncing %s; Ctrl-C stops\n",
               folder.c_str());

  int signal = 0;
  sigwait(&stop_signals, &signal);
  std::fprintf(stderr, "plexa_host: stopping\n");
  host.stop();
  return 0;
}
