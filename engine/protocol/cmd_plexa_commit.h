// Reporting a batch of local changes (cmd_plexa_commit, number 7, sent
// gzip-compressed) and its handler.
//
//   request   7: str first text, str second text, u32 count, count items
//   item:        str path, u8 first flag, u8 second flag, str name (UTF-8),
//                str first text, str second text, str third text,
//                u64 first value, u64 time (seconds since 1970, 0 for none),
//                u64 second value, u32 value, u8 third flag,
//                str fourth text, str fifth text
//   reply   107: u16 status, u64 first value, u64 second value,
//                u32 count, count (str path, u16 result),
//                u32 count, count (u64 value, u32 value)
//
// The reply carries every field whatever its status; a shorter one does not
// decode. Item times are kept in microseconds since 1601 and converted only
// on the wire, so encoding a request twice sends the same bytes.
//
// Thread-safety: the handler lives on the sync thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/protocol/sync_thread_cmd_handler.h"
#include "engine/protocol/sync_wire.h"

namespace engine {

struct commit_item {
  std::string path;
  uint8_t first_flag = 0;
  uint8_t second_flag = 0;
  std::u16string name;
  std::string first_text;
  std::string second_text;
  std::string third_text;
  uint64_t first_value = 0;
  int64_t time = 0;  // microseconds since 1601, 0 for none
  uint64_t second_value = 0;
  uint32_t value = 0;
  uint8_t third_flag = 0;
  std::string fourth_text;
  std::string fifth_text;
};

struct commit_path_result {
  std::string path;
  uint16_t result = 0;
};

struct commit_number_pair {
  uint64_t first = 0;
  uint32_t second = 0;
};

class cmd_plexa_commit_resp : public ssr_reply {
 public:
  cmd_plexa_commit_resp() { set_defaults(); }
  void set_defaults() override;

  uint64_t first_value = 0;
  uint64_t second_value = 0;
  std::vector<commit_path_result> path_results;
  std::vector<commit_number_pair> number_pairs;

 protected:
  void decode_fields(cmd_stream& stream) override;
};

class cmd_plexa_commit : public sync_request {
 public:
  cmd_plexa_commit() { set_defaults(); }
  void set_defaults() override;
  ssr_command* create_reply() override;

  std::string first_text;
  std::string second_text;
  std::vector<commit_item> items;

 protected:
  void write_fields(wire_out& out) override;
};

class cmd_plexa_commit_handler : public sync_thread_cmd_handler {
 public:
  static cmd_plexa_commit_handler* GetInstance();

  bool start(const std::string& first_text,
             const std::string& second_text,
             const std::vector<commit_item>& items);
  // Whether the last commit started (out or finished) holds an item whose
  // path is `path`, byte for byte.
  bool contains_path(const std::string& path) const;

  void handle_response(cmd_param* block) override;
  void handle_network_error(int32_t code, ssr_command* reply) override;

 private:
  std::vector<std::string> paths_;  // of the last commit started
};

}  // namespace engine
