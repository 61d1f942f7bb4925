// The account's server-side changes since given positions (cmd_plexa_update,
// number 6) and its handler, which the update agent drives.
//
//   request   6: str text, u32 version (1), u32 count, count records:
//                u64 position, u32 first number, u32 second number
//                (first + 10000), str "" , u8 second byte
//   reply   106: u16 status; for 0: u64 first value, u64 second value,
//                u32 count, count texts (str; empty ones skipped),
//                u32 count, count namespaces:
//                u64 key, u32 first number, u32 second number, u8 flag,
//                u32 count, count changes:
//                u8 first flag, u8 second flag, str name, str first text,
//                u64 value, u8 third flag, u64 time, str second text
//
// Namespaces are kept by key (a later one with the same key replaces the
// earlier one's numbers, flag and changes) and their changes by the name
// lower-cased unit by unit (a later change whose folded name repeats one
// overwrites it, keeping the name as received). A change whose name is not a
// valid server path (sync_wire.h) is dropped and counted in `rejected`.
// The changes are read into those maps in a step of their own
// (read_update_changes), after the decode has checked them.
//
// The agent of kind 4 ticks every 5000 ms and ends the exchange only after
// 180000 ms without any data.
//
// Thread-safety: the handler lives on the sync thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/protocol/sync_thread_cmd_handler.h"
#include "engine/protocol/sync_wire.h"

namespace engine {

struct update_position {
  uint8_t first_byte = 0;  // not sent
  uint8_t second_byte = 0;
  uint32_t first_number = 0;
  uint32_t second_number = 0;  // first_number + 10000 once in a request
  uint64_t position = 0;
  std::u16string text;  // not sent; empty in a request's copy
};

struct update_change {
  uint8_t first_flag = 0;
  uint8_t second_flag = 0;
  std::u16string name;
  std::string first_text;
  uint64_t value = 0;
  uint8_t third_flag = 0;
  int64_t time = 0;  // microseconds since 1601, 0 for none
  std::string second_text;
};

struct update_namespace {
  uint32_t first_number = 0;
  uint32_t second_number = 0;
  uint8_t flag = 0;
  std::map<std::u16string, update_change> changes;  // by update_change_key
  // The changes' bytes as the reply carried them, checked whole when it was
  // decoded and not read into `changes` yet (read_update_changes), and how
  // many changes they hold.
  std::string unread;
  uint32_t unread_count = 0;
};

// `name` lower-cased unit by unit.
std::u16string fold_change_name(const std::u16string& name);

// The key of a change in its namespace's map: the path the name stands for
// ("a" and "/a" are one path), lower-cased unit by unit. Two changes of one
// path share a key, so the later one in the server's order, in one reply or
// across pages, replaces the earlier.
std::u16string update_change_key(const std::u16string& name);

// Reads the changes each namespace of `namespaces` holds unread into its
// map, once; answers how many the maps then hold (repeated names merged).
uint64_t read_update_changes(std::map<uint64_t, update_namespace>* namespaces);

// The decode takes every field and checks every change (its fields within
// the body, its name), but leaves the changes' bytes unread in their
// namespace: the update agent asks for the next page on the namespaces'
// numbers alone, and reads the changes while the cloud answers it.
class cmd_plexa_update_resp : public ssr_reply {
 public:
  cmd_plexa_update_resp() { set_defaults(); }
  void set_defaults() override;

  // Reads every namespace's changes into its map (read_update_changes),
  // once: a later call leaves the maps and `kept_changes` as they are.
  void read_changes();

  uint64_t first_value = 0;
  uint64_t second_value = 0;
  std::vector<std::string> texts;  // in the system's code page
  std::map<uint64_t, update_namespace> namespaces;
  uint64_t total_changes = 0;  // every change read
  uint32_t rejected = 0;
  // The changes the namespaces' maps hold once read (read_changes).
  uint64_t kept_changes = 0;

 private:
  bool changes_read_ = false;

 protected:
  void decode_fields(cmd_stream& stream) override;
};

class cmd_plexa_update : public sync_request {
 public:
  cmd_plexa_update() { set_defaults(); }
  void set_defaults() override;
  ssr_command* create_reply() override;

  std::string text;
  uint32_t version = 1;
  std::vector<update_position> positions;

 protected:
  void write_fields(wire_out& out) override;
};

class cmd_plexa_update_handler : public sync_thread_cmd_handler {
 public:
  static cmd_plexa_update_handler* GetInstance();

  bool start(const std::string& text,
             const std::vector<update_position>& positions);
  void handle_response(cmd_param* block) override;
  void handle_network_error(int32_t code, ssr_command* reply) override;

 private:
  uint32_t started_ms_ = 0;
};

}  // namespace engine
