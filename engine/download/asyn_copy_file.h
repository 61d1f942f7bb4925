// CAsynCopyFile: copies one local file in the background, on a thread of its
// own named "AsynCopyFile", and posts the outcome to the sync thread through
// a completion callback: 0 copied, 1 failed, 2 stopped.
//
// The copy never replaces anything: the destination is created only when no
// file, folder or link has its name (an exclusive create, so a file that
// appears meanwhile is not overwritten either), and an existing destination
// makes the copy fail with 1, leaving what is there untouched. The
// destination's folder is made first, with its parents. A copy that fails or
// is stopped removes the partial destination it created, and only that. The
// source must be a regular file (a pipe or device is refused, never read,
// so the worker cannot block on it).
//
//   CAsynCopyFile worker;
//   worker.start(callback, local_path(u"/a/x"), local_path(u"/b/.copy/x"));
//   ... later, on the sync thread: callback->Run(0)
//
// Thread-safety: start, stop and destruction belong to one thread (the sync
// thread); the worker thread reads only what start gave it before it began,
// and the stop request, which is atomic.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "engine/database/sync_path.h"
#include "engine/download/cancelable_completion_callback.h"
#include "platform/com/com.h"

namespace engine {

class CAsynCopyFile {
 public:
  static constexpr int kCopied = 0;
  static constexpr int kFailed = 1;
  static constexpr int kStopped = 2;

  CAsynCopyFile();
  CAsynCopyFile(const CAsynCopyFile&) = delete;
  CAsynCopyFile& operator=(const CAsynCopyFile&) = delete;
  // Stops a running copy and waits for its thread.
  ~CAsynCopyFile();

  // Starts the copy; false, with no thread and no callback, when this worker
  // ran already, the callback is null, either path is not absolute, the two
  // paths are equal or nothing is at the source.
  bool start(shared_completion_callback* callback,
             const local_path& source,
             const local_path& destination);
  // Asks a running copy to stop and waits for its thread; nothing when none
  // runs.
  void stop();
  bool stop_requested() const { return stop_.load(); }

  // Called on the worker thread before each chunk is copied; null (the
  // default) for none. Lets a test hold a copy in mid-file.
  static void set_chunk_hook_for_testing(
      std::function<void(CAsynCopyFile*)> hook);

 private:
  void run();
  int copy();
  void notify_result(int result);

  std::thread thread_;
  std::atomic<bool> stop_{false};
  platform::com_ptr<shared_completion_callback> callback_;
  local_path source_;
  local_path destination_;
};

}  // namespace engine
