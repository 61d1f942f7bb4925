// plexa_host: the engine run the way the client runs it, without a window.
// It lays out a host folder in the one install layout (every entry of the
// install folder, and the settings file that points every service at one
// cloud), loads surfload.so, which loads the framework, the plugins and
// plexa.so as they are asked for, and drives the engine through IPlexa2: a
// password sign-in, the sync of a folder, the client's update check, and a
// clean stop.
//
//   tools::plexa_host host({bin, home, cloud});
//   std::string error;
//   if (!host.start(&error) || !host.sign_in(user, password, &error) ||
//       !host.start_sync(folder, &error)) ...
//   ... host.events().wait_for("OnSyncStatusChanged(0, 0, ", 0, ms) ...
//   host.stop();
//
// Used by the program `plexa_host` (scripts/run, and scripts/run --client for
// the client's run folder) and by the end-to-end tests and benchmarks. Every
// wait is bounded.
//
// Thread-safety: one thread drives the object; events() may be read from any
// thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/plexa.h"
#include "interfaces/surfload.h"
#include "interfaces/zembra_update.h"
#include "platform/com/com.h"
#include "platform/module/module.h"
#include "tools/plexa_host/host_event_sink.h"
#include "tools/plexa_host/status_lines.h"

namespace tools {

// The proxy the host hands the engine at its start, as the client hands it
// the user's network settings at every start (IPlexa::SetProxyInfo).
struct proxy_address {
  int32_t type = 0;  // 0 none, 1 SOCKS5, 2 HTTP
  std::string host;
  uint16_t port = 0;
  std::string user;
  std::string password;
};
struct proxy_choice {
  enum class kind {
    saved,   // the one handed over last time (the host folder's proxy_info)
    none,    // no proxy
    system,  // the system's (the environment's http_proxy and the rest)
    custom,  // `proxy`
  };
  kind how = kind::saved;
  proxy_address proxy;
};

// "none", "system", "http://[USER@]HOST:PORT" or "socks5://[USER@]HOST:PORT"
// (a trailing "/" allowed). False with the reason for anything else, and
// for a URL holding a password: a password never comes from a command line
// (the caller reads it from a file or the environment).
bool parse_proxy_choice(const std::string& text,
                        proxy_choice* out,
                        std::string* why);

// Where the cloud's services listen: one address for all of them.
struct cloud_endpoint {
  std::string address = "127.0.0.1";
  uint16_t http_port = 0;
  uint16_t https_port = 0;
  // The binary statistics reports' listener; 0: none (the reports then go
  // to the built-in default).
  uint16_t stat_port = 0;
  std::string ca_file;  // the certificate authority the cloud's TLS uses
};

class plexa_host {
 public:
  struct options {
    std::filesystem::path bin_dir;  // the install folder (the build's bin/)
    std::filesystem::path home;     // the host folder this object lays out
    cloud_endpoint cloud;
    int wait_ms = 60000;  // bound of each wait on the engine
    // Entries of the install folder left out of the host folder: a test of
    // what the programs say when a module is missing.
    std::vector<std::string> leave_out;
    // Entries of the install folder replaced by another file (name, file): a
    // test's recording stand-in in the place of one module.
    std::vector<std::pair<std::string, std::filesystem::path>> stand_ins;
    // The engine's statistics period ("plexa"/"stat_timer_setting_timeout",
    // ms); 0 keeps the engine's default.
    uint32_t stat_period_ms = 0;
    // The folder that stands for "/" where the engine reads removable
    // volumes and udev's records ("plexa"/"device_root"); empty: "/".
    std::string device_root;
    // Further settings (key, value) of section "plexa", or of the section
    // the key names before a "/": {"lan_serve", "1"} turns LAN transfer on,
    // {"cloudtally/deploy_stat_first", "1"} fetches the ping list at once.
    // Sections and keys are lower-case letters, digits and "_"; a value may
    // not hold a line break. They win over the settings the layout writes.
    std::vector<std::pair<std::string, std::string>> plexa_settings;
    // The proxy handed to the engine at start(): by default the one handed
    // over at the last start that named one, kept in the host folder's
    // "proxy_info" (the engine's saved form, the password sealed for the
    // user); naming one keeps it there for the next starts.
    proxy_choice proxy;
  };

  explicit plexa_host(options o);
  ~plexa_host();
  plexa_host(const plexa_host&) = delete;
  plexa_host& operator=(const plexa_host&) = delete;

  // Lays out the host folder, loads the host and the engine, initialises
  // it, adds the event sink, gives it its configuration folder
  // (home/config) and hands it the proxy (options::proxy). False with the
  // reason in *error. A module the host was
  // asked for and could not load reaches on_missing_module (set it first)
  // on the frame thread, one line each, as it happens.
  bool start(std::string* error);
  std::function<void(const std::string& line)> on_missing_module;
  // Signs in with a password and completes the log-in; false with the
  // reason (the engine's status line when it refused) in *error. A sign-in
  // that failed for want of a connection while a proxy is in use asks the
  // framework to test the proxy (IAsynFrame::VerifyProxy) and says what it
  // found: "cannot reach the proxy H:P", or "cannot sign in: the proxy H:P
  // refused the user name or password".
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

  // The client's update check at its start: the update service (from
  // zembra_update.so) asked once whether a client newer than this build's
  // version (the one the sign-in reports) exists; a package it finds is
  // downloaded, verified and unpacked under home/updates. `on_end` hears the
  // outcome in one line, on the frame thread. False when the host has no
  // update service.
  bool check_for_update(std::function<void(const std::string& line)> on_end,
                        std::string* error);

  // The engine's transfer list (the first files of each direction), as the
  // client's transfer panel reads it; empty before the sync starts.
  std::vector<transfer_line> transfers();

  IPlexa2* engine() const { return engine_.get(); }
  // The host object while it runs (services by GUID), else null.
  IDownloadLib* host() const { return host_.get(); }
  host_event_sink& events() const { return *sink_; }
  std::filesystem::path config_dir() const { return opts_.home / "config"; }

  // Only the host folder of start(), for a program that loads the host
  // itself (the client's launcher and front end): every entry of the
  // install folder (modules, service.ini, locales/, skin/ and the rest
  // linked; programs hard-linked, or copied across file systems, because a
  // program finds its modules and settings in the folder of its own file)
  // and i18n_config.ini, which points every service at the cloud. Entries
  // made before are made anew and links left dangling go, so a rebuilt or
  // another install folder is what runs.
  bool lay_out(std::string* error);

  // The proxy in use since start(): the one handed to the engine (the
  // system's as this process's environment gives it, none where no_proxy
  // names the cloud); type 0 for none.
  const proxy_address& proxy() const { return proxy_; }

 private:
  bool hand_over_proxy(std::string* error);
  // What the framework's proxy test says of the proxy in use: a line, or
  // empty when the proxy works or cannot be tested.
  std::string proxy_trouble();

  class settings_watch;
  class update_watch;

  options opts_;
  platform::module_handle module_ = nullptr;
  platform::com_ptr<IDownloadLib> host_;
  platform::com_ptr<IPlexa2> engine_;
  platform::com_ptr<host_event_sink> sink_;
  bool sink_added_ = false;
  platform::com_ptr<ISetting> settings_;
  platform::com_ptr<settings_watch> settings_watch_;
  platform::com_ptr<IZembraUpdate> update_;
  platform::com_ptr<update_watch> update_watch_;
  proxy_address proxy_;
};

}  // namespace tools
