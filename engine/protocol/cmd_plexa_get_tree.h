// The cloud tree at a path (cmd_plexa_get_tree, number 13) and the handler
// that queues the coordinator's tree requests and sends one at a time.
//
//   request  13: str first text, str path (UTF-8), u8 mode
//   reply   113: u16 status; for 0: u8 mode, then
//                modes 0, 2:        u32 count, count names (str)
//                modes 0, 1, 2, 5:  u32 count, count directory records
//   directory record: u64 id, str path, u32 count, count entries
//   full entry (modes 0, 2): str name, u64 time, u8 first flag, str hash,
//                            u64 size, u8 second flag, str extra text
//   light entry (modes 1, 5): str name, u64 time
//
// Times arrive in seconds since 1970 and are kept in microseconds since 1601
// (0 stays 0). Light entries get first flag 1, second flag 0, size 0 and a
// hash of twenty 0xFF bytes. The listed root's own entry "/" (in a record
// with an empty path) is dropped. A record whose path, or an entry whose
// name, is not a valid server path (sync_wire.h) is dropped too and counted
// in `rejected`: nothing the server says may point outside the sync folder.
//
// The queue: tag 2 requests go to the back, every other to the front; one
// request is out at a time, and every outcome (reply, failure, a reply that
// fails its checks) sends the next.
//
// Thread-safety: enqueue and get_manager from any thread (the queue is under
// the handler's lock); requests are sent and outcomes handled on the sync
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "engine/protocol/sync_thread_cmd_handler.h"
#include "engine/protocol/sync_wire.h"

namespace engine {

struct tree_item {
  std::u16string name;
  int64_t time = 0;  // microseconds since 1601, 0 for none
  uint8_t first_flag = 0;
  std::string hash;
  uint64_t size = 0;
  uint8_t second_flag = 0;
  std::string extra;
  uint8_t present = 1;
};

struct tree_directory {
  uint64_t id = 0;
  std::u16string path;
  std::vector<tree_item> items;
};

class cmd_plexa_get_tree_resp : public ssr_reply {
 public:
  cmd_plexa_get_tree_resp() { set_defaults(); }
  void set_defaults() override;

  uint8_t mode = 0;
  std::vector<std::string> names;  // in the system's code page
  std::vector<tree_directory> directories;
  uint32_t rejected = 0;  // records and entries dropped for their names

 protected:
  void decode_fields(cmd_stream& stream) override;
};

// A queued request: what is sent and what the result hands back. (Not the
// dispatcher's tree_request, the namespace list the update agent reads: two
// types of one name in one module would be one type to the linker.)
struct get_tree_request {
  std::string first_text;
  std::string path = "/";  // UTF-8
  uint8_t mode = 1;
  int32_t tag = 0;  // 0, 1, 2 or 3: where the result goes
  std::u16string display_path;
  uint8_t first_flag = 0;
  uint8_t second_flag = 0;
};

class cmd_plexa_get_tree : public sync_request {
 public:
  cmd_plexa_get_tree() { set_defaults(); }
  void set_defaults() override;
  ssr_command* create_reply() override;

  std::string first_text;
  std::string path = "/";  // UTF-8
  uint8_t mode = 1;
  int32_t tag = 0;  // not sent

 protected:
  void write_fields(wire_out& out) override;
};

class cmd_plexa_get_tree_handler : public sync_thread_cmd_handler {
 public:
  static cmd_plexa_get_tree_handler* GetInstance();

  // Queues a request (tag 2 at the back, others at the front) and sends the
  // front one when none is out.
  void enqueue(const std::string& first_text,
               const std::u16string& path,
               uint8_t mode,
               int32_t tag,
               const std::u16string& display_path,
               uint8_t first_flag,
               uint8_t second_flag);
  // When no request is out, takes the front of the queue and posts its
  // sending to the sync thread.
  void get_manager();
  // Sends `request` (sync thread).
  void send_next(const get_tree_request& request);
  // Stops the request out, which then reports nothing, and frees the queue:
  // the next request goes out with the next enqueue or get_manager.
  void cancel() override;

  void handle_response(cmd_param* block) override;
  void handle_network_error(int32_t code, ssr_command* reply) override;

  size_t queued() const;
  bool sending() const { return busy_.load() != 0; }

 private:
  // Ends the request out: frees the queue for the next one.
  void finish();

  mutable std::mutex lock_;
  std::atomic<int32_t> busy_{0};
  std::deque<get_tree_request> queue_;  // guarded by lock_
  get_tree_request in_flight_;          // guarded by lock_
};

}  // namespace engine
