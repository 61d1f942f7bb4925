// The upload task manager's view of its requests: one block of a large file
// (chunk_sender) and one batch of small files (batch_sender). The engine's
// are the storage service's django_post_chunk_handler and
// django_multipart_upload_handler behind thin adapters
// (make_storage_chunk_sender, make_storage_batch_sender); tests put senders
// of their own in their place and deliver the outcomes themselves.
//
// An outcome reaches the manager as OnHandlerMessage(kind, id(), value)
// (kinds as upload_handler_owner has them); the sender stays busy until the
// manager stops it.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/asyn_io_frame/connection_pool.h"
#include "engine/upload/block_item.h"

namespace engine {

class uploading_file_state;
class upload_handler_owner;
class io_up_task_mgr;
class storage_token_source;

class chunk_sender {
 public:
  virtual ~chunk_sender() = default;

  // Sends a copy of `block` for `task`; busy from here until stop().
  virtual void send_head(const block_item& block,
                         uploading_file_state* task) = 0;
  virtual void stop() = 0;
  virtual bool is_busy() const = 0;
  // The task of the block under way; null once forgotten or never set.
  virtual uploading_file_state* task() const = 0;
  virtual void forget_task() = 0;
  virtual const block_item& block() const = 0;
  // Bytes written for the block since the last call (then 0 again).
  virtual uint64_t take_bytes_sent() = 0;
  // What the outcomes and progress calls name the sender by.
  virtual const void* id() const = 0;
};

class batch_sender {
 public:
  virtual ~batch_sender() = default;

  // One whole-file block per task, in the same order. On success each
  // task's storage file id is set, unless the task was removed meanwhile.
  virtual void send(const std::vector<uploading_file_state*>& tasks,
                    const std::vector<block_item>& blocks) = 0;
  virtual void stop() = 0;
  virtual bool is_busy() const = 0;
  virtual const std::vector<uploading_file_state*>& tasks() const = 0;
  // Takes a task out of the list; the request goes on without it, and the
  // task is never touched again by this batch.
  virtual void remove_task(uploading_file_state* task) = 0;
  virtual const void* id() const = 0;
  // The last request sent is written whole (its answer may still be to
  // come); the sender tells the manager when it gets there
  // (io_up_task_mgr::on_batch_written).
  virtual bool request_written() const = 0;
};

// The senders' requests take their connections from `connections` and leave
// a cleanly answered one there for the next request (null: each request
// connects anew).
std::unique_ptr<chunk_sender> make_storage_chunk_sender(
    upload_handler_owner* owner,
    storage_token_source* tokens,
    const std::string& host,
    uint16_t port,
    const std::shared_ptr<frame_client::connection_pool>& connections =
        nullptr);
std::unique_ptr<batch_sender> make_storage_batch_sender(
    io_up_task_mgr* manager,
    storage_token_source* tokens,
    const std::string& host,
    uint16_t port,
    const std::shared_ptr<frame_client::connection_pool>& connections =
        nullptr);

}  // namespace engine
