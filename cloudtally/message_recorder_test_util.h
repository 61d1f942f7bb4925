// A frame-message receiver for the plugin's tests: records every message it
// is sent (on the frame thread) and lets the test wait for a count.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "common/asyn_io_frame/plugin/asyn_message_sender.h"
#include "tests/kit/eventually.h"

namespace cloudtally {

namespace cloudtally_test {

struct message {
  uint32_t id;
  uintptr_t first;
  uintptr_t second;
};

class message_recorder : public plugin_client::asyn_message_events {
 public:
  void OnMessage(uint32_t id, uintptr_t first, uintptr_t second) override {
    std::lock_guard<std::mutex> g(lock_);
    messages_.push_back({id, first, second});
    if (on_message)
      on_message(id);
  }
  std::vector<message> messages() {
    std::lock_guard<std::mutex> g(lock_);
    return messages_;
  }
  size_t count(uint32_t id) {
    std::lock_guard<std::mutex> g(lock_);
    size_t n = 0;
    for (const message& m : messages_)
      n += m.id == id;
    return n;
  }
  // True once `n` messages of that id arrived (bounded wait).
  bool wait_for(uint32_t id, size_t n) {
    return test_kit::eventually([&] { return count(id) >= n; });
  }
  // Runs on the frame thread inside OnMessage; set before messages flow.
  std::function<void(uint32_t)> on_message;

 private:
  std::mutex lock_;
  std::vector<message> messages_;  // guarded by lock_
};

}  // namespace cloudtally_test

}  // namespace cloudtally
