#include "tools/plexa_host/plexa_host.h"

#include <sstream>
#include <system_error>

#include <leveldb/env.h>

#include "platform/com/bstr.h"
#include "platform/com/object.h"
#include "platform/fs/whole_file.h"
#include "platform/text/codepage.h"
#include "platform/text/utf.h"

namespace tools {

namespace fs = std::filesystem;

namespace {

// What the engine needs of the install folder: the host, the framework, the
// two stand-in plugins, the engine and the service constants they read.
constexpr const char* kModules[] = {"surfload.so",  "framework.so",
                                    "stashwell.so", "tallomark.so",
                                    "plexa.so",     "service.ini"};

// The engine's service host names, each pointed at the one cloud address.
constexpr const char* kServerKeys[] = {
    "plexa_conn_server", "plexa_web_server",    "plexa_vcmd_server",
    "push_allot_server", "alipay_oauth_server", "alipay_captcha_server"};

// The device facts the sign-in reports: the host has no screen of its own
// and stands for a client of this platform.
constexpr const char kResolution[] = "1920x1080";
constexpr const char kMac[] = "02:00:00:00:00:01";
constexpr const char kVersion[] = "1.0.0.1";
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

// A setting the file can hold as one line of its own section: a key of
// lower-case letters, digits and "_", a value without a line break.
bool setting_fits(const std::string& key, const std::string& value) {
  if (key.empty() || value.find_first_of("\r\n") != std::string::npos)
    return false;
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  }
  return true;
}

}  // namespace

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
  std::vector<std::string> modules(std::begin(kModules), std::end(kModules));
  modules.insert(modules.end(), opts_.plugins.begin(), opts_.plugins.end());
  for (const std::string& m : modules) {
    const fs::path from = opts_.bin_dir / m;
    const fs::path to = opts_.home / m;
    if (!fs::exists(from)) {
      *error = from.string() + " is missing (build the project first)";
      return false;
    }
    // The links are made anew each time, so that a rebuilt install folder
    // or another one is what runs.
    fs::remove(to, ec);
    fs::create_symlink(from, to, ec);
    if (ec) {
      *error = "cannot link " + to.string() + ": " + ec.message();
      return false;
    }
  }
  // The host reads this file beside its module when it starts; its keys
  // are "<section>_i" / "<key>_o". It names where the account's services
  // are: the owner's alone, like the rest of the folder.
  const fs::path ini = opts_.home / "i18n_config.ini";
  std::ostringstream out;
  out << "[ssl_i]\nca_file_o=" << opts_.cloud.ca_file << "\n"
      << "[plexa_i]\nhttps_port_o=" << opts_.cloud.https_port
      << "\nport_o=" << opts_.cloud.http_port
      << "\npush_allot_port_o=" << opts_.cloud.http_port << "\n";
  if (opts_.stat_period_ms)
    out << "stat_timer_setting_timeout_o=" << opts_.stat_period_ms << "\n";
  if (!opts_.device_root.empty())
    out << "device_root_o=" << opts_.device_root << "\n";
  for (const auto& [key, value] : opts_.plexa_settings) {
    if (!setting_fits(key, value)) {
      *error = "the setting \"" + key + "\" cannot be written";
      return false;
    }
    out << key << "_o=" << value << "\n";
  }
  for (const char* key : kServerKeys)
    out << key << "_o=" << opts_.cloud.address << "\n";
  // The statistics service posts its batches over TLS on this port.
  out << "[server_i]\nhttp_stat_server_o=" << opts_.cloud.address
      << "\nhttp_stat_port_o=" << opts_.cloud.http_port
      << "\nhttps_stat_port_o=" << opts_.cloud.https_port << "\n";
  // The notifications service fetches its items over TLS on this port.
  out << "[notifications_i]\nhttps_port_o=" << opts_.cloud.https_port << "\n";
  // The storage service: its token is asked for as soon as the sync starts,
  // and files are stored and fetched there.
  out << "[django_i]\ndjango_up_host_o=" << opts_.cloud.address
      << "\ndjango_api_host_o=" << opts_.cloud.address
      << "\ndjango_down_host_o=" << opts_.cloud.address
      << "\ndjango_port_o=" << opts_.cloud.http_port << "\n";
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
  return true;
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
    *error = "sign-in refused: " + outcome;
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
  if (engine_) {
    if (sink_added_)
      clean = engine_->RemoveEventSink(sink_.get()) == S_OK;
    sink_added_ = false;
    clean = engine_->Uninitialize() == S_OK && clean;
    engine_.reset();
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
