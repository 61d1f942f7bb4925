#include "stat/stat_plugin_state.h"

#include <atomic>
#include <mutex>

#include "interfaces/hopwire.h"

namespace stat_service {

namespace {

std::mutex& state_lock() {
  static std::mutex lock;
  return lock;
}
// Both guarded by state_lock(); freed with the module (the plugin entry
// empties them in its Uninit).
platform::com_ptr<INetworkProxy>& proxy_holder() {
  static platform::com_ptr<INetworkProxy> holder;
  return holder;
}
std::string& peer_holder() {
  static std::string holder;
  return holder;
}

std::atomic<bool> g_secure{false};

}  // namespace

platform::com_ptr<INetworkProxy> network_proxy() {
  std::lock_guard<std::mutex> hold(state_lock());
  return proxy_holder();
}

void set_network_proxy(INetworkProxy* service) {
  platform::com_ptr<INetworkProxy> old;
  {
    std::lock_guard<std::mutex> hold(state_lock());
    old = proxy_holder();
    proxy_holder() = service;
  }
  // The old reference goes outside the lock: its Release may run a
  // destructor that calls back.
}

std::string peer_identity() {
  std::lock_guard<std::mutex> hold(state_lock());
  return peer_holder();
}

void set_peer_identity(const std::string& text) {
  std::lock_guard<std::mutex> hold(state_lock());
  peer_holder() = text;
}

bool secure_statistics() {
  return g_secure.load();
}

void set_secure_statistics(bool on) {
  g_secure.store(on);
}

}  // namespace stat_service
