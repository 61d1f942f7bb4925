// Who the storage service's requests report to. The handlers never reach
// engine singletons by name: each is made with the receiver of its results
// (the token manager, a task manager, the upload task manager), and the
// task managers are given the upload dispatcher's side as upload_results.
//
// Thread-safety: the handler-side receivers are called on the frame thread,
// inside the handler's callback (the handler is idle again by then, so the
// receiver may start the next request). upload_results is called on the
// sync thread, through tasks the task managers post; it must outlive the
// sync thread's loop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/storage_records.h"

namespace engine {

class django_post_chunk_handler;
class django_multipart_upload_handler;
class upload_file_record;

// The storage token's keeper, told of each token request's outcome.
class storage_token_results {
 public:
  virtual void on_token(const std::string& token,
                        int64_t create_time,
                        int64_t expire_time) = 0;
  virtual void notify_get_token_failed(int32_t code) = 0;

 protected:
  ~storage_token_results() = default;
};

class instant_upload_results {
 public:
  // The whole list, the matches marked.
  virtual void notify_django_selkill_success(
      std::unique_ptr<std::vector<upload_in_sec>> list) = 0;
  virtual void notify_django_selkill_failed(int32_t code) = 0;

 protected:
  ~instant_upload_results() = default;
};

class file_id_results {
 public:
  virtual void notify_get_django_id_success(const std::u16string& server_path,
                                            const std::string& id) = 0;
  virtual void notify_get_django_id_failed(int32_t code) = 0;

 protected:
  ~file_id_results() = default;
};

class commit_results {
 public:
  virtual void notify_commit_django_success(
      std::unique_ptr<DjangoFileMetaData> meta) = 0;
  virtual void notify_commit_django_failed(const std::string& file_id,
                                           int32_t code) = 0;

 protected:
  ~commit_results() = default;
};

// The upload dispatcher's callbacks, run on the sync thread; heap objects
// are handed over.
class upload_results {
 public:
  virtual void on_instant_upload_done(
      std::unique_ptr<std::vector<upload_in_sec>> list) = 0;
  virtual void on_instant_upload_failed(int32_t code) = 0;
  virtual void on_file_id_done(const std::u16string& server_path,
                               const std::string& id) = 0;
  virtual void on_file_id_failed(int32_t code) = 0;
  virtual void on_commit_done(std::unique_ptr<DjangoFileMetaData> meta) = 0;
  virtual void on_commit_failed(const std::string& file_id, int32_t code) = 0;

 protected:
  ~upload_results() = default;
};

// The owner of the chunk and multipart handlers (the upload task manager):
// the handlers' frame messages and their write progress.
class upload_handler_owner {
 public:
  // Message ids and their meaning: 0 block stored (value: its index), 1 the
  // service refused the block (its code), 2 transfer failure (303) or stall
  // (304); 4 batch stored (0), 5 batch failed (the code, -1, or 304).
  virtual void OnHandlerMessage(uint32_t id, void* handler, int64_t value) = 0;
  virtual void on_chunk_progress(django_post_chunk_handler* handler,
                                 uint64_t bytes) = 0;
  virtual void on_multipart_progress(
      const std::vector<upload_file_record*>& files,
      uint64_t bytes) = 0;
  // A batch's request is written whole; its answer is to come. Only a
  // multipart handler tells it, so an owner of chunk handlers alone (the
  // task manager itself) keeps this empty body; the batch sender, which owns
  // the multipart handler, passes it on (io_up_task_mgr::on_batch_written).
  virtual void on_multipart_written() {}

 protected:
  ~upload_handler_owner() = default;
};

}  // namespace engine
