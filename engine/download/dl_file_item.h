// dl_file_item: one queued download of the download queue, from the moment a
// newer cloud version of a server path is queued until the file is placed at
// its target. The queue owns it (keyed by its path hash); the network side
// works on a copy (dl_file_item_ex).
//
// States are single bits so that one mask selects several: the queue asks
// for "every item in READY or SAME_CONTENT" as 514, for the local work as 240.
//
// Thread-safety: a plain value; the queue's items live on the sync thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/database/sync_path.h"
#include "engine/download/hash_list.h"
#include "engine/upload/block_base.h"

namespace engine {

struct dl_file_item {
  // Item states.
  static constexpr uint32_t CHECK_LOCAL = 1;      // look in local files first
  static constexpr uint32_t READY = 2;            // waits for a transfer slot
  static constexpr uint32_t DOWNLOADING = 4;      // transfer running
  static constexpr uint32_t RETRY_WAIT = 8;       // failed; waits to retry
  static constexpr uint32_t LOCAL_HASHING = 16;   // a local candidate checked
  static constexpr uint32_t COPY_PENDING = 32;    // data in another local file
  static constexpr uint32_t COPYING = 64;         // background copy running
  static constexpr uint32_t DOWNLOADED = 128;     // data complete; to place
  static constexpr uint32_t LOCAL_UNKNOWN = 256;  // unknown file at target
  static constexpr uint32_t SAME_CONTENT = 512;   // another item fetches it
  static constexpr uint32_t DONE = 1024;          // placed; being finished

  // Bits of `flags`.
  static constexpr uint32_t FLAG_BLOCKED = 1;  // old target file stuck
  static constexpr uint32_t FLAG_NO_ROOM = 2;  // waits for room on its disk

  // What the download handler or the local check learnt of the content.
  struct hash_info {
    std::string gcid;
    std::vector<block_base> blocks;
  };

  uint8_t local_source = 1;  // 0 once the data came by a transfer
  uint8_t open_with = 1;     // from the caller's alternative destination
  uint8_t recheck_requested = 0;
  uint8_t server_error = 0;  // the service said the file is not available
  uint32_t state = 0;
  uint32_t flags = 0;
  uint32_t download_failures = 0;
  uint32_t local_failures = 0;
  uint32_t last_failure_tick = 0;  // tick count of the last download failure
  uint64_t size = 0;               // the journal's updated size
  uint64_t lan_received = 0;       // bytes the transfer got from LAN peers
  int64_t namespace_id = 0;
  std::string path_hash;     // 16 raw bytes; key of the path queue
  std::string content_hash;  // the updated content id; key of the content queue
  std::string storage_id;    // the updated storage-service id
  server_path path;
  local_path data_file;        // local file holding the finished data
  // The finished download's ".cfg", kept by the download manager until the
  // file is placed or the item dropped (a restart in between completes
  // from it): removed with the item.
  local_path download_record;
  local_path alt_destination;  // placed here instead, when not empty
  hash_info hash;
};

// What the queues read of an item.
template <>
struct hash_list_traits<dl_file_item*> {
  static uint32_t state(const dl_file_item* v) { return v->state; }
  static uint32_t flags(const dl_file_item* v) { return v->flags; }
  static uint32_t failures(const dl_file_item* v) {
    return v->download_failures;
  }
  static bool preferred(const dl_file_item* v) {
    return !v->alt_destination.empty();
  }
  static uint64_t size(const dl_file_item* v) { return v->size; }
};

}  // namespace engine
