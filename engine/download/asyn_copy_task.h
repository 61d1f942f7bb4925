// asyn_copy_task: one background copy of the download queue. When a queued
// download's content already lies in another local file of 512 KiB or more,
// the queue copies that file into its ".copy" folder instead of fetching it;
// each copy runs on a CAsynCopyFile worker and its outcome comes back to the
// queue on the sync thread as on_async_copy_done(task, result): 0 copied,
// 1 failed (an existing destination among the reasons: it is never
// replaced), 2 stopped.
//
// The queue keeps three tasks and hands each copy to an idle one, finding
// the task of an item again by its key (the item's path key).
//
// Cancelling, and every other way in which a task lets go of a copy (a reset,
// a new start, its destruction), disowns the copy's completion callback, so a
// result already on its way to the sync thread calls nobody: only the copy
// that the task currently runs can ever report, and never to a task that is
// gone.
//
// Thread-safety: sync thread only (start, cancel, reset, results); only the
// worker's copy runs on a thread of its own.
#pragma once

#include <memory>
#include <string>

#include "engine/database/sync_path.h"
#include "engine/download/asyn_copy_file.h"
#include "engine/download/cancelable_completion_callback.h"
#include "platform/com/com.h"

namespace engine {

class asyn_copy_task;

// The receiver of copy outcomes: the download queue.
class asyn_copy_task_owner {
 public:
  virtual void on_async_copy_done(asyn_copy_task* task, int result) = 0;

 protected:
  ~asyn_copy_task_owner() = default;
};

class asyn_copy_task {
 public:
  // The owner is not owned and must outlive the task.
  explicit asyn_copy_task(asyn_copy_task_owner* owner);
  asyn_copy_task(const asyn_copy_task&) = delete;
  asyn_copy_task& operator=(const asyn_copy_task&) = delete;
  ~asyn_copy_task();

  // Copies `source` to `destination` for the queue item `key`. True once the
  // copy runs; false, leaving the task idle, when the worker refuses (a
  // relative path, equal paths, a missing source).
  bool start(const std::string& key,
             const local_path& source,
             const local_path& destination);
  // Stops the copy without a report and makes the task idle.
  void cancel();
  // Stops and forgets the copy (without a report) and makes the task idle.
  void reset();

  bool is_idle() const { return idle_; }
  const std::string& key() const { return key_; }

 private:
  using callback = CancelableCompletionCallback<asyn_copy_task>;

  void on_copy_done(int result);
  // Disowns the current callback: a result still queued calls nobody.
  void drop_callback();

  asyn_copy_task_owner* owner_;
  std::unique_ptr<CAsynCopyFile> worker_;
  std::string key_;
  platform::com_ptr<callback> callback_;
  bool idle_ = true;
};

}  // namespace engine
