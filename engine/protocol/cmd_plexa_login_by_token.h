// Signing in to the sync server with an access token (cmd_plexa_login_by_token,
// number 17) and choosing the active site (cmd_plexa_active_site, 18), with
// the account block their replies carry and their handlers.
//
//   request  17: str token, u32 login value, str channel
//   reply   117: u16 status; for 0 and 10232-10235 the account block, for
//                10233 and 10234 a merge list (u32 count, entries), then a
//                final u64 (after the list)
//   request  18: u64 site id
//   reply   118: u16 status; for 0 the account block
//
// The account block: u64 account id, str first text, u32 value, u64 first
// value, u64 second value, str second text. Reading its account id replaces
// the process-wide account id every later frame carries, so only a reply
// whose status carries the block changes it.
//
// Thread-safety: the handlers live on the sync thread
// (sync_thread_cmd_handler).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/protocol/sync_thread_cmd_handler.h"
#include "engine/protocol/sync_wire.h"
#include "engine/records/user_merge_account_info.h"

namespace engine {

struct account_block {
  uint64_t account_id = 0;
  std::string first_text;
  uint32_t value = 0;
  uint64_t first_value = 0;
  uint64_t second_value = 0;
  std::string second_text;

  // Reads the block; the account id becomes the frame account id at once.
  void read(wire_in& in);
};


// Log-in statuses that carry the account block.
bool login_status_succeeded(uint16_t status);

class cmd_plexa_login_by_token_resp : public ssr_reply {
 public:
  cmd_plexa_login_by_token_resp() { set_defaults(); }
  void set_defaults() override;

  account_block account;
  std::vector<user_merge_account_info> merge_list;
  uint64_t final_value = 0;
  // The account's LAN key (engine/lan/lan_request_key.h): a text after the
  // final value when the service gives one, else "".
  std::string lan_key;

 protected:
  void decode_fields(cmd_stream& stream) override;
};

class cmd_plexa_login_by_token : public sync_request {
 public:
  cmd_plexa_login_by_token() { set_defaults(); }
  void set_defaults() override;
  ssr_command* create_reply() override;

  std::string token;
  uint32_t login_value = 0;
  std::string channel;

 protected:
  void write_fields(wire_out& out) override;
};

class cmd_plexa_active_site_resp : public ssr_reply {
 public:
  cmd_plexa_active_site_resp() { set_defaults(); }
  void set_defaults() override;

  account_block account;

 protected:
  void decode_fields(cmd_stream& stream) override;
};

class cmd_plexa_active_site : public sync_request {
 public:
  cmd_plexa_active_site() { set_defaults(); }
  void set_defaults() override;
  ssr_command* create_reply() override;

  uint64_t site_id = 0;

 protected:
  void write_fields(wire_out& out) override;
};

class cmd_plexa_login_by_token_hadler : public sync_thread_cmd_handler {
 public:
  static cmd_plexa_login_by_token_hadler* GetInstance();

  // Sends the token with the channel text read now; false when a request is
  // still out.
  bool start(const std::string& token, uint32_t login_value);
  void handle_response(cmd_param* block) override;
  void handle_network_error(int32_t code, ssr_command* reply) override;
};

class cmd_plexa_active_site_handler : public sync_thread_cmd_handler {
 public:
  static cmd_plexa_active_site_handler* GetInstance();

  bool start(uint64_t site_id);
  void handle_response(cmd_param* block) override;
  void handle_network_error(int32_t code, ssr_command* reply) override;
};

}  // namespace engine
