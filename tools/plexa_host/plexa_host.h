// plexa_host: the engine run the way the client will run it, without a
// window. It lays out a host folder (links to the modules of the install
// folder and the settings file that points every service at one cloud),
// loads surfload.so, which loads the framework, the stand-in plugins and
// plexa.so, and drives the engine through IPlexa2: a password sign-in, the
// sync of a folder, and a clean stop.
//
//   tools::plexa_host host({bin, home, cloud});
//   std::string error;
//   if (!host.start(&error) || !host.sign_in(user, password, &error) ||
//       !host.start_sync(folder, &error)) ...
//   ... host.events().wait_for("OnSyncStatusChanged(0, 0, ", 0, ms) ...
//   host.stop();
//
// Used by the program `plexa_host` (scripts/run) and by the end-to-end
// tests. Every wait is bounded.
//
// Thread-safety: one thread drives the object; events() may be read from any
// thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/plexa.h"
#include "interfaces/surfload.h"
#include "platform/com/com.h"
#include "platform/module/module.h"
#include "tools/plexa_host/host_event_sink.h"
#include "tools/plexa_host/status_lines.h"

namespace tools {

// Where the cloud's services listen: one address for all of them.
struct cloud_endpoint {
  std::string address = "127.0.0.1";
  uint16_t http_port = 0;
  uint16_t https_port = 0;
  std::string ca_file;  // the certificate authority the cloud's TLS uses
};

class plexa_host {
 public:
  struct options {
    std::filesystem::path bin_dir;  // surfload.so, framework.so, plexa.so...
    std::filesystem::path home;     // the host folder this object lays out
    cloud_endpoint cloud;
    int wait_ms = 60000;  // bound of each wait on the engine
    // Further modules of the install folder to link beside the engine
    // (e.g. "notifications.so"); the host loads them when a service of
    // theirs is asked for.
    std::vector<std::string> plugins;
    // The engine's statistics period ("plexa"/"stat_timer_setting_timeout",
    // ms); 0 keeps the engine's default.
    uint32_t stat_period_ms = 0;
    // The folder that stands for "/" where the engine reads removable
    // volumes and udev's records ("plexa"/"device_root"); empty: "/".
    std::string device_root;
    // Further settings of section "plexa" (key, value), e.g. {"lan_serve",
    // "1"} to turn LAN transfer on. Keys are lower-case letters, digits and
    // "_"; neither may hold a line break.
    std::vector<std::pair<std::string, std::string>> plexa_settings;
  };

  explicit plexa_host(options o);
  ~plexa_host();
  plexa_host(const plexa_host&) = delete;
  plexa_host& operator=(const plexa_host&) = delete;

  // Lays out the host folder, loads the host and the engine, initialises
  // it, adds the event sink and gives it its configuration folder
  // (home/config). False with the reason in *error.
  bool start(std::string* error);
  // Signs in with a password and completes the log-in; false with the
  // reason (the engine's status line when it refused) in *error.
  bool sign_in(const std::string& user,
               const std::string& password,
               std::string* error);
  // Makes `root` the sync root, gives the engine its database folder (the
  // configuration folder) and starts the sync; false with the reason.
  bool start_sync(const std::filesystem::path& root, std::string* error);
  // Switches LAN transfer on as the client does when the user's LAN
  // option is on (`StartDevUzid`, no tip): the engine announces itself,
  // answers searches and serves files only while the setting "plexa" /
  // "lan_serve" is 1 as well. After the sign-in; false with the reason.
  bool start_lan_transfer(std::string* error);
  // Removes the sink, uninitialises the engine, ends the host and unloads
  // it; false when the engine refused the first or the second. Safe to call
  // twice (nothing left to stop is true); the destructor calls it.
  bool stop();

  // The engine's transfer list (the first files of each direction), as the
  // client's transfer panel reads it; empty before the sync starts.
  std::vector<transfer_line> transfers();

  IPlexa2* engine() const { return engine_.get(); }
  // The host object while it runs (services by GUID), else null.
  IDownloadLib* host() const { return host_.get(); }
  host_event_sink& events() const { return *sink_; }
  std::filesystem::path config_dir() const { return opts_.home / "config"; }

  // Only the host folder of start(): the module links and i18n_config.ini,
  // for a program that loads the host itself (the client's front end).
  bool lay_out(std::string* error);

 private:
  options opts_;
  platform::module_handle module_ = nullptr;
  platform::com_ptr<IDownloadLib> host_;
  platform::com_ptr<IPlexa2> engine_;
  platform::com_ptr<host_event_sink> sink_;
  bool sink_added_ = false;
};

}  // namespace tools
