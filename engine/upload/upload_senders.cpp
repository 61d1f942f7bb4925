/*
 * Puts the storage service's two upload handlers behind the chunk_sender and batch_sender
 * interfaces. The chunk adapter forwards calls and keeps only the current task and a mark of the
 * bytes already reported; its handler reports straight to the owner it was given. The batch
 * adapter makes itself its handler's owner, so every report passes through it before it reaches
 * the manager. Both name themselves by their handler's address, which is also the sender the batch
 * adapter puts in the outcomes it passes on.
 */
#include "engine/upload/upload_senders.h"

#include <algorithm>
#include <utility>

#include "engine/storage/storage_links.h"
#include "engine/storage/upload_data_handlers.h"
#include "engine/upload/io_up_task_mgr.h"
#include "engine/upload/uploading_file_state.h"

namespace engine {

namespace {

class storage_chunk_sender final : public chunk_sender {
 public:
  storage_chunk_sender(upload_handler_owner* owner,
                       storage_token_source* tokens,
                       const std::string& host,
                       uint16_t port)
      : handler_(owner, tokens, host, port) {}

  void send_head(const block_item& block, uploading_file_state* task) override {
    task_ = task;
    // The mark starts over with each block, so the first take afterwards returns the handler's
    // whole count.
    taken_ = 0;
    handler_.send_head(block, task);
  }
  void stop() override { handler_.stop(); }
  bool is_busy() const override { return handler_.is_busy(); }
  uploading_file_state* task() const override { return task_; }
  void forget_task() override { task_ = nullptr; }
  const block_item& block() const override { return handler_.block(); }
  uint64_t take_bytes_sent() override {
    // The handler's count is a running total and callers want the increase: totals of 1000, 2500
    // and 2500 at three calls give 1000, 1500 and 0.
    const uint64_t total = handler_.bytes_sent();
    const uint64_t out = total - taken_;
    taken_ = total;
    return out;
  }
  const void* id() const override { return &handler_; }
  void use_connections(
      const std::shared_ptr<frame_client::connection_pool>& pool) {
    handler_.set_connection_pool(pool);
  }

 private:
  django_post_chunk_handler handler_;
  uploading_file_state* task_ = nullptr;
  uint64_t taken_ = 0;  // of the handler's count, already handed out
};

// The handler writes each file's storage id into the records it was given.
// It is given copies, so that a task taken out of the batch (and perhaps
// destroyed by the dispatcher) is never touched; the ids are copied onto the
// tasks still in the batch before the manager hears of the success.
class storage_batch_sender final : public batch_sender,
                                   public upload_handler_owner {
 public:
  storage_batch_sender(io_up_task_mgr* manager,
                       storage_token_source* tokens,
                       const std::string& host,
                       uint16_t port)
      : manager_(manager), handler_(this, tokens, host, port) {}
  // Stops the request while all members are still alive, since the handler holds this object as
  // its owner and was given raw pointers to the records in copies_.
  ~storage_batch_sender() override { handler_.stop(); }

  void send(const std::vector<uploading_file_state*>& tasks,
            const std::vector<block_item>& blocks) override {
    tasks_ = tasks;
    // This frees the records of the previous request, so that request must be over or stopped
    // before the next send.
    copies_.clear();
    std::vector<upload_file_record*> records;
    for (uploading_file_state* task : tasks) {
      auto copy = std::make_unique<upload_file_record>();
      // Only these five fields reach the handler; the rest of the copy keeps its defaults.
      copy->path = task->path;
      copy->path_key = task->path_key;
      copy->gcid = task->gcid;
      copy->md5 = task->md5;
      copy->size = task->size;
      records.push_back(copy.get());
      // Moving the unique_ptr leaves the record where it is on the heap, so the raw pointers in
      // `records` hold while copies_ grows.
      copies_.push_back({task, std::move(copy)});
    }
    // Cleared before the handler starts, so that a report made during its send is not wiped out.
    written_ = false;
    handler_.send(records, blocks);
  }
  void stop() override { handler_.stop(); }
  bool is_busy() const override { return handler_.is_busy(); }
  const std::vector<uploading_file_state*>& tasks() const override {
    return tasks_;
  }
  void remove_task(uploading_file_state* task) override {
    tasks_.erase(std::remove(tasks_.begin(), tasks_.end(), task), tasks_.end());
    // The entry stays and only its task is nulled, because the request still uses the record.
    // Removing B from A, B, C leaves two tasks but three copies.
    for (copy_of& c : copies_) {
      if (c.task == task)
        c.task = nullptr;
    }
  }
  const void* id() const override { return &handler_; }
  bool request_written() const override { return written_; }
  void use_connections(
      const std::shared_ptr<frame_client::connection_pool>& pool) {
    handler_.set_connection_pool(pool);
  }

  // upload_handler_owner: the handler's reports, passed on.
  void OnHandlerMessage(uint32_t id, void*, int64_t value) override {
    if (id == 4) {
      for (const copy_of& c : copies_) {
        if (c.task)
          c.task->storage_file_id = c.record->storage_file_id;
      }
    }
    manager_->OnHandlerMessage(id, &handler_, value);
  }
  void on_chunk_progress(django_post_chunk_handler*, uint64_t) override {}
  void on_multipart_progress(const std::vector<upload_file_record*>&,
                             uint64_t bytes) override {
    // The records the handler names are the copies, so the manager is given the tasks still in the
    // batch instead.
    manager_->on_batch_progress(tasks_, bytes);
  }
  void on_multipart_written() override {
    // Set before the call, so request_written() is already true when the manager asks from inside
    // it.
    written_ = true;
    manager_->on_batch_written(&handler_);
  }

 private:
  struct copy_of {
    uploading_file_state* task;  // null once taken out
    std::unique_ptr<upload_file_record> record;
  };

  io_up_task_mgr* const manager_;
  std::vector<uploading_file_state*> tasks_;
  std::vector<copy_of> copies_;
  bool written_ = false;
  django_multipart_upload_handler handler_;  // last: goes first
};

}  // namespace

std::unique_ptr<chunk_sender> make_storage_chunk_sender(
    upload_handler_owner* owner,
    storage_token_source* tokens,
    const std::string& host,
    uint16_t port,
    const std::shared_ptr<frame_client::connection_pool>& connections) {
  auto sender =
      std::make_unique<storage_chunk_sender>(owner, tokens, host, port);
  if (connections)
    sender->use_connections(connections);
  return sender;
}

// Takes the manager itself, not a plain upload_handler_owner, because the sender also calls its
// batch progress and written methods. The pointer is not owned and must outlive the sender.
std::unique_ptr<batch_sender> make_storage_batch_sender(
    io_up_task_mgr* manager,
    storage_token_source* tokens,
    const std::string& host,
    uint16_t port,
    const std::shared_ptr<frame_client::connection_pool>& connections) {
  auto sender =
      std::make_unique<storage_batch_sender>(manager, tokens, host, port);
  if (connections)
    sender->use_connections(connections);
  return sender;
}

}  // namespace engine
