/*
 * Holds idle connections in one queue per target, each entry stamped with the time it was put in.
 * put appends at the back and take pops from there, so the front is the oldest and trimming can
 * stop at the first entry still fresh. Dropping an entry destroys it, and that closes its device.
 */
#include "common/asyn_io_frame/connection_pool.h"

#include "platform/time/tick.h"

namespace frame_client {

// Runs for moved-from entries too; their device is null, so nothing is closed twice.
connection_pool::idle::~idle() {
  // The device stack goes first: its meter device points at the meter.
  if (device)
    device->close();
  device.reset();
  meter.reset();
}

connection_pool::connection_pool(size_t per_target, uint32_t max_idle_ms)
    : per_target_(per_target ? per_target : 1), max_idle_ms_(max_idle_ms) {}

connection_pool::~connection_pool() {
  clear();
}

bool connection_pool::take(const std::string& target,
                           std::unique_ptr<asyn_socket_device>* device,
                           std::unique_ptr<upload_speed_limit_adapter>* meter) {
  auto it = idle_.find(target);
  if (it == idle_.end())
    return false;
  std::deque<idle>& list = it->second;
  const uint32_t now = platform::tick_count();
  bool found = false;
  while (!list.empty() && !found) {
    idle entry = std::move(list.back());
    list.pop_back();
    // Unsigned subtraction stays right when the tick counter wraps: since 0xFFFFFFF0 and now 0x10
    // give 32.
    if (now - entry.since > max_idle_ms_)
      continue;  // closed as it goes
    *device = std::move(entry.device);
    *meter = std::move(entry.meter);
    found = true;
  }
  // Every older one has waited longer still.
  if (found && !list.empty() && now - list.front().since > max_idle_ms_) {
    while (!list.empty() && now - list.front().since > max_idle_ms_)
      list.pop_front();
  }
  if (list.empty())
    idle_.erase(it);
  return found;
}

void connection_pool::put(const std::string& target,
                          std::unique_ptr<asyn_socket_device> device,
                          std::unique_ptr<upload_speed_limit_adapter> meter) {
  if (!device)
    return;
  std::deque<idle>& list = idle_[target];
  // Ends because the constructor raises a limit of 0 to 1; with 0 it would pop from an empty
  // queue.
  while (list.size() >= per_target_)
    list.pop_front();
  idle entry;
  entry.device = std::move(device);
  entry.meter = std::move(meter);
  entry.since = platform::tick_count();
  list.push_back(std::move(entry));
}

void connection_pool::clear() {
  idle_.clear();
}

size_t connection_pool::idle_count() const {
  size_t n = 0;
  for (const auto& [target, list] : idle_)
    n += list.size();
  return n;
}

}  // namespace frame_client
