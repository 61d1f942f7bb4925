// CAsynDeleteFile: deletes batches of local files and folders for the two
// space-managed caches, on a thread of its own, and tells the batch's owner
// on the sync thread that the batch is over (its callback is run with 0).
//
// Within a batch the items are handled longest path first, so a folder's
// contents come before the folder. A folder is removed only when nothing but
// ignored names remains in it (delete_folder_if_only_ignored); a file marked
// for good is deleted (a vanished one is skipped); any other file is moved
// into the cache of deleted files through the mover given at construction.
// Per-item results stay in the batch; the owner learns only that it ended.
//
//   CAsynDeleteFile worker(mover);
//   delete_batch batch;
//   batch.owner = callback;           // refused without one
//   batch.items.push_back(item);
//   worker.submit(batch);             // the thread starts with the first
//
// Batches run one after another in submission order; one submitted while
// another runs is taken right after it. Stopping drops the batches still
// queued without telling their owners.
//
// Thread-safety: submit and stop may be called from any thread (the queue is
// guarded by the worker's lock); each batch is copied in and out of the
// queue, so no item is shared while the thread works on it. Destruction
// belongs to the owner's thread, never the worker's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/database/sync_path.h"
#include "engine/download/cancelable_completion_callback.h"
#include "platform/com/com.h"

namespace engine {

struct delete_item {
  local_path path;
  std::string content_hash;  // 20 raw bytes or empty; for the cache
  int result = 0;            // 0 done, -1 failed (set while the batch runs)
  uint8_t delete_for_good = 0;
};

struct delete_batch {
  platform::com_ptr<shared_completion_callback> owner;
  uint8_t flag = 0;
  std::vector<delete_item> items;
};

class CAsynDeleteFile {
 public:
  // cache_file_mgr::move_to_cache (path, content hash).
  using mover = std::function<bool(const local_path&, const std::string&)>;
  // Called on the worker thread with each batch once it has been handled
  // (before its owner is told); null by default. Lets a test see results.
  using batch_observer = std::function<void(const delete_batch&)>;

  explicit CAsynDeleteFile(mover move_to_cache);
  CAsynDeleteFile(const CAsynDeleteFile&) = delete;
  CAsynDeleteFile& operator=(const CAsynDeleteFile&) = delete;
  // Stops the thread and waits for it.
  ~CAsynDeleteFile();

  // False, doing nothing, for a batch without owner.
  bool submit(const delete_batch& batch);
  // Stops the thread after the batch it works on and waits for it.
  void stop();
  bool stop_requested() const { return stop_.load(); }

  static void set_batch_observer_for_testing(batch_observer observer);

 private:
  void run();
  void delete_batch_items(delete_batch& batch);
  void notify_finish(const delete_batch& batch);

  const mover move_to_cache_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<delete_batch> queue_;  // guarded by lock_
  bool started_ = false;            // guarded by lock_
  std::thread thread_;              // made under lock_, joined by stop()
};

}  // namespace engine
