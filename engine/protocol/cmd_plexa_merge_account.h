// The user's answer to an account merge the log-in reply announced:
// cmd_plexa_merge_account and cmd_plexa_adjust_merge_account, both number 19
// (replies 119, told apart only by the handler waiting for them), both
// answered with the account block (cmd_plexa_login_by_token.h).
//
//   merge   19: u64 first account value, u64 second account value
//   adjust  19: u64 account value, str first text, str second text,
//               u8 choice, u32 channel number
//   reply  119: u16 status; for 0 the account block
//
// The channel number is the install channel text read as a decimal number
// when the request starts (channel_number).
//
// Thread-safety: the handlers live on the sync thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/protocol/cmd_plexa_login_by_token.h"

namespace engine {

// Leading blanks, one optional sign, then decimal digits up to the first
// other character (0 when there are none); beyond the 32-bit range the
// nearest limit.
int32_t channel_number(std::string_view text);

class cmd_plexa_merge_account_resp : public ssr_reply {
 public:
  cmd_plexa_merge_account_resp() { set_defaults(); }
  void set_defaults() override;

  account_block account;

 protected:
  void decode_fields(cmd_stream& stream) override;
};

class cmd_plexa_adjust_merge_account_resp
    : public cmd_plexa_merge_account_resp {
 public:
  cmd_plexa_adjust_merge_account_resp() { set_defaults(); }
  void set_defaults() override;
};

class cmd_plexa_merge_account : public sync_request {
 public:
  cmd_plexa_merge_account() { set_defaults(); }
  void set_defaults() override;
  ssr_command* create_reply() override;

  uint64_t first_account = 0;
  uint64_t second_account = 0;

 protected:
  void write_fields(wire_out& out) override;
};

class cmd_plexa_adjust_merge_account : public sync_request {
 public:
  cmd_plexa_adjust_merge_account() { set_defaults(); }
  void set_defaults() override;
  ssr_command* create_reply() override;

  uint64_t account = 0;
  std::string first_text;
  std::string second_text;
  uint8_t choice = 0;
  int32_t channel = 0;

 protected:
  void write_fields(wire_out& out) override;
};

class cmd_plexa_merge_account_handler : public sync_thread_cmd_handler {
 public:
  static cmd_plexa_merge_account_handler* GetInstance();

  virtual bool start(uint64_t first_account, uint64_t second_account);
  void handle_response(cmd_param* block) override;
  void handle_network_error(int32_t code, ssr_command* reply) override;
};

class cmd_plexa_adjust_merge_account_handler : public sync_thread_cmd_handler {
 public:
  static cmd_plexa_adjust_merge_account_handler* GetInstance();

  // Reads the channel number now; the choice goes with every result.
  virtual bool start(uint64_t account,
                     const std::string& first_text,
                     const std::string& second_text,
                     uint8_t choice);
  void handle_response(cmd_param* block) override;
  void handle_network_error(int32_t code, ssr_command* reply) override;

 private:
  uint8_t choice_ = 0;
};

}  // namespace engine
