// An authorisation code for the signed-in session (cmd_plexa_authcode, number
// 4), used for a signed-in web address (instance 0) or a share link
// (instance 1). The two instances are independent, so both kinds of page
// request can be out at once.
//
//   request   4: str text
//   reply   104: u16 status; for 0: str code
//
// An instance is idle or busy: a start while busy is dropped, and every
// outcome of its request (also a reply that fails its checks) makes it idle.
//
// Thread-safety: frame thread only; the network command object owns both
// instances and their agents (kinds 7 and 8) call them there.
#pragma once

#include <cstdint>
#include <string>

#include "engine/protocol/sync_thread_cmd_handler.h"
#include "engine/protocol/sync_wire.h"

namespace engine {

class cmd_plexa_authcode_resp : public ssr_reply {
 public:
  cmd_plexa_authcode_resp() { set_defaults(); }
  void set_defaults() override;

  std::string code;

 protected:
  void decode_fields(cmd_stream& stream) override;
};

class cmd_plexa_authcode : public sync_request {
 public:
  cmd_plexa_authcode() { set_defaults(); }
  void set_defaults() override;
  ssr_command* create_reply() override;

  std::string text;

 protected:
  void write_fields(wire_out& out) override;
};

class cmd_plexa_authcode_handler : public sync_thread_cmd_handler {
 public:
  // `index` 0 sends on kind 7, 1 on kind 8.
  explicit cmd_plexa_authcode_handler(int32_t index);

  // Nothing (false) while busy.
  bool start(const std::string& text);
  void handle_response(cmd_param* block) override;
  void handle_network_error(int32_t code, ssr_command* reply) override;

  bool is_busy() const { return busy_; }
  int32_t index() const { return index_; }

 private:
  bool busy_ = false;
  const int32_t index_;
};

}  // namespace engine
