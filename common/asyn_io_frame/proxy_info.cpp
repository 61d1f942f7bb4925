#include "common/asyn_io_frame/proxy_info.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "common/com_utility/setting_view.h"
#include "common/dll_factory/BaseComFactory.h"
#include "common/dll_factory/setting.h"
#include "interfaces/framework.h"
#include "interfaces/hopwire.h"

namespace frame_client {

namespace {

std::mutex& proxy_lock() {
  static std::mutex lock;
  return lock;
}
proxy_info s_proxy;               // guarded by proxy_lock()
bool s_use_system_proxy = false;  // guarded by proxy_lock()
// no_proxy's entries while the system's proxy is used; guarded by
// proxy_lock().
std::vector<std::string> s_bypass;
// Whether this module set its proxy itself; until it does it follows the
// saved setting, whose text it took last. Guarded by proxy_lock().
bool s_own = false;
std::string s_followed;

// A module that has no proxy of its own (the statistics, the notices, the
// update service until the client hands it one) follows the saved setting
// another module wrote: the host's settings are the process's, so the
// user's proxy holds for every module.
void follow_saved_setting() {
  {
    std::lock_guard<std::mutex> g(proxy_lock());
    if (s_own)
      return;
  }
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  if (!s)
    return;
  const std::string text = s->GetString(setting_name::kEnv, "proxy_info", "");
  {
    std::lock_guard<std::mutex> g(proxy_lock());
    if (s_own || text == s_followed)
      return;
  }
  proxy_info saved;
  bool use_system = false;
  if (text.empty() || !read_saved_proxy(text, &saved, &use_system) ||
      (!use_system && !saved.is_usable())) {
    saved = proxy_info();
    use_system = false;
  }
  std::lock_guard<std::mutex> g(proxy_lock());
  if (s_own)
    return;
  s_followed = text;
  s_use_system_proxy = use_system;
  s_bypass.clear();
  if (use_system)
    read_system_proxy();
  else
    s_proxy = saved;
}
std::atomic<bool> s_use_https_port{false};

void save_and_announce(const proxy_info& proxy, bool use_system_proxy) {
  std::string saved;
  if (write_saved_proxy(proxy, use_system_proxy, &saved)) {
    if (dll_factory::setting* s = dll_factory::setting::GetInstance())
      s->SetString(setting_name::kEnv, "proxy_info", saved);
  }
  IDownloadLib* host = dll_factory::BaseComFactory::GetInstance()->GetHost();
  if (!host)
    return;
  platform::com_ptr<INetworkProxy> service;
  if (FAILED(host->QueryService(SID_NetworkProxy, service.put_void())) ||
      !service)
    return;
  proxy_record record;
  proxy.to_proxy_record(&record);
  service->SetProxy(&record);
}

}  // namespace

void get_proxy_info(proxy_info* out, bool* use_system_proxy) {
  follow_saved_setting();
  std::lock_guard<std::mutex> g(proxy_lock());
  *out = s_proxy;
  if (use_system_proxy)
    *use_system_proxy = s_use_system_proxy;
}

void get_proxy_info_for(const std::string& host, proxy_info* out) {
  follow_saved_setting();
  std::lock_guard<std::mutex> g(proxy_lock());
  *out = s_use_system_proxy && bypass_matches(s_bypass, host) ? proxy_info()
                                                              : s_proxy;
}

void set_proxy_info(const proxy_info& proxy, bool use_system_proxy) {
  if (!use_system_proxy && !proxy.is_usable())
    return;
  if (!proxy_saveable(proxy))
    return;
  std::lock_guard<std::mutex> g(proxy_lock());
  s_own = true;
  s_use_system_proxy = use_system_proxy;
  if (use_system_proxy) {
    read_system_proxy();
  } else {
    s_proxy = proxy;
    s_bypass.clear();
  }
  save_and_announce(proxy, use_system_proxy);
}

void clear_proxy_info() {
  set_proxy_info(proxy_info(), false);
}

void read_system_proxy() {
  system_proxy(&s_proxy, &s_bypass);
}

void reset_proxy_info() {
  set_proxy_info_for_testing(proxy_info());
}

void set_proxy_info_for_testing(const proxy_info& proxy) {
  std::lock_guard<std::mutex> g(proxy_lock());
  s_own = true;
  s_proxy = proxy;
  s_use_system_proxy = false;
  s_bypass.clear();
}

void follow_saved_proxy_for_testing() {
  std::lock_guard<std::mutex> g(proxy_lock());
  s_own = false;
  s_followed.clear();
  s_proxy = proxy_info();
  s_use_system_proxy = false;
  s_bypass.clear();
}

void set_use_https_port(bool flag) {
  s_use_https_port = flag;
}

std::string connection_target_for(const std::string& host,
                                  uint16_t port,
                                  bool tls) {
  proxy_info proxy;
  get_proxy_info_for(host, &proxy);
  std::string t = tls ? "tls " : "tcp ";
  t += host + ":" + std::to_string(port);
  if (proxy.type != proxy_type_none) {
    t += " via " + std::to_string(proxy.type) + " " + proxy.user + "@" +
         proxy.host + ":" + std::to_string(proxy.port);
  }
  return t;
}

bool use_https_port() {
  return s_use_https_port;
}

}  // namespace frame_client
