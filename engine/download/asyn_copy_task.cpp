/*
 * Pairs a new CAsynCopyFile with a new cancelable callback for each start, and tears both down in
 * reset, which cancel, the destructor and a refused start share.
 */
#include "engine/download/asyn_copy_task.h"

namespace engine {

asyn_copy_task::asyn_copy_task(asyn_copy_task_owner* owner) : owner_(owner) {}

asyn_copy_task::~asyn_copy_task() {
  reset();
}

bool asyn_copy_task::start(const std::string& key,
                           const local_path& source,
                           const local_path& destination) {
  key_ = key;
  drop_callback();
  callback_ = new callback(this, &asyn_copy_task::on_copy_done);
  worker_ = std::make_unique<CAsynCopyFile>();
  if (!worker_->start(callback_.get(), source, destination)) {
    reset();
    return false;
  }
  idle_ = false;
  return true;
}

void asyn_copy_task::cancel() {
  if (worker_)
    worker_->stop();
  reset();
}

void asyn_copy_task::reset() {
  if (worker_) {
    worker_->stop();
    worker_.reset();
  }
  idle_ = true;
  // Follows the join, so a result the worker posted while stopping is disowned too.
  drop_callback();
}

void asyn_copy_task::drop_callback() {
  if (callback_) {
    callback_->Cancel();
    callback_.reset();
  }
}

void asyn_copy_task::on_copy_done(int result) {
  // The task stays busy after reporting, until reset or cancel.
  owner_->on_async_copy_done(this, result);
}

}  // namespace engine
