/*
 * Keeps the tally of pipes per host and derives from it the room left under the cap; a count that
 * falls to zero is erased, so an absent host and a count of zero read the same.
 */
#include "dispatcher/host_manager.h"

#include "dispatcher/dispatch_config.h"

namespace dispatcher {

namespace {

host_manager* g_hosts = nullptr;

}  // namespace

host_manager* host_manager::instance() {
  if (!g_hosts)
    g_hosts = new host_manager();
  return g_hosts;
}

void host_manager::release_instance() {
  delete g_hosts;
  g_hosts = nullptr;
}

uint32_t host_manager::get_host_pipe_count(const std::string& host) const {
  auto it = hosts_.find(host);
  return it == hosts_.end() ? 0 : static_cast<uint32_t>(it->second);
}

uint32_t host_manager::get_host_room(const std::string& host) const {
  const uint32_t cap =
      static_cast<uint32_t>(dispatch_config::instance()->max_pipe_on_same_host);
  const uint32_t count = get_host_pipe_count(host);
  // Compared before subtracting, since the unsigned difference would wrap: 11 held against 10
  // gives 0.
  return count < cap ? cap - count : 0;
}

void host_manager::remove_host_pipe(const std::string& host) {
  auto it = hosts_.find(host);
  if (it == hosts_.end())
    return;
  if (--it->second <= 0)
    hosts_.erase(it);
}

void host_manager::add_host_pipe(const std::string& host) {
  ++hosts_[host];
}

}  // namespace dispatcher
