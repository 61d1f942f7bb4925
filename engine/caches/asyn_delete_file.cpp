/*
 * Runs delete batches on one worker thread. submit queues a copy under lock_, run takes the
 * oldest, and delete_batch_items handles its items, calls the observer and then posts the owner's
 * callback. stop_ is read before a batch is taken and again before it is begun, so a batch under
 * way is finished and later ones are dropped.
 */
#include "engine/caches/asyn_delete_file.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

#include "engine/core/worker_threads.h"
#include "engine/dispatcher/folder_removal.h"
#include "engine/download/download_files.h"

namespace engine {

namespace {

std::mutex g_observer_lock;
CAsynDeleteFile::batch_observer g_observer;  // guarded by g_observer_lock

void observe(const delete_batch& batch) {
  CAsynDeleteFile::batch_observer observer;
  {
    std::lock_guard<std::mutex> hold(g_observer_lock);
    // Copied so that the observer runs without the lock and may block or be replaced meanwhile.
    observer = g_observer;
  }
  if (observer)
    observer(batch);
}

}  // namespace

CAsynDeleteFile::CAsynDeleteFile(mover move_to_cache)
    : move_to_cache_(std::move(move_to_cache)) {}

CAsynDeleteFile::~CAsynDeleteFile() {
  stop();
}

void CAsynDeleteFile::set_batch_observer_for_testing(batch_observer observer) {
  std::lock_guard<std::mutex> hold(g_observer_lock);
  g_observer = std::move(observer);
}

bool CAsynDeleteFile::submit(const delete_batch& batch) {
  if (!batch.owner)
    return false;
  std::lock_guard<std::mutex> hold(lock_);
  if (!started_) {
    started_ = true;
    // Clears a stop made before the first batch; the new thread would otherwise return at once.
    stop_.store(false);
    thread_ = std::thread([this] { run(); });
  }
  queue_.push_back(batch);
  wake_.notify_one();
  return true;
}

void CAsynDeleteFile::stop() {
  std::thread ending;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_.store(true);
    wake_.notify_all();
    // Taking the thread out leaves a second stop, or the destructor, nothing to join. The join
    // waits outside the lock because run needs it to wake up.
    ending = std::move(thread_);
  }
  if (ending.joinable())
    ending.join();
  std::lock_guard<std::mutex> hold(lock_);
  queue_.clear();  // dropped without a notice
}

void CAsynDeleteFile::run() {
  pthread_setname_np(pthread_self(), "AsynDeleteFile");
  while (true) {
    delete_batch batch;
    {
      std::unique_lock<std::mutex> hold(lock_);
      wake_.wait(hold, [this] { return stop_.load() || !queue_.empty(); });
      if (stop_.load())
        return;
      batch = std::move(queue_.front());
      queue_.pop_front();
    }
    delete_batch_items(batch);
  }
}

void CAsynDeleteFile::delete_batch_items(delete_batch& batch) {
  if (stop_.load())
    return;
  // A path is longer than that of a folder holding it: "/s/a/b.txt" (10) goes before "/s/a" (4),
  // so the folder is tried after its listed files.
  std::stable_sort(batch.items.begin(), batch.items.end(),
                   [](const delete_item& a, const delete_item& b) {
                     return a.path.str().size() > b.path.str().size();
                   });
  for (delete_item& item : batch.items) {
    if (is_folder(item.path)) {
      int code = 0;
      item.result = delete_folder_if_only_ignored(item.path, &code) ? 0 : -1;
    } else if (item.delete_for_good) {
      // A file already gone is skipped; the result stays as it was.
      if (file_exists(item.path))
        remove_plain_file(item.path);
    } else {
      // An empty mover counts as a failure; calling it would throw.
      item.result =
          move_to_cache_ && move_to_cache_(item.path, item.content_hash) ? 0
                                                                         : -1;
    }
  }
  observe(batch);
  notify_finish(batch);
}

void CAsynDeleteFile::notify_finish(const delete_batch& batch) {
  if (!batch.owner)
    return;
  platform::com_ptr<shared_completion_callback> owner = batch.owner;
  // The lambda holds its own reference, so the owner outlives the batch until the task has run.
  sync_thread::PostTask(FROM_HERE_NAMED("CAsynDeleteFile::notify_finish"),
                        [owner] { owner->Run(0); });
}

}  // namespace engine
