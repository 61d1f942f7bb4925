// Test helpers of the sync protocol: a handler driven by a row of the
// handlers' table that records what it reports, a recorder of the messages
// handlers post, and a message entry that routes the network command object's
// messages 100-102 to a set of agents. The frames they carry are those of
// raw_frame_test_util.h.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/asyn_io_frame/asyn_message_handler.h"
#include "engine/protocol/protocol_agent_handler.h"
#include "engine/protocol/raw_frame_test_util.h"
#include "engine/protocol/ssr_command.h"
#include "engine/protocol/sync_thread_cmd_handler.h"

namespace engine {

namespace protocol_test {

// What a handler reported.
struct report {
  int32_t code = -1;  // 0 for success
  uint16_t status = 0;
  std::string text;
  std::thread::id thread;
  int32_t raw = 0;  // the failure before the row's mapping
};

// A handler as the table row `spec` describes it: success for a reply of
// status 0, the row's status code for any other status, the row's mapping for
// failures. Reports may arrive on any thread; read them through reports().
class table_handler : public sync_thread_cmd_handler {
 public:
  explicit table_handler(const sync_handler_spec& spec) : spec_(spec) {}

  bool send(uint8_t number, std::string body = {}) {
    return start_request(std::make_unique<raw_command>(number, std::move(body)),
                         spec_.kind, spec_.timeout_ms, spec_.message);
  }
  // Another kind than the row's (the second authorisation-code instance).
  bool send_as(int32_t kind, uint8_t number) {
    return start_request(std::make_unique<raw_command>(number), kind,
                         spec_.timeout_ms, spec_.message);
  }
  void handle_response(cmd_param* p) override {
    if (!check_response(p))
      return;
    auto* r = static_cast<text_reply*>(reply());
    add({r->status() == 0 ? 0 : spec_.status_code, r->status(), r->text,
         std::this_thread::get_id(), 0});
  }
  void handle_network_error(int32_t code, ssr_command*) override {
    add({map_transport_error(spec_, code),
         0,
         {},
         std::this_thread::get_id(),
         code});
  }
  std::vector<report> reports() const {
    std::lock_guard lock(lock_);
    return reports_;
  }
  using sync_thread_cmd_handler::block;

 private:
  void add(report r) {
    std::lock_guard lock(lock_);
    reports_.push_back(std::move(r));
  }
  const sync_handler_spec& spec_;
  mutable std::mutex lock_;
  std::vector<report> reports_;
};

// Records the messages posted to the network command object; the blocks of
// 100 and 102 stay the recorder's (freed at its end unless taken).
class message_recorder : public frame_client::asyn_message_handler {
 public:
  ~message_recorder() override {
    unregister();
    for (auto& m : messages)
      if (m.code != 101)
        delete m.block;
  }
  struct message {
    uint32_t code;
    cmd_param* block;
  };
  void handle_message(uint32_t code, uintptr_t, uintptr_t p2) override {
    messages.push_back({code, reinterpret_cast<cmd_param*>(p2)});
  }
  void discard_message(uint32_t code, uintptr_t, uintptr_t p2) override {
    if (code != 101)
      delete reinterpret_cast<cmd_param*>(p2);
  }
  // Takes the block of the last message.
  cmd_param* take_last() {
    cmd_param* b = messages.back().block;
    messages.back().block = nullptr;
    return b;
  }
  std::vector<message> messages;
};

// Routes messages 100-102 to `agents`, as the network command object does.
class agent_router : public frame_client::asyn_message_handler {
 public:
  explicit agent_router(protocol_agents* agents) : agents_(agents) {}
  ~agent_router() override { unregister(); }
  void handle_message(uint32_t code, uintptr_t p1, uintptr_t p2) override {
    agents_->on_message(code, p1, p2);
  }
  void discard_message(uint32_t code, uintptr_t p1, uintptr_t p2) override {
    protocol_agents::discard_message(code, p1, p2);
  }

 private:
  protocol_agents* agents_;
};

}  // namespace protocol_test

}  // namespace engine
