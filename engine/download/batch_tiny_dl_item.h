// batch_tiny_dl_item: a batch of small files that the storage-service
// downloads fetch in one request. The download queue gathers files under
// 16 KiB that have a storage id into batches of up to 50, keyed by that id;
// a batch collects until the dispatch timer starts it (more than 4 files) or
// the placement timer dissolves it (4 or fewer), and a started batch comes
// back to the queue once its request ended.
//
// Thread-safety: made, read and deleted on the sync thread; while started,
// the network side writes its task, speed, received bytes and the files'
// statuses between the hand-over and the batch's return. Speed and received
// bytes are also read meanwhile (the transfer list), so they are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "engine/database/sync_path.h"

namespace engine {

class download_task;

struct tiny_batch_file {
  static constexpr uint8_t WRITTEN = 1;
  static constexpr uint8_t FAILED = 2;
  static constexpr uint8_t CANCELLED = 3;
  static constexpr uint8_t DROPPED = 4;  // its journal entry disappeared

  uint8_t status = 0;
  uint64_t size = 0;         // the journal's updated size
  std::string content_hash;  // the journal's updated content id
  local_path alt_destination;
  server_path path;
  // A written file's times as placed (the journal's unit); -1 unknown.
  int64_t mtime = -1;
  int64_t ctime = -1;
};

struct batch_tiny_dl_item {
  static constexpr uint32_t COLLECTING = 1;
  static constexpr uint32_t STARTED = 2;
  static constexpr uint32_t REPLIED = 4;
  static constexpr uint32_t FAILED = 8;  // fetch every file again alone

  // Per file, the request carries its size and 66 bytes of its own.
  uint64_t request_length() const {
    uint64_t n = 0;
    for (const auto& [id, file] : files)
      n += file.size + 66;
    return n;
  }

  download_task* task = nullptr;  // the running request's; none collecting
  std::atomic<uint32_t> speed{0};
  uint32_t state = COLLECTING;
  uint32_t cancelled = 0;  // files cancelled while in the batch
  std::atomic<uint64_t> received{0};
  // Keyed by the files' storage ids.
  std::map<std::string, tiny_batch_file> files;
};

}  // namespace engine
