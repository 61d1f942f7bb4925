// local_cache: a served cache, asynchronous read access to one local file
// named by its content id while another machine on the local network fetches
// its bytes. The block cache manager makes one per content id and registers
// it with the cache_manager; the LAN block server reads from it.
//
// The whole file counts as readable from the start (the file is complete on
// disk); the block list, when there is one, maps the 40-character ids of the
// file's 4 MiB blocks to their places (get_chunk_range). Reads go to the
// file object (served_file.h); a read the file queues is recorded per sink
// and reported once, when a completed range covers its offset. A second
// queued read of the same sink replaces the first.
//
// Misuse stops the process (vexal_assert): an empty folder or size 0 at
// creation, a null sink/buffer or zero sizes on read, a sink added twice or
// removed unregistered, more readers closed than opened, destruction with a
// reader open, a sink that does not let go inside on_cache_closed.
//
// Thread-safety: frame thread only; no lock. A sink may remove itself from
// inside on_read_complete and on_cache_closed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/lan/data_cache.h"
#include "engine/lan/served_file.h"
#include "engine/upload/block_base.h"

namespace engine {

// One 4 MiB block of a served file.
struct served_block {
  int state = 2;
  range_queue range;
  uint32_t index = 0;
  std::string hash;  // 20 raw bytes
  uint8_t flag = 0;
};
using served_block_map = std::map<byte_range, served_block>;

class local_cache_imp;

class local_cache : public data_cache {
 public:
  static constexpr uint64_t kBlockSize = 4194304;
  static constexpr int kCacheId = 0x00010001;
  static constexpr uint32_t kInUseMs = 60000;

  // `folder` and `file_name` are joined with one "/"; `make_file` (null: a
  // plain_served_file) makes the file object.
  local_cache(const std::string& content_id,
              const std::u16string& folder,
              const std::u16string& file_name,
              uint64_t file_size,
              uint64_t nsid,
              const served_block_map& blocks,
              const served_file_factory& make_file = nullptr);
  ~local_cache() override;
  local_cache(const local_cache&) = delete;
  local_cache& operator=(const local_cache&) = delete;

  // Each block keyed by its range: its range, index and first 20 bytes of
  // its hash. Blocks without a number (index < 0) are left out.
  static served_block_map make_block_map(const std::vector<block_base>& list);

  stream_data_reader* open_reader() override;
  void close_reader() override;
  int cache_id() override { return kCacheId; }
  const dl_task_info& info() override;
  bool is_in_use() override;
  void close() override;

  // The block's place in the file by its id (exact, lower-case match);
  // (0, 0) for an unknown id or a block that lies outside the file.
  byte_range get_chunk_range(const std::string& chunk_id) const;

 private:
  std::unique_ptr<local_cache_imp> imp_;
};

}  // namespace engine
