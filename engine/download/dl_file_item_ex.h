// dl_file_item_ex: the record the storage-service download manager keeps for
// one file it downloads: a copy of the queue's item, the item's state in the
// manager, its progress, how the transfer ended and the task that runs it.
//
// The download handler makes one per file it hands to the manager and
// deletes it; between the two, the frame thread updates progress and result
// while the sync thread reads them at the points where work is handed over
// (the posting of the work and of its result), never at the same time. The
// progress alone is read at any moment too (the transfer panel, the bytes
// left), so it is kept in atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/database/sync_path.h"
#include "engine/download/dl_file_item.h"

namespace engine {

class download_task;

class dl_file_item_ex {
 public:
  // The state of an item the manager has not touched yet.
  static constexpr int kInitialState = 8;

  struct result {
    int marked = 0;
    int result_state = 0;
    int result_code = 0;
    uint64_t lan_received = 0;
    std::string content_hash;
  };

  dl_file_item_ex(const dl_file_item& file, int kind, server_path path);
  virtual ~dl_file_item_ex();

  int kind() const { return kind_; }
  int state() const { return state_; }
  void set_state(int state) { state_ = state; }
  const server_path& path() const { return server_path_; }
  download_task* task() const { return task_; }

  // The current speed (sign kept when widened) and the bytes received.
  void get_progress(int64_t* speed, uint64_t* received) const;
  void set_progress(int speed, uint64_t received);
  // Sets the mark the first time; later calls change nothing.
  void mark();
  result get_result() const;
  void set_lan_received(uint64_t bytes) { file_.lan_received = bytes; }
  void set_task(download_task* task) { task_ = task; }
  // The transfer's finishing state (10, 11 or 12) and its error code.
  void set_result(int state, int code);
  dl_file_item get_file() const { return file_; }

  // Where the finished data lies (the block-cache file or the partial
  // file), set by the network side when the transfer ended.
  const local_path& data_path() const { return data_path_; }
  void set_data_path(local_path path) { data_path_ = std::move(path); }
  // The further text the caller gave with the file (statistics name it).
  const std::string& item_key() const { return item_key_; }
  void set_item_key(std::string key) { item_key_ = std::move(key); }
  // The block list the transfer learnt, handed to the journal.
  const std::vector<block_base>& blocks() const { return blocks_; }
  void set_blocks(std::vector<block_base> blocks) {
    blocks_ = std::move(blocks);
  }

 private:
  int kind_;
  int state_ = kInitialState;
  int marked_ = 0;
  std::atomic<int> speed_{0};  // bytes per second
  std::atomic<uint64_t> received_{0};
  int result_state_ = 0;
  int result_code_ = 0;
  server_path server_path_;
  download_task* task_ = nullptr;  // not owned
  dl_file_item file_;
  local_path data_path_;
  std::string item_key_;
  std::vector<block_base> blocks_;
};

}  // namespace engine
