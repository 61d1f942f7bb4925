/*
 * Keeps the DNS client's settings in one process-wide struct behind a single mutex and reads the
 * server list from the resolver configuration. Setters and getters copy values under the lock,
 * while fallbacks are chosen when a value is read. The server list is not cached: each call opens
 * the file at the current path again.
 */
#include "framework/dns/dns_config.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "common/utils/net_convert.h"
#include "framework/module/CDownloadLibPlugin.h"

namespace framework {

namespace dns_config {

namespace {

// Appends to the list without clearing it. A lookup that succeeds returns true even if no entry
// was IPv4.
bool getaddrinfo_resolver(const std::string& name,
                          std::vector<std::string>& addresses) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;  // one entry per address
  addrinfo* result = nullptr;
  // On failure there is no result list, so nothing has to be freed.
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0)
    return false;
  for (addrinfo* p = result; p; p = p->ai_next) {
    if (p->ai_family != AF_INET)
      continue;
    addresses.push_back(
        ipv4_to_string(*reinterpret_cast<sockaddr_in*>(p->ai_addr)));
  }
  ::freeaddrinfo(result);
  return true;
}

struct values {
  std::mutex lock;
  std::string resolv_conf = "/etc/resolv.conf";  // guarded by lock
  std::string hosts = "/etc/hosts";              // guarded by lock
  std::string user_data;                         // guarded by lock
  uint16_t port = 53;                            // guarded by lock
  system_resolver_fn resolver = nullptr;         // guarded by lock
};

// Built on first use, which the language makes safe between threads, so the settings work even
// during static initialization.
values& config() {
  static values v;
  return v;
}

}  // namespace

void set_resolv_conf_path(const std::string& path) {
  std::lock_guard<std::mutex> g(config().lock);
  config().resolv_conf = path;
}

// Returns a copy made under the lock, so a later set cannot change the text a caller holds.
std::string resolv_conf_path() {
  std::lock_guard<std::mutex> g(config().lock);
  return config().resolv_conf;
}

void set_hosts_path(const std::string& path) {
  std::lock_guard<std::mutex> g(config().lock);
  config().hosts = path;
}

std::string hosts_path() {
  std::lock_guard<std::mutex> g(config().lock);
  return config().hosts;
}

void set_server_port(uint16_t port) {
  std::lock_guard<std::mutex> g(config().lock);
  config().port = port;
}

uint16_t server_port() {
  std::lock_guard<std::mutex> g(config().lock);
  return config().port;
}

void set_user_data_dir(const std::string& folder) {
  std::lock_guard<std::mutex> g(config().lock);
  config().user_data = folder;
}

std::string user_data_dir() {
  {
    // The inner scope drops the lock before the frame is asked for its folder, so that call never
    // runs under it.
    std::lock_guard<std::mutex> g(config().lock);
    if (!config().user_data.empty())
      return config().user_data;
  }
  return frame_user_data_dir();
}

void set_system_resolver(system_resolver_fn fn) {
  std::lock_guard<std::mutex> g(config().lock);
  config().resolver = fn;
}

// Null is stored as it is and replaced only here, so the function returned is never null.
system_resolver_fn system_resolver() {
  std::lock_guard<std::mutex> g(config().lock);
  return config().resolver ? config().resolver : &getaddrinfo_resolver;
}

std::vector<std::string> read_servers() {
  std::vector<std::string> servers;
  std::ifstream in(resolv_conf_path());
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string keyword, address;
    if (!(words >> keyword >> address) || keyword != "nameserver")
      continue;
    uint32_t a = string_to_ipv4(address);
    if (a == INADDR_NONE || a == 0)
      continue;
    servers.push_back(address);
  }
  return servers;
}

}  // namespace dns_config

}  // namespace framework
