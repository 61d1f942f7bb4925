// Asking the sync server for the account's state (cmd_plexa_ping, number 5),
// by the coordinator's regular ping and by the network command object's
// keep-alive ping, which reads no reply.
//
//   request   5: str text, u32 count, count (u64 value, u32 value)
//   reply   105: u16 status; for 0: 4 address bytes (IPv4, network order),
//                u64 first value, u64 second value, u32 first number,
//                u32 second number, u32 third number,
//                u32 count, count (u64 value, u32 value, u16 value, str text)
//
// The state list's texts name namespaces' paths; an entry whose text is not
// a valid server path (sync_wire.h) is dropped and counted in `rejected`.
//
// Thread-safety: the handlers live on the sync thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/protocol/sync_thread_cmd_handler.h"
#include "engine/protocol/sync_wire.h"

namespace engine {

struct ping_entry {
  uint64_t first = 0;
  uint32_t second = 0;
};

struct ping_state {
  uint64_t first = 0;
  uint32_t second = 0;
  uint16_t third = 0;
  std::u16string text;
};

class cmd_plexa_ping_resp : public ssr_reply {
 public:
  cmd_plexa_ping_resp() { set_defaults(); }
  void set_defaults() override;

  std::string address;  // dotted decimal
  uint64_t first_value = 0;
  uint64_t second_value = 0;
  uint32_t first_number = 1;
  uint32_t second_number = 0;
  uint32_t third_number = 0;
  std::vector<ping_state> states;
  uint32_t rejected = 0;

 protected:
  void decode_fields(cmd_stream& stream) override;
};

class cmd_plexa_ping : public sync_request {
 public:
  cmd_plexa_ping() { set_defaults(); }
  void set_defaults() override;
  ssr_command* create_reply() override;

  std::string text;
  std::vector<ping_entry> entries;

 protected:
  void write_fields(wire_out& out) override;
};

class cmd_plexa_ping_handler : public sync_thread_cmd_handler {
 public:
  static cmd_plexa_ping_handler* GetInstance();

  bool start(const std::string& text, const std::vector<ping_entry>& entries);
  void handle_response(cmd_param* block) override;
  void handle_network_error(int32_t code, ssr_command* reply) override;
};

// The keep-alive ping: sent on the extra agent (message 102); whatever comes
// back only clears the network command object's pending mark.
class cmd_noreply_ping_handler : public sync_thread_cmd_handler {
 public:
  static cmd_noreply_ping_handler* GetInstance();

  bool start(const std::string& text, const std::vector<ping_entry>& entries);
  void handle_response(cmd_param* block) override;
  void handle_network_error(int32_t code, ssr_command* reply) override;
};

}  // namespace engine
