// Test helpers of the sync protocol: a command whose body is a byte string,
// its reply (a status and a text), a handler driven by a row of the handlers'
// table that records what it reports, and a message entry that routes the
// network command object's messages 100-102 to a set of agents.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/asyn_io_frame/asyn_message_handler.h"
#include "common/cmd_stream.h"
#include "engine/protocol/protocol_agent_handler.h"
#include "engine/protocol/ssr_command.h"
#include "engine/protocol/sync_thread_cmd_handler.h"

namespace engine {

namespace protocol_test {

// A reply of command `number`: a status, then one string when the bytes
// after the status hold one (a bare status may come padded with blanks).
class text_reply : public ssr_reply {
 public:
  explicit text_reply(uint8_t number) { set_identity("text_reply", number); }
  std::string text;

 protected:
  void decode_fields(cmd_stream& in) override {
    const uint8_t* p = in.cursor();
    bool padding = true;
    for (uint32_t i = 0; i < in.bytes_remaining(); ++i)
      padding = padding && p[i] == ' ';
    if (!padding)
      in.read_string_net(text);
  }
};

// A request (or, decoding, a frame of the same number) whose body is `body`
// as it stands; its reply is a text_reply of number + 100.
class raw_command : public ssr_command {
 public:
  explicit raw_command(uint8_t number, std::string body = {})
      : body(std::move(body)) {
    set_identity("raw_command", number);
  }
  std::string body;

  bool encode_body(char* buffer, uint32_t& length) override {
    if (body.size() > length)
      throw p2p_cmd_exception_insufficient_write();
    body.copy(buffer, body.size());
    length = static_cast<uint32_t>(body.size());
    return true;
  }
  bool decode_body(const char* buffer, uint32_t length) override {
    body.assign(buffer, length);
    return true;
  }
  uint32_t body_length() override { return static_cast<uint32_t>(body.size()); }
  ssr_command* create_reply() override {
    return new text_reply(static_cast<uint8_t>(number() + 100));
  }
};

// The whole frame of `command` in a buffer of the transport's size.
inline std::string encode_frame(ssr_command& command) {
  std::string buffer(2 * command.cmd_size() + 42, '\0');
  uint32_t length = static_cast<uint32_t>(buffer.size());
  command.encode(buffer.data(), length);
  buffer.resize(length);
  return buffer;
}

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
