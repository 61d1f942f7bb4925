#include "common/asyn_io_frame/proxy_info.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/com_utility/setting_view.h"
#include "common/dll_factory/BaseComFactory.h"
#include "common/dll_factory/setting.h"
#include "common/utils/base64.h"
#include "interfaces/framework.h"
#include "interfaces/hopwire.h"
#include "platform/secret/user_secret.h"

namespace frame_client {

namespace {

std::mutex& proxy_lock() {
  static std::mutex lock;
  return lock;
}
proxy_info s_proxy;               // guarded by proxy_lock()
bool s_use_system_proxy = false;  // guarded by proxy_lock()
std::atomic<bool> s_use_https_port{false};

bool contains(const std::string& text, const char* what) {
  return text.find(what) != std::string::npos;
}

bool writable_field(const std::string& text) {
  return text.find_first_of(";\r\n") == std::string::npos;
}

void copy_text(const std::string& text, uint32_t* length, char* field) {
  size_t n = text.size() < 256 ? text.size() : 256;
  std::memcpy(field, text.data(), n);
  *length = static_cast<uint32_t>(n);
}

// Decimal text of 1 to 5 digits up to 65535; 0 otherwise.
int32_t parse_port(const std::string& text) {
  if (text.empty() || text.size() > 5)
    return 0;
  int32_t port = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return 0;
    port = port * 10 + (c - '0');
  }
  return port <= 65535 ? port : 0;
}

// scheme://host:port of an environment value: credentials and any path
// dropped. `scheme` receives the scheme in lower case (empty when none).
std::string reduce_env_value(const std::string& value, std::string* scheme) {
  std::string rest = value;
  scheme->clear();
  size_t sep = rest.find("://");
  if (sep != std::string::npos) {
    for (size_t i = 0; i < sep; ++i)
      scheme->push_back(
          static_cast<char>(std::tolower(static_cast<unsigned char>(rest[i]))));
    rest = rest.substr(sep + 3);
  }
  size_t slash = rest.find('/');
  if (slash != std::string::npos)
    rest.resize(slash);
  size_t at = rest.rfind('@');
  if (at != std::string::npos)
    rest = rest.substr(at + 1);
  return rest;
}

const char* env_value(const char* lower, const char* upper) {
  const char* v = std::getenv(lower);
  if (!v || !*v)
    v = std::getenv(upper);
  return v && *v ? v : nullptr;
}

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

bool proxy_info::is_usable() const {
  return type == proxy_type_none || (!host.empty() && port != 0);
}

void proxy_info::to_proxy_record(proxy_record* out) const {
  std::memset(out, 0, sizeof(*out));
  out->type = static_cast<uint32_t>(type);
  copy_text(host, &out->host_length, out->host);
  out->port = static_cast<uint32_t>(port);
  copy_text(user, &out->user_length, out->user);
  copy_text(password, &out->password_length, out->password);
}

void get_proxy_info(proxy_info* out, bool* use_system_proxy) {
  std::lock_guard<std::mutex> g(proxy_lock());
  *out = s_proxy;
  if (use_system_proxy)
    *use_system_proxy = s_use_system_proxy;
}

void set_proxy_info(const proxy_info& proxy, bool use_system_proxy) {
  if (!use_system_proxy && !proxy.is_usable())
    return;
  if (!writable_field(proxy.host) || !writable_field(proxy.user))
    return;
  std::lock_guard<std::mutex> g(proxy_lock());
  s_use_system_proxy = use_system_proxy;
  if (use_system_proxy)
    read_system_proxy();
  else
    s_proxy = proxy;
  save_and_announce(proxy, use_system_proxy);
}

void clear_proxy_info() {
  set_proxy_info(proxy_info(), false);
}

void read_system_proxy() {
  std::string list;
  if (!system_proxy_list(&list)) {
    s_proxy = proxy_info();
    return;
  }
  apply_system_proxy_list(list, &s_proxy);
}

proxy_info parse_proxy_address(const std::string& text) {
  proxy_info out;
  std::string address = text;
  size_t sep = text.find("://");
  if (sep != std::string::npos) {
    std::string scheme = text.substr(0, sep);
    out.type = scheme == "http"  ? proxy_type_http
               : scheme == "ftp" ? proxy_type_ftp
                                 : proxy_type_none;
    address = text.substr(sep + 3);
  } else {
    out.type = proxy_type_address;
  }
  size_t colon = address.find(':');
  if (colon == std::string::npos) {
    out.type = proxy_type_none;
    return out;
  }
  out.host = address.substr(0, colon);
  out.port = parse_port(address.substr(colon + 1));
  return out;
}

bool system_proxy_list(std::string* list) {
  list->clear();
  struct variable {
    const char* lower;
    const char* upper;
    const char* marker;
  };
  static const variable kVariables[] = {
      {"http_proxy", "HTTP_PROXY", "http="},
      {"https_proxy", "HTTPS_PROXY", "https="},
      {"ftp_proxy", "FTP_PROXY", "ftp="},
  };
  std::vector<std::string> entries;
  for (const variable& v : kVariables) {
    const char* value = env_value(v.lower, v.upper);
    if (!value)
      continue;
    std::string scheme;
    std::string address = reduce_env_value(value, &scheme);
    if (address.empty())
      continue;
    entries.push_back(std::string(v.marker) + address);
  }
  if (const char* all = env_value("all_proxy", "ALL_PROXY")) {
    std::string scheme;
    std::string address = reduce_env_value(all, &scheme);
    if (!address.empty()) {
      if (scheme.rfind("socks", 0) == 0)
        entries.push_back("socks=" + address);
      else if (entries.empty())
        entries.push_back(scheme.empty() ? address : scheme + "://" + address);
    }
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i)
      list->push_back(' ');
    *list += entries[i];
  }
  return !entries.empty();
}

void apply_system_proxy_list(const std::string& list, proxy_info* current) {
  if (list.empty()) {
    *current = proxy_info();
    return;
  }
  if (!contains(list, "http=") && !contains(list, "ftp=") &&
      !contains(list, "https=") && !contains(list, "socks=") &&
      !contains(list, "gopher=")) {
    proxy_info p = parse_proxy_address(list);
    if (p.type != proxy_type_none) {
      if (p.type == proxy_type_address)
        p.type = proxy_type_http;
      *current = p;
    }
    return;
  }
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(' ', start);
    if (end == std::string::npos)
      end = list.size();
    std::string entry = list.substr(start, end - start);
    start = end + 1;
    size_t http = entry.find("http=");
    size_t socks = entry.find("socks=");
    if (http == std::string::npos && socks == std::string::npos)
      continue;
    if (http != std::string::npos) {
      proxy_info p = parse_proxy_address(entry.substr(http + 5));
      if (p.type != proxy_type_none) {
        if (p.type == proxy_type_address)
          p.type = proxy_type_http;
        *current = p;
      }
    } else {
      proxy_info p = parse_proxy_address(entry.substr(socks + 6));
      if (p.type != proxy_type_none) {
        p.type = proxy_type_socks5;
        *current = p;
      }
    }
    return;
  }
}

bool write_saved_proxy(const proxy_info& proxy,
                       bool use_system_proxy,
                       std::string* out) {
  out->clear();
  if (!writable_field(proxy.host) || !writable_field(proxy.user))
    return false;
  std::string password;
  if (!proxy.password.empty()) {
    std::string sealed;
    // A password that cannot be sealed is not written at all: never in the
    // clear.
    if (platform::protect_for_user(proxy.password, &sealed))
      password = base64_encode(sealed);
  }
  *out = std::to_string(proxy.type) + ";" + proxy.host + ";" +
         std::to_string(proxy.port) + ";" + proxy.user + ";" + password + ";" +
         (use_system_proxy ? "1" : "0") + ";";
  return true;
}

bool read_saved_proxy(const std::string& text,
                      proxy_info* proxy,
                      bool* use_system_proxy) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos)
      return false;
    fields.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (fields.size() != 6)
    return false;
  proxy_info p;
  p.type = std::atoi(fields[0].c_str());
  p.host = fields[1];
  p.port = std::atoi(fields[2].c_str());
  p.user = fields[3];
  if (!fields[4].empty() &&
      !platform::unprotect_for_user(base64_decode(fields[4]), &p.password))
    p.password.clear();
  *proxy = p;
  *use_system_proxy = fields[5] == "1";
  return true;
}

void reset_proxy_info() {
  set_proxy_info_for_testing(proxy_info());
}

void set_proxy_info_for_testing(const proxy_info& proxy) {
  std::lock_guard<std::mutex> g(proxy_lock());
  s_proxy = proxy;
  s_use_system_proxy = false;
}

void set_use_https_port(bool flag) {
  s_use_https_port = flag;
}

bool use_https_port() {
  return s_use_https_port;
}

}  // namespace frame_client
