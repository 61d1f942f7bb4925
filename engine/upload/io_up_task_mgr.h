// io_up_task_mgr: moves the blocks of upload tasks to the storage service on
// the frame thread. The upload dispatcher hands it tasks by io-thread
// message 105; it lets each task read its blocks (uploading_file_state),
// sends them through a pool of chunk senders with bounded parallelism
// (at most `maximum handlers` requests overall and `maximum requests per
// file` per task), sends small files in batches through one batch sender,
// and posts each file's result back to the dispatcher (upload_task_results,
// on the sync thread).
//
// Outcomes of a block: stored (the next block goes); 10912 (send the same
// bytes again, first); 10803 (the cloud is full: the task ends as capacity
// short); anything else ends the task as an upload error, its block and the
// ready blocks going back to be read again. A task whose requests fail with
// 10901 more than 20 times is handed back to change tracking to be hashed
// anew.
//
// The dispatcher owns the tasks; the manager points at them from the
// arrival message until it posts their result (or shutdown) and never
// destroys one.
//
// Thread-safety: frame thread only; results are posted to the sync thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/asyn_io_frame/event_adapters.h"
#include "engine/storage/storage_links.h"
#include "engine/upload/upload_senders.h"
#include "engine/upload/uploading_file_state.h"

class speed_calculator;

namespace engine {

// The dispatcher's side of the task manager; called on the sync thread.
// `handler` names the sender that failed (it comes back with sub-code 7).
class upload_task_results {
 public:
  virtual void on_blocks_sent(uploading_file_state* task) = 0;
  virtual void on_upload_error(uploading_file_state* task,
                               const void* handler) = 0;
  virtual void on_capacity_short(uploading_file_state* task,
                                 const void* handler) = 0;
  virtual void OnReadFileError(uploading_file_state* task,
                               bool locked,
                               bool not_found) = 0;
  virtual void on_task_cancelled(uploading_file_state* task) = 0;
  virtual void on_batch_finished() = 0;
  virtual void on_batch_file_stored(uploading_file_state* task) = 0;
  virtual void on_upload_finished(uploading_file_state* task) = 0;
  // A batch was stored: `tasks` are its files still in the manager, in
  // batch order. One call for the whole outcome, so that the receiver can
  // take it in one turn; by default each file is reported stored and
  // finished in turn, then the batch finished.
  virtual void on_batch_stored(const std::vector<uploading_file_state*>& tasks) {
    for (uploading_file_state* task : tasks) {
      on_batch_file_stored(task);
      on_upload_finished(task);
    }
    on_batch_finished();
  }
  // The file at `local_path` should be examined and hashed again.
  virtual void request_rehash(const std::string& local_path) = 0;

 protected:
  ~upload_task_results() = default;
};

class io_up_task_mgr final : public frame_client::timeout_handler,
                             public upload_handler_owner,
                             public upload_block_starter {
 public:
  static constexpr uint32_t kMessage = 105;
  enum sub_code : uint32_t {
    kStart = 0,
    kCancel = 2,  // payload: heap std::string, the task key
    kSuspend = 3,
    kResume = 4,
    kPause = 5,
    kUnpause = 6,
    kStopHandler = 7,  // payload: the sender's id
    kAddTask = 8,      // payload: uploading_file_state*
    kMaxHandlers = 9,  // payload: the number
    kMaxPerFile = 10,  // payload: the number
    kAddBatch = 11,    // payload: heap std::vector<uploading_file_state*>
    kReadAhead = 12,   // payload: heap std::vector<read_ahead_file>
  };
  // A small file the next batch is likely to carry, named by the dispatcher
  // while the batch before it is out: its one block is read then, so that
  // the next batch goes out without waiting for its files' reads. A batch
  // task whose block was read ahead takes those bytes only when they are
  // the block as hashed (same local path, same length, same MD5); any
  // other task reads its file as before. What the next batch does not take
  // is dropped with it. Files named while the batch out is still being
  // written are read once its request is written whole (on_batch_written),
  // or at its answer, whichever comes first: the reads would otherwise
  // come between the request's pieces, in the frame thread's queue, and
  // hold back the request's end, for which the answer waits.
  struct read_ahead_file {
    std::string local_path;
    uint64_t length = 0;  // the block's: from byte 0, at most kSmallFileMax
  };
  // Timers: speed sampling every second, pending blocks started again a
  // second after the last new task (a new task's blocks start at once, up
  // to the limit per file, as far as senders are free), and the upload statistics ("upload01") reported
  // every "plexa"/"stat_timer_setting_timeout" ms (15 minutes).
  static constexpr uintptr_t kSpeedTimer = 310;
  static constexpr uintptr_t kPendingTimer = 311;
  static constexpr uintptr_t kStatisticsTimer = 312;
  static constexpr uint32_t kTimerPeriodMs = 1000;
  static constexpr uint32_t kStatisticsPeriodMs = 900000;
  // The network object's message that takes an analytics record to the
  // statistics service.
  static constexpr uint32_t kReportMessage = 103;

  enum run_state_value { kNotStarted = 0, kRunning = 1, kSuspended = 3 };

  static constexpr uint64_t kSmallFileMax = 131072;
  static constexpr size_t kBatchMax = 50;
  static constexpr int64_t kResend = 10912;
  static constexpr int64_t kCapacityShort = 10803;
  static constexpr int64_t kRehash = 10901;
  static constexpr uint32_t kRehashAfter = 20;

  using poster = std::function<void(std::function<void()>)>;
  using chunk_factory =
      std::function<std::unique_ptr<chunk_sender>(const std::string& host,
                                                  uint16_t port)>;
  using batch_factory =
      std::function<std::unique_ptr<batch_sender>(const std::string& host,
                                                  uint16_t port)>;

  io_up_task_mgr();
  ~io_up_task_mgr();
  io_up_task_mgr(const io_up_task_mgr&) = delete;
  io_up_task_mgr& operator=(const io_up_task_mgr&) = delete;

  static io_up_task_mgr* GetInstance();

  // Where results go and how they get to the sync thread (null: the sync
  // thread's PostTask), and where senders come from (null: the storage
  // service's handlers with the engine's token).
  void set_links(upload_task_results* results,
                 poster post = nullptr,
                 chunk_factory chunks = nullptr,
                 batch_factory batches = nullptr);
  // The upload target, read from the settings ("django"/"django_up_host",
  // "django"/"django_port") by the start message.
  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }

  // Message 105. Takes over the heap payloads of kCancel, kAddBatch and
  // kReadAhead.
  void OnIoMessage(uint32_t sub_code, uintptr_t payload);

  HRESULT on_timer(uintptr_t timer_id) override;
  // Timer 312: hands the "upload01" counters, when any is set, to the
  // network object as an analytics record and resets them.
  void report_statistics();

  void restart();
  void shutdown();

  // upload_block_starter.
  void start_next_block(uploading_file_state* task) override;

  // upload_handler_owner.
  void OnHandlerMessage(uint32_t id, void* handler, int64_t value) override;
  void on_chunk_progress(django_post_chunk_handler* handler,
                         uint64_t bytes) override;
  void on_multipart_progress(const std::vector<upload_file_record*>& files,
                             uint64_t bytes) override;
  // The batch sender's progress, per task.
  void on_batch_progress(const std::vector<uploading_file_state*>& tasks,
                         uint64_t bytes);
  // The batch sender `id` has written its request whole: the files named
  // meanwhile are read now.
  void on_batch_written(const void* id);

  // Starts what each task may start (the timer after each new task).
  void start_pending_blocks() { start_pending(); }
  // Speed sampling (the 1 s timer): the manager's and each task's speed.
  void sample_speed();
  // Any thread: the upload dispatcher reads it on the sync thread.
  uint64_t current_upload_speed() const { return upload_speed_.load(); }

  // For the dispatcher's checks and for tests.
  const std::vector<uploading_file_state*>& tasks() const { return tasks_; }
  size_t pool_size() const { return chunks_.size(); }
  size_t busy_handlers() const;
  bool paused() const { return paused_; }
  int32_t run_state() const { return run_state_; }
  int32_t max_handlers() const { return max_handlers_; }
  // The connections the storage senders keep between their requests.
  const std::shared_ptr<frame_client::connection_pool>& connections() const {
    return connections_;
  }
  int32_t max_per_file() const { return max_per_file_; }
  const std::map<std::string, std::list<std::string>>& failed_blocks() const {
    return failed_blocks_;
  }
  batch_sender* batch() const { return batch_.get(); }
  // The blocks read ahead for the next batch, by local path.
  size_t read_ahead_count() const { return ahead_.size(); }
  // Files named for reading ahead that wait for the batch's request to be
  // written.
  size_t read_ahead_waiting() const {
    return ahead_waiting_ ? ahead_waiting_->size() : 0;
  }

 private:
  void start();
  uploading_file_state* find_task(const std::string& key) const;
  void remove_task(const std::string& key);
  chunk_sender* acquire_sender();
  chunk_sender* sender_by_id(const void* id) const;
  void trim_pool();
  bool add_task(uploading_file_state* task);
  // True when a ready block went out; false when there was none, or when
  // it went back to the front of its ready list (paused, no free sender).
  bool take_and_start(uploading_file_state* task);
  bool start_block(uploading_file_state* task, block_item* block);
  void start_pending();
  void restart_interrupted();
  void stop_all();
  bool cancel_requests(uploading_file_state* task, int64_t code);
  void record_failure(const block_item& block, int64_t code);
  void cancel_task(uploading_file_state* task);
  bool batch_outcome_pending(const uploading_file_state* leaving) const;
  bool check_cancel_task(uploading_file_state* task);
  void notify_send_block_success(chunk_sender* sender);
  void msg_upload_error(chunk_sender* sender, int64_t code);
  void upload_capa_not_enough(chunk_sender* sender);
  void add_multipart_task(std::vector<uploading_file_state*> list);
  void read_ahead(const std::vector<read_ahead_file>& files);
  void read_ahead_waiting_files();
  bool read_batch_block(uploading_file_state* task,
                        bool* locked,
                        int32_t* error);
  void start_batch(const std::vector<uploading_file_state*>& list);
  void notify_upload_multi_file_success();
  void notify_upload_multi_file_error(int64_t code);
  void read_failed(uploading_file_state* task, bool locked, int32_t error);
  void post(std::function<void(upload_task_results*)> call);

  std::vector<uploading_file_state*> tasks_;
  std::vector<std::unique_ptr<chunk_sender>> chunks_;
  bool paused_ = false;
  int32_t run_state_ = kNotStarted;
  std::string host_;
  uint16_t port_ = 80;
  int32_t max_handlers_ = 20;
  int32_t max_per_file_ = 4;
  std::unique_ptr<batch_sender> batch_;
  std::map<std::string, std::list<std::string>> failed_blocks_;
  struct read_ahead_block {
    std::string md5;  // of the bytes, raw
    std::string bytes;
  };
  std::map<std::string, read_ahead_block> ahead_;  // by local path
  // Named while the batch's request was being written (the latest naming).
  std::unique_ptr<std::vector<read_ahead_file>> ahead_waiting_;

  upload_task_results* results_ = nullptr;
  poster post_;
  chunk_factory make_chunk_;
  batch_factory make_batch_;
  std::unique_ptr<speed_calculator> meter_;
  const std::shared_ptr<frame_client::connection_pool> connections_ =
      std::make_shared<frame_client::connection_pool>();
  std::atomic<uint64_t> upload_speed_{0};
};

}  // namespace engine
