// socket_manager: the process-wide holder of idle connection devices that an
// HTTP connection could take over, keyed by (text, number). Nothing in this
// program hands a device in, so the holder stays empty: find() answers none
// and the caller opens a new connection; its idle-close timer is never armed.
//
// One instance per process, counted: the plugin's Init acquires it and its
// Uninit releases it; the last release deletes it (killing its timers on the
// frame and deleting every device it still holds).
//
// Thread-safety: acquire, release_instance and instance are guarded by one
// process-wide lock; find runs on the frame thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "p2sp/timeout_handler.h"

namespace p2sp {

class asyn_socket_device;

class socket_manager : public timeout_handler {
 public:
  using key = std::pair<std::string, int32_t>;

  // Makes the instance (use count 1) or counts one more use.
  static void acquire();
  // One use less; the last deletes the instance.
  static void release_instance();
  // Null while no use is counted.
  static socket_manager* instance();
  // Uses counted now (for tests).
  static long use_count();

  ~socket_manager() override;

  // An idle device kept for `k`, taken out of the holder; null when none
  // (always, in this program).
  asyn_socket_device* find(const key& k);

  void on_timer(uintptr_t) override {}

 private:
  socket_manager() = default;

  std::map<key, std::unique_ptr<asyn_socket_device>> idle_;  // frame thread
};

}  // namespace p2sp
