// cmd_block_list_searcher: asks the storage service for the block hashes of
// one content, so that a download can be put together block by block.
//
//   GET /blocklist?<query>      (the part of the query after its first "?")
//
// The reply is binary, integers in network order: u16 result (0 success,
// else the service's code and nothing more), u32 count, then count entries
// of u32 (ignored), u32 length (20) and the 20-byte hash. A reply that is
// short, announces more entries than its bytes can hold, carries an entry
// of another length or has bytes left over is refused as a whole: its
// hashes are never guessed or zero-filled.
//
// One query at a time. No answer within 5 s sends the query again; the
// third time-out ends it. Outcomes, to block_list_events under the
// searcher's content id (dropped there when no download waits for it):
//   kind 0, code 0, the hashes      | result 0
//   kind 8, code = result           | result not 0
//   kind 6, code = detail           | transport (I/O error or -1), HTTP
//                                   | status (or 0), third time-out (5),
//                                   | reply refused (-1)
// After reporting, the searcher gives itself back to its pool.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/storage_handler.h"

namespace engine {

class blocklist_pool_manager;

class block_list_events {
 public:
  virtual void on_block_list(const std::string& gcid,
                             int32_t kind,
                             int32_t code,
                             const std::vector<std::string>& hashes) = 0;

 protected:
  ~block_list_events() = default;
};

// A block-list reply.
struct cmd_block_list_searcher_resp {
  uint16_t result = 0;
  std::vector<std::string> hashes;

  // True when the reply is well formed: `result` is set, and when it is 0
  // `hashes` holds every entry's 20 bytes. False leaves `hashes` empty.
  bool decode_parameters(const uint8_t* data, size_t length);
};

class cmd_block_list_searcher : public storage_handler {
 public:
  static constexpr uintptr_t kTimerId = 128;
  static constexpr uint32_t kTimeoutMs = 5000;
  static constexpr uint32_t kHashSize = 20;

  cmd_block_list_searcher(blocklist_pool_manager* pool,
                          block_list_events* events,
                          std::string host,
                          uint16_t port);

  // Keeps `query` as the pending one; false (nothing sent) while a request
  // is under way.
  bool send_query(const std::string& query);
  // Closes the connection (the pool's release and sweep).
  void close() { end(); }

  // What the pool keeps on the searcher.
  bool pool_busy = false;
  std::string gcid;
  uint32_t start_time = 0;  // tick count of the last send
  uint32_t attempts = 0;
  const std::string& pending_query() const { return pending_; }

  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint8_t* data, uint32_t length) override;

 protected:
  bool is_timeout_timer(uintptr_t) const override { return false; }
  void on_other_timer(uintptr_t id) override;

 private:
  void report(int32_t kind, int32_t code, const std::vector<std::string>& list);

  blocklist_pool_manager* const pool_;
  block_list_events* const events_;
  std::string pending_;
};

}  // namespace engine
