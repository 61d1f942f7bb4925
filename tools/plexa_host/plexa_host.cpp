#include "tools/plexa_host/plexa_host.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>

#include <leveldb/env.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "common/asyn_io_frame/proxy_info.h"
#include "common/com_utility/setter.h"
#include "common/com_utility/setting_view.h"
#include "platform/com/bstr.h"
#include "platform/com/object.h"
#include "interfaces/framework.h"
#include "platform/fs/whole_file.h"
#include "platform/sync/event.h"
#include "platform/text/codepage.h"
#include "platform/text/utf.h"

namespace tools {

namespace fs = std::filesystem;

namespace {

// The host's settings file: written for each host folder, never taken
// from the install folder.
constexpr char kSettingsFile[] = "i18n_config.ini";
// The proxy handed over last, in the engine's saved form.
constexpr char kProxyFile[] = "proxy_info";
// The log-in status of a sign-in that found no connection.
constexpr char kNoConnectionState[] = "2";
// How long the proxy test may take before it is given up.
constexpr uint32_t kProxyTestMs = 30000;

// The engine's service host names, each pointed at the one cloud address.
constexpr const char* kServerKeys[] = {
    "plexa_conn_server", "plexa_web_server",    "plexa_vcmd_server",
    "push_allot_server", "alipay_oauth_server", "alipay_captcha_server"};

// The device facts the sign-in reports: the host has no screen of its own
// and stands for a client of this platform.
constexpr const char kResolution[] = "1920x1080";
constexpr const char kMac[] = "02:00:00:00:00:01";
constexpr const char kVersion[] = ZEMBRA_VERSION_TEXT;
constexpr const char kOs[] = "Linux";

// Log-in status of a sign-in the service did not answer in time, and how
// often such a sign-in is tried.
constexpr char kTimedOutState[] = "5";
constexpr int kSignInAttempts = 3;

std::string state_of(const std::string& line) {
  // "OnLoginStatusChanged(<state>, ..."
  const size_t open = line.find('(');
  const size_t comma = line.find(',', open);
  return open == std::string::npos || comma == std::string::npos
             ? std::string()
             : line.substr(open + 1, comma - open - 1);
}

// A name the file can hold: lower-case letters, digits and "_".
bool name_fits(const std::string& name) {
  if (name.empty())
    return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  }
  return true;
}

// A program (not a module): its own folder is where it finds the modules
// and the settings, so it is placed as a file, not as a link.
bool is_program(const fs::path& entry) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(entry, ec);
  if (ec || !fs::is_regular_file(st) || entry.extension() == ".so")
    return false;
  return (st.permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// `from` placed at `to` as a file: a hard link, or a copy where the two
// folders lie on different file systems.
bool place_program(const fs::path& from, const fs::path& to,
                   std::error_code* ec) {
  fs::create_hard_link(from, to, *ec);
  if (!*ec)
    return true;
  ec->clear();
  const fs::path part = to.string() + ".part";
  fs::copy_file(from, part, fs::copy_options::overwrite_existing, *ec);
  if (!*ec)
    fs::permissions(part, fs::status(from).permissions(), *ec);
  if (!*ec)
    fs::rename(part, to, *ec);
  if (*ec)
    fs::remove(part);
  return !*ec;
}

frame_client::proxy_info info_of(const proxy_address& a) {
  frame_client::proxy_info p;
  p.type = a.type;
  p.host = a.host;
  p.port = a.port;
  p.user = a.user;
  p.password = a.password;
  return p;
}

proxy_address address_of(const frame_client::proxy_info& p) {
  proxy_address a;
  a.type = p.type;
  a.host = p.host;
  a.port = static_cast<uint16_t>(p.port);
  a.user = p.user;
  a.password = p.password;
  return a;
}

std::string host_port(const proxy_address& a) {
  return a.host + ":" + std::to_string(a.port);
}

}  // namespace

bool parse_proxy_choice(const std::string& text,
                        proxy_choice* out,
                        std::string* why) {
  *out = proxy_choice();
  if (text == "none") {
    out->how = proxy_choice::kind::none;
    return true;
  }
  if (text == "system") {
    out->how = proxy_choice::kind::system;
    return true;
  }
  proxy_address a;
  std::string rest;
  if (text.rfind("http://", 0) == 0) {
    a.type = 2;
    rest = text.substr(7);
  } else if (text.rfind("socks5://", 0) == 0) {
    a.type = 1;
    rest = text.substr(9);
  } else {
    *why = "the proxy \"" + text +
           "\" is not none, system, http://HOST:PORT or socks5://HOST:PORT";
    return false;
  }
  if (!rest.empty() && rest.back() == '/')
    rest.pop_back();
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    a.user = rest.substr(0, at);
    rest = rest.substr(at + 1);
    if (a.user.find(':') != std::string::npos) {
      *why = "the proxy's password is not taken from the command line: give "
             "it in a file (--proxy-password-file) or in "
             "ZEMBRA_PROXY_PASSWORD";
      return false;
    }
    if (a.user.empty()) {
      *why = "the proxy \"" + text + "\" names an empty user";
      return false;
    }
  }
  const size_t colon = rest.rfind(':');
  const std::string port =
      colon == std::string::npos ? std::string() : rest.substr(colon + 1);
  a.host = colon == std::string::npos ? rest : rest.substr(0, colon);
  unsigned long number = 0;
  if (!port.empty() && port.size() <= 5 &&
      port.find_first_not_of("0123456789") == std::string::npos)
    number = std::stoul(port);
  if (a.host.empty() || number == 0 || number > 65535 ||
      a.host.find_first_of("/;@ ") != std::string::npos ||
      a.user.find_first_of(";\r\n") != std::string::npos) {
    *why = "the proxy \"" + text + "\" has no HOST:PORT";
    return false;
  }
  a.port = static_cast<uint16_t>(number);
  out->how = proxy_choice::kind::custom;
  out->proxy = std::move(a);
  return true;
}

// Says each module the host lists as not loaded, once, as it is listed.
class plexa_host::settings_watch
    : public platform::com_object_root<ISettingEvents> {
 public:
  explicit settings_watch(std::function<void(const std::string&)> say)
      : say_(std::move(say)) {}
  // The lines of a listing; those not said yet are said.
  void take(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty() && said_.insert(line).second && say_)
        say_(line);
  }
  HRESULT OnInt64Changed(uint32_t, const char*, uint32_t, const char*, int64_t,
                         int64_t) override {
    return S_OK;
  }
  HRESULT OnIntChanged(uint32_t, const char*, uint32_t, const char*, int32_t,
                       int32_t) override {
    return S_OK;
  }
  HRESULT OnStringChanged(uint32_t section_length,
                          const char* section,
                          uint32_t key_length,
                          const char* key,
                          uint32_t,
                          const char*,
                          uint32_t value_length,
                          const char* value) override {
    if (std::string_view(section, section_length) == setting_name::kEnv &&
        std::string_view(key, key_length) == setting_name::kMissingModules)
      take(std::string(value, value_length));
    return S_OK;
  }

 private:
  std::function<void(const std::string&)> say_;
  std::mutex lock_;
  std::set<std::string> said_;  // guarded by lock_
};

// The update service's run, told in one line at its end.
class plexa_host::update_watch
    : public platform::com_object_root<IZembraUpdateEvents> {
 public:
  explicit update_watch(std::function<void(const std::string&)> say)
      : say_(std::move(say)) {}
  HRESULT OnCheckingForUpdate() override { return S_OK; }
  HRESULT OnUpdateAvailable(const char16_t*, int32_t) override { return S_OK; }
  HRESULT OnWaitingToDownload() override { return S_OK; }
  HRESULT OnDownloading(const char16_t*) override { return S_OK; }
  HRESULT OnComplete(int32_t stage, int32_t code) override {
    std::string line;
    if (stage == 1 && code == 5)
      line = "update check: no newer version";
    else if (code == 4)
      line = "update check: the version list could not be read";
    else if (code == 6)
      line = "update: the download of the new version stopped or failed";
    else if (code == 8)
      line = "update: the new version's package failed its check";
    else if (code == 9)
      line = "update: the new version's package could not be unpacked";
    else
      line = "update: ended (" + std::to_string(stage) + ", " +
             std::to_string(code) + ")";
    say(line);
    return S_OK;
  }
  HRESULT OnPackageInfo(const char* version,
                        const char16_t* path,
                        int32_t,
                        const char*) override {
    say(std::string("update: version ") + (version ? version : "") +
        " downloaded, checked and unpacked into " +
        (path ? platform::utf16_to_utf8(path) : std::string()));
    return S_OK;
  }

 private:
  void say(const std::string& line) {
    if (say_)
      say_(line);
  }
  std::function<void(const std::string&)> say_;
};

plexa_host::plexa_host(options o)
    : opts_(std::move(o)),
      sink_(platform::make_com_object<host_event_sink>()) {}

plexa_host::~plexa_host() {
  stop();
}

bool plexa_host::lay_out(std::string* error) {
  std::error_code ec;
  fs::create_directories(opts_.home / "base", ec);
  if (!ec)
    fs::create_directories(config_dir(), ec);
  if (ec) {
    *error = "cannot make " + opts_.home.string() + ": " + ec.message();
    return false;
  }
  fs::permissions(opts_.home, fs::perms::owner_all, ec);
  if (!fs::exists(opts_.bin_dir / "surfload.so")) {
    *error = (opts_.bin_dir / "surfload.so").string() +
             " is missing (build the project first)";
    return false;
  }
  // The install folder's entries by name, with the stand-ins in place.
  std::map<std::string, fs::path> entries;
  for (const auto& e : fs::directory_iterator(opts_.bin_dir, ec))
    entries[e.path().filename().string()] = e.path();
  if (ec) {
    *error = "cannot read " + opts_.bin_dir.string() + ": " + ec.message();
    return false;
  }
  entries.erase(kSettingsFile);
  for (const auto& [name, file] : opts_.stand_ins)
    entries[name] = file;
  for (const std::string& name : opts_.leave_out)
    entries.erase(name);
  // What an earlier layout left: entries of this one are made anew, links
  // whose target is gone (a module no longer built, one left out) go.
  for (const auto& e : fs::directory_iterator(opts_.home, ec)) {
    const std::string name = e.path().filename().string();
    const bool stale = e.is_symlink() && !fs::exists(e.path());
    const bool left_out =
        std::find(opts_.leave_out.begin(), opts_.leave_out.end(), name) !=
        opts_.leave_out.end();
    if (entries.count(name) || stale || left_out)
      fs::remove(e.path());
  }
  for (const auto& [name, from] : entries) {
    const fs::path to = opts_.home / name;
    std::error_code made;
    if (is_program(from))
      place_program(from, to, &made);
    else
      fs::create_symlink(from, to, made);
    if (made) {
      *error = "cannot place " + to.string() + ": " + made.message();
      return false;
    }
  }
  // The host reads this file beside its module when it starts; its keys
  // are "<section>_i" / "<key>_o". It names where the account's services
  // are: the owner's alone, like the rest of the folder. Where a key comes
  // twice the first line wins, so the caller's settings come first.
  const fs::path ini = opts_.home / kSettingsFile;
  std::ostringstream out;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>>
      chosen;
  for (const auto& [name, value] : opts_.plexa_settings) {
    const size_t slash = name.find('/');
    const std::string section =
        slash == std::string::npos ? "plexa" : name.substr(0, slash);
    const std::string key =
        slash == std::string::npos ? name : name.substr(slash + 1);
    if (!name_fits(section) || !name_fits(key) ||
        value.find_first_of("\r\n") != std::string::npos) {
      *error = "the setting \"" + name + "\" cannot be written";
      return false;
    }
    chosen[section].emplace_back(key, value);
  }
  for (const auto& [section, values] : chosen) {
    out << "[" << section << "_i]\n";
    for (const auto& [key, value] : values)
      out << key << "_o=" << value << "\n";
  }
  const std::string& address = opts_.cloud.address;
  const uint16_t http = opts_.cloud.http_port, https = opts_.cloud.https_port;
  out << "[ssl_i]\nca_file_o=" << opts_.cloud.ca_file << "\n"
      << "[plexa_i]\nhttps_port_o=" << https << "\nport_o=" << http
      << "\npush_allot_port_o=" << http << "\n";
  if (opts_.stat_period_ms)
    out << "stat_timer_setting_timeout_o=" << opts_.stat_period_ms << "\n";
  if (!opts_.device_root.empty())
    out << "device_root_o=" << opts_.device_root << "\n";
  for (const char* key : kServerKeys)
    out << key << "_o=" << address << "\n";
  // The notices feed and the banner list.
  out << "notices_server_o=" << address << "\nnotices_port_o=" << http
      << "\n";
  // The statistics service: track posts over TLS on this port, binary
  // reports to the report listener.
  out << "[server_i]\nhttp_stat_server_o=" << address
      << "\nhttp_stat_port_o=" << http << "\nhttps_stat_port_o=" << https
      << "\n";
  if (opts_.cloud.stat_port)
    out << "stat_server_o=" << address
        << "\nstat_port_o=" << opts_.cloud.stat_port << "\n";
  // The notifications service fetches its items over TLS on this port.
  out << "[notifications_i]\nhttps_port_o=" << https << "\n";
  // The storage service: its token is asked for as soon as the sync starts,
  // and files are stored and fetched there.
  out << "[django_i]\ndjango_up_host_o=" << address
      << "\ndjango_api_host_o=" << address
      << "\ndjango_down_host_o=" << address << "\ndjango_port_o=" << http
      << "\n";
  // The cloud statistics service: the upload server list and the ping task
  // list, whose hosts are the cloud's loopback addresses, which the probes
  // may reach.
  out << "[cloudtally_i]\nupload_stat_get_list_server_o=" << address
      << "\nupload_stat_get_list_server_port_o=" << http
      << "\ndeploy_stat_server_o=" << address
      << "\ndeploy_stat_server_port_o=" << http << "\nprobe_private_o=1\n";
  // The framework's proxy test asks the cloud's web page through an HTTP
  // proxy.
  out << "[proxy_verifier_i]\ntest_host_o=" << address << ":" << http
      << "\n";
  // The client's web pages (the tray's and the browser's web entries, the
  // signed pages): the cloud's web site on its own ports.
  out << "[web_i]\nwww_o=http://" << address << ":" << http
      << "\nhelp_o=http://" << address << ":" << http
      << "\nforum_o=http://" << address << ":" << http
      << "\nfeedback_o=http://" << address << ":" << http
      << "\nwww_bare_o=https://" << address << ":" << https
      << "\npassport_o=https://" << address << ":" << https
      << "\nwww_secure_o=https://" << address << ":" << https << "\n";
  // The update service reads the version list over TLS.
  out << "[plexa_update_i]\nplexa_ferrow_server_o=" << address
      << "\nport_o=" << https << "\n";
  if (!platform::write_file_atomic(ini.string(), out.str(), 0600)) {
    *error = "cannot write " + ini.string();
    return false;
  }
  return true;
}

bool plexa_host::start(std::string* error) {
  if (!lay_out(error))
    return false;
  // The engine's journal runs on leveldb, whose default environment (and
  // the background thread it starts) lives until the process ends, by
  // design. The host holds the library for the whole process, so that
  // unloading plexa.so never unmaps code that thread runs or the data it
  // points to.
  leveldb::Env::Default();
  // Likewise ICU, which the host's code-page conversions load (the download
  // manager names its files through them): it keeps the converters it
  // opened cached until the process ends, so the library is held here for
  // the whole process and unloading the host never drops that cache.
  {
    std::u16string held;
    platform::code_page_to_utf16(platform::kCodePageAnsi, "-", &held);
  }
  module_ = platform::load_module((opts_.home / "surfload.so").string());
  if (!module_) {
    *error = "cannot load surfload.so: " + platform::last_module_error();
    return false;
  }
  auto get = reinterpret_cast<DllGetClassObjectFn>(
      platform::module_symbol(module_, "DllGetClassObject"));
  platform::com_ptr<IClassFactory> factory;
  if (!get ||
      get(CLSID_DownloadLib, IClassFactory::iid, factory.put_void()) != S_OK ||
      factory->CreateInstance(nullptr, IDownloadLib::iid, host_.put_void()) !=
          S_OK) {
    *error = "surfload.so does not make its host object";
    return false;
  }
  const std::string base = (opts_.home / "base").string() + "/";
  if (host_->Init(0, "", static_cast<uint32_t>(base.size()), base.data(), 0,
                  "") != S_OK) {
    *error = "the host did not start";
    return false;
  }
  // Watched before the engine loads the plugins it asks for.
  settings_watch_ = platform::make_com_object<settings_watch>(on_missing_module);
  if (host_->QueryService(SID_Setting, settings_.put_void()) == S_OK &&
      settings_) {
    settings_->Advise(settings_watch_.get());
    std::string listed;
    CStringSetter setter(listed);
    if (SUCCEEDED(setting_view::get_string(settings_.get(), setting_name::kEnv,
                                           setting_name::kMissingModules, &setter)))
      settings_watch_->take(listed);
  }
  if (host_->QueryService(SID_Plexa, engine_.put_void()) != S_OK || !engine_) {
    *error = "the host has no sync engine (plexa.so did not load)";
    return false;
  }
  if (engine_->Initialize() != S_OK) {
    *error = "the engine did not initialise";
    return false;
  }
  if (engine_->AddEventSink(sink_.get()) != S_OK) {
    *error = "the engine refused the event sink";
    return false;
  }
  sink_added_ = true;
  if (engine_->SetConfigPath(
          platform::utf8_to_utf16(config_dir().string()).c_str()) != S_OK) {
    *error = "the engine refused its configuration folder";
    return false;
  }
  return hand_over_proxy(error);
}

bool plexa_host::hand_over_proxy(std::string* error) {
  const fs::path file = opts_.home / kProxyFile;
  frame_client::proxy_info given;
  bool use_system = false;
  switch (opts_.proxy.how) {
    case proxy_choice::kind::saved: {
      std::string text;
      // Nothing handed over yet: the engine keeps its start, no proxy.
      if (!platform::read_whole_file(file.string(), &text))
        return true;
      if (!frame_client::read_saved_proxy(text, &given, &use_system)) {
        *error = "cannot read the saved proxy " + file.string() +
                 " (name the proxy with --proxy, or remove the file)";
        return false;
      }
      break;
    }
    case proxy_choice::kind::none:
      break;
    case proxy_choice::kind::system:
      use_system = true;
      break;
    case proxy_choice::kind::custom:
      given = info_of(opts_.proxy.proxy);
      break;
  }
  if (opts_.proxy.how != proxy_choice::kind::saved) {
    std::string text;
    if (!frame_client::write_saved_proxy(given, use_system, &text) ||
        !platform::write_file_atomic(file.string(), text, 0600)) {
      *error = "cannot keep the proxy in " + file.string();
      return false;
    }
  }
  proxy_record record;
  given.to_proxy_record(&record);
  if (engine_->SetProxyInfo(&record, use_system ? 1 : 0) != S_OK) {
    *error = "the engine refused the proxy";
    return false;
  }
  // What the engine now uses, as it reads it.
  if (use_system) {
    frame_client::proxy_info system;
    std::vector<std::string> bypass;
    frame_client::system_proxy(&system, &bypass);
    given = frame_client::bypass_matches(bypass, opts_.cloud.address)
                ? frame_client::proxy_info()
                : system;
  }
  proxy_ = given.type == 1 || given.type == 2 ? address_of(given)
                                              : proxy_address();
  return true;
}

std::string plexa_host::proxy_trouble() {
  if (proxy_.type != 1 && proxy_.type != 2)
    return {};
  platform::com_ptr<IAsynFrame> frame;
  if (!host_ || host_->QueryService(SID_AsynFrame, frame.put_void()) != S_OK ||
      !frame)
    return {};
  proxy_record record;
  info_of(proxy_).to_proxy_record(&record);
  platform::event cancel(platform::event::manual_reset);
  // The test has no bound of its own: it is given up after kProxyTestMs.
  std::mutex lock;
  std::condition_variable done_changed;
  bool done = false;
  std::thread watch([&] {
    std::unique_lock<std::mutex> hold(lock);
    if (!done_changed.wait_for(hold, std::chrono::milliseconds(kProxyTestMs),
                               [&] { return done; }))
      cancel.set();
  });
  uint32_t result = 255;
  const HRESULT hr = frame->VerifyProxy(&record, cancel.fd(), &result);
  {
    std::lock_guard<std::mutex> hold(lock);
    done = true;
  }
  done_changed.notify_all();
  watch.join();
  if (hr != S_OK)
    return {};
  if (result == 1)
    return "cannot reach the proxy " + host_port(proxy_);
  if (result == 2)
    return "cannot sign in: the proxy " + host_port(proxy_) +
           " refused the user name or password";
  return {};
}

bool plexa_host::sign_in(const std::string& user,
                         const std::string& password,
                         std::string* error) {
  if (!engine_) {
    *error = "the engine is not running";
    return false;
  }
  const Msg_System_Base_Info device{
      sizeof kResolution - 1, kResolution, sizeof kMac - 1, kMac,
      sizeof kVersion - 1,    kVersion,    sizeof kOs - 1,  kOs};
  size_t mark = 0;
  std::string outcome;
  // Status 5 says the service did not answer in time (a busy machine or
  // network); the client tries such a sign-in again by itself, and so does
  // this host, a few times. Any other refusal is final.
  for (int attempt = 0; attempt < kSignInAttempts; ++attempt) {
    mark = sink_->count();
    if (engine_->Login(platform::utf8_to_utf16(user).c_str(),
                       platform::utf8_to_utf16(password).c_str(), u"",
                       &device) != S_OK) {
      *error = "the engine refused the sign-in";
      return false;
    }
    // 4 is "signing in"; any other log-in status before the account's space
    // figures is the refusal, its text saying why. The token, the sign-in
    // by token and the account details have come back when the space
    // figures reach the client.
    outcome = sink_->wait_for_line(
        [](const std::string& line) {
          return line.rfind("OnNetDiskStatusChanged(", 0) == 0 ||
                 (line.rfind("OnLoginStatusChanged(", 0) == 0 &&
                  state_of(line) != "4");
        },
        mark, opts_.wait_ms);
    if (outcome.rfind("OnLoginStatusChanged(", 0) != 0 ||
        state_of(outcome) != kTimedOutState)
      break;
  }
  if (outcome.empty()) {
    *error = "no answer to the sign-in";
    return false;
  }
  if (outcome.rfind("OnLoginStatusChanged(", 0) == 0) {
    // Without a connection the proxy may be the cause: it is tested, and
    // what it did is said.
    std::string trouble;
    if (state_of(outcome) == kNoConnectionState)
      trouble = proxy_trouble();
    *error = trouble.empty() ? "sign-in refused: " + outcome : trouble;
    return false;
  }
  mark = sink_->count();
  if (engine_->WakeLogin(0) != S_OK) {
    *error = "the engine refused to complete the log-in";
    return false;
  }
  const std::string done = sink_->wait_for_line(
      [](const std::string& line) {
        return line.rfind("OnLoginStatusChanged(", 0) == 0 &&
               state_of(line) != "4";
      },
      mark, opts_.wait_ms);
  if (state_of(done) != "0") {
    *error = done.empty() ? "the log-in did not complete"
                          : "the log-in did not complete: " + done;
    return false;
  }
  return true;
}

bool plexa_host::start_lan_transfer(std::string* error) {
  if (!engine_) {
    *error = "the engine is not running";
    return false;
  }
  if (engine_->StartDevUzid(0) != S_OK) {
    *error = "the engine refused to start LAN transfer";
    return false;
  }
  return true;
}

bool plexa_host::start_sync(const fs::path& root, std::string* error) {
  if (!engine_) {
    *error = "the engine is not running";
    return false;
  }
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec || !fs::is_directory(root)) {
    *error = "cannot make the sync folder " + root.string();
    return false;
  }
  if (engine_->SetLinkPath(platform::utf8_to_utf16(root.string()).c_str()) !=
      S_OK) {
    *error = "the engine refused the sync folder " + root.string();
    return false;
  }
  // The sync databases live beside the engine's other stores, as the
  // client keeps them.
  if (engine_->SetSyncDBPath(
          platform::utf8_to_utf16(config_dir().string()).c_str()) != S_OK) {
    *error = "the engine refused its database folder";
    return false;
  }
  if (engine_->StartSync() != S_OK) {
    *error = "the engine did not start the sync";
    return false;
  }
  return true;
}

bool plexa_host::check_for_update(
    std::function<void(const std::string& line)> on_end,
    std::string* error) {
  if (!host_) {
    *error = "the host is not running";
    return false;
  }
  if (update_) {
    *error = "an update check was made already";
    return false;
  }
  if (host_->QueryService(SID_ZembraUpdate, update_.put_void()) != S_OK ||
      !update_) {
    update_.reset();
    *error = "the host has no update service (zembra_update.so did not load)";
    return false;
  }
  update_watch_ = platform::make_com_object<update_watch>(std::move(on_end));
  update_->SetEvents(update_watch_.get());
  const fs::path folder = opts_.home / "updates";
  std::error_code ec;
  fs::create_directories(folder, ec);
  update_->StartUpdate(u"zembra", platform::utf8_to_utf16(kVersion).c_str(), 0,
                       u"", platform::utf8_to_utf16(folder.string()).c_str());
  return true;
}

std::vector<transfer_line> plexa_host::transfers() {
  std::vector<transfer_line> out;
  const sync_file_list* list = nullptr;
  BSTR text = nullptr;
  if (!engine_ || engine_->GetSyncFileList(&list, &text) != S_OK)
    return out;
  SysFreeString(text);
  for (uint32_t i = 0; list && i < list->count; ++i) {
    const SyncFileDetails& f = list->items[i];
    size_t n = 0;
    while (n < std::size(f.path) && f.path[n])
      ++n;
    transfer_line t;
    t.status = f.status;
    t.path = platform::utf16_to_utf8(std::u16string(f.path, n));
    t.total = f.total_size;
    t.done = f.transferred_size;
    out.push_back(std::move(t));
  }
  return out;
}

bool plexa_host::stop() {
  bool clean = true;
  if (update_) {
    update_->Stop();
    update_->ClearEvents(update_watch_.get());
    update_.reset();
  }
  if (engine_) {
    if (sink_added_)
      clean = engine_->RemoveEventSink(sink_.get()) == S_OK;
    sink_added_ = false;
    clean = engine_->Uninitialize() == S_OK && clean;
    engine_.reset();
  }
  if (settings_) {
    settings_->Unadvise(settings_watch_.get());
    settings_.reset();
  }
  if (host_) {
    host_->Uninit();
    host_.reset();
  }
  if (module_) {
    platform::free_module(module_);
    module_ = nullptr;
  }
  return clean;
}

}  // namespace tools
